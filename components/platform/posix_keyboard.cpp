#include "keyboard.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

termios saved_mode;

// The signals that end the program from its terminal or from outside. Each gives the terminal back
// before it takes its normal effect.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kEndingSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction previous_actions[kEndingSignalCount];

void RestoreTerminal()
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

// Only async-signal-safe calls. The signal stays blocked until the handler returns, and then
// arrives again with the action it had before.
void RestoreTerminalAndRaise(int signal)
{
    RestoreTerminal();
    for (size_t i = 0; i < kEndingSignalCount; ++i)
        if (kEndingSignals[i] == signal)
            sigaction(signal, &previous_actions[i], nullptr);
    raise(signal);
}

void RestoreTerminalOnEveryWayOut()
{
    std::atexit(RestoreTerminal);
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndRaise;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kEndingSignalCount; ++i) {
        sigaction(kEndingSignals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler != SIG_IGN)   // an ignored signal ends nothing
            sigaction(kEndingSignals[i], &action, nullptr);
    }
}

// Keys arrive one by one without Enter and are not echoed; the terminal is restored at exit and
// when a signal ends the program.
bool KeyboardReady()
{
    static const bool ready = [] {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_mode) != 0)
            return false;
        termios mode = saved_mode;
        mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        RestoreTerminalOnEveryWayOut();
        return tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
    }();
    return ready;
}

} // namespace

bool KeyPressed()
{
    if (!KeyboardReady())
        return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int KeyWaitHandle()
{
    return KeyboardReady() ? STDIN_FILENO : -1;
}

int ReadKey()
{
    unsigned char key = 0;
    if (!KeyPressed() || ::read(STDIN_FILENO, &key, 1) != 1)
        return -1;
    return key;
}
