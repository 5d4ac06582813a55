#pragma once

#include <atomic>
#include <cstdint>

// What the progress callback, on the session thread, tells the console's main thread.
struct ConsoleSession {
    std::atomic<bool> Running{false};        // THREAD_BEGIN_EVENT came, THREAD_END_EVENT not yet
    std::atomic<bool> Ended{false};          // THREAD_END_EVENT came
    std::atomic<bool> ResultArrived{false};  // ERROR_CODE_PROGRESS_EVENT came
    std::atomic<uint32_t> LastErrorCode{0};
};

// The one session a console run starts; Reset before it starts.
ConsoleSession& CurrentConsoleSession();
void ResetConsoleSession();
