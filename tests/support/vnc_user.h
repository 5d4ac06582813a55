#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A TCP port of the loopback that nothing listens on now, for a server that a test starts.
int free_loopback_port();

// The environment that shows a program on Qt's VNC platform, a 1024x768 screen served at the
// port. The platform takes no address: a preloaded bind() keeps its server to the loopback.
std::vector<std::string> vnc_platform_env(int port);

// Whether something listens on the TCP port, and on loopback addresses alone.
bool listens_on_loopback_alone(int port);

// A user at a VNC viewer of a program that Qt's VNC platform shows (vnc_platform_env): it
// connects over the loopback, sees when a window has been drawn, and presses keys, which go to
// the program's active window.
class VncUser {
public:
    static constexpr uint32_t kReturn = 0xff0d;   // X key symbols
    static constexpr uint32_t kSpace = 0x20;

    // Connects to the server on the port, trying again until it listens, and asks for the
    // screen's pixels; connected() tells whether it did within ms milliseconds.
    VncUser(int port, int ms);
    ~VncUser();
    VncUser(const VncUser&) = delete;
    VncUser& operator=(const VncUser&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Waits until some pixel of the screen is not black, that is until a window has been drawn;
    // false after ms milliseconds or when the connection failed.
    bool wait_drawn(int ms);
    // Presses and releases the key; false when the connection failed.
    bool press(uint32_t keysym);
    // Presses each character of the printable ASCII text in turn.
    bool type(const std::string& text);

private:
    bool handshake();
    bool send(const void* bytes, size_t size);
    // Reads size bytes within ms milliseconds.
    bool receive(void* bytes, size_t size, int ms);
    // Reads the server's messages up to the next screen update within ms milliseconds; whether it
    // holds a pixel that is not black.
    bool next_update_drawn(int ms, bool& drawn);

    int fd_ = -1;
    uint16_t width_ = 0;
    uint16_t height_ = 0;
};
