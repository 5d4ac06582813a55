/*
 * Runs a program with fork and execve and gathers what it prints through pipes. The constructor
 * prepares everything, forks, and starts a reader thread for each pipe; those threads run collect,
 * which appends to the buffers under mutex_ and wakes wait_for_output through grew_. wait polls
 * for the end, then records the exit status and processor time and joins the readers. The
 * destructor kills and reaps a child that has not been waited for.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

// The test's environment with the extra entries in place of any of the same name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> merged;
    // The '=' stays in the name, so "A=1" gives "A=" and does not match "AB=1", which gives "AB=".
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || name_of(x) == name_of(entry);
        if (!replaced)
            merged.push_back(entry);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers lead into the strings' own buffers, so texts must stay alive and unchanged until
// execve has used them; the closing null marks the end of the list for it.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

UserIds UserIds::Of(const std::string& name)
{
    const passwd* entry = getpwnam(name.c_str());
    if (!entry)
        throw std::runtime_error("no user " + name);
    return {entry->pw_uid, entry->pw_gid};
}

bool UserIds::Become() const
{
    // The user id goes last: setgroups and setgid need the privileges that setuid gives up.
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options)
{
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = MergedEnvironment(options.env);
    std::vector<char*> argv = Pointers(argv_texts);
    std::vector<char*> envp = Pointers(env_texts);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const bool own_terminal = options.own_terminal;
    const rlimit open_files{options.max_open_files, options.max_open_files};
    const std::optional<UserIds> user = options.user;

    int out[2];
    // Close-on-exec keeps these ends out of other programs the test starts, where a stray write
    // end would hold back end of file. The copies dup2 makes do not carry the flag, so the child
    // keeps its standard streams.
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    int err[2] = {-1, -1};
    if (options.collect_errors && pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe2 failed");
    }
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int in = options.stdin_fd >= 0 ? options.stdin_fd : null_fd;

    pid_ = fork();
    if (pid_ == 0) {
        if ((cwd && chdir(cwd) != 0) || dup2(in, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
            (err[1] >= 0 && dup2(err[1], STDERR_FILENO) < 0))
            _exit(127);
        // TIOCSCTTY needs a session leader without a controlling terminal, hence setsid first;
        // descriptor 0 is already stdin_fd by now.
        if (own_terminal && (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0))
            _exit(127);
        // Set while the child still has the test's privileges, since raising the hard limit may
        // need them.
        if (open_files.rlim_cur && setrlimit(RLIMIT_NOFILE, &open_files) != 0)
            _exit(127);
        if (user && !user->Become())
            _exit(127);
        // Descriptors the test opened without close-on-exec go here, after the dup2 calls have
        // taken what they need.
        close_range(3, ~0u, 0);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. A failed setup step also ends in 127, so the test sees
        // an exit status and no exception.
        _exit(127);
    }
    ::close(out[1]);
    // The parent's write ends must go, or the readers would never see end of file and joining them
    // would hang.
    if (err[1] >= 0)
        ::close(err[1]);
    ::close(null_fd);
    if (pid_ < 0) {
        ::close(out[0]);
        if (err[0] >= 0)
            ::close(err[0]);
        throw std::runtime_error("fork failed");
    }
    // Only standard output reports its closing, as wait_for_output watches that stream alone.
    reader_ = std::thread([this, fd = out[0]] { collect(fd, output_, &output_closed_); });
    if (err[0] >= 0)
        error_reader_ = std::thread([this, fd = err[0]] { collect(fd, errors_, nullptr); });
}

ChildProcess::~ChildProcess()
{
    if (!ended_) {
        kill(SIGKILL);
        wait(10000);
    }
    join_readers();
}

void ChildProcess::collect(int fd, std::string& into, bool* closed)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is end of file; an error other than EINTR ends the collecting too.
        if (got <= 0)
            break;
        // Locked only for the append, not during the blocking read, so output() answers while the
        // child is silent.
        std::lock_guard<std::mutex> lock(mutex_);
        into.append(buffer, size_t(got));
        grew_.notify_all();
    }
    ::close(fd);
    if (closed) {
        std::lock_guard<std::mutex> lock(mutex_);
        *closed = true;
        grew_.notify_all();
    }
}

void ChildProcess::join_readers()
{
    for (std::thread* reader : {&reader_, &error_reader_})
        if (reader->joinable())
            reader->join();
}

std::string ChildProcess::output()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

std::string ChildProcess::error_output()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

size_t ChildProcess::wait_for_output(const std::string& text, int ms, size_t from)
{
    std::unique_lock<std::mutex> lock(mutex_);
    size_t at = std::string::npos;
    grew_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        // Searched before the closed flag counts, so text that came just before the end is still
        // found. With "ready\n" printed, a search for "ready" from 0 returns 5, which can serve as
        // the next from.
        at = output_.size() < from ? std::string::npos : output_.find(text, from);
        return at != std::string::npos || output_closed_;
    });
    return at == std::string::npos ? at : at + text.size();
}

bool ChildProcess::wait(int ms)
{
    if (ended_)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    rusage usage{};
    for (;;) {
        // WNOHANG lets the loop keep its deadline; with ms 0 the child is still checked once.
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(2000);
    }
    ended_ = true;
    // An exit code of 3 stays 3; death by SIGKILL, signal 9, gives 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto ms_of = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    cpu_ms_ = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    join_readers();   // the pipes are closed now that the child is gone
    return true;
}

void ChildProcess::kill(int signal)
{
    // Once the child is reaped the kernel may give its pid to another process, which must not get
    // the signal.
    if (!ended_)
        ::kill(pid_, signal);
}
