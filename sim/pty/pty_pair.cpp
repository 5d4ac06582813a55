#include "sim/pty/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

PtyPair::PtyPair()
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
    close_master();
    if (slave_keeper_ >= 0)
        ::close(slave_keeper_);
}

void PtyPair::close_master()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

} // namespace sim
