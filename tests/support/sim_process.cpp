#include "sim_process.h"

#include <signal.h>

#include <utility>

namespace {

// Only a hung simulator takes this long to print its paths or to end, on however busy a machine:
// a thousand headsets take seconds.
constexpr int kHangMs = 120000;

ChildProcess::Options CollectErrors(ChildProcess::Options options)
{
    options.collect_errors = true;
    return options;
}

} // namespace

SimProcess::SimProcess(const std::vector<std::string>& args, ChildProcess::Options options)
    : process_(K3916_SIM, args, CollectErrors(std::move(options)))
{
    // It prints every path, then the K3916_EXTRA_PORTS= line, and waits; or it ends.
    const std::string mark = "K3916_EXTRA_PORTS=";
    const size_t after = process_.wait_for_output(mark, kHangMs);
    if (after == std::string::npos)
        return;
    const std::string out = process_.output();
    for (size_t at = 0; at + mark.size() < after;) {
        const size_t end = out.find('\n', at);
        paths_.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    extra_ports_ = out.substr(after, out.find('\n', after) - after);
}

SimProcess::~SimProcess()
{
    process_.kill(SIGTERM);
    process_.wait(kHangMs);
}

bool SimProcess::ended_with(int code)
{
    return process_.wait(kHangMs) && process_.exit_status() == code;
}
