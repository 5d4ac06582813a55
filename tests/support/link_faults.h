#pragma once

#include <QString>

// Faults where our code meets the FIFO pool and Qt's serial port. A program that links
// k3916_testsupport_link_faults has its calls of fpool_open and of QIODevice::write pass through
// here (the linker wraps them); with no fault set they go on unchanged. Safe from any thread.

// Opens of the named FIFO fail, as when the pool cannot make a handle; an empty name: none do.
void fail_fifo_opens(const QString& name);

// Writes to the serial port at this path are refused, as by a port that takes no data; an empty
// path: none are.
void refuse_port_writes(const QString& path);
