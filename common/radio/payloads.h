#pragma once

#include "radio/primitives.h"

#include <cstddef>
#include <cstdint>

namespace radio {

// Payload layouts of the primitives. build() writes the payload (code first) into out and
// returns its size; out must hold that many bytes (size() tells). parse() checks the code and
// that the payload holds the layout, and fills the record; trailing bytes are ignored.
// Records with a Primitive field serve several codes; the others have one code each.

constexpr size_t kAddrOffset = 1;
constexpr size_t kLgOffset = 5;
constexpr size_t kDataOffset = 7;
constexpr uint8_t kCfmDone = 1;   // any other Cfm value means failed

// READ_MEM8_REQ, READ_MEM16_REQ, READ_MEM32_REQ, READ_PROG_MEM16_REQ.
struct ReadRequest {
    uint8_t Primitive = READ_MEM16_REQ;
    uint32_t Addr = 0;
    uint16_t Lg = 0;   // data items
    static constexpr size_t size() { return 7; }
};

// The confirms of the reads and the requests that carry data (WRITE_MEM8/16/32_REQ,
// PROG_FLASH_REQ): Addr, Lg, then Lg items of item_size(Primitive) bytes, little-endian.
struct MemoryBlock {
    uint8_t Primitive = PROG_FLASH_REQ;
    uint32_t Addr = 0;
    uint16_t Lg = 0;
    const uint8_t* Data = nullptr;   // Lg items; after parse() it points into the payload
    size_t data_size() const { return size_t(Lg) * item_size(Primitive); }
    size_t size() const { return kDataOffset + data_size(); }
};

// WRITE_MEM8/16/32_CFM, PROG_FLASH_CFM, FILL_MEM16_CFM.
struct WriteCfm {
    uint8_t Primitive = PROG_FLASH_CFM;
    uint32_t Addr = 0;
    uint16_t Lg = 0;
    uint8_t Cfm = kCfmDone;
    static constexpr size_t size() { return 8; }
};

// READ_SW_VERSION_REQ: the code alone.
struct SwVersionRequest {
    static constexpr size_t size() { return 1; }
};

// READ_SW_VERSION_CFM.
struct SwVersion {
    uint8_t Version = 0;
    uint8_t Revision = 0;
    uint8_t FlashLoaderId = 0;
    static constexpr size_t size() { return 4; }
};

// WRITE_CONFIG_REQ.
struct WriteConfig {
    uint32_t FirstProgWord = 0;
    uint32_t SecondProgWord = 0;
    uint32_t OffsetAddr = 0;
    uint8_t Config = 0;
    static constexpr size_t size() { return 14; }
};

// WRITE_CONFIG_CFM, SET_BAUDRATE_CFM, WRITE_BMC_REG_CFM, JUMP_TO_ADDR_CFM.
struct StatusCfm {
    uint8_t Primitive = WRITE_CONFIG_CFM;
    uint8_t Cfm = kCfmDone;
    static constexpr size_t size() { return 2; }
};

// CALC_CRC32_REQ: the length counts bytes.
struct Crc32Request {
    uint32_t Addr = 0;
    uint32_t Length = 0;
    static constexpr size_t size() { return 9; }
};

// CALC_CRC32_CFM.
struct Crc32Cfm {
    uint32_t Addr = 0;
    uint32_t Length = 0;
    uint32_t Crc32 = 0;
    static constexpr size_t size() { return 13; }
};

// FLASH_ERASE_REQ.
struct EraseRequest {
    uint32_t Addr = 0;
    uint16_t EraseCommand = 0;
    static constexpr size_t size() { return 7; }
};

// FLASH_ERASE_CFM: Cfm at offset 5.
struct EraseCfm {
    uint32_t Addr = 0;
    uint8_t Cfm = kCfmDone;
    static constexpr size_t size() { return 6; }
};

// SET_BAUDRATE_REQ.
struct BaudrateRequest {
    uint32_t Baudrate = 0;
    static constexpr size_t size() { return 5; }
};

// WRITE_BMC_REG_REQ.
struct BmcRegRequest {
    uint32_t Register = 0;
    uint16_t Value = 0;
    static constexpr size_t size() { return 7; }
};

// JUMP_TO_ADDR_REQ.
struct JumpRequest {
    uint32_t Addr = 0;
    static constexpr size_t size() { return 5; }
};

// FILL_MEM16_REQ: Lg 16-bit words of Value.
struct FillRequest {
    uint32_t Addr = 0;
    uint16_t Lg = 0;
    uint16_t Value = 0xFFFF;
    static constexpr size_t size() { return 9; }
};

// READ_PROPRIETARY_DATA_REQ.
struct ProprietaryRequest {
    uint8_t RequestID = 0;
    static constexpr size_t size() { return 2; }
};

// READ_PROPRIETARY_DATA_CFM for RequestID 0, the only one defined (parse() takes no other).
struct ProprietaryData {
    uint8_t RequestID = 0;
    uint8_t MaxFreqSingle = 0;
    uint8_t MaxFreqQuad = 0;
    uint8_t Manufacturer = 0;
    uint16_t DeviceId = 0;
    uint32_t TotalSize = 0;
    uint32_t SectorSize = 0;
    static constexpr size_t size() { return 15; }
};

// The reads: the requests that ReadRequest serves.
bool is_read(uint8_t request);
// Whether the request's confirm carries the request's address back at kAddrOffset: a read's
// (MemoryBlock), a write's or a fill's (WriteCfm), a CRC's (Crc32Cfm) or an erase's (EraseCfm).
bool echoes_address(uint8_t request);

// Defined for each record above.
template <class T>
size_t build(const T& record, uint8_t* out);
template <class T>
bool parse(const uint8_t* payload, size_t size, T& record);

// A block's Data points into the payload after parse(), which also needs every item Lg announces.
template <>
size_t build(const MemoryBlock& record, uint8_t* out);
template <>
bool parse(const uint8_t* payload, size_t size, MemoryBlock& record);

} // namespace radio
