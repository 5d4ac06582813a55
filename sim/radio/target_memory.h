#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// One erase that a memory carried out: where, and the command that asked for it.
struct EraseRecord {
    uint32_t address;
    uint16_t command;
    bool operator==(const EraseRecord& o) const { return address == o.address && command == o.command; }
};

// What a register write asks of the chip itself.
enum class ChipReset { None, Software, PowerOff };

// The memory a simulated flash loader works on. Each kind of target memory (a flat flash,
// an internal flash with its control register, a CFI parallel flash, RAM) implements it;
// the mail handling only calls these operations.
class TargetMemory {
public:
    virtual ~TargetMemory() = default;

    // size bytes in items of width bytes (1, 2 or 4); unmapped bytes read 0xFF.
    virtual void read(uint32_t addr, uint8_t* out, size_t size, unsigned width) = 0;
    // A plain write (WRITE_MEM8/16/32, FILL_MEM16); false when refused.
    virtual bool write(uint32_t addr, const uint8_t* data, size_t size, unsigned width) = 0;
    // PROG_FLASH; false when refused.
    virtual bool program(uint32_t addr, const uint8_t* data, size_t size) = 0;
    // FLASH_ERASE with its EraseCommand; false when refused.
    virtual bool erase(uint32_t addr, uint16_t command) = 0;
    // WRITE_BMC_REG; a memory without registers takes every write and does nothing.
    virtual bool write_register(uint32_t, uint16_t) { return true; }
    // A reset the last register writes asked for; asking clears it.
    virtual ChipReset take_reset() { return ChipReset::None; }
    // Every erase carried out, in order.
    virtual const std::vector<EraseRecord>& erases() const { return erases_; }

protected:
    void record_erase(uint32_t addr, uint16_t command) { erases_.push_back({addr, command}); }

private:
    std::vector<EraseRecord> erases_;
};

// NOR programming: bits only clear, the cells hold the AND of old and new.
inline void program_cells(uint8_t* cells, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        cells[i] &= data[i];
}

// A NOR flash at [base, base + size): erased to 0xFF, programming only clears bits (the
// result is the AND of old and new), writes store bytes as given.
// Erase commands: 0x30 erases the sector holding the address, 0x10 the whole flash.
// Its cells are made at the first change: a simulator serving a thousand headsets touches no
// megabyte of flash for one that is never written.
class FlatFlash : public TargetMemory {
public:
    FlatFlash(uint32_t base, uint32_t size, uint32_t sector_size = 4096);

    void read(uint32_t addr, uint8_t* out, size_t size, unsigned width) override;
    bool write(uint32_t addr, const uint8_t* data, size_t size, unsigned width) override;
    bool program(uint32_t addr, const uint8_t* data, size_t size) override;
    bool erase(uint32_t addr, uint16_t command) override;

    uint32_t base() const { return base_; }
    std::vector<uint8_t> bytes() const;

private:
    bool holds(uint32_t addr, size_t size) const;
    // The cells from base, made erased on first use.
    uint8_t* cells();

    uint32_t base_;
    uint32_t size_;
    uint32_t sector_size_;
    std::vector<uint8_t> bytes_;   // empty while never changed
};

} // namespace sim
