/*
 * Starts the DR9 program whose path the build supplies in the DR9_PROGRAM macro, and holds the
 * text its output opens with. StartDr9 puts the environment, working folder and standard input
 * into the ChildProcess options and leaves ownership of the process to the caller.
 */
#include "dr9_program.h"

namespace dr9test {

const char* const kDr9Program = DR9_PROGRAM;

const char* const kBanner =
    "\n+----------------------------------------------------------------------------+"
    "\n| DR9.exe Flashloader tool                                                   |"
    "\n+----------------------------------------------------------------------------+"
    "\n Version 2.67"
    "\n Build 2020 11-23 09:15:08"
    "\n DR9 FlashLoader"
    "\n ";

std::unique_ptr<ChildProcess> StartDr9(const std::vector<std::string>& args, const std::string& cwd,
                                       std::vector<std::string> env, int stdin_fd)
{
    ChildProcess::Options options;
    options.env = std::move(env);
    options.cwd = cwd;
    options.stdin_fd = stdin_fd;
    return std::make_unique<ChildProcess>(kDr9Program, args, options);
}

} // namespace dr9test
