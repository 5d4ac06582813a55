#pragma once

#include "sim/radio/radio_chip.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace radio_test {

// A chip's line without a pty, for a test that drives the chip from its own thread: it notes when
// each send began and when its bytes had gone out, counts the chip's look-ups of the host's rate
// (on a pty each is a system call), and can hold the chip up inside a send, as a busy system does
// between the chip deciding to send and its bytes going out.
class BareLine : public sim::RadioLine {
public:
    using Clock = std::chrono::steady_clock;
    struct Sent {
        std::vector<uint8_t> bytes;
        Clock::time_point began;
        Clock::time_point gone;
    };

    void send(const uint8_t* data, size_t size) override
    {
        const auto began = Clock::now();
        std::this_thread::sleep_for(hold_next_send);
        hold_next_send = {};
        sent.push_back({std::vector<uint8_t>(data, data + size), began, Clock::now()});
    }
    void set_rate(unsigned) override {}
    unsigned host_rate() const override
    {
        ++rate_look_ups;
        return 0;
    }
    unsigned host_rate_before() const override
    {
        ++rate_look_ups;
        return 0;
    }

    std::vector<Sent> sent;
    std::chrono::milliseconds hold_next_send{0};
    mutable int rate_look_ups = 0;
};

} // namespace radio_test
