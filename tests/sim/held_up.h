#pragma once

#include "sim/pty/pty_peer.h"

#include <future>

// A peer's thread held up, as a busy system holds it: once the peer has read what the program
// sent so far, it runs nothing (no read, tick or send) until release() or the end of the scope.
class HeldUp {
public:
    explicit HeldUp(sim::PtyPeer& peer)
    {
        peer.take_input();
        std::promise<void> begun;
        std::future<void> started = begun.get_future();
        std::future<void> release = release_.get_future();
        held_ = std::async(std::launch::async, [&peer, &begun, release = std::move(release)] {
            peer.call([&] {
                begun.set_value();
                release.wait();
            });
        });
        started.wait();
    }
    ~HeldUp() { release(); }
    HeldUp(const HeldUp&) = delete;
    HeldUp& operator=(const HeldUp&) = delete;

    void release()
    {
        if (!held_.valid())
            return;
        release_.set_value();
        held_.get();
    }

private:
    std::promise<void> release_;
    std::future<void> held_;
};
