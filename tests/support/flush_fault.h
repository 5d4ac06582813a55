#pragma once

// Makes the next flush of a terminal's input queue (tcflush with TCIFLUSH) made by the calling
// thread fail with EIO, as on a line that drops while the port is being opened. It reaches the
// flushes QtSerialPort makes: a program linking this stands in its own tcflush for the C library's.
void fail_next_input_flush();
