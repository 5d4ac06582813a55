#pragma once

#include "sim/radio/radio_module.h"

#include "hex_bytes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace radio_test {

using Bytes = std::vector<uint8_t>;

Bytes patterned(size_t n, uint8_t seed);
inline Bytes hex(const char* text) { return hex_bytes(text); }
// The payload as a mail on the line.
Bytes framed(const Bytes& payload);

// The host end of the line, driven with plain POSIX calls.
class Host {
public:
    Host() = default;
    ~Host();
    void open(const std::string& path, unsigned baud);
    void set_rate(unsigned baud);
    void write(const Bytes& bytes);
    void flush_input();
    std::optional<uint8_t> read_byte(int timeout_ms);
    Bytes read_bytes(size_t n, int timeout_ms);
    // Nothing arrives for ms milliseconds.
    bool quiet_for(int ms);
    // Reads until a byte other than STX; none within timeout_ms gives nullopt.
    std::optional<uint8_t> read_answer(int timeout_ms);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A radio module on a pty with a host on its line.
class RadioFixture {
public:
    explicit RadioFixture(sim::RadioConfig config = {});

    sim::RadioModule& module() { return *module_; }
    Host& host() { return host_; }
    template <class Fn>
    auto chip(Fn&& fn) { return module_->with_chip(std::forward<Fn>(fn)); }

    const Bytes pre_loader = patterned(872, 0x11);
    const Bytes flash_loader = patterned(3340, 0x22);

    // Host side of the boot-ROM download: header, ACK, image; returns the check byte answered.
    std::optional<uint8_t> boot_download(const Bytes& image);
    // The whole download, final ACK included, up to the phase the image starts.
    bool boot(const Bytes& image, sim::RadioPhase expected);
    // Second stage from a running pre-loader to a running flash loader at rate.
    bool second_stage(unsigned rate);
    bool wait_phase(sim::RadioPhase phase, int timeout_ms = 2000);
    // One mail exchange; the confirm's payload, or nullopt when none came whole and sound.
    std::optional<Bytes> request(const Bytes& payload, int timeout_ms = 2000);

private:
    std::unique_ptr<sim::RadioModule> module_;
    Host host_;
};

} // namespace radio_test
