#pragma once

#include "targets.h"

#include <cstdint>

struct FlashLoaderSession;

// What sets one target type apart from the others once its flash loader runs: how its chip tells
// who it is, how the flash loader is configured for an address range, what memory it programs and
// how it is reset. The flash operations and the run sequence ask this table, never the type.

enum class ChipFamily : uint8_t { A, B, C, D, E, F };

enum class ProgramMemory : uint8_t {
    InternalFlash,   // behind the flash control register
    ParallelFlash,   // CFI/JEDEC, or RAM with FlashMemoryIsRAM
    LoaderFlash,     // a (Q)SPI flash the flash loader serves
};

struct TargetProfile {
    uint32_t Target;
    ChipFamily Family;
    // WRITE_CONFIG_REQ; OffsetAddr is the set-up's start address when OffsetIsStart.
    uint8_t Config;
    bool OffsetIsStart;
    uint32_t OffsetAddr;
    uint32_t FirstProgWord;
    uint32_t SecondProgWord;
    bool SetsAddressBits;      // target 5: address decoding and chip select for the range
    ProgramMemory Memory;
    bool Resettable;           // false: the reset leaves it alone
    uint16_t PowerOffKeepMask; // the power-off reset keeps these bits of its register
};

// The profile of a target that runs; null for any other.
const TargetProfile* FindTargetProfile(uint32_t target);

// Logs the chip's identification bytes and configures the flash loader for [start, start + size):
// 0, DR9_UNSUPPORTED_TARGET for a target without set-up, or the first failing request's code.
int ConfigureTarget(FlashLoaderSession* session, uint32_t start, uint32_t size);

// Reads the chip's identification bytes and reports them as text lines.
int LogChipIdentity(FlashLoaderSession* session, ChipFamily family);

// Target 5's k: the address bits beyond 15 that the end address needs, 1 to 17.
uint32_t AddressBitsBeyond15(uint32_t start, uint32_t size);

// Resets the target by its reset mode, after a fully successful run; always 0.
int ResetTarget(FlashLoaderSession* session);
