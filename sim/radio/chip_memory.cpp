/*
 * Splits a loader's requests between a map of single register bytes and the program memory it
 * owns. A register write can leave a reset pending; the registers keep their written values until
 * take_reset() collects it and restores the power-on ones.
 */
#include "sim/radio/chip_memory.h"

namespace sim {

ChipMemory::ChipMemory(std::unique_ptr<TargetMemory> program) : program_(std::move(program))
{
}

void ChipMemory::add_register(uint32_t addr, unsigned width, uint32_t value)
{
    // Low byte first: 0x1234 with width 2 puts 0x34 at addr and 0x12 at addr + 1.
    for (unsigned i = 0; i < width; ++i) {
        const uint8_t byte = uint8_t(value >> (8 * i));
        add_bytes(addr + i, &byte, 1);
    }
}

void ChipMemory::add_bytes(uint32_t addr, const uint8_t* bytes, size_t size)
{
    // The bytes go into both maps, the live one and the one a reset restores; later writes change
    // the live one alone.
    store(addr, bytes, size);
    for (size_t i = 0; i < size; ++i)
        power_on_registers_[uint32_t(addr + i)] = bytes[i];
}

void ChipMemory::store(uint32_t addr, const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        registers_[uint32_t(addr + i)] = bytes[i];
}

uint32_t ChipMemory::register_value(uint32_t addr, unsigned width) const
{
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const auto it = registers_.find(addr + i);
        if (it != registers_.end())
            value |= uint32_t(it->second) << (8 * i);
    }
    return value;
}

bool ChipMemory::on_registers(uint32_t addr, size_t size) const
{
    // A single byte outside the registers sends the whole request to the program memory, and so
    // does an empty request.
    for (size_t i = 0; i < size; ++i)
        if (!registers_.count(uint32_t(addr + i)))
            return false;
    return size > 0;
}

void ChipMemory::read(uint32_t addr, uint8_t* out, size_t size, unsigned width)
{
    if (!on_registers(addr, size)) {
        program_->read(addr, out, size, width);
        return;
    }
    for (size_t i = 0; i < size; ++i)
        out[i] = registers_.at(uint32_t(addr + i));
}

bool ChipMemory::write(uint32_t addr, const uint8_t* data, size_t size, unsigned width)
{
    if (!on_registers(addr, size))
        return program_->write(addr, data, size, width);
    store(addr, data, size);
    // Judged after the store and on the full two bytes, so a one-byte write counts together with
    // the high byte already held.
    if (addr == kResetRegister && (register_value(kResetRegister, 2) & kSoftwareReset))
        reset_ = ChipReset::Software;
    if (addr == kPowerRegister && !(register_value(kPowerRegister, 2) & kPowerOn))
        reset_ = ChipReset::PowerOff;
    return true;
}

bool ChipMemory::write_register(uint32_t addr, uint16_t value)
{
    const uint8_t data[2] = {uint8_t(value), uint8_t(value >> 8)};
    // Checked first because write() would pass any other address on to the program memory.
    return on_registers(addr, 2) && write(addr, data, 2, 2);
}

bool ChipMemory::program(uint32_t addr, const uint8_t* data, size_t size)
{
    return program_->program(addr, data, size);
}

bool ChipMemory::erase(uint32_t addr, uint16_t command)
{
    return program_->erase(addr, command);
}

ChipReset ChipMemory::take_reset()
{
    const ChipReset r = reset_;
    // Cleared as it is handed over, so each reset is reported once and a second call gives None.
    reset_ = ChipReset::None;
    if (r != ChipReset::None)
        registers_ = power_on_registers_;
    return r;
}

} // namespace sim
