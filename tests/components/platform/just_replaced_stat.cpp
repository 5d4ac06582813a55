#include "just_replaced_stat.h"

#include <sys/stat.h>

#include <mutex>

namespace {

std::mutex mutex;
std::string shown;

} // namespace

void ShowJustReplaced(const std::string& name)
{
    const std::lock_guard<std::mutex> lock(mutex);
    shown = name;
}

// The linker's names for the wrapped function and the original.
extern "C" {

int __real_stat(const char* path, struct stat* buffer);

int __wrap_stat(const char* path, struct stat* buffer)
{
    const int result = __real_stat(path, buffer);
    const std::lock_guard<std::mutex> lock(mutex);
    if (result == 0 && !shown.empty() && shown == path)
        buffer->st_nlink = 0;
    return result;
}

} // extern "C"
