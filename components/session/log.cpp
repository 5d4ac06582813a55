/*
 * Formats a session's log lines and progress messages. A Report function fills a message, hands it
 * to the front end's callback and then logs it, so the callback runs even while logging is off.
 * Log text passes through LogVprintf, which checks LogOn, and LogText, which sends it to the file
 * and the console.
 */
#include "log.h"

#include "platform/clock.h"
#include "session.h"

#include <cstdarg>
#include <cstdio>

namespace {

void LogText(FlashLoaderSession* session, const char* text)
{
    if (session->LogFile)
        std::fputs(text, session->LogFile);
    if (session->Options.ScreenLogOn) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

void LogVprintf(FlashLoaderSession* session, const char* format, va_list args)
{
    if (!(session->Options.MailLogSetup & LogOn))
        return;
    char text[512];
    // A longer text is cut to 511 characters and a terminating zero, so it loses its tail instead
    // of overrunning the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    LogText(session, text);
}

ProgressMessage Message(FlashLoaderSession* session, uint32_t event)
{
    ProgressMessage message{};
    message.SessionId = session->Options.SessionId;
    message.Event = event;
    return message;
}

const char* EventName(uint32_t event)
{
    const char* name = ProgressEventName(event);
    return name ? name : "";
}

} // namespace

void LogPrintf(FlashLoaderSession* session, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogVprintf(session, format, args);
    va_end(args);
}

void LogStamp(FlashLoaderSession* session)
{
    const uint32_t now = TickMs();
    // Unsigned differences stay right when the tick count wraps past zero. With the log opened at
    // 1000, the last line at 1200 and now at 1250, the stamp reads "[000250 (00050)] ".
    LogPrintf(session, "[%06u (%05u)] ", now - session->LogStartTick, now - session->LastLineTick);
    session->LastLineTick = now;
}

void LogLine(FlashLoaderSession* session, const char* format, ...)
{
    // The break comes before the text, so the line stays open and a later LogPrintf can add to it.
    LogPrintf(session, "\n");
    LogStamp(session);
    va_list args;
    va_start(args, format);
    LogVprintf(session, format, args);
    va_end(args);
}

void CallProgressCallBack(FlashLoaderSession* session, ProgressMessage* message)
{
    if (session->Options.ProgressCallBackFunc)
        session->Options.ProgressCallBackFunc(message);
}

void ReportEvent(FlashLoaderSession* session, uint32_t event)
{
    ProgressMessage message = Message(session, event);
    CallProgressCallBack(session, &message);
    LogLine(session, "(SessionId=%08X ProgressMessage Event=%s)", message.SessionId, EventName(event));
}

// Percent counts from start: start 0x10000, size 0x20000 and current 0x18000 give 0x8000 * 100 /
// 0x20000 = 25. A size of 0 gives 0 instead of a division by zero. current must not lie below
// start, or the unsigned difference wraps.
void ReportProgress(FlashLoaderSession* session, uint32_t event, uint32_t start, uint32_t size,
                    uint32_t current)
{
    ProgressMessage message = Message(session, event);
    message.Value.Start = start;
    message.Value.Size = size;
    message.Value.Current = current;
    // 64 bits: above 42 MB the 32-bit product would wrap and show a wrong percentage.
    message.Value.Percent = size ? uint32_t(uint64_t(current - start) * 100 / size) : 0;
    CallProgressCallBack(session, &message);
    LogLine(session, "(SessionId=%08X ProgressMessage Event=%s, Start=%08X, Size=%08X, Current=%08X, Percent=%d",
            message.SessionId, EventName(event), start, size, current, int(message.Value.Percent));
}

void ReportText(FlashLoaderSession* session, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ProgressMessage message = Message(session, TEXT_STRING_PROGRESS_EVENT);
    // The message points into this function's own buffer, so a callback that needs the text later
    // has to copy it. The log line has less room: prefix and text together are cut to 511
    // characters.
    message.Text = text;
    CallProgressCallBack(session, &message);
    LogLine(session, "(SessionId=%08X TEXT_STRING_PROGRESS_EVENT=%s)", message.SessionId, text);
}

void ReportErrorCode(FlashLoaderSession* session, uint32_t code)
{
    ProgressMessage message = Message(session, ERROR_CODE_PROGRESS_EVENT);
    message.ErrorCode = code;
    CallProgressCallBack(session, &message);
    LogLine(session, "(SessionId=%08X ProgressMessage Event=%s, ErrorCode=%08X)", message.SessionId,
            EventName(ERROR_CODE_PROGRESS_EVENT), code);
}
