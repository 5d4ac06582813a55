#pragma once

#include "child_process.h"

#include <string>
#include <vector>

// k3916-sim as a child process, started with the given command line (and the process options
// given: environment, limits); ended with SIGTERM when it goes. Its standard error is collected
// (process().error_output()).
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args, ChildProcess::Options options = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The paths it printed, and the value of its K3916_EXTRA_PORTS= line (empty when none came).
    const std::vector<std::string>& paths() const { return paths_; }
    const std::string& extra_ports() const { return extra_ports_; }
    // The i-th path; empty when it printed fewer.
    std::string path(size_t i = 0) const { return i < paths_.size() ? paths_[i] : std::string(); }
    ChildProcess& process() { return process_; }

    // Whether it ends by itself with this exit code.
    bool ended_with(int code);

private:
    ChildProcess process_;
    std::vector<std::string> paths_;
    std::string extra_ports_;
};
