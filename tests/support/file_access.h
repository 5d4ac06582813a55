#pragma once

#include <linux/capability.h>

// While it lives, the calling thread, and every thread it starts, checks file permissions as a
// user without privileges does: a process running as root reads files of mode 0000 through
// its DAC override, which this drops from the effective set. Restores the set when it goes.
class FilePermissionsChecked {
public:
    FilePermissionsChecked();
    ~FilePermissionsChecked();
    FilePermissionsChecked(const FilePermissionsChecked&) = delete;
    FilePermissionsChecked& operator=(const FilePermissionsChecked&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] = {};
    bool changed_ = false;
};

// Makes the file unreadable (mode 0000); false when this thread can still open it for reading.
bool make_unreadable(const char* path);
