/*
 * Tests how the text of an Intel HEX record becomes numbers: first the reading of a run of digits,
 * then the checking and splitting of a whole record. Tables drive the first two tests, and the
 * last reads a data byte back through a decoded record. A character that is no hex digit still
 * counts, with its character code, in the checksum too.
 */
#include "hexfile/hexrecord.h"
#include "session/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct DigitsCase {
    const char* text;
    int count;
    uint32_t value;
};

// Each place weighs sixteen times the next: "1a" is 1 * 16 + 10 = 0x1A, and "G0" is 0x47 * 16 =
// 0x470, more than a byte holds.
TEST(HexDigitsValue, ReadsDigitsMostSignificantFirst)
{
    const DigitsCase cases[] = {
        {"0", 1, 0x0},
        {"9", 1, 0x9},
        {"A", 1, 0xA},
        {"f", 1, 0xF},
        {"1a", 2, 0x1A},
        {"ffFF", 4, 0xFFFF},
        {"12345678", 8, 0x12345678},
        {"FFFFFFFF", 8, 0xFFFFFFFF},
        {"12XX", 2, 0x12},             // only `count` characters are read
        {"G", 1, 'G'},                 // not a digit: its character code counts
        {"0G", 2, 'G'},
        {"G0", 2, 'G' * 16},
        {" ", 1, ' '},
        {"\xFF", 1, 0xFF},             // character codes are unsigned
    };
    for (const DigitsCase& c : cases)
        EXPECT_EQ(HexDigitsValue(c.text, c.count), c.value) << c.text;
}

struct DecodeCase {
    const char* name;
    const char* token;
    int code;
    uint32_t count, address, type; // checked on success
};

// Each token lives in a heap buffer of exactly its length: a read past it is caught by ASan.
TEST(DecodeHexRecord, ChecksFieldsAndNeverReadsPastTheToken)
{
    // A record's bytes, checksum included, add up to 0 modulo 256: 03+12+34+00+01+02+03+B1 =
    // 0x100. Rows that expect a syntax or type error keep that sum, so the checksum cannot be what
    // refuses them.
    const DecodeCase cases[] = {
        {"data", ":03123400010203B1", DR9_SUCCESS, 3, 0x1234, 0},
        {"end of file", ":00000001FF", DR9_SUCCESS, 0, 0, 1},
        {"linear address", ":020000040001F9", DR9_SUCCESS, 2, 0, 4},
        {"start address", ":0400000512345678E3", DR9_SUCCESS, 4, 0, 5},
        {"lower-case digits", ":02abcd00fffe89", DR9_SUCCESS, 2, 0xABCD, 0},
        {"no colon", "0100000001FE", DR9_HEX_SYNTAX, 0, 0, 0},
        {"checksum", ":0100000001FF", DR9_HEX_CHECKSUM, 0, 0, 0},
        {"checksum of a cut record", ":10000000", DR9_HEX_CHECKSUM, 0, 0, 0},
        {"colon alone", ":", DR9_HEX_SYNTAX, 0, 0, 0},
        {"shorter than the header", ":00", DR9_HEX_SYNTAX, 0, 0, 0},
        {"count promises more data", ":100000000102ED", DR9_HEX_SYNTAX, 0, 0, 0},
        {"checksum byte missing", ":02000000FFFF", DR9_HEX_SYNTAX, 0, 0, 0},
        {"type above 5", ":00000006FA", DR9_HEX_UNKNOWN_RECORD, 0, 0, 0},
        {"linear address without value", ":00000004FC", DR9_HEX_SYNTAX, 0, 0, 0},
        {"segment address with one byte", ":0100000210ED", DR9_HEX_SYNTAX, 0, 0, 0},
        {"count of non-digits", ":GG0000000049", DR9_HEX_SYNTAX, 0, 0, 0},
    };
    for (const DecodeCase& c : cases) {
        const size_t length = std::strlen(c.token);
        std::unique_ptr<char[]> token(new char[length]);
        std::memcpy(token.get(), c.token, length);
        HexRecord record;
        ASSERT_EQ(DecodeHexRecord(token.get(), length, record), c.code) << c.name;
        if (c.code != DR9_SUCCESS)
            continue;
        EXPECT_EQ(record.count, c.count) << c.name;
        EXPECT_EQ(record.address, c.address) << c.name;
        EXPECT_EQ(record.type, c.type) << c.name;
        // The data stays text inside the token, behind 1 + 2 + 4 + 2 characters of colon, count,
        // address and type, so the record must not outlive the buffer.
        EXPECT_EQ(record.data, token.get() + 9) << c.name;
    }
}

TEST(DecodeHexRecord, DataBytesOfNonDigitsCountWithTheirCode)
{
    // The sum holds only with G as 0x47: 01 + 47 + B8 = 0x100.
    const std::string token = ":010000000GB8"; // data "0G" = 0x47
    HexRecord record;
    ASSERT_EQ(DecodeHexRecord(token.data(), token.size(), record), DR9_SUCCESS);
    EXPECT_EQ(HexRecordByte(record, 0), 0x47);
}

} // namespace
