/*
 * Takes one run from its arguments to its exit code. The arguments fill an options record, which
 * must name a port and a file before anything is opened. RTS boot control and the bus monitor,
 * when asked for, use the port first and close it again; then the session starts, and the main
 * thread polls until it ends or a key is pressed. A stage that fails returns its own exit code and
 * keeps the later ones from running.
 */
#include "console.h"

#include "boot_line.h"
#include "cmdline/command_line.h"
#include "console_session.h"
#include "platform/clock.h"
#include "platform/console_out.h"
#include "platform/keyboard.h"
#include "session/session.h"
#include "sio/sio.h"

#include <cstdio>

namespace {

constexpr int kEscape = 27;
constexpr uint32_t kWaitStepMs = 50;

// The record before the options: the console's defaults.
ProgramOptions ConsoleDefaults(const char* log_file_name)
{
    // The braces zero the fields not set below. Comport -1 means "not given", and the hex file
    // name is empty rather than null because Dr9Main reads its first character.
    ProgramOptions record{};
    record.Comport = -1;
    record.Baudrate = 115200;
    record.IntelHexFileName = "";
    record.ReadBackBinFileName = nullptr;
    record.TargetFreq = FREQ_AUTO_DETECT;
    record.ProgressCallBackFunc = ConsoleProgressCallBack;
    record.LogFileName = log_file_name;
    return record;
}

// Writes into the buffer that ConsoleDefaults pointed LogFileName at, so the record needs no
// change. 5 March 2024, 14:07:09 gives "DR9_240305_1407_09.log".
void NameLogByTime(char (&log_file_name)[1024])
{
    const LocalDateTime t = LocalTimeNow();
    std::snprintf(log_file_name, sizeof log_file_name, "DR9_%02u%02u%02u_%02u%02u_%02u.log", t.Year - 2000, t.Month,
                  t.Day, t.Hour, t.Minute, t.Second);
}

// Waits for the session's end, or for a key (left unread). A key before the session's result
// ends a run that did not finish: that is no success.
int WaitForSession()
{
    ConsoleSession& session = CurrentConsoleSession();
    while (!session.Ended && !KeyPressed())
        DelayMs(kWaitStepMs);
    // Leaves a result that comes just after a key press time to arrive before the flags are read
    // again.
    DelayMs(100);
    // A result counts even if the thread has not ended yet. An end without any error event returns
    // the 0 left by the reset.
    if (session.Ended || session.ResultArrived)
        return int(session.LastErrorCode.load());
    return EXIT_TERMINATED_BY_USER;
}

} // namespace

int Dr9Main(int argc, const char* const argv[])
{
    PrintBanner();
    if (argc < 2) {
        PrintUsage();
        return EXIT_NO_ARGUMENTS;
    }

    char log_file_name[1024] = "Dr9.log";
    ProgramOptions record = ConsoleDefaults(log_file_name);
    CommandLineSettings settings;
    if (ReadCommandLine(argc, argv, record, settings) != 0)
        return EXIT_ARGUMENT_ERROR;
    if (settings.AutoNamedLog)
        NameLogByTime(log_file_name);

    if (record.Comport == -1) {
        ConsolePrintf("\nOpen serial port error:");
        ConsolePrintf("\n  Comport setting: /c=<comport> is not defined!!\n");
        return EXIT_NO_COMPORT;
    }
    // One of the two files is enough: a run that only reads back needs no hex file.
    if (record.IntelHexFileName[0] == '\0' && !record.ReadBackBinFileName) {
        ConsolePrintf("\nInput file error:");
        ConsolePrintf("\n  Input file setting: /i=<filename> not defined!!\n");
        return EXIT_NO_INPUT_FILE;
    }
    if (settings.RtsBootCtrl != 0 && !RunRtsBootControl(record, settings))
        return EXIT_RTS_PORT_NOT_OPENED;
    if (settings.BusMonitor) {
        const int key = RunBusMonitor(record);
        if (key == kBusMonitorPortNotOpened)
            return EXIT_BUS_MONITOR_PORT_NOT_OPENED;
        // RunBusMonitor has already taken this key from the keyboard, so any key but Esc goes on
        // to the session without ending its wait.
        if (key == kEscape) {
            ConsolePrintf("\n");
            return EXIT_TERMINATED_BY_USER;
        }
    }

    // The session thread may report before StartFlashLoaderSession returns; a reset after the
    // start could wipe out its result.
    ResetConsoleSession();
    const uint32_t start = TickMs();
    int exit_code = StartFlashLoaderSession(&record);
    if (exit_code != 0) {
        ConsolePrintf("\n");
        PrintErrorText(exit_code);
    } else {
        exit_code = WaitForSession();
        if (exit_code == EXIT_TERMINATED_BY_USER)
            ConsolePrintf("\n%s", ConsoleExitText(EXIT_TERMINATED_BY_USER));
    }
    ConsolePrintf("\nTime :%u Sec", (TickMs() - start) / 1000);
    return exit_code;
}
