/*
 * Keeps one row of settings per supported target and finds a row by target number. ConfigureTarget
 * and ResetTarget read their choices from the row instead of testing the target themselves. The
 * rows are constant and live as long as the program, so a returned pointer needs no release.
 */
#include "target_setup.h"

#include "session/options.h"

namespace {

constexpr uint32_t kUnlockWord1 = 0xAAAA;
constexpr uint32_t kUnlockWord2 = 0x5554;
constexpr uint16_t kKeepAllButBit0 = 0xFFFE;
constexpr uint16_t kKeepAllButBits01 = 0xFFFC;

// The values stand in the order of TargetProfile's fields, so both must change together. A row
// with Resettable false carries a keep mask of 0 that goes unused, because ResetTarget returns
// before reading it.
const TargetProfile kProfiles[] = {
    {RB17480_BMC, ChipFamily::A, 0, true, 0, kUnlockWord1, kUnlockWord2, false,
     ProgramMemory::InternalFlash, true, kKeepAllButBit0},
    {RB17450_EXT_FLASH_BMC, ChipFamily::B, 1, true, 0, kUnlockWord1, kUnlockWord2, true,
     ProgramMemory::ParallelFlash, true, kKeepAllButBit0},
    {RB17441_EXT_QSPI_FLASH_BMC, ChipFamily::C, 3, false, 0xF0000, 0, 0, false,
     ProgramMemory::LoaderFlash, true, kKeepAllButBits01},
    {RB17452_EXT_FLASH_BMC, ChipFamily::D, 1, true, 0, kUnlockWord1, kUnlockWord2, false,
     ProgramMemory::ParallelFlash, true, kKeepAllButBit0},
    {RB17MIPS_QSPI_FLASH_BMC, ChipFamily::E, 3, false, 0xBE000000, 0, 0, false,
     ProgramMemory::LoaderFlash, false, 0},
    {RQ17195QSPI_FLASH_BMC, ChipFamily::F, 3, false, 0x60000000, 0, 0, false,
     ProgramMemory::LoaderFlash, false, 0},
    {RQ17495QSPI_FLASH_BMC, ChipFamily::F, 3, false, 0x60000000, 0, 0, false,
     ProgramMemory::LoaderFlash, false, 0},
};

} // namespace

const TargetProfile* FindTargetProfile(uint32_t target)
{
    for (const TargetProfile& p : kProfiles)
        if (p.Target == target)
            return &p;
    return nullptr;
}
