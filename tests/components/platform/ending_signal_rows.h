#pragma once

#include <signal.h>

#include <ostream>
#include <vector>

namespace dr9test {

// The signals that end a program by default and that it can catch, save a fault's, each with the
// name of its test row.
struct EndingSignal {
    const char* name;
    int signal;
};

inline void PrintTo(const EndingSignal& ending, std::ostream* out)
{
    *out << ending.name;
}

inline std::vector<EndingSignal> EndingSignals()
{
    return {{"Interrupt", SIGINT},        {"Terminate", SIGTERM},      {"HangUp", SIGHUP},
            {"Quit", SIGQUIT},            {"BrokenPipe", SIGPIPE},     {"FileSizeLimit", SIGXFSZ},
            {"CpuTimeLimit", SIGXCPU},    {"Alarm", SIGALRM},          {"User1", SIGUSR1},
            {"User2", SIGUSR2},           {"VirtualAlarm", SIGVTALRM}, {"ProfilingAlarm", SIGPROF},
            {"Poll", SIGPOLL},            {"StackFault", SIGSTKFLT},   {"Power", SIGPWR},
            {"FirstRealTime", SIGRTMIN},  {"LastRealTime", SIGRTMAX}};
}

} // namespace dr9test
