/*
 * Turns the session's progress events into console text and keeps the state by which the main
 * thread learns how the session went. The callback runs on the session thread: it prints a line or
 * overwrites the current one, and it records the error code and the thread's end in one shared
 * object. The main thread resets that object before it starts a session and then polls it.
 */
#include "console.h"
#include "console_session.h"

#include "platform/console_out.h"
#include "session/errors.h"

namespace {

// Written by the callback and polled by the main thread; the members are atomic, so neither side
// takes a lock.
ConsoleSession current;

// The line of each plain event; null where the event prints something else or nothing.
const char* const kPlainLines[LAST_PROGRESS_EVENT + 1] = {
    nullptr,
    "\nBEGIN DOWNLOAD FLASHLOADER",
    "\nDOWNLOAD FLASHLOADER PROGRSS",
    "\nEND DOWNLOAD FLASHLOADER",
    "\nBEGIN PROGRAMMING\n",
    nullptr,
    "\nEND PROGRAMMING",
    "\nBEGIN READ BACK\n",
    nullptr,
    "\nEND READ BACK",
    "\nBEGIN ERASE\n",
    "\nERASE CHIP",
    nullptr,
    "\nEND ERASE",
    "\nBEGIN CALC CRC32\n",
    nullptr,
    nullptr,
    "\nCRC32 OK",
    "\nCRC32 ERROR",
    "\nEND CALC CRC32",
    nullptr,
    nullptr,
    "\nTHREAD BEGIN",
    "\nTHREAD END",
    "\nTARGET NOT BOOT MODE",
    "\nTARGET IN BOOT MODE",
};

} // namespace

ConsoleSession& CurrentConsoleSession()
{
    return current;
}

// Without this, an earlier run's Ended would make the next wait return at once with the old code.
void ResetConsoleSession()
{
    current.Ended = false;
    current.ResultArrived = false;
    current.LastErrorCode = 0;
}

void PrintErrorText(int code)
{
    if (const char* text = Dr9ErrorText(code))
        ConsolePrintf("%s", text);
    else
        ConsolePrintf("UNKNOWN ERROR CODE %d", code);
}

void ConsoleProgressCallBack(ProgressMessage* message)
{
    const uint32_t event = message->Event;
    switch (event) {
    case PROGRAMMING_PROGRSS_EVENT:
    case READ_BACK_PROGRSS_EVENT:
    case ERASE_SECTOR_PROGRESS_EVENT:
    case CALC_CRC32_PROGRESS_EVENT:
        // A carriage return, no line feed: the line overwrites itself.
        ConsolePrintf("\rPROGRESS : %08X,%08X,%08X (%03d)", message->Value.Start, message->Value.Size,
                      message->Value.Current, int(message->Value.Percent));
        return;
    case CRC32_RESULT_PROGRESS_EVENT:
        ConsolePrintf("\rCRC32 RESULT TgCrc32=%08X FileCrc32=%08X", message->Crc.TgCrc32, message->Crc.FileCrc32);
        return;
    case TEXT_STRING_PROGRESS_EVENT:
        ConsolePrintf("\n%s", message->Text);
        return;
    case ERROR_CODE_PROGRESS_EVENT:
        ConsolePrintf("\nERROR CODE : ");
        PrintErrorText(int(message->ErrorCode));
        // The code is stored before the flag, so a thread that sees ResultArrived also reads the
        // code that belongs to it.
        current.LastErrorCode = message->ErrorCode;
        current.ResultArrived = true;
        return;
    default:
        break;
    }
    // The range test comes first, so an event number beyond the table prints nothing instead of
    // reading past its end.
    if (event <= LAST_PROGRESS_EVENT && kPlainLines[event])
        ConsolePrintf("%s", kPlainLines[event]);
    if (event == THREAD_END_EVENT)
        current.Ended = true;
}
