#pragma once

#include <string>

namespace sim {

// A serial port path that outlives the pty behind it: a symbolic link in a folder of its own,
// re-pointed to a fresh pty as a USB adaptor re-enumerates at the same name.
class PortLink {
public:
    PortLink();   // throws std::runtime_error when the folder cannot be made
    ~PortLink();
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    const std::string& path() const { return path_; }
    // Points the link at target, replacing what it pointed at in one step.
    void point_to(const std::string& target);
    // The port vanishes: opening the path fails until the next point_to().
    void remove();

private:
    std::string dir_;
    std::string path_;
};

} // namespace sim
