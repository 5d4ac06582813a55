#include "thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <new>

// Shared by the handle and the running thread; the last of the two to let go frees it.
struct PlatformThread {
    pthread_t id;
    ThreadFunction function;
    void* argument;
    uint32_t exit_code;
    std::atomic<int> holders;
};

namespace {

// Windows commits the requested size but reserves 1 MiB; glibc also takes the thread's TLS from
// the stack, and the sanitizers need far more than a few KiB. The request is a minimum here.
constexpr size_t kStackFloor = 1024 * 1024;

void Release(PlatformThread* thread)
{
    if (thread->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete thread;
}

void* Trampoline(void* raw)
{
    PlatformThread* thread = static_cast<PlatformThread*>(raw);
    thread->exit_code = thread->function(thread->argument);
    Release(thread);
    return nullptr;
}

} // namespace

PlatformThread* StartThread(size_t stack_size, ThreadFunction function, void* argument)
{
    PlatformThread* thread = new (std::nothrow) PlatformThread{{}, function, argument, 0, {2}};
    if (!thread)
        return nullptr;
    pthread_attr_t attr;
    bool started = pthread_attr_init(&attr) == 0;
    if (started) {
        started = pthread_attr_setstacksize(&attr, std::max(stack_size, kStackFloor)) == 0
            && pthread_create(&thread->id, &attr, Trampoline, thread) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        delete thread;
        return nullptr;
    }
    return thread;
}

uint32_t JoinThread(PlatformThread* thread)
{
    pthread_join(thread->id, nullptr);
    const uint32_t code = thread->exit_code;
    Release(thread);
    return code;
}

void DetachThread(PlatformThread* thread)
{
    pthread_detach(thread->id);
    Release(thread);
}
