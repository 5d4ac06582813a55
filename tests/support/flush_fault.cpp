#include "flush_fault.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace {

// Per thread, so the simulated peers' own flushes on their threads never take the fault.
thread_local bool fail_next = false;

} // namespace

void fail_next_input_flush()
{
    fail_next = true;
}

extern "C" int tcflush(int fd, int queue)
{
    if (fail_next && queue == TCIFLUSH) {
        fail_next = false;
        errno = EIO;
        return -1;
    }
    return ioctl(fd, TCFLSH, queue);
}
