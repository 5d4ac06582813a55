#pragma once

#include <cstdint>

// The program's version record, printed by the console banner and the log header.
struct VersionRecord {
    uint32_t CapabilityVersion;
    uint32_t Major;
    uint32_t Minor;
    uint32_t FlashLoaderProjectId;
    uint32_t BuildYear;
    uint32_t BuildMonth;
    uint32_t BuildDay;
    uint32_t BuildHour;
    uint32_t BuildMinute;
    uint32_t BuildSecond;
    const char* Name;
};

inline constexpr VersionRecord DR9_VERSION = {0, 2, 67, 1, 2020, 11, 23, 9, 15, 8, "DR9 FlashLoader"};
