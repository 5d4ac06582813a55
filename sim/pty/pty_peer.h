#pragma once

#include "sim/pty/pty_pair.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

// A simulated device on the master end of a pty, served by a thread of its own.
// Subclasses speak a protocol in on_bytes()/on_tick(), which run on the peer thread, and
// answer with send(). A subclass calls stop() in its own destructor, before its members go.
class PtyPeer {
public:
    PtyPeer();
    virtual ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    // The path the program opens as its serial port.
    const std::string& path() const { return pty_.slave_path(); }

    void start();
    void stop();

    // Runs fn on the peer thread and waits for it: the safe way for a test to reach peer state.
    void call(const std::function<void()>& fn);

    // Closes the master end from the peer thread; the peer goes quiet.
    void pull_cable();

    // CLOCK_MONOTONIC in nanoseconds: the clock of run_at().
    static int64_t now_ns();

protected:
    virtual void on_bytes(const uint8_t* data, size_t size) = 0;
    virtual void on_tick() {}

    // Peer thread only.
    void send(const uint8_t* data, size_t size);
    void send(const std::vector<uint8_t>& bytes) { send(bytes.data(), bytes.size()); }
    // Calls on_tick() every ms milliseconds from now; 0 stops the ticks.
    void set_tick_ms(int ms);
    // Runs fn on the peer thread once now_ns() reaches at_ns (actions due together run in order).
    void run_at(int64_t at_ns, std::function<void()> fn);
    // Paces sent bytes at 10 bits per byte at this rate; 0 sends as fast as the pty takes them.
    void set_pace_baud(unsigned baud) { pace_baud_ = baud; }
    // Hands received bytes on only once they would have crossed the line at the program's rate.
    void set_pace_received(bool on) { pace_received_ = on; }
    // The rate the program has set on its end of the line.
    unsigned program_baud() const;
    // Drops whatever the program has sent and the peer has not read yet.
    void drop_pending_input();
    // pull_cable() from the peer thread itself.
    void drop_line();

private:
    void run();
    void wake();
    void run_posted();
    void run_due_timers();
    bool wait_writable();
    void wait_line_time(size_t bytes);

    PtyPair pty_;
    int wake_pipe_[2] = {-1, -1};
    std::thread thread_;
    bool stopping_ = false;   // peer thread only

    std::mutex posted_mutex_;
    std::vector<std::function<void()>> posted_;

    int tick_ms_ = 0;
    int64_t next_tick_ns_ = 0;
    std::multimap<int64_t, std::function<void()>> timers_;
    unsigned pace_baud_ = 0;
    bool pace_received_ = false;
    int64_t receive_line_free_ns_ = 0;   // when the last byte received has crossed the line
};

} // namespace sim
