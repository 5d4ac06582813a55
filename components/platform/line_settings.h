#pragma once

#include <cstdint>

// Raw 8N1 at any integer rate, reads returning at once; false when the driver refuses.
// Kept apart: the kernel's termios2 header clashes with <termios.h>.
bool SetRawLine(int fd, uint32_t baud);
