#pragma once

#include "child_process.h"

#include <memory>
#include <string>
#include <vector>

namespace dr9test {

// The built DR9 program's path.
extern const char* const kDr9Program;

// What the program prints before anything else.
extern const char* const kBanner;

// The built DR9 program, started with the arguments in the folder cwd.
std::unique_ptr<ChildProcess> StartDr9(const std::vector<std::string>& args, const std::string& cwd,
                                       std::vector<std::string> env = {}, int stdin_fd = -1);

// The status a shell sees for an exit code.
inline int ShellStatus(int exit_code)
{
    return exit_code & 0xFF;
}

} // namespace dr9test
