#include "keyboard.h"

#include "ending_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

termios saved_mode;
volatile sig_atomic_t mode_saved = 0;   // saved_mode holds what to give back

// Only a process in its terminal's foreground may touch the terminal: the terminal stops any
// other that changes its settings or reads from it. A terminal that is not the controlling one
// has no foreground (tcgetpgrp fails) and stops nobody.
bool InForeground()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

// Holds the terminal's stop signals back on this thread while it touches the terminal: should the
// process go to the background just after its check, the call fails or goes through instead of
// stopping the process.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTTOU);
        sigaddset(&stops, SIGTTIN);
        pthread_sigmask(SIG_BLOCK, &stops, &previous_);
    }
    ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// In the background the terminal belongs to the shell, which has set it for itself.
void RestoreTerminal()
{
    if (!mode_saved || !InForeground())
        return;
    StopSignalsHeld held;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

// Keys arrive one by one without Enter and are not echoed, from the first check made in the
// foreground on; the terminal is restored at exit and when a signal ends the program. In the
// background no key is pressed and the terminal is left alone.
bool KeyboardReady()
{
    static const bool terminal = isatty(STDIN_FILENO);
    if (!terminal || !InForeground())
        return false;
    static const bool ready = [] {
        StopSignalsHeld held;
        if (tcgetattr(STDIN_FILENO, &saved_mode) != 0)
            return false;
        termios mode = saved_mode;
        mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        mode_saved = 1;
        CleanUpOnEveryWayOut(RestoreTerminal);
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
    if (!KeyPressed())
        return -1;
    StopSignalsHeld held;
    return ::read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}
