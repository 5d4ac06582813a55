#pragma once

#include "sim/radio/target_memory.h"

#include <cstdint>
#include <map>
#include <memory>

namespace sim {

// A chip's address space as its flash loader sees it: registers (the identification bytes among
// them) at fixed addresses, and the program memory everywhere else. A request that falls wholly
// on register bytes is served by them; any other goes to the program memory.
// Writing 0x0080 into the reset register (0xFF5004) resets the chip; clearing bit 0 of the power
// register (0xFF4812) switches it off. Either way the registers return to the values they were
// added with, their power-on values, while the program memory keeps what it holds.
class ChipMemory : public TargetMemory {
public:
    static constexpr uint32_t kResetRegister = 0xFF5004;
    static constexpr uint16_t kSoftwareReset = 0x0080;
    static constexpr uint32_t kPowerRegister = 0xFF4812;
    static constexpr uint16_t kPowerOn = 0x0001;

    explicit ChipMemory(std::unique_ptr<TargetMemory> program);

    // A register of width bytes (little-endian) holding value at power-on.
    void add_register(uint32_t addr, unsigned width, uint32_t value);
    void add_bytes(uint32_t addr, const uint8_t* bytes, size_t size);
    // The register's value (width bytes); 0 for bytes that are no register.
    uint32_t register_value(uint32_t addr, unsigned width) const;

    void read(uint32_t addr, uint8_t* out, size_t size, unsigned width) override;
    bool write(uint32_t addr, const uint8_t* data, size_t size, unsigned width) override;
    bool program(uint32_t addr, const uint8_t* data, size_t size) override;
    bool erase(uint32_t addr, uint16_t command) override;
    bool write_register(uint32_t addr, uint16_t value) override;
    ChipReset take_reset() override;
    const std::vector<EraseRecord>& erases() const override { return program_->erases(); }

    TargetMemory& program_memory() { return *program_; }

private:
    bool on_registers(uint32_t addr, size_t size) const;
    void store(uint32_t addr, const uint8_t* bytes, size_t size);

    std::unique_ptr<TargetMemory> program_;
    std::map<uint32_t, uint8_t> registers_;
    std::map<uint32_t, uint8_t> power_on_registers_;
    ChipReset reset_ = ChipReset::None;
};

} // namespace sim
