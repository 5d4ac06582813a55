/*
 * Hands a port's failure to a process-wide handler, atomic because other threads may report, or
 * aborts.
 */
#include "sim/pty/port_failure.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {
std::atomic<PortFailureHandler> handler{nullptr};
} // namespace

void set_port_failure_handler(PortFailureHandler h)
{
    handler = h;
}

void port_failed(const std::string& reason)
{
    // Read once, so the handler tested is the one called.
    if (const PortFailureHandler h = handler)
        return h(reason);
    std::fprintf(stderr, "simulated port failed: %s\n", reason.c_str());
    std::abort();
}

} // namespace sim
