/*
 * Speaks just enough of the RFB protocol over a loopback TCP socket to see that a program has
 * drawn something and to press keys in it, and also picks and checks the port for its server. The
 * constructor connects and runs handshake(), which leaves the stream at a message boundary;
 * wait_drawn() then requests updates, and next_update_drawn() consumes each one whole to keep that
 * boundary. All traffic passes through send() and receive(), which complete the full size or fail.
 * After construction fd_ is open only if the handshake succeeded.
 */
#include "vnc_user.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Client messages and the one server message these tests read, by their type byte.
constexpr uint8_t kSetPixelFormat = 0;
constexpr uint8_t kSetEncodings = 2;
constexpr uint8_t kUpdateRequest = 3;
constexpr uint8_t kKeyEvent = 4;
constexpr uint8_t kFramebufferUpdate = 0;
constexpr int32_t kRawEncoding = 0;
constexpr size_t kBytesPerPixel = 4;   // the pixel format asked for

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// RFB integers travel high byte first: 0x1234 goes out as 12 34.
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t get32(const uint8_t* p)
{
    // The high half is widened before the shift, since shifting a promoted int could reach its
    // sign bit.
    return uint32_t(get16(p)) << 16 | get16(p + 2);
}

} // namespace

int free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, which getsockname() then reports. Closing the
    // socket releases it for the server; a failure at any step gives -1.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

std::vector<std::string> vnc_platform_env(int port)
{
    return {"QT_QPA_PLATFORM=vnc:size=1024x768:port=" + std::to_string(port), "LD_PRELOAD=" K3916_LOOPBACK_BIND};
}

bool listens_on_loopback_alone(int port)
{
    // /proc/net lists each address as 32-bit words in hexadecimal, each word in the host's order.
    const auto loopback = [](const std::string& hex) {
        if (hex.size() == 8)
            return hex.compare(6, 2, "7F") == 0;
        // The first form is ::1; the second is an IPv4 loopback address mapped into IPv6, such as
        // 0000000000000000FFFF00000100007F.
        return hex == "00000000000000000000000001000000"
               || (hex.compare(0, 24, "0000000000000000FFFF0000") == 0 && hex.compare(30, 2, "7F") == 0);
    };
    constexpr unsigned kListen = 0x0A;
    int listening = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);   // the heading
        while (std::getline(lines, line)) {
            char address[33];
            unsigned local_port = 0;
            unsigned state = 0;
            // The port is hexadecimal, so 1F90 means 8080. The remote address is skipped, and the
            // width of 32 leaves room in the buffer for the terminator.
            if (std::sscanf(line.c_str(), " %*u: %32[0-9A-F]:%x %*s %x", address, &local_port, &state) != 3
                || int(local_port) != port || state != kListen)
                continue;
            // One listener elsewhere, such as 00000000 for every interface, settles the answer
            // whatever the other lines hold.
            if (!loopback(address))
                return false;
            ++listening;
        }
    }
    return listening > 0;
}

VncUser::VncUser(int port, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    const sockaddr_in address = loopback(port);
    for (;;) {
        // Each attempt takes a new socket, because the state of one whose connect() failed is
        // unspecified.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        ::close(fd_);
        fd_ = -1;
        if (Clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!handshake()) {
        ::close(fd_);
        fd_ = -1;
    }
}

VncUser::~VncUser()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool VncUser::handshake()
{
    // Protocol 3.3: the server names the security type, no authentication is the only one taken.
    char version[12];
    uint8_t security[4];
    // The server's greeting is read but not compared. Under 3.3 the security type comes as one
    // 32-bit word, where 1 means no authentication.
    if (!receive(version, sizeof version, 10000) || !send("RFB 003.003\n", 12)
        || !receive(security, sizeof security, 10000) || get32(security) != 1)
        return false;
    const uint8_t shared = 1;
    uint8_t init[24];
    if (!send(&shared, 1) || !receive(init, sizeof init, 10000))
        return false;
    width_ = get16(init);
    height_ = get16(init + 2);
    // The name length follows the two sizes and a 16-byte pixel format, hence offset 20. The name
    // is unused but must be read, or its bytes would be taken for the next message.
    std::vector<uint8_t> name(get32(init + 20));
    if (!receive(name.data(), name.size(), 10000))
        return false;

    // Raw pixels of 32 bits, true colour: black is four zero bytes whatever the server's format.
    std::vector<uint8_t> out{kSetPixelFormat, 0, 0, 0, 32, 24, 0, 1};
    // Maxima for red, green and blue; the shifts 16, 8 and 0 and three padding bytes follow,
    // completing a 20-byte message.
    for (const uint16_t max : {255, 255, 255})
        put16(out, max);
    out.insert(out.end(), {16, 8, 0, 0, 0, 0});
    out.insert(out.end(), {kSetEncodings, 0});
    put16(out, 1);
    put32(out, uint32_t(kRawEncoding));
    return send(out.data(), out.size());
}

bool VncUser::wait_drawn(int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    // The whole screen first, then what changed since: the server answers once something has.
    for (bool incremental = false; connected(); incremental = true) {
        std::vector<uint8_t> request{kUpdateRequest, uint8_t(incremental)};
        for (const uint16_t v : {uint16_t(0), uint16_t(0), width_, height_})
            put16(request, v);
        // All rounds share one deadline, so each gets only the time that is left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        bool drawn = false;
        if (left <= 0 || !send(request.data(), request.size()) || !next_update_drawn(int(left), drawn))
            return false;
        if (drawn)
            return true;
    }
    return false;
}

bool VncUser::next_update_drawn(int ms, bool& drawn)
{
    uint8_t head[4];
    if (!receive(head, sizeof head, ms) || head[0] != kFramebufferUpdate)
        return false;   // the server sends nothing else to a client that asks for nothing else
    for (int n = get16(head + 2); n > 0; --n) {
        uint8_t rect[12];
        if (!receive(rect, sizeof rect, ms) || int32_t(get32(rect + 8)) != kRawEncoding)
            return false;
        // The size_t cast comes first because the product of two 16-bit sizes can overflow int. A
        // full 1024x768 rectangle takes 3145728 bytes.
        std::vector<uint8_t> pixels(size_t(get16(rect + 4)) * get16(rect + 6) * kBytesPerPixel);
        if (!receive(pixels.data(), pixels.size(), ms))
            return false;
        // Once drawn is set the scan is skipped, but later rectangles are still received so that
        // the next read starts at a message header.
        drawn = drawn || std::any_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b != 0; });
    }
    return true;
}

bool VncUser::press(uint32_t keysym)
{
    std::vector<uint8_t> out;
    // Press, then release: two 8-byte messages sent together, each with two padding bytes before
    // the key symbol.
    for (const uint8_t down : {1, 0}) {
        out.insert(out.end(), {kKeyEvent, down, 0, 0});
        put32(out, keysym);
    }
    return connected() && send(out.data(), out.size());
}

bool VncUser::type(const std::string& text)
{
    for (const char c : text) {
        // For printable ASCII the X key symbol equals the character code, for example 0x41 for A.
        if (!press(uint8_t(c)))
            return false;
    }
    return true;
}

bool VncUser::send(const void* bytes, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test. A partial send continues with the rest.
        const ssize_t sent = ::send(fd_, p, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        p += sent;
        size -= size_t(sent);
    }
    return true;
}

bool VncUser::receive(void* bytes, size_t size, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    auto* p = static_cast<uint8_t*>(bytes);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, int(left)) <= 0)
            return false;
        // poll() reports readiness for any amount, so a large buffer fills over several rounds; 0
        // here means the server closed the connection.
        const ssize_t got = ::recv(fd_, p, size, 0);
        if (got <= 0)
            return false;
        p += got;
        size -= size_t(got);
    }
    return true;
}
