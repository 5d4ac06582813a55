/*
 * Lets a test running as root meet permission errors, by clearing two capabilities in the calling
 * thread's effective set and restoring the saved set on destruction.
 */
#include "file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

FilePermissionsChecked::FilePermissionsChecked()
{
    if (syscall(SYS_capget, &header_, saved_) != 0)
        return;
    __user_cap_data_struct dropped[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(dropped, saved_, sizeof dropped);
    // Each word holds 32 capabilities: CAP_DAC_READ_SEARCH, number 2, is bit 2 of word 0. The
    // permitted set keeps both, which lets the destructor raise them again.
    for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        dropped[cap / 32].effective &= ~(1u << (cap % 32));
    changed_ = syscall(SYS_capset, &header_, dropped) == 0;
}

FilePermissionsChecked::~FilePermissionsChecked()
{
    if (changed_)
        syscall(SYS_capset, &header_, saved_);
}

bool make_unreadable(const char* path)
{
    if (chmod(path, 0) != 0)
        return false;
    // The mode alone proves nothing for a privileged thread, so an open is tried.
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return true;
    close(fd);
    return false;
}
