#pragma once

#include "sim/radio/target_memory.h"

#include <cstdint>
#include <vector>

namespace sim {

// A parallel NOR flash on a 16-bit bus with the CFI/JEDEC command interface: unlock cycles, then
// autoselect (0x90: maker at word 0, device at word 1) or the query (0x98: the CFI table, one byte
// per word); 0xF0 returns to the array. Its flash loader erases it by FLASH_ERASE_REQ: 0x30 and 0x50
// the block holding the address, 0x10 the whole chip.
struct CfiChip {
    enum class Query {
        Full,        // after the unlock cycles, and written alone at the flash start + 0xAA
        AloneOnly,   // only written alone
        None,        // no CFI table at all
    };
    struct Region {
        uint32_t blocks;
        uint32_t block_size;   // a multiple of 256
    };

    uint16_t manufacturer = 0x01;
    uint16_t device = 0x227E;
    uint16_t command_set = 0x0002;
    uint16_t size_code = 20;   // 2^n bytes
    std::vector<Region> regions{{16, 0x10000}};
    Query query = Query::Full;

    uint32_t size() const;
};

class CfiFlash : public TargetMemory {
public:
    CfiFlash(uint32_t base, CfiChip chip);

    void read(uint32_t addr, uint8_t* out, size_t size, unsigned width) override;
    bool write(uint32_t addr, const uint8_t* data, size_t size, unsigned width) override;
    bool program(uint32_t addr, const uint8_t* data, size_t size) override;
    bool erase(uint32_t addr, uint16_t command) override;

    uint32_t base() const { return base_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    bool in_read_array_mode() const { return mode_ == Mode::ReadArray && step_ == 0; }

private:
    enum class Mode { ReadArray, Autoselect, Query };

    bool holds(uint32_t addr, size_t size) const;
    uint16_t read_word(uint32_t offset) const;
    uint8_t query_byte(uint32_t k) const;
    void command(uint32_t offset, uint16_t value);
    // The block holding the offset: its start and size.
    bool block_of(uint32_t offset, uint32_t& start, uint32_t& size) const;

    uint32_t base_;
    CfiChip chip_;
    std::vector<uint8_t> bytes_;
    Mode mode_ = Mode::ReadArray;
    int step_ = 0;   // unlock cycles seen
};

} // namespace sim
