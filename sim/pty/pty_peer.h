#pragma once

#include "sim/pty/port_link.h"
#include "sim/pty/pty_pair.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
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
    // Asks the peer thread to end without waiting for it: a process ending many peers asks them
    // all before it waits for any, so that they end side by side.
    void ask_to_stop();

    // Runs fn on the peer thread and waits for it: the safe way for a test to reach peer state.
    void call(const std::function<void()>& fn);
    // The same for a function with a result: returns it.
    template <class Fn>
    auto ask(Fn&& fn) -> std::invoke_result_t<Fn&>
    {
        using R = std::invoke_result_t<Fn&>;
        if constexpr (std::is_void_v<R>) {
            call([&] { fn(); });
        } else {
            R result{};
            call([&] { result = fn(); });
            return result;
        }
    }

    // Returns once the peer has read what the program has sent so far, or found the line empty.
    void take_input();

    // Closes the master end from the peer thread; the peer goes quiet.
    void pull_cable();

    // Gives the line a path that survives a re-plug: a link to the pty. Call it before start().
    void use_stable_path();
    // The device is unplugged: once the program has read what was sent, the path is gone for ms
    // milliseconds, then back on a fresh line. Needs use_stable_path().
    void unplug_for(int ms);
    // The same without a time of its own: returns once the path is gone, which it stays until
    // plug_back() brings a fresh line up at it.
    void unplug();
    void plug_back();

    // How late the peer thread woke from its longest wait since start(), in milliseconds: how long
    // the system held the peer up. A peer held up past a protocol's time-out answers too late.
    int longest_hold_up_ms();

    // CLOCK_MONOTONIC in nanoseconds: the clock of run_at().
    static int64_t now_ns();
    // A time of now_ns()'s clock on std::chrono::steady_clock.
    static std::chrono::steady_clock::time_point steady_time(int64_t ns);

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
    // Runs fn at once if it is due and no action due before it still waits; otherwise as
    // run_at(). A peer thread held up by the system must not let a later action overtake.
    void run_in_order(int64_t at_ns, std::function<void()> fn);
    // Paces sent bytes at 10 bits per byte at this rate; 0 sends as fast as the pty takes them.
    void set_pace_baud(unsigned baud) { pace_baud_ = baud; }
    // Hands received bytes on only once they would have crossed the line at the program's rate.
    void set_pace_received(bool on) { pace_received_ = on; }
    // The rate the program has set on its end of the line.
    unsigned program_baud() const;
    // The rate the bytes now in on_bytes() may have crossed the line at besides program_baud():
    // when the peer was held up since it last found the line empty, the program's rate of then,
    // for a rate change in between may have come after them; otherwise its rate as they were read.
    unsigned program_baud_before_read() const { return baud_before_read_; }
    // When the peer last found the line empty: everything the program sent before it has been
    // handed to on_bytes(). Silence on the line is measured up to here, not up to now, which a
    // peer that was held up has not watched.
    int64_t heard_until_ns() const { return quiet_ns_; }
    // Drops whatever the program has sent and the peer has not read yet.
    void drop_pending_input();
    // pull_cable() from the peer thread itself.
    void drop_line();

    // What the program sends during the next ms milliseconds is lost, as with a device restarting.
    void go_deaf(int ms);
    // Drops the line once the program has read what was sent and brings a fresh pty up at the
    // same path ms milliseconds later, as a USB adaptor re-enumerates. Deaf until then.
    // Needs use_stable_path().
    void replug(int ms);
    // Whether what the program sends now is lost.
    bool deaf() const { return now_ns() < deaf_until_ns_; }

private:
    void run();
    // One read of the line: its bytes go to on_bytes(); an empty line is noted. Whether it read any.
    bool read_line(uint8_t* buf, size_t size);
    void wake();
    void run_posted();
    void run_due_timers();
    bool wait_writable();
    // The replug's steps: the program reads what was sent, the line goes (then runs next), a
    // fresh one comes.
    void unplug_then(std::function<void()> next);
    void drop_when_read(int64_t since_ns, std::function<void()> next);
    void plug_in();
    void wait_line_time(size_t bytes);
    // Sleeps until the time and notes how late the sleep ended.
    void sleep_until(int64_t at_ns);
    // Notes how late a wait that should have ended at at_ns ended.
    void note_wake(int64_t at_ns);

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
    int64_t quiet_ns_ = 0;                // when the line was last found empty
    unsigned quiet_baud_ = 0;             // the program's rate then
    unsigned baud_before_read_ = 0;
    int64_t deaf_until_ns_ = 0;
    int64_t longest_hold_up_ns_ = 0;
    std::unique_ptr<PortLink> link_;
};

} // namespace sim
