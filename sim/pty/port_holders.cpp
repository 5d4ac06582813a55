/*
 * Answers two questions about access to a pty slave. One is settled by trying the exclusive mode
 * on a throwaway pty, the other by walking /proc and comparing the device behind each descriptor.
 * When the pty or /proc cannot be opened, each falls back to a fixed answer.
 */
#include "sim/pty/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sim {

namespace {

// Whether a descriptor in the folder /proc/<pid>/fd, but skip, is open on the device.
bool in_fd_folder(int folder, dev_t device, const std::string& skip)
{
    DIR* fds = fdopendir(folder);
    // fdopendir() takes the descriptor over only when it succeeds; from then on closedir() closes
    // it.
    if (!fds) {
        ::close(folder);
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        struct stat file {};
        // With flags 0 the link in /proc is followed to the open file itself.
        if (entry->d_name[0] != '.' && entry->d_name != skip && fstatat(folder, entry->d_name, &file, 0) == 0
            && S_ISCHR(file.st_mode) && file.st_rdev == device) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

} // namespace

bool exclusive_mode_binds_us()
{
    static const bool binds = [] {
        int master = -1;
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return true;
        ioctl(slave, TIOCEXCL);
        // Opens the slave through the master, without its path; the exclusive mode refuses this
        // unless the process has CAP_SYS_ADMIN.
        const int again = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (again >= 0)
            ::close(again);
        ioctl(slave, TIOCNXCL);
        ::close(slave);
        ::close(master);
        return again < 0;
    }();
    return binds;
}

bool open_elsewhere(dev_t device, int own_fd)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    const std::string self = std::to_string(getpid());
    bool found = false;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        // Only wholly numeric names are processes: "1234" passes, "self" does not.
        if (std::strtol(entry->d_name, &end, 10) <= 0 || *end)
            continue;
        // Another user's processes refuse to show their descriptors.
        const int folder = openat(dirfd(proc), (std::string(entry->d_name) + "/fd").c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The number own_fd means our descriptor only in our own process.
        const std::string skip = entry->d_name == self ? std::to_string(own_fd) : std::string();
        if (folder >= 0 && in_fd_folder(folder, device, skip)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

} // namespace sim
