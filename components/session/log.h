#pragma once

#include <cstdint>

#include "progress.h"

struct FlashLoaderSession;

// Text into the log, only while LogOn is set: to the log file if open, and to the console while
// ScreenLogOn is set. At most 511 characters; no line break of its own.
void LogPrintf(FlashLoaderSession* session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The stamp "[%06u (%05u)] ": ms since the log opened and since the last line began.
void LogStamp(FlashLoaderSession* session);

// A log line: line break, stamp, then the text.
void LogLine(FlashLoaderSession* session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Hands a message to the front end's callback, if there is one.
void CallProgressCallBack(FlashLoaderSession* session, ProgressMessage* message);

// A plain event: callback, then its log line.
void ReportEvent(FlashLoaderSession* session, uint32_t event);

// A value event with its percentage: callback, then its log line.
void ReportProgress(FlashLoaderSession* session, uint32_t event, uint32_t start, uint32_t size,
                    uint32_t current);

// A text for the user (at most 1023 characters): callback, then its log line.
void ReportText(FlashLoaderSession* session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The session's result: callback, then its log line. Only the session thread reports it.
void ReportErrorCode(FlashLoaderSession* session, uint32_t code);
