#pragma once

#include "sim/pty/pty_peer.h"
#include "sim/radio/radio_chip.h"

#include <chrono>
#include <memory>
#include <vector>

namespace sim {

// The radio module on the far end of a pty: a RadioChip served by the peer thread, sending
// at the chip's line rate when the configuration asks for pacing (fixed at construction).
class RadioModule : public PtyPeer {
public:
    explicit RadioModule(RadioConfig config = {}, std::unique_ptr<TargetMemory> memory = nullptr);
    ~RadioModule() override;

    // Runs fn(chip) on the peer thread and returns its result: set faults, add images,
    // read the record or the memory.
    template <class Fn>
    auto with_chip(Fn&& fn)
    {
        return ask([&] { return fn(chip_); });
    }

    RadioPhase phase();
    RadioRecord record();
    unsigned line_rate();
    // The rate the host has set on its end of the line.
    unsigned host_rate();
    std::vector<uint8_t> read_memory(uint32_t addr, size_t size);

protected:
    void on_bytes(const uint8_t* data, size_t size) override;
    void on_tick() override;

private:
    class Line : public RadioLine {
    public:
        Line(RadioModule& m, bool pace) : m_(m), pace_(pace) {}
        void send(const uint8_t* data, size_t size) override { m_.send(data, size); }
        void set_rate(unsigned baud) override;
        unsigned host_rate() const override { return m_.program_baud(); }
        unsigned host_rate_before() const override { return m_.program_baud_before_read(); }
        std::chrono::steady_clock::time_point heard_until() const override;
        void pull_cable() override { m_.drop_line(); }

    private:
        RadioModule& m_;
        bool pace_;
    };

    Line line_;
    RadioChip chip_;
};

} // namespace sim
