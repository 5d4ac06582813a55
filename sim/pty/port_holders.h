#pragma once

#include <sys/types.h>

namespace sim {

// Who holds a pty's slave, told without closing the peer's own slave descriptor.

// Whether the exclusive mode of a pty slave keeps this process out too, as it does every process
// without CAP_SYS_ADMIN: tried once on a pty of its own.
bool exclusive_mode_binds_us();

// Whether a descriptor is open on the character device, in a process whose descriptors this one
// may look at (its user's), except this process's descriptor own_fd.
bool open_elsewhere(dev_t device, int own_fd);

} // namespace sim
