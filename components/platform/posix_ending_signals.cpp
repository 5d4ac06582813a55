#include "ending_signals.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// Every signal that ends a program by default and can be caught, save a fault's; the real-time
// signals, which end one too, are numbered only at run time.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGXFSZ,   SIGXCPU, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPOLL, SIGSTKFLT, SIGPWR};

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

// The signal stays blocked until the handler returns, and then arrives again with its default
// action: the program ends by it as it would have.
void CleanUpAndRaise(int signal)
{
    RunCleanUps();
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigaction(signal, &by_default, nullptr);
    raise(signal);
}

// Only a signal that still has its default action ends the program: one that is ignored, or that
// has a handler of its own (a profiler's SIGPROF), is left alone.
void Catch(int signal, const struct sigaction& action)
{
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
        && current.sa_handler == SIG_DFL)
        sigaction(signal, &action, nullptr);
}

void Install()
{
    std::atexit(RunCleanUps);
    struct sigaction action {};
    action.sa_handler = CleanUpAndRaise;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals)
        Catch(signal, action);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        Catch(signal, action);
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
