#pragma once

#include <cstddef>
#include <cstdint>

// One Intel hex record as text: ":" count(2) address(4) type(2) data(2 * count) checksum(2).

enum HexRecordType : uint32_t {
    HEX_DATA_RECORD = 0,
    HEX_END_OF_FILE_RECORD = 1,
    HEX_SEGMENT_ADDRESS_RECORD = 2,
    HEX_START_SEGMENT_RECORD = 3,
    HEX_LINEAR_ADDRESS_RECORD = 4,
    HEX_START_LINEAR_RECORD = 5,
};

struct HexRecord {
    uint32_t count = 0;       // data bytes
    uint32_t address = 0;     // the record's 16-bit address field
    uint32_t type = 0;
    const char* data = nullptr; // 2 * count digits, all inside the token
};

// The value of `count` (1-8) hexadecimal digits at `text`, most significant first. A character that
// is no hex digit is not rejected: it counts with its character code.
uint32_t HexDigitsValue(const char* text, int count);

// Checks one whitespace-free token of `length` characters as a record and splits it into fields.
// Returns 0, DR9_HEX_SYNTAX (no colon, or fewer characters than the record's own fields need),
// DR9_HEX_CHECKSUM or DR9_HEX_UNKNOWN_RECORD (type above 5). Never reads past the token.
int DecodeHexRecord(const char* token, size_t length, HexRecord& record);

// Data byte `index` (below record.count) of a decoded record.
inline uint8_t HexRecordByte(const HexRecord& record, uint32_t index)
{
    return static_cast<uint8_t>(HexDigitsValue(record.data + 2 * index, 2));
}
