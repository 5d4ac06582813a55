#pragma once

#include "sim/pty/pty_peer.h"

#include <cstdint>
#include <vector>

// A device that answers the program's bytes with set replies, byte for byte: the exchanges a
// real module would never produce on demand (chunks of a chosen shape, stray bytes, broken mails).
class ScriptPeer : public sim::PtyPeer {
public:
    using Bytes = std::vector<uint8_t>;
    struct Step {
        size_t after;               // once this many more bytes came since the previous step
        std::vector<Bytes> parts;   // sent one write each, gap_ms apart
        int gap_ms = 0;
        bool pull_cable = false;    // the line drops after the parts
    };

    explicit ScriptPeer(std::vector<Step> steps);
    ~ScriptPeer() override;

    // Sends these bytes now, from the peer thread; returns once they are on the line.
    void send_now(const Bytes& bytes);
    // Everything the program sent, and the program's rate when each step fired.
    Bytes received();
    std::vector<unsigned> rates();

protected:
    void on_bytes(const uint8_t* data, size_t size) override;
    void on_tick() override;

private:
    void fire_due_steps();

    std::vector<Step> steps_;
    size_t next_ = 0;
    size_t counted_ = 0;   // bytes received since the previous step
    Bytes received_;
    std::vector<unsigned> rates_;
};
