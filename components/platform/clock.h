#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock; wraps after 49.7 days like the counters it replaces.
uint32_t TickMs();

// Suspends the calling thread for at least ms milliseconds.
void SleepMs(uint32_t ms);

struct LocalDateTime {
    unsigned Year;     // e.g. 2020
    unsigned Month;    // 1-12
    unsigned Day;      // 1-31
    unsigned Hour;
    unsigned Minute;
    unsigned Second;
};

LocalDateTime LocalTimeNow();
