#pragma once

#include <string>

namespace sim {

// Reports the closes of one file by any process, however it ended (a kill -9 too), through
// inotify. Watching another file forgets the first one's closes not taken yet.
class CloseWatch {
public:
    CloseWatch();   // throws std::runtime_error when inotify cannot be had
    ~CloseWatch();
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

    void watch(const std::string& path);
    void forget();
    // Readable when closes have come.
    int fd() const { return fd_; }
    // Takes the closes that came: true when any was of the file watched now.
    bool take();

private:
    int fd_ = -1;
    int watch_ = -1;
};

} // namespace sim
