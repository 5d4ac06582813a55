#pragma once

#include <atomic>
#include <cstdint>

// What the progress callback, on the session thread, tells the console's main thread.
struct ConsoleSession {
    // Only THREAD_END_EVENT ends a session: one that has not begun yet is not over.
    std::atomic<bool> Ended{false};
    std::atomic<bool> ResultArrived{false};  // ERROR_CODE_PROGRESS_EVENT came
    std::atomic<uint32_t> LastErrorCode{0};
};

// The one session a console run starts; Reset before it starts.
ConsoleSession& CurrentConsoleSession();
void ResetConsoleSession();
