/*
 * Models a flat NOR flash whose cell vector stays empty until something changes it, an empty
 * vector standing for a wholly erased flash. Reads work on the vector as it is, while writes,
 * programming and sector erases check their range first and then make the cells through one shared
 * helper. A chip erase drops the cells again, and both kinds of erase are recorded once carried
 * out.
 */
#include "sim/radio/target_memory.h"

#include "radio/target_flash.h"

#include <algorithm>
#include <cstring>

namespace sim {

// A sector size of 0 becomes 1, because erase divides by it.
FlatFlash::FlatFlash(uint32_t base, uint32_t size, uint32_t sector_size)
    : base_(base), size_(size), sector_size_(sector_size ? sector_size : 1)
{
}

std::vector<uint8_t> FlatFlash::bytes() const
{
    return bytes_.empty() ? std::vector<uint8_t>(size_, 0xFF) : bytes_;
}

uint8_t* FlatFlash::cells()
{
    if (bytes_.empty())
        bytes_.assign(size_, 0xFF);
    return bytes_.data();
}

bool FlatFlash::holds(uint32_t addr, size_t size) const
{
    // The sum is taken in 64 bits, so a range that runs past the top of the address space cannot
    // wrap round and pass.
    return addr >= base_ && uint64_t(addr - base_) + size <= size_;
}

void FlatFlash::read(uint32_t addr, uint8_t* out, size_t size, unsigned)
{
    for (size_t i = 0; i < size; ++i) {
        const uint64_t a = uint64_t(addr) + i;
        // Before the first change bytes_.size() is 0, so every address falls to 0xFF without
        // making the cells.
        out[i] = a >= base_ && a - base_ < bytes_.size() ? bytes_[size_t(a - base_)] : 0xFF;
    }
}

bool FlatFlash::write(uint32_t addr, const uint8_t* data, size_t size, unsigned)
{
    if (!holds(addr, size))
        return false;
    std::memcpy(cells() + (addr - base_), data, size);
    return true;
}

bool FlatFlash::program(uint32_t addr, const uint8_t* data, size_t size)
{
    if (!holds(addr, size))
        return false;
    program_cells(cells() + (addr - base_), data, size);
    return true;
}

bool FlatFlash::erase(uint32_t addr, uint16_t command)
{
    using namespace radio::cfi;
    if (command == kChipErase) {
        bytes_.clear();
    } else if (command == kSectorErase && holds(addr, 1)) {
        // Rounds down to the sector's start: with 4096-byte sectors, offset 5000 gives 4096 to
        // 8192, and the end is cut to the flash size when the last sector is short.
        const size_t start = (addr - base_) / sector_size_ * sector_size_;
        const size_t end = std::min<size_t>(size_, start + sector_size_);
        std::fill(cells() + start, cells() + end, 0xFF);
    } else {
        return false;
    }
    record_erase(addr, command);
    return true;
}

} // namespace sim
