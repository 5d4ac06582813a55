#include "ending_signals.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction previous_actions[kEndingSignalCount];

constexpr size_t kMaxCleanUps = 4;
std::atomic<void (*)()> clean_ups[kMaxCleanUps];
std::atomic<size_t> clean_up_count{0};
std::mutex adding;

void RunCleanUps()
{
    const size_t count = clean_up_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i)
        clean_ups[i].load(std::memory_order_relaxed)();
}

// The signal stays blocked until the handler returns, and then arrives again with the action it
// had before.
void CleanUpAndRaise(int signal)
{
    RunCleanUps();
    for (size_t i = 0; i < kEndingSignalCount; ++i)
        if (kEndingSignals[i] == signal)
            sigaction(signal, &previous_actions[i], nullptr);
    raise(signal);
}

void Install()
{
    std::atexit(RunCleanUps);
    struct sigaction action {};
    action.sa_handler = CleanUpAndRaise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kEndingSignalCount; ++i) {
        sigaction(kEndingSignals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler != SIG_IGN)   // an ignored signal ends nothing
            sigaction(kEndingSignals[i], &action, nullptr);
    }
}

} // namespace

void CleanUpOnEveryWayOut(void (*clean_up)())
{
    std::lock_guard<std::mutex> lock(adding);
    const size_t count = clean_up_count.load(std::memory_order_relaxed);
    for (size_t i = 0; i < count; ++i)
        if (clean_ups[i].load(std::memory_order_relaxed) == clean_up)
            return;
    if (count == kMaxCleanUps)
        return;
    // Whatever is added is in place before a signal can find it.
    clean_ups[count].store(clean_up, std::memory_order_relaxed);
    clean_up_count.store(count + 1, std::memory_order_release);
    if (count == 0)
        Install();
}
