#include "sim/pty/close_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

CloseWatch::CloseWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd_ < 0)
        throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
}

CloseWatch::~CloseWatch()
{
    ::close(fd_);
}

void CloseWatch::watch(const std::string& path)
{
    forget();
    watch_ = inotify_add_watch(fd_, path.c_str(), IN_CLOSE);
    if (watch_ < 0)
        throw std::runtime_error("inotify_add_watch " + path + ": " + std::strerror(errno));
}

void CloseWatch::forget()
{
    if (watch_ >= 0)
        inotify_rm_watch(fd_, watch_);
    watch_ = -1;
}

bool CloseWatch::take()
{
    bool closed = false;
    alignas(inotify_event) char events[4096];
    ssize_t got = 0;
    while ((got = ::read(fd_, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            closed |= e->wd == watch_ && (e->mask & IN_CLOSE);
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return closed;
}

} // namespace sim
