#pragma once

#include <cstddef>
#include <cstdint>

struct FlashLoaderSession;
struct HexImage;
namespace radio {
struct ProprietaryData;
}

// What the flash engine programs into: identification, erase, programming in 1024-word blocks and
// the CRC-32 check of what was written. Every target access is a request to the flash loader; each
// operation returns 0 or the first failing request's session error code.

enum FlashTypeCode : uint32_t {
    FLASH_NOT_IDENTIFIED = 0,
    FLASH_INTERNAL = 2,           // the internal flash of target 4, behind its control register
    FLASH_CFI = 4,                // a parallel flash that answered the CFI query
    FLASH_RAM = 5,
    FLASH_LOADER_SERVED = 7,      // a (Q)SPI flash the flash loader serves itself
    FLASH_UNKNOWN_EXTERNAL = 8,   // no CFI answer
};

struct FlashInfo {
    uint32_t FlashType = FLASH_NOT_IDENTIFIED;
    uint16_t Qry[3] = {};
    uint16_t PrimaryCommandSet[2] = {};
    uint16_t DeviceSizeCode = 0;       // the flash holds 2^n bytes
    uint16_t EraseRegionCount = 0;
    uint32_t UnlockAddress1 = 0;
    uint32_t UnlockAddress2 = 0;
    uint16_t EraseCommand = 0;         // of a sector's FLASH_ERASE_REQ
    uint16_t ChipEraseCommand = 0;     // of a chip erase's FLASH_ERASE_REQ
    uint16_t ManufacturerID = 0;
    uint16_t DeviceID = 0;
    uint32_t FlashSize = 0;
    uint32_t MaxBlockCount = 0;        // informative
    uint32_t MaxSectorSize = 0;
    uint32_t MinSectorSize = 0;
    uint32_t InfoBlockAddress = 0;
};

enum SectorState : uint8_t {
    SECTOR_EMPTY = 0,       // holds no data of the image
    SECTOR_TO_PROGRAM = 1,
    SECTOR_UNCHANGED = 2,   // the target already holds the image's bytes
};

// One MinSectorSize piece of the image; Offset is relative to the image start.
struct SectorInfo {
    uint8_t State;
    uint32_t Offset;
    uint32_t Length;
};

// Finds out what the data at flash start goes to, by target: the internal flash, RAM, a flash the
// flash loader reports, or a CFI query of a parallel flash. Clears info first.
int IdentifyFlash(FlashLoaderSession* session, uint32_t start, const HexImage& hex, FlashInfo& info);

// Erases by the session's method, programs every sector that holds data and checks the CRC-32 of
// what was written: 0, DR9_CRC32_DATA when the target's sums differ from the file's, or a failure.
int ProgramFlash(FlashLoaderSession* session, const FlashInfo& info, const HexImage& hex);

int EraseChip(FlashLoaderSession* session, uint32_t start, const FlashInfo& info);
// Erases the sector at address by the flash type; DR9_UNSUPPORTED_FLASH for a type without one.
int EraseSector(FlashLoaderSession* session, uint32_t address, const FlashInfo& info);

// READ_PROPRIETARY_DATA_REQ: what the flash loader reports about the flash it serves.
int ReadProprietaryData(FlashLoaderSession* session, radio::ProprietaryData& data);

// The internal flash of target 4.
int EraseInternalBlock(FlashLoaderSession* session, uint32_t address, uint16_t command);
int WriteFlashControl(FlashLoaderSession* session, uint16_t value);
// Reads the register until (value & bits) is 0: 0, or DR9_FLASH_CONTROL_TIMEOUT after 5000 ms.
int WaitFlashControl(FlashLoaderSession* session, uint32_t reg, uint16_t bits);
int WriteInfoBlock(FlashLoaderSession* session);

// The standard CRC-32 (zlib, IEEE 802.3) that the flash loader's CALC_CRC32 answers with.
uint32_t CalcCrc32(const uint8_t* bytes, size_t length);
