#pragma once

#include "session/progress.h"

// The DR9 console: banner, options, optional RTS boot control or bus monitor, one session with
// its progress on the console, and an exit code that tells the outcome.

// Exit codes of the console's own; otherwise the session's result (0-48) or its start failure.
enum ConsoleExitCode : int {
    EXIT_NO_ARGUMENTS = 1000,
    EXIT_ARGUMENT_ERROR = 1001,
    EXIT_NO_COMPORT = 1002,
    EXIT_NO_INPUT_FILE = 1003,
    EXIT_RTS_PORT_NOT_OPENED = 1004,
    EXIT_BUS_MONITOR_PORT_NOT_OPENED = 1005,
    EXIT_TERMINATED_BY_USER = 1006,
};

// One run of the program on its arguments (argv[0] the program's name); returns the exit code.
// The process exits with it, so a shell sees it modulo 256 (1000-1006 as 232-238).
int Dr9Main(int argc, const char* const argv[]);

// Prints each progress event of the session; runs on the session thread.
void ConsoleProgressCallBack(ProgressMessage* message);

// The usage text's words for one of the console's own exit codes ("Terminated by user").
const char* ConsoleExitText(ConsoleExitCode code);

// The text of a session error code, or "UNKNOWN ERROR CODE <code>".
void PrintErrorText(int code);

void PrintBanner();
void PrintUsage();
