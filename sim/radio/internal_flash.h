#pragma once

#include "sim/radio/target_memory.h"

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

// The RB17480's internal flash: three banks from 0xF0000 on, each with an information block,
// driven through the 16-bit control register at 0xFF7400. Block erases (1 KiB) and
// information-block erases take 0x0A and 0x8A in bank 0, 0x06 and 0x46 above; a bank erase (0x0B
// or 0x07) erases the bank holding its address. A command written into the register
// selects the operation; an erase runs only after the exact sequence (two unlock writes into the
// bank, then the erase write at the address), programming only in program mode, each information
// word only in information-program mode. Every write out of turn, or while the bits of the
// previous step are still busy, is refused (Cfm 0). Busy bits clear after a few reads of the
// register.
class InternalFlash : public TargetMemory {
public:
    static constexpr uint32_t kBankSize = 0x40000;
    static constexpr uint32_t kBlockSize = 1024;
    static constexpr uint32_t kInfoBlockSize = 256;
    static constexpr int kBusyReads = 2;   // reads of the register until a step's bits clear

    InternalFlash();

    void read(uint32_t addr, uint8_t* out, size_t size, unsigned width) override;
    bool write(uint32_t addr, const uint8_t* data, size_t size, unsigned width) override;
    bool program(uint32_t addr, const uint8_t* data, size_t size) override;
    bool erase(uint32_t addr, uint16_t command) override;

    // From now on the busy bits never clear.
    void stick_busy() { stuck_ = true; }

    uint16_t control() const { return command_; }
    const std::vector<uint8_t>& bytes() const { return array_; }
    // The information block of the bank that starts at bank_start.
    const std::vector<uint8_t>& info_block(uint32_t bank_start) const;

private:
    enum class Step { Command, Unlocked1, Unlocked2 };

    bool holds(uint32_t addr, size_t size) const;
    uint16_t read_control();
    bool write_control(uint16_t value);
    bool write_word(uint32_t addr, uint32_t value);
    bool erase_step(uint32_t addr, uint32_t value);
    bool run_erase(uint32_t addr);
    void set_busy(uint16_t bits);
    size_t bank_index(uint32_t addr) const;

    std::vector<uint8_t> array_;
    std::array<std::vector<uint8_t>, 3> info_;
    uint16_t command_ = 0;
    Step step_ = Step::Command;
    uint32_t bank_ = 0;   // of the erase sequence under way
    uint16_t busy_ = 0;
    int busy_reads_ = 0;
    bool stuck_ = false;
};

} // namespace sim
