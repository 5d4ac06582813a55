/*
 * Sleeps between checks without running events; done() is called at least once, even when ms is
 * zero.
 */
#include "wait_until.h"

#include <chrono>
#include <thread>

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
