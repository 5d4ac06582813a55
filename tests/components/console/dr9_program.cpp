#include "dr9_program.h"

#include <signal.h>

namespace dr9test {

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
    return std::make_unique<ChildProcess>(DR9_PROGRAM, args, options);
}

SimulatedTarget::SimulatedTarget(const std::string& target, const std::string& images_dir)
    : sim_(std::make_unique<ChildProcess>(K3916_SIM, std::vector<std::string>{"--dr9-target", target, "--images", images_dir},
                                          ChildProcess::Options{}))
{
    // It prints the path, then the K3916_EXTRA_PORTS= line once everything is served.
    if (sim_->wait_for_output("K3916_EXTRA_PORTS=", 10000) != std::string::npos) {
        const std::string out = sim_->output();
        path_ = out.substr(0, out.find('\n'));
    }
}

SimulatedTarget::~SimulatedTarget()
{
    sim_->kill(SIGTERM);
    sim_->wait(10000);
}

} // namespace dr9test
