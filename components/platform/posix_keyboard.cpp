#include "keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

termios saved_mode;

void RestoreTerminal()
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

// Keys arrive one by one without Enter and are not echoed; the terminal is restored at exit.
bool KeyboardReady()
{
    static const bool ready = [] {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_mode) != 0)
            return false;
        termios mode = saved_mode;
        mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0)
            return false;
        std::atexit(RestoreTerminal);
        return true;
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
