#pragma once

#include <cstdint>

namespace radio {

// The flash memories behind a DR9 target's flash loader, as the host drives them with plain memory
// writes and reads: the internal flash of the RB17480 through its control register, and a parallel
// flash through CFI/JEDEC command cycles.

namespace internal_flash {

// The 16-bit control register: a command selects the operation (0 ends it); busy bits clear when a
// step is done.
constexpr uint32_t kControlRegister = 0xFF7400;

// Banks; an address belongs to the highest bank start at or below it.
constexpr uint32_t kBank0 = 0xF0000;
constexpr uint32_t kBank1 = 0x130000;
constexpr uint32_t kBank2 = 0x170000;

enum Command : uint16_t {
    kIdle = 0x0000,
    kBlockEraseLow = 0x000A,    // the block holding the address, bank 0
    kBlockEraseHigh = 0x0006,   // banks 1 and 2
    kBankEraseLow = 0x000B,
    kBankEraseHigh = 0x0007,
    kInfoEraseLow = 0x008A,     // the information block
    kInfoEraseHigh = 0x0046,
    kProgram = 0x000D,          // PROG_FLASH_REQ writes the array
    kInfoProgram = 0x0089,      // WRITE_MEM32_REQ writes the information block
};

enum Busy : uint16_t {
    kInfoBusy = 0x0010,     // an information-block word is being written
    kUnlockBusy = 0x0020,   // an unlock or erase write is being taken
    kArrayBusy = 0x0100,    // an erase or programming is running
};

// An erase is the command, two unlock writes into the bank, then the erase write at the address.
constexpr uint32_t kUnlockOffset1 = 0x5554;
constexpr uint32_t kUnlockValue1 = 0xAAAAAAAA;
constexpr uint32_t kUnlockOffset2 = 0xAAA8;
constexpr uint32_t kUnlockValue2 = 0x55555555;
constexpr uint32_t kEraseValue = 0xFFFFFFFF;

// Information-block words written after programming.
constexpr uint32_t kInfoWord1Address = 0xF0004;
constexpr uint32_t kInfoWord1 = 0x5070;
constexpr uint32_t kInfoWord2Address = 0xF0008;
constexpr uint32_t kInfoWord2 = 0x5373;
constexpr uint32_t kInfoStartAddress = 0xF000C;   // the program's start address >> 8

constexpr uint32_t bank_of(uint32_t address)
{
    return address >= kBank2 ? kBank2 : address >= kBank1 ? kBank1 : kBank0;
}

} // namespace internal_flash

namespace cfi {

// Command cycles on a 16-bit bus, at byte offsets from the flash start.
constexpr uint32_t kUnlockOffset1 = 0xAAAA;
constexpr uint32_t kUnlockOffset2 = 0x5554;
constexpr uint32_t kQueryOffset = 0xAA;   // the query written alone
constexpr uint16_t kUnlockValue1 = 0xAA;
constexpr uint16_t kUnlockValue2 = 0x55;
constexpr uint16_t kAutoselect = 0x90;
constexpr uint16_t kQuery = 0x98;
constexpr uint16_t kReadArray = 0xF0;

// In autoselect mode: the manufacturer at word 0, the device at word 1. In query mode: the CFI
// byte of offset k in word k.
constexpr uint32_t kManufacturerWord = 0;
constexpr uint32_t kDeviceWord = 1;
constexpr uint32_t kQryOffset = 0x10;   // "QRY"
constexpr uint16_t kQry[3] = {0x51, 0x52, 0x59};
constexpr uint32_t kPrimaryCommandSetOffset = 0x13;
constexpr uint32_t kDeviceSizeOffset = 0x27;
constexpr uint32_t kEraseRegionCountOffset = 0x2C;
constexpr uint32_t kEraseRegionOffset = 0x2D;   // four bytes per region
constexpr uint32_t kEraseRegionSize = 4;

// FLASH_ERASE_REQ commands as the flash loaders take them.
constexpr uint16_t kChipErase = 0x10;
constexpr uint16_t kSectorErase = 0x30;
constexpr uint16_t kBlockErase = 0x50;

} // namespace cfi

} // namespace radio
