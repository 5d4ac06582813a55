#pragma once

#include "sim/radio/target_memory.h"

namespace sim {

// RAM at [base, base + size): plain writes and fills as a flat memory; programming and erasing
// are refused, as a flash loader refuses them where there is no flash.
class RamMemory : public FlatFlash {
public:
    RamMemory(uint32_t base, uint32_t size) : FlatFlash(base, size) {}

    bool program(uint32_t, const uint8_t*, size_t) override { return false; }
    bool erase(uint32_t, uint16_t) override { return false; }
};

} // namespace sim
