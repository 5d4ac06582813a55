/*
 * Streams bytes from a one-millisecond tick on the peer thread, each tick sending what the time
 * since the start calls for beyond what has already gone.
 */
#include "sim/pty/stream_peer.h"

#include <vector>

namespace sim {

namespace {
constexpr int kTickMs = 1;
constexpr size_t kFloodSize = 4096;   // per tick when the line sets the pace
}

StreamPeer::StreamPeer(Stream stream) : stream_(stream)
{
    set_tick_ms(kTickMs);
    start_ns_ = now_ns();
    start();
}

StreamPeer::~StreamPeer()
{
    stop();
}

void StreamPeer::on_tick()
{
    size_t due = kFloodSize;
    if (stream_.bytes_per_second) {
        // Counted from the start, rounding doesn't add up: 11520 bytes per second make 103 after 9
        // ms and 115 after 10, so 12 are due.
        const uint64_t total = uint64_t(now_ns() - start_ns_) * stream_.bytes_per_second / 1000000000;
        due = size_t(total - sent_);
    }
    if (!due)
        return;
    std::vector<uint8_t> bytes(due);
    for (uint8_t& b : bytes)
        b = uint8_t(stream_.byte >= 0 ? stream_.byte : random_());
    send(bytes);
    sent_ += due;
}

} // namespace sim
