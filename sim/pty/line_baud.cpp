// Kept apart: the kernel's termios2 header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "sim/pty/pty_pair.h"

namespace sim {

unsigned line_baud(int master_fd)
{
    struct termios2 t {};
    if (ioctl(master_fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}

} // namespace sim
