/*
 * Models an internal flash of three banks, with information blocks beside the main array, driven
 * through a 16-bit control register. A write to that register selects a command; word writes then
 * either step through an unlock sequence to an erase or program an information block, while
 * program() fills the main array. Accepted steps raise busy bits that go away only as the control
 * register is read. Control and word writes are refused meanwhile, so a host has to poll between
 * the steps.
 */
#include "sim/radio/internal_flash.h"

#include "radio/bytes.h"
#include "radio/target_flash.h"

#include <algorithm>

namespace sim {

using namespace radio::internal_flash;

namespace {

bool IsErase(uint16_t command)
{
    switch (command) {
    case kBlockEraseLow: case kBlockEraseHigh: case kBankEraseLow: case kBankEraseHigh:
    case kInfoEraseLow: case kInfoEraseHigh:
        return true;
    default:
        return false;
    }
}

// The low block and information commands serve bank 0, the high ones the banks above; a bank
// erase serves the bank it is given.
bool ServesBank(uint16_t command, uint32_t bank)
{
    if (command == kBankEraseLow || command == kBankEraseHigh)
        return true;
    const bool low = command == kBlockEraseLow || command == kInfoEraseLow;
    // Both sides must agree: a low command passes on bank 0 and a high one on another bank, while
    // a high one on bank 0 compares false with true and is refused.
    return low == (bank == kBank0);
}

} // namespace

InternalFlash::InternalFlash() : array_(3 * kBankSize, 0xFF)
{
    for (std::vector<uint8_t>& block : info_)
        block.assign(kInfoBlockSize, 0xFF);
}

const std::vector<uint8_t>& InternalFlash::info_block(uint32_t bank_start) const
{
    return info_[bank_index(bank_start)];
}

bool InternalFlash::holds(uint32_t addr, size_t size) const
{
    // The lower bound is tested first so that the subtraction cannot wrap, and the sum is 64 bits
    // wide so that an address near the top of the range cannot wrap back into the array.
    return addr >= kBank0 && uint64_t(addr - kBank0) + size <= array_.size();
}

size_t InternalFlash::bank_index(uint32_t addr) const
{
    return (bank_of(addr) - kBank0) / kBankSize;
}

void InternalFlash::set_busy(uint16_t bits)
{
    busy_ |= bits;
    busy_reads_ = kBusyReads;
}

uint16_t InternalFlash::read_control()
{
    // The value is taken before the countdown, so the read that ends the busy time still shows the
    // bits and the next one shows them clear. With stuck_ set they stay for good.
    const uint16_t value = uint16_t(command_ | busy_);
    if (busy_ && !stuck_ && --busy_reads_ <= 0)
        busy_ = 0;
    return value;
}

void InternalFlash::read(uint32_t addr, uint8_t* out, size_t size, unsigned)
{
    // A two-byte read here is not passive: it advances the busy countdown. Elsewhere, bytes
    // outside the array read as 0xFF, and the information blocks are reached through info_block()
    // instead.
    if (addr == kControlRegister && size == 2) {
        radio::put_le16(out, read_control());
        return;
    }
    for (size_t i = 0; i < size; ++i)
        out[i] = holds(uint32_t(addr + i), 1) ? array_[addr + i - kBank0] : 0xFF;
}

bool InternalFlash::write(uint32_t addr, const uint8_t* data, size_t size, unsigned width)
{
    if (addr == kControlRegister && size == 2)
        return write_control(radio::get_le16(data));
    if (width == 4 && size == 4)
        return write_word(addr, radio::get_le32(data));
    return false;
}

bool InternalFlash::write_control(uint16_t value)
{
    if (busy_)
        return false;
    command_ = value;
    // A new command abandons a half-finished unlock sequence.
    step_ = Step::Command;
    return true;
}

bool InternalFlash::write_word(uint32_t addr, uint32_t value)
{
    if (busy_)
        return false;
    if (IsErase(command_))
        return erase_step(addr, value);
    if (command_ != kInfoProgram)
        return false;
    const uint32_t offset = addr - bank_of(addr);
    if (addr < kBank0 || offset + 4 > kInfoBlockSize)
        return false;
    uint8_t word[4];
    radio::put_le32(word, value);
    program_cells(info_[bank_index(addr)].data() + offset, word, sizeof word);
    set_busy(kInfoBusy);
    return true;
}

// Expects three writes: the first unlock value, the second one in the same bank, then the erase
// value at an address in that bank. A wrong write sends the sequence back to its start but keeps
// command_, so the host can begin again without selecting the command anew.
bool InternalFlash::erase_step(uint32_t addr, uint32_t value)
{
    const uint32_t bank = bank_of(addr);
    bool taken = false;
    switch (step_) {
    case Step::Command:
        taken = addr == bank + kUnlockOffset1 && value == kUnlockValue1;
        bank_ = bank;
        step_ = Step::Unlocked1;
        break;
    case Step::Unlocked1:
        taken = addr == bank_ + kUnlockOffset2 && value == kUnlockValue2;
        step_ = Step::Unlocked2;
        break;
    case Step::Unlocked2:
        // run_erase comes last because it changes cells, which must not happen until the value,
        // address and bank have passed.
        taken = value == kEraseValue && holds(addr, 1) && bank == bank_ && run_erase(addr);
        step_ = Step::Command;
        if (taken)
            set_busy(kArrayBusy);
        break;
    }
    if (!taken) {
        step_ = Step::Command;
        return false;
    }
    // Reached after the erase itself too, which therefore shows kUnlockBusy along with kArrayBusy.
    set_busy(kUnlockBusy);
    return true;
}

bool InternalFlash::run_erase(uint32_t addr)
{
    if (!ServesBank(command_, bank_))
        return false;
    auto erase_range = [&](uint32_t from, uint32_t size) {
        std::fill_n(array_.begin() + long(from - kBank0), size, uint8_t(0xFF));
    };
    switch (command_) {
    case kBlockEraseLow: case kBlockEraseHigh:
        // Rounds down to the start of the block, so any address inside a block erases all of it.
        erase_range(addr - (addr - kBank0) % kBlockSize, kBlockSize);
        break;
    case kBankEraseLow: case kBankEraseHigh:
        erase_range(bank_, kBankSize);
        break;
    default:
        std::fill(info_[bank_index(bank_)].begin(), info_[bank_index(bank_)].end(), uint8_t(0xFF));
        break;
    }
    record_erase(addr, command_);
    return true;
}

// Needs kProgram selected beforehand and the whole range inside the array; otherwise nothing is
// written and the flash loader reports status 0.
bool InternalFlash::program(uint32_t addr, const uint8_t* data, size_t size)
{
    if (command_ != kProgram || !holds(addr, size))
        return false;
    program_cells(array_.data() + (addr - kBank0), data, size);
    set_busy(kArrayBusy);
    return true;
}

bool InternalFlash::erase(uint32_t, uint16_t)
{
    return false;   // erased through the control register only
}

} // namespace sim
