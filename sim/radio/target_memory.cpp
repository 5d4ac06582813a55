#include "sim/radio/target_memory.h"

#include "radio/target_flash.h"

#include <algorithm>
#include <cstring>

namespace sim {

FlatFlash::FlatFlash(uint32_t base, uint32_t size, uint32_t sector_size)
    : base_(base), sector_size_(sector_size ? sector_size : 1), bytes_(size, 0xFF)
{
}

bool FlatFlash::holds(uint32_t addr, size_t size) const
{
    return addr >= base_ && uint64_t(addr - base_) + size <= bytes_.size();
}

void FlatFlash::read(uint32_t addr, uint8_t* out, size_t size, unsigned)
{
    for (size_t i = 0; i < size; ++i) {
        const uint64_t a = uint64_t(addr) + i;
        out[i] = a >= base_ && a - base_ < bytes_.size() ? bytes_[size_t(a - base_)] : 0xFF;
    }
}

bool FlatFlash::write(uint32_t addr, const uint8_t* data, size_t size, unsigned)
{
    if (!holds(addr, size))
        return false;
    std::memcpy(bytes_.data() + (addr - base_), data, size);
    return true;
}

bool FlatFlash::program(uint32_t addr, const uint8_t* data, size_t size)
{
    if (!holds(addr, size))
        return false;
    program_cells(bytes_.data() + (addr - base_), data, size);
    return true;
}

bool FlatFlash::erase(uint32_t addr, uint16_t command)
{
    using namespace radio::cfi;
    if (command == kChipErase) {
        std::fill(bytes_.begin(), bytes_.end(), 0xFF);
    } else if (command == kSectorErase && holds(addr, 1)) {
        const size_t start = (addr - base_) / sector_size_ * sector_size_;
        const size_t end = std::min(bytes_.size(), start + sector_size_);
        std::fill(bytes_.begin() + long(start), bytes_.begin() + long(end), 0xFF);
    } else {
        return false;
    }
    record_erase(addr, command);
    return true;
}

} // namespace sim
