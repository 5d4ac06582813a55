/*
 * Answers bus reads and writes as a flash chip does, over an array of bytes that starts out
 * erased. Bus writes never change the array: they step through the unlock sequence, which decides
 * whether reads return array cells, identifiers or the query table. The cells change through
 * program() and erase(), which refuse unless the chip is back in array mode with no unlock begun.
 */
#include "sim/radio/cfi_flash.h"

#include "radio/bytes.h"
#include "radio/target_flash.h"

#include <algorithm>

namespace sim {

using namespace radio::cfi;

namespace {

// A chip larger than this keeps only its first bytes; beyond them it reads erased.
constexpr uint32_t kMaxStorage = 16 << 20;
// Command cycles, and the identifier and query reads, decode only the low address lines: a flash
// answers them at any 64 KiB boundary.
constexpr uint32_t kCommandWindow = 0x10000;

} // namespace

uint32_t CfiChip::size() const
{
    // Shifting a 32-bit value by 32 or more is undefined, so such codes give the largest size
    // instead.
    return size_code >= 32 ? 0xFFFFFFFF : uint32_t{1} << size_code;
}

CfiFlash::CfiFlash(uint32_t base, CfiChip chip) : base_(base), chip_(std::move(chip)), bytes_(std::min(chip_.size(), kMaxStorage), 0xFF)
{
}

bool CfiFlash::holds(uint32_t addr, size_t size) const
{
    // Summed in 64 bits, so a long range can't wrap round and seem to fit.
    return addr >= base_ && uint64_t(addr - base_) + size <= bytes_.size();
}

uint8_t CfiFlash::query_byte(uint32_t k) const
{
    if (k >= kQryOffset && k < kQryOffset + 3)
        return uint8_t(kQry[k - kQryOffset]);
    if (k == kPrimaryCommandSetOffset || k == kPrimaryCommandSetOffset + 1)
        return uint8_t(chip_.command_set >> (8 * (k - kPrimaryCommandSetOffset)));
    if (k == kDeviceSizeOffset)
        return uint8_t(chip_.size_code);
    if (k == kEraseRegionCountOffset)
        return uint8_t(chip_.regions.size());
    if (k < kEraseRegionOffset)
        return 0;
    const uint32_t r = (k - kEraseRegionOffset) / kEraseRegionSize;
    if (r >= chip_.regions.size())
        return 0;
    const CfiChip::Region& region = chip_.regions[r];
    // Low bytes first: the block count less one, then the block size in units of 256. 16 blocks of
    // 0x10000 give 0F 00 00 01.
    const uint32_t fields[kEraseRegionSize] = {region.blocks - 1, (region.blocks - 1) >> 8, region.block_size >> 8,
                                               region.block_size >> 16};
    return uint8_t(fields[(k - kEraseRegionOffset) % kEraseRegionSize]);
}

uint16_t CfiFlash::read_word(uint32_t offset) const
{
    // Both bytes of a word give the same number, and it repeats every window: offsets 0x10002 and
    // 0x10003 are word 1.
    const uint32_t word = offset % kCommandWindow / 2;
    switch (mode_) {
    case Mode::Autoselect:
        return word == kManufacturerWord ? chip_.manufacturer : word == kDeviceWord ? chip_.device : 0;
    case Mode::Query:
        return query_byte(word);
    case Mode::ReadArray:
        break;
    }
    const auto cell = [this](uint32_t at) { return at < bytes_.size() ? bytes_[at] : uint8_t(0xFF); };
    const uint32_t at = offset & ~1u;
    return uint16_t(cell(at) | cell(at + 1) << 8);
}

void CfiFlash::read(uint32_t addr, uint8_t* out, size_t size, unsigned)
{
    // A flash smaller than the command window still answers the identifier and query reads there.
    const uint64_t decoded = std::max<uint64_t>(bytes_.size(), kCommandWindow);
    for (size_t i = 0; i < size; ++i) {
        const uint32_t a = uint32_t(addr + i);
        if (a < base_ || a - base_ >= decoded) {
            out[i] = 0xFF;
            continue;
        }
        const uint32_t offset = a - base_;
        // An even offset takes the word's low byte, an odd one its high byte, so a query byte
        // shows at the even offset with 0 after it.
        out[i] = uint8_t(read_word(offset) >> (8 * (offset & 1)));
    }
}

// Every bus write is a command cycle; a cycle out of order starts over.
void CfiFlash::command(uint32_t offset, uint16_t value)
{
    // Taken at any offset and any step, so it also ends an unlock left half done.
    if (value == kReadArray) {
        mode_ = Mode::ReadArray;
        step_ = 0;
        return;
    }
    const bool full = chip_.query == CfiChip::Query::Full;
    if (step_ == 0 && offset == kUnlockOffset1 && value == kUnlockValue1) {
        step_ = 1;
    } else if (step_ == 1 && offset == kUnlockOffset2 && value == kUnlockValue2) {
        step_ = 2;
    } else if (step_ == 2 && offset == kUnlockOffset1 && value == kAutoselect) {
        mode_ = Mode::Autoselect;
        step_ = 0;
    } else if (step_ == 2 && offset == kUnlockOffset1 && value == kQuery && full) {
        mode_ = Mode::Query;
        step_ = 0;
    } else if (offset == kQueryOffset && value == kQuery && chip_.query != CfiChip::Query::None) {
        // No unlock is needed here, which makes this the one way into the query for a chip that is
        // AloneOnly.
        mode_ = Mode::Query;
        step_ = 0;
    } else {
        // Only the unlock is lost: the mode stays, so a chip in the query goes on answering with
        // its table.
        step_ = 0;
    }
}

bool CfiFlash::write(uint32_t addr, const uint8_t* data, size_t size, unsigned width)
{
    // The limit is the command window where the chip is smaller, since command cycles may lie
    // beyond its cells.
    if (width != 2 || addr < base_ || uint64_t(addr - base_) + size > std::max<uint64_t>(bytes_.size(), kCommandWindow))
        return false;
    for (size_t i = 0; i + 1 < size; i += 2)
        command(uint32_t(addr + i - base_) % kCommandWindow, radio::get_le16(data + i));
    return true;
}

bool CfiFlash::program(uint32_t addr, const uint8_t* data, size_t size)
{
    if (!holds(addr, size) || !in_read_array_mode())
        return false;
    program_cells(bytes_.data() + (addr - base_), data, size);
    return true;
}

bool CfiFlash::block_of(uint32_t offset, uint32_t& start, uint32_t& size) const
{
    uint64_t at = 0;
    for (const CfiChip::Region& r : chip_.regions) {
        const uint64_t end = at + uint64_t(r.blocks) * r.block_size;
        if (offset < end) {
            // Rounds down to a block start counted from the region's own: with blocks of 0x2000
            // from 0x10000 on, offset 0x13000 gives 0x12000.
            start = uint32_t(at + (offset - at) / r.block_size * r.block_size);
            size = r.block_size;
            return true;
        }
        at = end;
    }
    return false;
}

bool CfiFlash::erase(uint32_t addr, uint16_t command)
{
    if (!in_read_array_mode())
        return false;
    // The address plays no part in a chip erase and isn't checked.
    if (command == kChipErase) {
        std::fill(bytes_.begin(), bytes_.end(), uint8_t(0xFF));
    } else {
        uint32_t start = 0, size = 0;
        if ((command != kSectorErase && command != kBlockErase) || !holds(addr, 1)
            || !block_of(addr - base_, start, size))
            return false;
        // A block can reach past the bytes kept, so the fill stops at their end. holds() has
        // placed the address among them, so start lies below their size.
        std::fill_n(bytes_.begin() + long(start), std::min<uint64_t>(size, bytes_.size() - start), uint8_t(0xFF));
    }
    record_erase(addr, command);
    return true;
}

} // namespace sim
