#pragma once

#include <condition_variable>
#include <mutex>

// A lock taken and released by the same thread.
using CriticalSection = std::mutex;

// A lock that another thread than the taker may release.
class BinarySemaphore {
public:
    void Take()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        given_.wait(lock, [this] { return free_; });
        free_ = false;
    }

    // Notifies under the lock: the taker may destroy the semaphore as soon as it has it.
    void Give()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_ = true;
        given_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable given_;
    bool free_ = true;
};
