#include "removed_at_end.h"

#include "ending_signals.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace {

constexpr int kPlaces = 4;
enum PlaceState : int { kFree, kReserved, kHeld };

std::atomic<int> states[kPlaces];
char names[kPlaces][PATH_MAX];

// Async-signal-safe: a name is written before its place says it is held.
void RemoveHeldNames()
{
    for (int i = 0; i < kPlaces; ++i)
        if (states[i].load(std::memory_order_acquire) == kHeld)
            unlink(names[i]);
}

} // namespace

RemovedAtEnd::~RemovedAtEnd()
{
    if (place_ >= 0)
        states[place_].store(kFree, std::memory_order_release);
}

bool RemovedAtEnd::Reserve()
{
    for (int i = 0; place_ < 0 && i < kPlaces; ++i) {
        int free = kFree;
        if (states[i].compare_exchange_strong(free, kReserved, std::memory_order_acq_rel))
            place_ = i;
    }
    if (place_ >= 0)
        CleanUpOnEveryWayOut(RemoveHeldNames);
    return place_ >= 0;
}

void RemovedAtEnd::Hold(const std::string& path)
{
    Drop();
    // A longer name is refused by the system too: no file of that name can be made.
    if (place_ < 0 || path.size() >= PATH_MAX)
        return;
    std::memcpy(names[place_], path.c_str(), path.size() + 1);
    states[place_].store(kHeld, std::memory_order_release);
}

void RemovedAtEnd::Drop()
{
    if (place_ >= 0)
        states[place_].store(kReserved, std::memory_order_release);
}
