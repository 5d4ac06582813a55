/*
 * Lets a test make open fail for O_TMPFILE, while other calls reach the real function with their
 * flags and mode.
 */
#include "unnamed_file_refusal.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

std::atomic<bool> refusing{false};

} // namespace

void RefuseUnnamedFiles(bool refuse)
{
    refusing = refuse;
}

// The linker's names for the wrapped function and the original.
extern "C" {

int __real_open(const char* path, int flags, ...);

int __wrap_open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; a plain directory
    // open would otherwise match.
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list more;
        va_start(more, flags);
        mode = mode_t(va_arg(more, int));
        va_end(more);
    }
    if (refusing && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return __real_open(path, flags, mode);
}

} // extern "C"
