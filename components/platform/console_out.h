#pragma once

// Text for the console, printf-style, on standard output and flushed at once: a progress line
// ends in no line break and must still show while it is current.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
