#include "serial_port.h"

#include "keyboard.h"
#include "line_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

struct SerialPort {
    int fd;
};

namespace {

// A device without modem lines (a pseudo-terminal) has no DTR or RTS to set.
bool ModemLinesMissing()
{
    return errno == ENOTTY || errno == EINVAL;
}

bool SetModemLine(int fd, int line, bool on)
{
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

void CloseFd(int fd)
{
    ioctl(fd, TIOCNXCL);   // the exclusive mode outlives our descriptor while others hold the tty
    ::close(fd);
}

// Whether another holds the tty exclusively; root opens such a tty all the same.
bool HeldExclusively(int fd)
{
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
#else
    (void)fd;
    return false;
#endif
}

SerialPort* Open(unsigned number)
{
    // O_NONBLOCK only for the open itself, so that a missing carrier cannot hold it.
    const int fd = ::open(SerialPortPath(number).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    termios probe{};
    // Not shared: TIOCEXCL keeps other programs out, the lock other instances of ours (root too).
    // A port that another holds is left as it is: its exclusive mode is the holder's.
    if (tcgetattr(fd, &probe) != 0 || HeldExclusively(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    const bool usable = ioctl(fd, TIOCEXCL) == 0 && fcntl(fd, F_SETFL, 0) == 0
        && (SetModemLine(fd, TIOCM_DTR, true) || ModemLinesMissing())
        && (SetModemLine(fd, TIOCM_RTS, false) || ModemLinesMissing());
    if (!usable) {
        CloseFd(fd);
        return nullptr;
    }
    SerialPort* port = new (std::nothrow) SerialPort{fd};
    if (!port)
        CloseFd(fd);
    return port;
}

void Close(SerialPort* port)
{
    CloseFd(port->fd);
    delete port;
}

bool SetRts(SerialPort* port, bool on)
{
    return SetModemLine(port->fd, TIOCM_RTS, on);
}

bool SetLine(SerialPort* port, uint32_t baud)
{
    if (baud == RTS_BOOT_CTRL_SET || baud == RTS_BOOT_CTRL_CLEAR)
        return SetRts(port, baud == RTS_BOOT_CTRL_SET);
    return SetRawLine(port->fd, baud);
}

// Output is never pending: every write is drained before the next step. Flushing output anyway
// would, on a pseudo-terminal, drop bytes the far end has not picked up yet.
bool Purge(SerialPort* port)
{
    return tcflush(port->fd, TCIFLUSH) == 0;
}

int32_t Write(SerialPort* port, const uint8_t* data, uint32_t count)
{
    ssize_t put;
    do
        put = ::write(port->fd, data, count);
    while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : int32_t(put);
}

bool Drain(SerialPort* port)
{
    int r;
    do
        r = tcdrain(port->fd);
    while (r != 0 && errno == EINTR);
    return r == 0;
}

bool Gone(const pollfd& p)
{
    return p.revents & (POLLHUP | POLLERR | POLLNVAL);
}

// A tty whose far end has gone reads 0 bytes as an empty one does: only its poll tells them apart.
bool HungUp(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && Gone(p);
}

int32_t Read(SerialPort* port, uint8_t* buffer, uint32_t max)
{
    const ssize_t got = ::read(port->fd, buffer, max);   // VMIN 0, VTIME 0: returns at once
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    if (got == 0 && HungUp(port->fd))
        return -1;
    return int32_t(got);
}

uint32_t Queued(SerialPort* port)
{
    int count = 0;
    return ioctl(port->fd, FIONREAD, &count) == 0 && count > 0 ? uint32_t(count) : 0;
}

// A gone port ends the wait at once; the read that follows tells the caller.
void WaitInput(SerialPort* port, uint32_t ms)
{
    pollfd p{port->fd, POLLIN, 0};
    ::poll(&p, 1, int(ms));
}

void WaitInputOrKey(SerialPort* port, uint32_t ms)
{
    pollfd p[2] = {{port->fd, POLLIN, 0}, {KeyWaitHandle(), POLLIN, 0}};
    // A gone port answers every poll at once and will bring nothing: the wait for a key goes on
    // without it instead of spinning.
    if (::poll(p, 2, int(ms)) > 0 && Gone(p[0]) && !(p[1].revents & POLLIN)) {
        p[0].fd = -1;
        ::poll(p, 2, int(ms));
    }
}

const SerialPortOps kPosixSerialPorts = {
    Open, Close, SetLine, SetRts, Purge, Write, Drain, Read, Queued, WaitInput, WaitInputOrKey,
};

} // namespace

const SerialPortOps& SystemSerialPorts()
{
    return kPosixSerialPorts;
}

std::string SerialPortPath(unsigned number)
{
    const std::string variable = "DR9_COM" + std::to_string(number);
    if (const char* path = std::getenv(variable.c_str()))
        return path;
    return "/dev/ttyS" + std::to_string(number - 1);
}
