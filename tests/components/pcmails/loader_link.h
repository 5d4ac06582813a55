#pragma once

#include "dr9_test_support.h"

#include "sim/radio/radio_module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dr9test {

constexpr uint32_t kFlashBase = 0x60000000;

// Bytes that differ from their neighbours: i * 7 + 3.
std::vector<uint8_t> Patterned(size_t n);

// A flash loader that runs from power-on at 115200 baud, sends without pacing and reports version
// 3.7 id 0x21; its flash holds Patterned bytes from kFlashBase on.
sim::RadioConfig LoaderConfig();
constexpr size_t kSeedSize = 0x4000;

// That flash loader on a pty and a session with its port open on the line at 115200 baud,
// logging (LogOn) into a folder of its own.
class LoaderLink {
public:
    explicit LoaderLink(unsigned port, uint32_t mail_log_setup = LogOn, sim::RadioConfig config = LoaderConfig());
    ~LoaderLink();
    LoaderLink(const LoaderLink&) = delete;
    LoaderLink& operator=(const LoaderLink&) = delete;

    bool open() const { return open_; }
    // The log without stamps, with every "Line=<n>" as "Line=N".
    std::string log() const;

    TempDir dir;
    sim::RadioModule radio;
    FlashLoaderSession session{};

private:
    std::string log_path_;
    bool open_ = false;
};

} // namespace dr9test
