#pragma once

#include <cstdint>

// Progress events; the names are stored and printed exactly so.
enum ProgressEvent : uint32_t {
    DUMMY_PROGRSS_EVENT = 0,
    BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT = 1,
    DOWNLOAD_FLASHLOADER_PROGRSS_EVENT = 2,
    END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT = 3,
    BEGIN_PROGRAMMING_PROGRSS_EVENT = 4,
    PROGRAMMING_PROGRSS_EVENT = 5,
    END_PROGRAMMING_PROGRSS_EVENT = 6,
    BEGIN_READ_BACK_PROGRSS_EVENT = 7,
    READ_BACK_PROGRSS_EVENT = 8,
    END_READ_BACK_PROGRSS_EVENT = 9,
    BEGIN_ERASE_PROGRESS_EVENT = 10,
    ERASE_CHIP_PROGRESS_EVENT = 11,
    ERASE_SECTOR_PROGRESS_EVENT = 12,
    END_ERASE_PROGRESS_EVENT = 13,
    BEGIN_CALC_CRC32_PROGRESS_EVENT = 14,
    CALC_CRC32_PROGRESS_EVENT = 15,
    CRC32_RESULT_PROGRESS_EVENT = 16,
    CRC32_OK_PROGRESS_EVENT = 17,
    CRC32_ERROR_PROGRESS_EVENT = 18,
    END_CALC_CRC32_PROGRESS_EVENT = 19,
    TEXT_STRING_PROGRESS_EVENT = 20,
    ERROR_CODE_PROGRESS_EVENT = 21,
    THREAD_BEGIN_EVENT = 22,
    THREAD_END_EVENT = 23,
    TARGET_NOT_BOOT_MODE_PROGRESS_EVENT = 24,
    TARGET_IN_BOOT_MODE_PROGRESS_EVENT = 25,
};
constexpr uint32_t LAST_PROGRESS_EVENT = TARGET_IN_BOOT_MODE_PROGRESS_EVENT;

// The event's name, null above the last event.
const char* ProgressEventName(uint32_t event);

// One report to the front end; valid only during the callback.
struct ProgressMessage {
    uint32_t SessionId;
    uint32_t Event;
    union {
        struct {
            uint32_t Start;
            uint32_t Size;
            uint32_t Current;
            uint32_t Percent;
        } Value;                   // value events
        uint32_t ErrorCode;        // ERROR_CODE_PROGRESS_EVENT
        struct {
            uint32_t TgCrc32;      // the target's CRC
            uint32_t FileCrc32;    // the file's CRC
        } Crc;                     // CRC32_RESULT_PROGRESS_EVENT
        const char* Text;          // TEXT_STRING_PROGRESS_EVENT
    };
};

using ProgressCallBack = void (*)(ProgressMessage* message);
