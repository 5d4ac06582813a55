#pragma once

#include <cstdint>

#include "progress.h"
#include "targets/targets.h"

// The target's name, null above the last type.
const char* TargetName(uint32_t target);

// Erase methods (OnlyProgramInUseRegions).
enum EraseMethod : uint32_t {
    CHIP_ERASE_METHOD = 0,
    SECTOR_ERASE_METHOD = 1,
    PATCH_ERASE_METHOD = 2,
    SKIP_ERASE_METHOD = 3,
};

// OptionalConfig.ResetMode: bits 0-1 the reset after programming, bit 2 verify only.
enum ResetModeBits : uint32_t {
    SW_RESET_MODE = 0,
    POWER_OFF_RESET_MODE = 1,
    JUMP2START_ADDR_MODE = 2,
    DO_NOT_RESET_MODE = 3,
    RESET_MODE_MASK = 3,
    VERIFY_ONLY_MODE = 4,
};

// MailLogSetup bits.
enum MailLogSetupBits : uint32_t {
    LogOn = 1u << 0,
    DontLogLargeData = 1u << 2,
};

enum PatchOperation : uint32_t {
    WR16 = 0,
    RD16 = 1,
    WR32 = 2,
    RD32 = 3,
};

struct PatchCodeEntry {
    uint32_t Operation;   // PatchOperation; other values are skipped
    uint32_t Address;
    uint32_t Data;        // the value written (low 16 bits for WR16)
};

struct OptionalConfigRecord {
    uint32_t ResetMode;
};

// The option record a front end fills for one session. The fields keep their order and types;
// with 8-byte pointers on 64-bit systems the record is larger than 24 words.
struct ProgramOptions {
    uint32_t SessionId;
    int32_t Comport;                 // -1: not given
    uint32_t Baudrate;               // rate of the flash-loader phase
    const char* IntelHexFileName;    // null or empty: none
    uint32_t HexFileStartAddress;    // set by the engine
    uint32_t HexFileSize;            // set by the engine
    uint32_t HardCodedStartAddress;
    uint32_t StartAddressIsHardCoded;
    uint32_t OnlyProgramInUseRegions;   // EraseMethod
    uint32_t DontChangeInfoBlocks;
    const char* ReadBackBinFileName;    // null: no read back
    uint32_t ReadBackStartAddress;
    uint32_t ReadBackSize;              // 0: the flash size the target reports
    uint32_t Target;                    // TargetType
    int32_t TargetFreq;                 // TargetFrequency
    ProgressCallBack ProgressCallBackFunc;   // may be null
    const char* LogFileName;
    uint32_t MailLogSetup;              // MailLogSetupBits
    uint32_t ScreenLogOn;
    uint32_t DebugRawDataLogOn;
    OptionalConfigRecord OptionalConfig;
    uint32_t FlashMemoryIsRAM;
    uint32_t PatchCodeCount;
    PatchCodeEntry* PatchCode;
};
