#include "hexfile/hexrecord.h"

#include "session/errors.h"

namespace {

constexpr size_t kHeaderDigits = 1 + 2 + 4 + 2; // colon, count, address, type
constexpr size_t kChecksumDigits = 2;

// Digit values by character code; a character that is no hex digit keeps its code.
struct DigitTable {
    uint8_t value[256];
    constexpr DigitTable() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<uint8_t>(c);
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) {
            value[c] = static_cast<uint8_t>(c - 'A' + 10);
            value[c + 'a' - 'A'] = static_cast<uint8_t>(c - 'A' + 10);
        }
    }
};
constexpr DigitTable kDigits;

} // namespace

uint32_t HexDigitsValue(const char* text, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 16 + kDigits.value[static_cast<unsigned char>(text[i])];
    return value;
}

int DecodeHexRecord(const char* token, size_t length, HexRecord& record)
{
    if (length == 0 || token[0] != ':')
        return DR9_HEX_SYNTAX;

    // Every digit pair after the colon, the checksum byte included, sums to 0 modulo 256.
    const size_t pairs = (length - 1) / 2;
    uint32_t sum = 0;
    for (size_t i = 0; i < pairs; ++i)
        sum += HexDigitsValue(token + 1 + 2 * i, 2);
    if (pairs > 0 && (sum & 0xFF) != 0)
        return DR9_HEX_CHECKSUM;

    // A token too short for the fields it announces would make us read past it.
    if (length < kHeaderDigits + kChecksumDigits)
        return DR9_HEX_SYNTAX;
    record.count = HexDigitsValue(token + 1, 2);
    record.address = HexDigitsValue(token + 3, 4);
    record.type = HexDigitsValue(token + 7, 2);
    record.data = token + kHeaderDigits;
    if (length < kHeaderDigits + 2 * size_t{record.count} + kChecksumDigits)
        return DR9_HEX_SYNTAX;

    if (record.type > HEX_START_LINEAR_RECORD)
        return DR9_HEX_UNKNOWN_RECORD;
    // The extended address records carry their value in the first two data bytes.
    const bool extended = record.type == HEX_SEGMENT_ADDRESS_RECORD || record.type == HEX_LINEAR_ADDRESS_RECORD;
    if (extended && record.count < 2)
        return DR9_HEX_SYNTAX;
    return DR9_SUCCESS;
}
