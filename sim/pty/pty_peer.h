#pragma once

#include "sim/pty/port_link.h"
#include "sim/pty/pty_pair.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

    // The path the program opens as its serial port: the pty's slave, or the stable link to it.
    const std::string& path() const { return link_ ? link_->path() : pty_.slave_path(); }

    void start();
    void stop();

    // Runs fn on the peer thread and waits for it: the safe way for a test to reach peer state.
    void call(const std::function<void()>& fn);

    // Closes the master end from the peer thread; the peer goes quiet.
    void pull_cable();

protected:
    virtual void on_bytes(const uint8_t* data, size_t size) = 0;
    virtual void on_tick() {}

    // Peer thread only.
    void send(const uint8_t* data, size_t size);
    void send(const std::vector<uint8_t>& bytes) { send(bytes.data(), bytes.size()); }
    // Calls on_tick() every ms milliseconds from now; 0 stops the ticks.
    void set_tick_ms(int ms);
    // Paces sent bytes at 10 bits per byte at this rate; 0 sends as fast as the pty takes them.
    void set_pace_baud(unsigned baud) { pace_baud_ = baud; }
    // The rate the program has set on its end of the line.
    unsigned program_baud() const;
    // Drops whatever the program has sent and the peer has not read yet.
    void drop_pending_input();
    // Paces both directions at 10 bits per byte at the rate the program has set: the peer takes
    // the program's bytes no faster than a line carries them.
    void set_pace_program_rate(bool on) { pace_program_ = on; }

    // Gives the line a path that survives replug(): a link to the pty. Call it in the constructor.
    void use_stable_path();
    // What the program sends during the next ms milliseconds is lost, as with a device restarting.
    void go_deaf(int ms);
    // Drops the line once the program has read what was sent and brings a fresh pty up at the
    // same path ms milliseconds later, as a USB adaptor re-enumerates. Needs use_stable_path().
    void replug(int ms);
    // Whether what the program sends now is lost (deaf, or replugging).
    bool deaf() const;

private:
    void run();
    void wake();
    void run_posted();
    bool wait_writable();
    // The poll time-out that meets the next tick or replug step; -1 when none is due.
    int poll_timeout_ms() const;
    void take_input(uint8_t* buf, size_t size);
    void advance_replug();
    // 10 bits per byte at the pacing rate of sends; 0 without pacing.
    int64_t send_ns_per_byte() const;

    PtyPair pty_;
    int wake_pipe_[2] = {-1, -1};
    std::thread thread_;
    bool stopping_ = false;   // peer thread only

    std::mutex posted_mutex_;
    std::vector<std::function<void()>> posted_;

    int tick_ms_ = 0;
    int64_t next_tick_ns_ = 0;
    unsigned pace_baud_ = 0;
    bool pace_program_ = false;
    int64_t input_free_ns_ = 0;   // when the paced line has carried what was taken so far
    bool input_backlog_ = false;  // the last paced read left bytes waiting
    int64_t deaf_until_ns_ = 0;

    std::unique_ptr<PortLink> link_;
    enum class Replug { None, Draining, Away } replug_ = Replug::None;
    int64_t replug_ns_ = 0;       // Draining: when the drain gives up; Away: when the line comes back
    int64_t away_ns_ = 0;
};

} // namespace sim
