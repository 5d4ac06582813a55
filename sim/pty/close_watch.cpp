#include "sim/pty/close_watch.h"

#include "sim/pty/port_failure.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sim {

namespace {

// A handler that may have been misled is called again for a second after the close, each time
// after an eighth of the time since then, at least a millisecond: it follows the closing process
// closely, for the next program may open the file at once, and a busy system may hold the closing
// process long.
constexpr auto kCallAgainFor = std::chrono::seconds(1);
constexpr int kCallAgainAfterPart = 8;
constexpr auto kCallAgainAfterLeast = std::chrono::milliseconds(1);
// While closes are not reported the watch still needs an event: one a pty never gives.
constexpr uint32_t kNoCloses = IN_DELETE_SELF;

} // namespace

CloseWatch& CloseWatch::get()
{
    // A failed start is tried again by the next port.
    static CloseWatch* const watch = new CloseWatch;
    return *watch;
}

CloseWatch::CloseWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd_ < 0)
        throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    try {
        std::thread(&CloseWatch::run, this).detach();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

int CloseWatch::watch(const std::string& path, std::function<bool()> on_close)
{
    const int id = inotify_add_watch(fd_, path.c_str(), IN_CLOSE);
    if (id < 0)
        throw std::runtime_error("inotify_add_watch " + path + ": " + std::strerror(errno));
    watches_[id] = {path, std::move(on_close)};
    return id;
}

void CloseWatch::forget(int id)
{
    if (id < 0)
        return;
    inotify_rm_watch(fd_, id);
    watches_.erase(id);
}

void CloseWatch::report(int id, bool on)
{
    const std::string& path = watches_.at(id).path;
    // The same file in the same instance: the same watch, with the events given now.
    if (inotify_add_watch(fd_, path.c_str(), on ? IN_CLOSE : kNoCloses) != id)
        throw std::runtime_error("inotify_add_watch " + path + ": " + std::strerror(errno));
}

void CloseWatch::run()
{
    for (;;) {
        int wait_ms = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!again_.empty()) {
                const auto left = again_.begin()->first - Clock::now();
                wait_ms = int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            }
        }
        pollfd closes{fd_, POLLIN, 0};
        if (::poll(&closes, 1, wait_ms) < 0 && errno != EINTR)
            return port_failed(std::string("poll on inotify: ") + std::strerror(errno));

        std::lock_guard<std::mutex> lock(mutex_);
        read_closes();
        while (!again_.empty() && again_.begin()->first <= Clock::now()) {
            const Again again = again_.begin()->second;
            again_.erase(again_.begin());
            handle(again.id, again.closed);
        }
    }
}

void CloseWatch::read_closes()
{
    alignas(inotify_event) char events[4096];
    ssize_t got = 0;
    while ((got = ::read(fd_, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_CLOSE)
                handle(e->wd, Clock::now());
            if (e->mask & IN_Q_OVERFLOW)
                handle_all();   // closes were lost
        }
    }
}

void CloseWatch::handle_all()
{
    std::vector<int> ids;
    for (const auto& watch : watches_)
        ids.push_back(watch.first);
    for (int id : ids)
        handle(id, Clock::now());
}

void CloseWatch::handle(int id, Clock::time_point closed)
{
    // A forgotten watch's last events find no handler.
    const auto watch = watches_.find(id);
    if (watch == watches_.end())
        return;
    // A copy: the handler may forget its own watch.
    const std::function<bool()> on_close = watch->second.on_close;
    try {
        const auto now = Clock::now();
        if (on_close() && now - closed < kCallAgainFor)
            again_.emplace(now + std::max<Clock::duration>(kCallAgainAfterLeast, (now - closed) / kCallAgainAfterPart),
                           Again{id, closed});
    } catch (const std::exception& failure) {
        port_failed(failure.what());
    }
}

} // namespace sim
