/*
 * Opens, retunes and reads a pty with plain termios and poll calls, and asks a port for its
 * exclusive mode. No state is kept between calls; the caller closes what open_raw() returns.
 */
#include "pty_client.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int open_raw(const std::string& path, speed_t speed)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

void set_speed(int fd, speed_t speed)
{
    termios t{};
    tcgetattr(fd, &t);
    cfsetspeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);
}

std::vector<uint8_t> read_exactly(int fd, size_t n, int timeout_ms)
{
    std::vector<uint8_t> out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        // The limit starts anew at each wait; on a timeout the bytes read so far are still
        // returned.
        if (poll(&p, 1, timeout_ms) <= 0)
            break;
        uint8_t buf[256];
        // Asks for no more than is missing, so later bytes stay for the next call.
        const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0)
            break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

bool held_exclusively(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    return exclusive != 0;
}
