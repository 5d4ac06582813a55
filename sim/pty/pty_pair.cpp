#include "sim/pty/pty_pair.h"

#include <fcntl.h>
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

int PtyPair::unread_by_program() const
{
    // The keeper shares the slave's input queue with the program's descriptor.
    int n = 0;
    return slave_keeper_ >= 0 && ioctl(slave_keeper_, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace sim
