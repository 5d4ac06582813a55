#pragma once

#include <string>

namespace sim {

// A port that cannot be served any more, found on one of the simulator's own threads (a fresh
// pty, a descriptor or a close watch could not be had): the handler set decides how the process
// ends. Without one the reason goes to standard error and the process aborts.
using PortFailureHandler = void (*)(const std::string& reason);
void set_port_failure_handler(PortFailureHandler handler);
void port_failed(const std::string& reason);

} // namespace sim
