#pragma once

#include "sim/pty/pty_peer.h"

#include <cstdint>
#include <random>

namespace sim {

// A device that talks without being asked, as a GPS receiver or a board's application printing
// does: it streams bytes at a steady rate from the moment it starts, whatever the other end does,
// and ignores what it is sent.
class StreamPeer : public PtyPeer {
public:
    struct Stream {
        unsigned bytes_per_second = 0;   // 0: as fast as the line takes them
        int byte = -1;                   // the byte sent over and over; -1: random bytes
    };

    explicit StreamPeer(Stream stream);
    ~StreamPeer() override;

protected:
    void on_bytes(const uint8_t*, size_t) override {}
    void on_tick() override;

private:
    Stream stream_;
    int64_t start_ns_ = 0;
    uint64_t sent_ = 0;
    std::minstd_rand random_;
};

} // namespace sim
