#pragma once

#include "session/options.h"

#include <string>
#include <vector>

// The register patch entries in a /P value: "WR16(a,d)", "WR32(a,d)", "RD16(a)" and "RD32(a)"
// (upper case, hexadecimal numbers) in the order they stand; anything between them is ignored.
std::vector<PatchCodeEntry> FindPatchEntries(const std::string& value);
