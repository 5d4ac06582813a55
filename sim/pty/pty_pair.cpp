#include "sim/pty/pty_pair.h"

#include "sim/pty/port_holders.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

using Lock = std::lock_guard<std::mutex>;

PtyPair::PtyPair() : closes_(CloseWatch::get())
{
    Lock lock(closes_.mutex());
    try {
        open_held();
    } catch (...) {
        close_held();   // no destructor runs for a constructor that throws
        throw;
    }
}

void PtyPair::open_held()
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
    watch_slave();
}

void PtyPair::watch_slave()
{
    watch_ = closes_.watch(path_, [this] { return drop_exclusive_mode(); });
}

void PtyPair::forget_slave()
{
    closes_.forget(watch_);
    watch_ = -1;
}

PtyPair::~PtyPair()
{
    close();
}

void PtyPair::close_master()
{
    Lock lock(closes_.mutex());
    close_master_held();
}

void PtyPair::close_master_held()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

void PtyPair::close()
{
    Lock lock(closes_.mutex());
    close_held();
}

void PtyPair::close_held()
{
    close_master_held();
    forget_slave();
    if (slave_keeper_ >= 0) {
        ::close(slave_keeper_);
        slave_keeper_ = -1;
    }
}

void PtyPair::renew()
{
    Lock lock(closes_.mutex());
    close_held();
    open_held();
}

bool PtyPair::drop_exclusive_mode()
{
    // A program that ends well has dropped the mode itself; a pulled cable's pty goes anyway.
    int exclusive = 0;
    if (master_ < 0 || slave_keeper_ < 0 || ioctl(slave_keeper_, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return false;
    return exclusive_mode_binds_us() ? drop_unless_open_elsewhere() : drop_unless_held();
}

bool PtyPair::drop_unless_held()
{
    // Only the master tells whether a program still holds the slave: it hangs up once every slave
    // descriptor is closed, ours too. So ours goes for a moment; the mode stays meanwhile, so that
    // a holder keeps it throughout, and the exclusive mode does not keep us out of the slave.
    closes_.report(watch_, false);   // its close is no program's
    ::close(slave_keeper_);
    pollfd master{master_, 0, 0};
    const bool held = !(::poll(&master, 1, 0) == 1 && (master.revents & POLLHUP));
    slave_keeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_keeper_ < 0)
        throw std::runtime_error("cannot open " + path_ + " again: " + std::strerror(errno));
    if (!held)
        ioctl(slave_keeper_, TIOCNXCL);
    closes_.report(watch_, true);
    // The program whose close came may not have let go yet: it is looked at again.
    return held;
}

bool PtyPair::drop_unless_open_elsewhere()
{
    // Ours must stay: a program that came in while it was away could set the mode and leave, and
    // the pty would keep it with nobody holding it, shutting out every program but root's, ours
    // too. So the processes tell, as far as we may see theirs; a closing program has given up its
    // descriptor before its close is reported.
    struct stat slave {};
    if (fstat(slave_keeper_, &slave) == 0 && !open_elsewhere(slave.st_rdev, slave_keeper_))
        ioctl(slave_keeper_, TIOCNXCL);
    return false;
}

int PtyPair::unread_by_program() const
{
    // The keeper shares the slave's input queue with the program's descriptor. The kernel hands
    // what the master wrote to that queue from a worker of its own, which a busy machine runs
    // late, and the queue does not count it meanwhile; a poll of the slave waits for it.
    Lock lock(closes_.mutex());
    if (slave_keeper_ < 0)
        return 0;
    pollfd keeper{slave_keeper_, POLLIN, 0};
    ::poll(&keeper, 1, 0);
    int n = 0;
    return ioctl(slave_keeper_, FIONREAD, &n) == 0 ? n : 0;
}

} // namespace sim
