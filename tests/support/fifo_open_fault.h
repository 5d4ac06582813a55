#pragma once

#include <QString>

// Opens of one named FIFO of the pool fail, as when the pool cannot make a handle. A program that
// links k3916_testsupport_fifo_open_fault has its calls of fpool_open pass through here (the
// linker wraps them); with no name set they go on unchanged. Safe from any thread.

// Opens of the named FIFO fail from now on; an empty name: none do.
void fail_fifo_opens(const QString& name);
