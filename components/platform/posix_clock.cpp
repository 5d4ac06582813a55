/*
 * Supplies millisecond ticks, sleeping and local time from POSIX calls, with ticks taken from a
 * replacement source while one is set.
 */
#include "clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<TickSource> tick_source{nullptr};
}

void SetTickSource(TickSource source)
{
    tick_source = source;
}

uint32_t TickMs()
{
    // Loaded once, so the pointer tested is the one called.
    if (const TickSource source = tick_source.load(std::memory_order_relaxed))
        return source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

void SleepMs(uint32_t ms)
{
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000};
    // nanosleep leaves the unslept time in left, so a signal does not restart the full wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

LocalDateTime LocalTimeNow()
{
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    return {unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1), unsigned(t.tm_mday),
            unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec)};
}
