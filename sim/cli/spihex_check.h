#pragma once

#include "sim/radio/target_memory.h"

#include <string>

namespace sim::cli {

// Whether the memory holds every data byte of the .spihex text where its records put them.
// False with a message naming the first byte that differs, or what is wrong with the file.
bool memory_holds_spihex(TargetMemory& memory, const std::string& text, std::string& message);

} // namespace sim::cli
