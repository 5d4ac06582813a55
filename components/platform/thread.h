#pragma once

#include <cstddef>
#include <cstdint>

// A thread that runs a plain function and ends with the function's result as its exit code.
struct PlatformThread;

using ThreadFunction = uint32_t (*)(void* argument);

// Null when the thread cannot be created.
PlatformThread* StartThread(size_t stack_size, ThreadFunction function, void* argument);

// Waits for the thread to end and returns its exit code; the handle is gone afterwards.
uint32_t JoinThread(PlatformThread* thread);

// Lets the thread run on by itself; the handle is gone afterwards.
void DetachThread(PlatformThread* thread);
