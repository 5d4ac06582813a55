#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace sim {

// Reports the closes of files by any process, however it ended (a kill -9 too), through inotify:
// one instance for the whole process, for a user has only a few, read by a thread of its own so a
// close is handled at once, whatever the peers are doing.
class CloseWatch {
public:
    // The process's watch, made on first use; throws std::runtime_error when inotify cannot be had.
    static CloseWatch& get();

    // Held while a close is handled: whoever touches what a handler touches holds it too, and
    // calls the functions below with it held (a handler may call them itself).
    std::mutex& mutex() { return mutex_; }
    // Calls on_close on the watch's thread, with mutex() held, after closes of path, until
    // forget(); returns the watch's id. A close is reported as the closing process lets go of
    // the file, a moment before it is quite done: on_close returns true when that may have
    // misled it, and is then called again, more often the sooner after the close.
    // Throws std::runtime_error when path cannot be watched.
    int watch(const std::string& path, std::function<bool()> on_close);
    // Forgets the closes not handled yet too; -1 does nothing.
    void forget(int id);
    // Whether closes are reported: not while the watcher closes the file itself. Throws
    // std::runtime_error when the watch cannot be changed.
    void report(int id, bool on);

private:
    using Clock = std::chrono::steady_clock;
    struct Watch {
        std::string path;
        std::function<bool()> on_close;
    };
    struct Again {
        int id;
        Clock::time_point closed;   // when the close came
    };

    CloseWatch();
    // Lives as long as the process.
    ~CloseWatch() = delete;
    void run();
    void read_closes();
    void handle(int id, Clock::time_point closed);
    void handle_all();

    const int fd_;
    std::mutex mutex_;
    std::map<int, Watch> watches_;   // by watch descriptor
    std::multimap<Clock::time_point, Again> again_;
};

} // namespace sim
