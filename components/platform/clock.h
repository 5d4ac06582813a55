#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock; wraps after 49.7 days like the counters it replaces.
uint32_t TickMs();

// Tests may run TickMs off a clock of their own, so that a limit is tried to the millisecond
// whatever the load; nullptr gives the monotonic clock back.
using TickSource = uint32_t (*)();
void SetTickSource(TickSource source);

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
