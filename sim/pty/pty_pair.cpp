#include "sim/pty/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

PtyPair::PtyPair()
{
    open();
}

void PtyPair::open()
{
    char name[128] = {};
    if (openpty(&master_, &slave_keeper_, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    path_ = name;

    termios t{};
    tcgetattr(slave_keeper_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_keeper_, TCSANOW, &t);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_keeper_, F_SETFD, FD_CLOEXEC);
    closes_.watch(path_);
}

PtyPair::~PtyPair()
{
    close();
}

void PtyPair::close_master()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

void PtyPair::close()
{
    close_master();
    closes_.forget();
    if (slave_keeper_ >= 0) {
        ::close(slave_keeper_);
        slave_keeper_ = -1;
    }
}

void PtyPair::renew()
{
    close();
    open();
}

void PtyPair::take_closes()
{
    // A program that ends well has dropped the mode itself; a pulled cable's pty goes anyway.
    int exclusive = 0;
    if (!closes_.take() || master_ < 0 || slave_keeper_ < 0 || ioctl(slave_keeper_, TIOCGEXCL, &exclusive) != 0
        || !exclusive)
        return;
    // Only the master tells whether a program still holds the slave: it hangs up once every slave
    // descriptor is closed, ours too. So ours goes, after the mode, or it could not come back.
    closes_.forget();   // its close is no program's
    ioctl(slave_keeper_, TIOCNXCL);
    ::close(slave_keeper_);
    pollfd master{master_, 0, 0};
    const bool held = !(::poll(&master, 1, 0) == 1 && (master.revents & POLLHUP));
    slave_keeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held && slave_keeper_ >= 0)
        ioctl(slave_keeper_, TIOCEXCL);   // the holder's, as before
    closes_.watch(path_);
}

int PtyPair::unread_by_program() const
{
    // The keeper shares the slave's input queue with the program's descriptor.
    int n = 0;
    return slave_keeper_ >= 0 && ioctl(slave_keeper_, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace sim
