#pragma once

#include "child_process.h"

#include <memory>
#include <string>
#include <vector>

namespace dr9test {

// What the program prints before anything else.
extern const char* const kBanner;

// The built DR9 program, started with the arguments in the folder cwd.
std::unique_ptr<ChildProcess> StartDr9(const std::vector<std::string>& args, const std::string& cwd,
                                       std::vector<std::string> env = {}, int stdin_fd = -1);

// k3916-sim serving one DR9 target (its --dr9-target text) with the stand-in images written into
// images_dir, as a child process that is ended with SIGTERM when the object goes.
class SimulatedTarget {
public:
    SimulatedTarget(const std::string& target, const std::string& images_dir);
    ~SimulatedTarget();
    // The pty it serves the target on; empty when it did not start.
    const std::string& path() const { return path_; }

private:
    std::unique_ptr<ChildProcess> sim_;
    std::string path_;
};

// The status a shell sees for an exit code.
inline int ShellStatus(int exit_code)
{
    return exit_code & 0xFF;
}

} // namespace dr9test
