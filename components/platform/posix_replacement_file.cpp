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

std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Gives a file a name no other file has, in the folder of target, with make(name), which fails
// with EEXIST when the name is taken. The name is removed at the end from before it is made.
template <typename Make>
bool MakeBeside(const std::string& target, RemovedAtEnd& removal, std::string& temporary, Make make)
{
    const std::string folder = FolderOf(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary = folder + "DR9-" + std::to_string(getpid()) + "-" + std::to_string(g_temporary_count++) + ".tmp";
        removal.Hold(temporary);
        if (make(temporary.c_str()))
            return true;
        if (errno != EEXIST)
            break;
    }
    removal.Drop();
    temporary.clear();
    return false;
}

// A file of no name in the folder of target, which nothing outlives; -1 where the system makes
// none, or could not name it later.
int OpenUnnamedBeside(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kNewFileMode);
    if (fd >= 0 && access(DescriptorPath(fd).c_str(), F_OK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a new file renamed over the name is the file a direct write of the name leaves: where
// there is no file yet, or a regular file of the writer's own with no other name, which the writer
// may write. A link to no file yet makes that file when written. A file that another writer's
// rename has just replaced has no name left at all: renaming over it is as sound.
bool Replaceable(const char* name, struct stat& earlier, bool& exists)
{
    exists = stat(name, &earlier) == 0;
    struct stat link;
    if (!exists)
        return errno == ENOENT && lstat(name, &link) != 0;
    return S_ISREG(earlier.st_mode) && earlier.st_nlink <= 1 && earlier.st_uid == geteuid()
        && faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0;
}

// The new file takes the earlier one's group and permissions, which a direct write keeps.
bool TakesOver(int fd, const struct stat& earlier)
{
    struct stat made;
    return fstat(fd, &made) == 0 && (made.st_gid == earlier.st_gid || fchown(fd, -1, earlier.st_gid) == 0)
        && fchmod(fd, earlier.st_mode & 07777) == 0;
}

} // namespace

ReplacementFile::ReplacementFile(const char* name)
{
    struct stat earlier;
    bool exists = false;
    if (!Replaceable(name, earlier, exists) || !removal_.Reserve()
        || !OpenBeside(exists ? Resolved(name) : std::string(name), exists ? &earlier : nullptr))
        stream_ = std::fopen(name, "wb");
}

ReplacementFile::~ReplacementFile()
{
    Discard();
}

// False, with nothing left, where no file can be made beside target or it cannot take over from
// the earlier one.
bool ReplacementFile::OpenBeside(const std::string& target, const struct stat* earlier)
{
    target_ = target;
    int fd = OpenUnnamedBeside(target_);
    unnamed_ = fd >= 0;
    if (!unnamed_)
        MakeBeside(target_, removal_, temporary_, [&fd](const char* temporary) {
            return (fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode)) >= 0;
        });
    if (fd >= 0 && !(stream_ = fdopen(fd, "wb")))
        close(fd);
    if (stream_ && (!earlier || TakesOver(fileno(stream_), *earlier)))
        return true;
    Discard();
    target_.clear();
    unnamed_ = false;
    return false;
}

void ReplacementFile::Discard()
{
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    temporary_.clear();
    removal_.Drop();
}

// A file of no name gets a temporary one while it is still open, all it has written in it.
bool ReplacementFile::NameBeside()
{
    const std::string unnamed = DescriptorPath(fileno(stream_));
    return std::fflush(stream_) == 0 && MakeBeside(target_, removal_, temporary_, [&unnamed](const char* temporary) {
               return linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) == 0;
           });
}

bool ReplacementFile::PutInPlace()
{
    if (!stream_)
        return false;
    const bool named = !unnamed_ || NameBeside();
    const bool closed = std::fclose(stream_) == 0 && named;
    stream_ = nullptr;
    if (target_.empty())
        return closed;
    const bool placed = closed && rename(temporary_.c_str(), target_.c_str()) == 0;
    if (placed) {
        temporary_.clear();
        removal_.Drop();
    }
    return placed;
}
