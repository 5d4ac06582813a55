#include "sim/pty/pty_peer.h"

#include "sim/pty/port_failure.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>

namespace sim {

namespace {

constexpr int64_t kMs = 1000000;
// A replug waits this long at most for the program to read what was sent.
constexpr int64_t kDrainLimitNs = 1000 * kMs;
// A peer wakes every few milliseconds for its ticks and timers: one that has not looked at the
// line for longer was held up by the system.
constexpr int64_t kHeldUpNs = 20 * kMs;

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void sleep_until_ns(int64_t deadline)
{
    timespec ts{time_t(deadline / 1000000000), long(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

int64_t PtyPeer::now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::chrono::steady_clock::time_point PtyPeer::steady_time(int64_t ns)
{
    return std::chrono::steady_clock::now() - std::chrono::nanoseconds(now_ns() - ns);
}

PtyPeer::PtyPeer()
{
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    set_nonblocking(pty_.master());
}

PtyPeer::~PtyPeer()
{
    if (thread_.joinable())
        std::abort();   // the subclass forgot stop(): its on_bytes() would run on a dead object
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void PtyPeer::start()
{
    if (!thread_.joinable())
        thread_ = std::thread(&PtyPeer::run, this);
}

void PtyPeer::stop()
{
    if (!thread_.joinable())
        return;
    ask_to_stop();
    thread_.join();
}

void PtyPeer::ask_to_stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(posted_mutex_);
        posted_.push_back([this] { stopping_ = true; });
    }
    wake();
}

void PtyPeer::call(const std::function<void()>& fn)
{
    if (!thread_.joinable()) {
        fn();
        return;
    }
    std::promise<void> done;
    {
        std::lock_guard<std::mutex> lock(posted_mutex_);
        posted_.push_back([&] {
            fn();
            done.set_value();
        });
    }
    wake();
    done.get_future().wait();
}

void PtyPeer::take_input()
{
    call([this] {
        uint8_t buf[4096];
        while (pty_.master() >= 0 && read_line(buf, sizeof buf)) {
        }
    });
}

void PtyPeer::pull_cable()
{
    call([this] { drop_line(); });
}

void PtyPeer::drop_line()
{
    pty_.close_master();
}

void PtyPeer::use_stable_path()
{
    if (link_)
        return;
    link_ = std::make_unique<PortLink>();
    link_->point_to(pty_.slave_path());
}

void PtyPeer::unplug_for(int ms)
{
    call([this, ms] { replug(ms); });
}

void PtyPeer::unplug()
{
    std::promise<void> gone;
    call([&] { unplug_then([&] { gone.set_value(); }); });
    gone.get_future().wait();
}

void PtyPeer::plug_back()
{
    call([this] { plug_in(); });
}

void PtyPeer::go_deaf(int ms)
{
    deaf_until_ns_ = now_ns() + ms * kMs;
}

void PtyPeer::replug(int ms)
{
    unplug_then([this, ms] { run_at(now_ns() + ms * kMs, [this] { plug_in(); }); });
}

void PtyPeer::unplug_then(std::function<void()> next)
{
    if (!link_)
        std::abort();   // the program could never find the line again
    deaf_until_ns_ = INT64_MAX;
    drop_when_read(now_ns(), std::move(next));
}

void PtyPeer::drop_when_read(int64_t since_ns, std::function<void()> next)
{
    const int64_t now = now_ns();
    const bool read_up = pty_.unread_by_program() == 0;
    if (!read_up && now - since_ns < kDrainLimitNs)
        return run_at(now + kMs, [=] { drop_when_read(since_ns, next); });
    // The path goes first: a program that finds its line dropped must not open it again on the
    // pty's number, which another line may have taken by then.
    link_->remove();
    pty_.close();
    next();
}

void PtyPeer::plug_in()
{
    try {
        pty_.renew();
        set_nonblocking(pty_.master());
        link_->point_to(pty_.slave_path());
        deaf_until_ns_ = 0;
    } catch (const std::runtime_error& failure) {
        port_failed(failure.what());   // the device stays unplugged
    }
}

void PtyPeer::wake()
{
    const char c = 0;
    (void)!::write(wake_pipe_[1], &c, 1);
}

void PtyPeer::run_posted()
{
    char drain[64];
    while (::read(wake_pipe_[0], drain, sizeof drain) > 0) {
    }
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(posted_mutex_);
        work.swap(posted_);
    }
    for (auto& fn : work)
        fn();
}

void PtyPeer::set_tick_ms(int ms)
{
    tick_ms_ = ms;
    next_tick_ns_ = ms > 0 ? now_ns() + int64_t(ms) * 1000000 : 0;
}

void PtyPeer::run_at(int64_t at_ns, std::function<void()> fn)
{
    timers_.emplace(at_ns, std::move(fn));
}

void PtyPeer::run_in_order(int64_t at_ns, std::function<void()> fn)
{
    const bool earlier_waits = !timers_.empty() && timers_.begin()->first <= at_ns;
    if (at_ns <= now_ns() && !earlier_waits)
        fn();
    else
        run_at(at_ns, std::move(fn));
}

void PtyPeer::run_due_timers()
{
    // An action may add timers of its own: take one at a time.
    while (!timers_.empty() && timers_.begin()->first <= now_ns()) {
        auto fn = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        fn();
    }
}

unsigned PtyPeer::program_baud() const
{
    return pty_.master() >= 0 ? line_baud(pty_.master()) : 0;
}

void PtyPeer::drop_pending_input()
{
    if (pty_.master() >= 0)
        tcflush(pty_.master(), TCIFLUSH);
}

void PtyPeer::run()
{
    uint8_t buf[4096];
    quiet_ns_ = now_ns();
    quiet_baud_ = program_baud();
    while (!stopping_) {
        int64_t wake_at = -1;
        if (tick_ms_ > 0)
            wake_at = next_tick_ns_;
        if (!timers_.empty() && (wake_at < 0 || timers_.begin()->first < wake_at))
            wake_at = timers_.begin()->first;
        timespec timeout{};
        const int64_t entered = now_ns();
        if (wake_at >= 0) {
            const int64_t left = std::max<int64_t>(0, wake_at - entered);
            timeout = {time_t(left / 1000000000), long(left % 1000000000)};
        }

        // A closed master is -1, which ppoll passes over.
        pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {pty_.master(), POLLIN, 0}};
        if (::ppoll(fds, 2, wake_at >= 0 ? &timeout : nullptr, nullptr) < 0 && errno != EINTR)
            break;
        if (wake_at > entered)
            note_wake(wake_at);

        if (fds[0].revents & POLLIN)
            run_posted();
        if (stopping_)
            break;

        // Every round reads, woken by the line or not: what came while the peer was held up is
        // taken before its ticks judge the line's silence, and an empty line is noted.
        if (pty_.master() >= 0)
            read_line(buf, sizeof buf);
        if (tick_ms_ > 0 && now_ns() >= next_tick_ns_) {
            next_tick_ns_ += int64_t(tick_ms_) * 1000000;
            on_tick();
        }
        run_due_timers();
    }
}

bool PtyPeer::read_line(uint8_t* buf, size_t size)
{
    const int64_t at = now_ns();
    const unsigned baud = program_baud();
    const ssize_t got = ::read(pty_.master(), buf, size);
    if (got < 0 && errno == EAGAIN) {
        quiet_ns_ = at;
        quiet_baud_ = baud;
    }
    if (got <= 0)
        return false;
    if (!deaf()) {
        baud_before_read_ = at - quiet_ns_ > kHeldUpNs ? quiet_baud_ : baud;
        wait_line_time(size_t(got));
        on_bytes(buf, size_t(got));
    }
    return true;
}

void PtyPeer::wait_line_time(size_t bytes)
{
    const unsigned baud = pace_received_ ? program_baud() : 0;
    if (!baud)
        return;
    receive_line_free_ns_ = std::max(receive_line_free_ns_, now_ns()) + int64_t(10) * 1000000000 * int64_t(bytes) / baud;
    sleep_until(receive_line_free_ns_);
}

void PtyPeer::sleep_until(int64_t at_ns)
{
    const bool sleeps = at_ns > now_ns();
    sleep_until_ns(at_ns);
    if (sleeps)
        note_wake(at_ns);
}

void PtyPeer::note_wake(int64_t at_ns)
{
    longest_hold_up_ns_ = std::max(longest_hold_up_ns_, now_ns() - at_ns);
}

int PtyPeer::longest_hold_up_ms()
{
    return ask([this] { return int(longest_hold_up_ns_ / 1000000); });
}

bool PtyPeer::wait_writable()
{
    pollfd fd{pty_.master(), POLLOUT, 0};
    return ::poll(&fd, 1, 1000) > 0 && (fd.revents & POLLOUT);
}

void PtyPeer::send(const uint8_t* data, size_t size)
{
    // Without pacing one write per call; with pacing slices of about a millisecond of line time.
    const int64_t ns_per_byte = pace_baud_ ? int64_t(10) * 1000000000 / pace_baud_ : 0;
    const size_t slice = ns_per_byte ? std::max<size_t>(1, size_t(1000000 / ns_per_byte)) : size;
    int64_t deadline = now_ns();
    while (size > 0 && pty_.master() >= 0) {
        const ssize_t put = ::write(pty_.master(), data, std::min(size, slice));
        if (put < 0) {
            if (errno == EAGAIN && wait_writable())
                continue;
            return;   // the line is gone
        }
        data += put;
        size -= size_t(put);
        if (ns_per_byte) {
            deadline += ns_per_byte * put;
            sleep_until(deadline);
        }
    }
}

} // namespace sim
