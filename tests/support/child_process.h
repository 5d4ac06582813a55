#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A user's ids, looked up before a fork, for a child of a test run as root to take.
struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
    static UserIds Of(const std::string& name);   // throws std::runtime_error when there is none
    // In a forked child: whether it runs as that user now, in no other group.
    bool Become() const;
};

// A program run as a child process, for tests that drive the built binaries: its standard output
// is collected while it runs; its standard error stays the test's unless it is collected too.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> env;   // "NAME=value", added to (or replacing in) the environment
        std::string cwd;                // empty: the test's own
        int stdin_fd = -1;              // -1: /dev/null
        bool own_terminal = false;      // stdin_fd, a terminal, is the controlling terminal of a session of its own
        bool collect_errors = false;    // standard error into error_output()
        unsigned max_open_files = 0;    // its limit of open descriptors; 0: the test's
        std::optional<UserIds> user;    // the user it runs as (the test must be root); none: the test's
    };

    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options);
    ~ChildProcess();   // kills it if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What it has printed so far.
    std::string output();
    // What it has printed on standard error so far, when collected.
    std::string error_output();
    // Waits until the output holds text from position `from` on; the position just past it, or
    // std::string::npos after ms milliseconds, or once its output has closed, without it.
    size_t wait_for_output(const std::string& text, int ms, size_t from = 0);
    // Waits for it to end: false when it still runs after ms milliseconds.
    bool wait(int ms);
    void kill(int signal);
    // After wait(): the exit status as a shell sees it, 128 + n for a signal n.
    int exit_status() const { return exit_status_; }
    // After wait(): the user and system time it used, in milliseconds.
    double cpu_ms() const { return cpu_ms_; }

private:
    // Appends what comes on fd to `into` until it closes; then sets *closed (when given).
    void collect(int fd, std::string& into, bool* closed);
    void join_readers();

    pid_t pid_ = -1;
    bool ended_ = false;
    int exit_status_ = -1;
    double cpu_ms_ = 0;
    std::thread reader_;
    std::thread error_reader_;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::string output_;
    bool output_closed_ = false;
    std::string errors_;
};
