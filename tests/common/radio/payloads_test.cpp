/*
 * Checks the byte layout of the request and confirm records. Each row of the table builds a
 * record, parses the bytes into a fresh record and builds that again, and the parameterised test
 * compares all three results. The separate parse test then covers what has to be refused: another
 * primitive, too few bytes, or a request ID without a layout. Multi-byte fields travel low byte
 * first.
 */
#include "radio/payloads.h"

#include "hex_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Everything is computed when the row is made, so the test body only compares.
struct PayloadCase {
    std::string name;
    Bytes built;
    Bytes expected;
    Bytes rebuilt;   // parsed back and built again: every field read at its own offset
    bool parsed;
};

// Works for any record type with size(), build and parse, and takes the type from its argument, so
// a row names its record just once.
template <class T>
PayloadCase row(const char* name, const T& record, const char* expected)
{
    // The buffer is 8 bytes larger than the record and filled with 0xEE, so a build that returns
    // too large a length leaves visible filler in the result.
    PayloadCase c{name, Bytes(record.size() + 8, 0xEE), hex_bytes(expected), {}, false};
    c.built.resize(radio::build(record, c.built.data()));
    T back{};
    c.parsed = radio::parse(c.built.data(), c.built.size(), back);
    c.rebuilt.resize(back.size());
    // A parsed MemoryBlock points into c.built instead of owning its data, so c.built must stay
    // unchanged until this second build is done.
    radio::build(back, c.rebuilt.data());
    return c;
}

const uint8_t kId[] = {0x52, 0x42, 0x31};
// Block data is given as it travels, low byte first: these are the words 0x0020 and 0x8001, and
// kLong is 0x12345678.
const uint8_t kWords[] = {0x20, 0x00, 0x01, 0x80};
const uint8_t kLong[] = {0x78, 0x56, 0x34, 0x12};
const uint8_t kTwo[] = {0xAA, 0x55};
const uint8_t kCmd[] = {0xAA, 0x00};
const uint8_t kData[] = {0x11, 0x22, 0x33, 0x44};
const uint8_t kWord[] = {0xCD, 0xAB};

std::vector<PayloadCase> payload_cases()
{
    using namespace radio;
    // The count in a block is in items, not bytes: READ_MEM16_CFM with 2 carries four data bytes,
    // READ_MEM32_CFM with 1 carries four as well. It takes two bytes there, while the length in
    // the CRC-32 records takes four, so 0x820 is 20 08 00 00. As an example of an odd-looking
    // value, 230400 is 0x00038400 and travels as 00 84 03 00.
    return {
        row("READ_MEM8_REQ", ReadRequest{READ_MEM8_REQ, 0x00FFFBF8, 3}, "01 F8 FB FF 00 03 00"),
        row("READ_MEM8_CFM", MemoryBlock{READ_MEM8_CFM, 0x00FFFBF8, 3, kId}, "02 F8 FB FF 00 03 00 52 42 31"),
        row("READ_MEM16_REQ", ReadRequest{READ_MEM16_REQ, 0x00FF7400, 1}, "03 00 74 FF 00 01 00"),
        row("READ_MEM16_CFM", MemoryBlock{READ_MEM16_CFM, 0x00FF7400, 2, kWords},
            "04 00 74 FF 00 02 00 20 00 01 80"),
        row("READ_MEM32_REQ", ReadRequest{READ_MEM32_REQ, 0xBFE02800, 1}, "05 00 28 E0 BF 01 00"),
        row("READ_MEM32_CFM", MemoryBlock{READ_MEM32_CFM, 0xBFE02800, 1, kLong},
            "06 00 28 E0 BF 01 00 78 56 34 12"),
        row("WRITE_MEM8_REQ", MemoryBlock{WRITE_MEM8_REQ, 0x1000, 2, kTwo}, "07 00 10 00 00 02 00 AA 55"),
        row("WRITE_MEM8_CFM", WriteCfm{WRITE_MEM8_CFM, 0x1000, 2, 1}, "08 00 10 00 00 02 00 01"),
        row("WRITE_MEM16_REQ", MemoryBlock{WRITE_MEM16_REQ, 0xAAAA, 1, kCmd}, "09 AA AA 00 00 01 00 AA 00"),
        row("WRITE_MEM16_CFM", WriteCfm{WRITE_MEM16_CFM, 0xAAAA, 1, 1}, "0A AA AA 00 00 01 00 01"),
        row("WRITE_MEM32_REQ", MemoryBlock{WRITE_MEM32_REQ, 0xFF0054, 1, kLong}, "0B 54 00 FF 00 01 00 78 56 34 12"),
        row("WRITE_MEM32_CFM", WriteCfm{WRITE_MEM32_CFM, 0xFF0054, 1, 0}, "0C 54 00 FF 00 01 00 00"),
        row("READ_SW_VERSION_REQ", SwVersionRequest{}, "0D"),
        row("READ_SW_VERSION_CFM", SwVersion{3, 7, 0x21}, "0E 03 07 21"),
        row("WRITE_CONFIG_REQ", WriteConfig{0xAAAA, 0x5554, 0x60000000, 1},
            "0F AA AA 00 00 54 55 00 00 00 00 00 60 01"),
        row("WRITE_CONFIG_CFM", StatusCfm{WRITE_CONFIG_CFM, 1}, "10 01"),
        row("PROG_FLASH_REQ", MemoryBlock{PROG_FLASH_REQ, 0x60000800, 2, kData}, "11 00 08 00 60 02 00 11 22 33 44"),
        row("PROG_FLASH_CFM", WriteCfm{PROG_FLASH_CFM, 0x60000800, 2, 1}, "12 00 08 00 60 02 00 01"),
        row("CALC_CRC32_REQ", Crc32Request{0x60000000, 0x820}, "13 00 00 00 60 20 08 00 00"),
        row("CALC_CRC32_CFM", Crc32Cfm{0x60000000, 0x820, 0xCBF43926}, "14 00 00 00 60 20 08 00 00 26 39 F4 CB"),
        row("FLASH_ERASE_REQ", EraseRequest{0x60001000, 0x0030}, "15 00 10 00 60 30 00"),
        row("FLASH_ERASE_CFM", EraseCfm{0x60001000, 1}, "16 00 10 00 60 01"),
        row("SET_BAUDRATE_REQ", BaudrateRequest{230400}, "17 00 84 03 00"),
        row("SET_BAUDRATE_CFM", StatusCfm{SET_BAUDRATE_CFM, 2}, "18 02"),
        row("WRITE_BMC_REG_REQ", BmcRegRequest{0xFF5004, 0x0080}, "19 04 50 FF 00 80 00"),
        row("WRITE_BMC_REG_CFM", StatusCfm{WRITE_BMC_REG_CFM, 1}, "1A 01"),
        row("JUMP_TO_ADDR_REQ", JumpRequest{0x000F0000}, "1B 00 00 0F 00"),
        row("JUMP_TO_ADDR_CFM", StatusCfm{JUMP_TO_ADDR_CFM, 1}, "1C 01"),
        row("FILL_MEM16_REQ", FillRequest{0x10000, 0x800, 0xFFFF}, "1D 00 00 01 00 00 08 FF FF"),
        row("FILL_MEM16_CFM", WriteCfm{FILL_MEM16_CFM, 0x10000, 0x800, 1}, "1E 00 00 01 00 00 08 01"),
        row("READ_PROPRIETARY_DATA_REQ", ProprietaryRequest{0}, "1F 00"),
        row("READ_PROPRIETARY_DATA_CFM", ProprietaryData{0, 0x50, 0x68, 0xC8, 0x4017, 0x00800000, 0x1000},
            "20 00 50 68 C8 17 40 00 00 80 00 00 10 00 00"),
        row("READ_PROG_MEM16_REQ", ReadRequest{READ_PROG_MEM16_REQ, 0x60000000, 0x400}, "21 00 00 00 60 00 04"),
        row("READ_PROG_MEM16_CFM", MemoryBlock{READ_PROG_MEM16_CFM, 0x60000000, 1, kWord},
            "22 00 00 00 60 01 00 CD AB"),
    };
}

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class Payloads : public testing::TestWithParam<PayloadCase> {};

} // namespace

TEST_P(Payloads, BuildAndParse)
{
    const PayloadCase& c = GetParam();
    // The literal bytes are the independent reference. The rebuilt ones alone would not do, since
    // build and parse could agree on the same wrong offset.
    EXPECT_EQ(c.built, c.expected);
    EXPECT_TRUE(c.parsed);
    EXPECT_EQ(c.rebuilt, c.built);
}

INSTANTIATE_TEST_SUITE_P(EveryPrimitive, Payloads, testing::ValuesIn(payload_cases()),
                         [](const testing::TestParamInfo<PayloadCase>& i) { return i.param.name; });

TEST(PayloadParse, RefusesWhatDoesNotHoldTheLayout)
{
    using namespace radio;
    const Bytes version = hex_bytes("0E 03 07 21");
    StatusCfm status;
    // Four bytes are more than a StatusCfm needs and extra bytes are tolerated, so it is the first
    // byte, 0E, that causes the refusal.
    EXPECT_FALSE(parse(version.data(), version.size(), status)) << "another primitive";
    SwVersion sw;
    EXPECT_FALSE(parse(version.data(), 3, sw)) << "one byte short";
    EXPECT_TRUE(parse(hex_bytes("0E 03 07 21 99").data(), 5, sw)) << "trailing bytes are ignored";
    EXPECT_FALSE(parse(nullptr, 0, sw));

    // Primitive, address and count take seven bytes; the status byte that completes the record is
    // the eighth.
    const Bytes cfm = hex_bytes("12 00 08 00 60 02 00");
    WriteCfm write;
    EXPECT_FALSE(parse(cfm.data(), cfm.size(), write)) << "Cfm missing";

    // A block needs every item its Lg announces.
    const Bytes block = hex_bytes("04 00 74 FF 00 02 00 20 00 01");
    MemoryBlock b;
    EXPECT_FALSE(parse(block.data(), block.size(), b));
    const Bytes full = hex_bytes("04 00 74 FF 00 01 00 20 00");
    ASSERT_TRUE(parse(full.data(), full.size(), b));
    // Data points into the parsed buffer and is no copy, so the buffer has to outlive the block.
    EXPECT_EQ(b.Data, full.data() + kDataOffset);
    EXPECT_EQ(b.data_size(), 2u);

    // A read request is not a block, though both begin with Addr and Lg.
    ReadRequest read;
    // Nine bytes would be enough for a read request, so the refusal rests on the primitive 04.
    EXPECT_FALSE(parse(full.data(), full.size(), read));

    // Only RequestID 0 has a layout.
    Bytes proprietary = hex_bytes("20 01 50 68 C8 17 40 00 00 80 00 00 10 00 00");
    ProprietaryData data;
    EXPECT_FALSE(parse(proprietary.data(), proprietary.size(), data));
}
