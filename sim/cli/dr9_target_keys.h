#pragma once

#include "sim/radio/dr9_target.h"

#include <optional>
#include <string>

namespace sim::cli {

// "target=<n>[,clock=<code>][,memory=<kind>][,fault=<fault>][,pace=on|off]", as --dr9-target takes
// it; clock 0 and the target's own memory by default, fault may repeat, pace=on paces both
// directions, pace=off neither.
// Memory kinds: internal, cfi, cfi-nonuniform, cfi-query-alone, no-cfi, ram, loader. Faults:
// stuck-busy, no-proprietary-data, or <kind>:<PRIMITIVE>[:<n>] with kind silence, damaged-frame,
// cfm0, lost-word or cable-pulled, striking the n-th (default first) request of that primitive.
// A memory kind the target lacks is refused, and so is a fault that would change nothing it does.
std::optional<Dr9TargetSetup> parse_dr9_target(const std::string& text, std::string& error);

// The keys' lines of the usage text.
std::string dr9_target_keys_usage();

} // namespace sim::cli
