/*
 * Gives a port a lasting path, a link in a temporary folder made by the constructor, which leads
 * nowhere until the first point_to() and is removed with the folder at destruction.
 */
#include "sim/pty/port_link.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

PortLink::PortLink()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/k3916-port-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    dir_ = pattern;
    path_ = dir_ + "/tty";
}

PortLink::~PortLink()
{
    remove();
    ::rmdir(dir_.c_str());
}

void PortLink::point_to(const std::string& target)
{
    const std::string fresh = path_ + ".new";
    ::unlink(fresh.c_str());
    // symlink() cannot replace an existing name but rename() does so atomically, so an opener
    // finds the old target or the new one.
    if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), path_.c_str()) != 0)
        throw std::runtime_error(std::string("cannot point ") + path_ + " at " + target + ": " + std::strerror(errno));
}

void PortLink::remove()
{
    ::unlink(path_.c_str());
}

} // namespace sim
