#include "replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr int kNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666;   // less the umask, as a file fopen creates

std::atomic<unsigned> g_temporary_count{0};

// The folder part of a path with its "/", empty for the working folder.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Through a link to the file it names, so that the link stays a link.
std::string Resolved(const char* name)
{
    char resolved[PATH_MAX];
    return realpath(name, resolved) ? std::string(resolved) : std::string(name);
}

// A new file of a name no other file has, in the folder of target; -1 when none can be made.
int CreateBeside(const std::string& target, std::string& temporary)
{
    const std::string folder = FolderOf(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary = folder + "DR9-" + std::to_string(getpid()) + "-" + std::to_string(g_temporary_count++) + ".tmp";
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return -1;
}

} // namespace

ReplacementFile::ReplacementFile(const char* name)
{
    struct stat earlier;
    const bool exists = stat(name, &earlier) == 0;
    if (!exists && errno != ENOENT)
        return;
    if (exists && S_ISDIR(earlier.st_mode))
        return;
    if (exists && !S_ISREG(earlier.st_mode)) {
        stream_ = std::fopen(name, "wb");
        return;
    }
    // An earlier file that could not be overwritten is not replaced either.
    if (exists && access(name, W_OK) != 0)
        return;
    target_ = exists ? Resolved(name) : std::string(name);
    const int fd = CreateBeside(target_, temporary_);
    if (fd < 0)
        return;
    // The replacement keeps the earlier file's permissions.
    if ((exists && fchmod(fd, earlier.st_mode & 07777) != 0) || !(stream_ = fdopen(fd, "wb")))
        close(fd);
}

ReplacementFile::~ReplacementFile()
{
    if (stream_)
        std::fclose(stream_);
    if (!temporary_.empty())
        unlink(temporary_.c_str());
}

bool ReplacementFile::PutInPlace()
{
    if (!stream_)
        return false;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (temporary_.empty())
        return closed;
    const bool placed = closed && rename(temporary_.c_str(), target_.c_str()) == 0;
    if (placed)
        temporary_.clear();
    return placed;
}
