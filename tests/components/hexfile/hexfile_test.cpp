/*
 * Tests the hex parser and the loader built on it, using small files written to a temporary
 * folder. Without buffers the parser only measures the address span; with an image and a map it
 * also fills them, and the loader does both and returns an image with its in-use map. The load
 * cases check both results for the same text, and ExpectImage then compares every byte and map
 * bit. The fill cases call the parser directly with a fixed 8-byte image to pin down its bounds.
 */
#include "hexfile/hexfile.h"
#include "session/errors.h"

#include "hex_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Rec(uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
{
    return HexRecordText(type, address, data);
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> bytes(n);
    // Values wrap after 255. Bytes(256) therefore ends in 0xFF, a data byte that only the map
    // tells apart from a blank one.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// Bytes that the file defines at an address.
struct Segment {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

bool InUse(const HexImage& hex, size_t k)
{
    return hex.InUse[k / 8] >> (k % 8) & 1;
}

// Every image byte and every map bit: the segments' bytes in use, all else 0xFF and clear (the
// three pad bytes and the spare bits of the map's last byte included).
void ExpectImage(const HexImage& hex, const std::vector<Segment>& segments, const std::string& name)
{
    // Elements are int so that -1 can mean "not defined by the file", as 0 to 255 are all possible
    // data. The extra three elements stand for the pad bytes.
    std::vector<int> expected(hex.Size + 3, -1);
    for (const Segment& s : segments)
        for (size_t i = 0; i < s.bytes.size(); ++i)
            expected[s.address - hex.Start + i] = s.bytes[i];
    for (size_t k = 0; k < expected.size(); ++k) {
        if (expected[k] < 0) {
            ASSERT_EQ(hex.Image[k], 0xFF) << name << " at offset " << k;
            ASSERT_FALSE(InUse(hex, k)) << name << " at offset " << k;
        } else {
            ASSERT_EQ(hex.Image[k], expected[k]) << name << " at offset " << k;
            ASSERT_TRUE(InUse(hex, k)) << name << " at offset " << k;
        }
    }
    // Checks the bits that belong to no image or pad byte. For Size 3 the map is 6 / 8 + 1 = 1
    // byte, and bits 6 and 7 are spare.
    for (size_t k = expected.size(); k < ((hex.Size + 3) / 8 + 1) * 8; ++k)
        ASSERT_FALSE(InUse(hex, k)) << name << " spare map bit " << k;
}

struct LoadCase {
    const char* name;
    std::string text;
    // The two codes differ because the loader reports a failed measuring pass, whatever its cause,
    // as DR9_HEX_SIZE_FAILED. It also refuses files that measure well but hold no data, or whose
    // image is too large.
    int measureCode; // what the parser's measuring pass returns
    int code;        // what the loader returns
    uint32_t start, size;
    std::vector<Segment> data;
};

class HexFileTest : public ::testing::Test {
protected:
    TempDir folder;
};

TEST_F(HexFileTest, LoadsImagesAndReportsEveryFailureAsTheLoadersCode)
{
    // Sixteen bytes at 0xFFFFFFF0 end exactly at the top of the 32-bit address space, which is
    // allowed; from 0xFFFFFFF8 they run 8 bytes past it, which is not.
    const std::vector<uint8_t> top = Bytes(16, 0xA0);
    // Size is the span from the lowest to the highest data byte, gaps included: 0x2000 to 0x2013
    // gives 0x14. A type 2 value is shifted left by 4, so 0x1000 with offset 0x0010 means 0x10010,
    // while a type 4 value supplies the upper 16 bits. In the largest case the span is 0xFFFFFFFF,
    // which no longer fits 32 bits once the three pad bytes are added.
    const std::vector<LoadCase> cases = {
        {"one run", HexDataText(0x1000, Bytes(256)) + HexEndText(),
         DR9_SUCCESS, DR9_SUCCESS, 0x1000, 0x100, {{0x1000, Bytes(256)}}},
        {"out of order with a gap", Rec(0, 0x2010, {1, 2, 3, 4}) + Rec(0, 0x2000, {0xA, 0xB}) + HexEndText(),
         DR9_SUCCESS, DR9_SUCCESS, 0x2000, 0x14, {{0x2000, {0xA, 0xB}}, {0x2010, {1, 2, 3, 4}}}},
        {"odd size", Rec(0, 0x10, {1, 2, 3}) + HexEndText(),
         DR9_SUCCESS, DR9_SUCCESS, 0x10, 3, {{0x10, {1, 2, 3}}}},
        {"segment address", Rec(2, 0, {0x10, 0x00}) + Rec(0, 0x0010, {0x55}) + HexEndText(),
         DR9_SUCCESS, DR9_SUCCESS, 0x10010, 1, {{0x10010, {0x55}}}},
        {"linear address", Rec(4, 0, {0x00, 0x01}) + Rec(0, 0x0000, {0x11, 0x22}) + HexEndText(),
         DR9_SUCCESS, DR9_SUCCESS, 0x10000, 2, {{0x10000, {0x11, 0x22}}}},
        {"extended address starts at 0 and is replaced, not added",
         Rec(0, 0x0000, {1}) + Rec(4, 0, {0x00, 0x01}) + Rec(2, 0, {0x01, 0x00}) + Rec(0, 0x0000, {2}) + HexEndText(),
         DR9_SUCCESS, DR9_SUCCESS, 0, 0x1001, {{0, {1}}, {0x1000, {2}}}},
        {"start addresses ignored anywhere",
         Rec(5, 0, {0x12, 0x34, 0x56, 0x78}) + Rec(0, 0x40, {9}) + Rec(3, 0, {0, 0, 0x10, 0}) + Rec(0, 0x41, {8}),
         DR9_SUCCESS, DR9_SUCCESS, 0x40, 2, {{0x40, {9, 8}}}},
        {"stops at the first end-of-file record",
         Rec(0, 0x80, {7}) + HexEndText() + "not a record\n" + Rec(0, 0x90, {6}) + Rec(6, 0, {}),
         DR9_SUCCESS, DR9_SUCCESS, 0x80, 1, {{0x80, {7}}}},
        {"no end-of-file record", Rec(0, 0x80, {7, 6}),
         DR9_SUCCESS, DR9_SUCCESS, 0x80, 2, {{0x80, {7, 6}}}},
        {"any whitespace between records, lower-case digits",
         "\r\n\t:02abcd00fffe89 :0100000000FF\r\n\n  " + HexEndText(),
         DR9_SUCCESS, DR9_SUCCESS, 0x0000, 0xABCF, {{0x0000, {0x00}}, {0xABCD, {0xFF, 0xFE}}}},
        {"data ending at the top of the address space", Rec(4, 0, {0xFF, 0xFF}) + Rec(0, 0xFFF0, top),
         DR9_SUCCESS, DR9_SUCCESS, 0xFFFFFFF0, 16, {{0xFFFFFFF0, top}}},
        {"a token of 1023 characters", Rec(0, 0, {1}) + ":" + std::string(1022, '0') + "\n",
         DR9_SUCCESS, DR9_SUCCESS, 0, 1, {{0, {1}}}},
        {"an empty data record holds no data", Rec(0, 0x0000, {}) + Rec(0, 0x1000, {1, 2}) + Rec(0, 0x2000, {}),
         DR9_SUCCESS, DR9_SUCCESS, 0x1000, 2, {{0x1000, {1, 2}}}},

        {"checksum", Rec(0, 0, {1}) + ":0100000001FF\n", DR9_HEX_CHECKSUM, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"no colon", Rec(0, 0, {1}) + "0100000001FE\n", DR9_HEX_SYNTAX, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"type above 5", Rec(0, 0, {1}) + Rec(6, 0, {}), DR9_HEX_UNKNOWN_RECORD, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"colon alone", Rec(0, 0, {1}) + ":\n", DR9_HEX_SYNTAX, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"count promises more data", Rec(0, 0, {1}) + ":100000000102ED\n", DR9_HEX_SYNTAX, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"linear address without its value", ":00000004FC\n" + Rec(0, 0, {1}), DR9_HEX_SYNTAX, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"token longer than 1023 characters", Rec(0, 0, {1}) + ":" + std::string(1023, '0') + "\n",
         DR9_HEX_SYNTAX, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"record running past the top of the address space", Rec(4, 0, {0xFF, 0xFF}) + Rec(0, 0xFFF8, top),
         DR9_HEX_OVERFLOW_END, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"no data record", Rec(4, 0, {0, 1}) + HexEndText(), DR9_SUCCESS, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"empty file", "", DR9_SUCCESS, DR9_HEX_SIZE_FAILED, 0, 0, {}},
        {"image larger than 32-bit sizes", Rec(0, 0, {1}) + Rec(4, 0, {0xFF, 0xFF}) + Rec(0, 0xFFFE, {2}),
         DR9_SUCCESS, DR9_IMAGE_ALLOC_FAILED, 0, 0, {}},
    };
    for (const LoadCase& c : cases) {
        const std::string file = folder.write("case.hex", c.text);
        uint32_t lowest;
        uint64_t highest;
        // Null buffers with zero capacity and base ask for measuring only, so even the huge span
        // passes here without an allocation.
        EXPECT_EQ(ParseIntelHexFile(file.c_str(), nullptr, nullptr, 0, 0, lowest, highest), c.measureCode) << c.name;

        HexImage hex;
        ASSERT_EQ(LoadIntelHexFile(file.c_str(), hex), c.code) << c.name;
        if (c.code != DR9_SUCCESS) {
            EXPECT_FALSE(hex.Image) << c.name;
            EXPECT_FALSE(hex.InUse) << c.name;
            continue;
        }
        EXPECT_EQ(hex.Start, c.start) << c.name;
        // The flag must be set exactly when the text contains an end-of-file record, as a file
        // without one still loads.
        EXPECT_EQ(hex.EndRecord, c.text.find(HexEndText()) != std::string::npos) << c.name;
        // A wrong size has to end the test here, because ExpectImage sizes its vector by hex.Size
        // and would write the segments outside it.
        ASSERT_EQ(hex.Size, c.size) << c.name;
        ExpectImage(hex, c.data, c.name);
    }
}

TEST_F(HexFileTest, MeasuringGivesLowestAndHighestPlusOne)
{
    // The lower record comes last, so the result can't depend on file order. The highest value is
    // one past the last byte: 0x3000 + 2.
    const std::string file = folder.write("m.hex", Rec(0, 0x3000, {1, 2}) + Rec(0, 0x1000, Bytes(16)));
    uint32_t lowest;
    uint64_t highest;
    ASSERT_EQ(ParseIntelHexFile(file.c_str(), nullptr, nullptr, 0, 0, lowest, highest), DR9_SUCCESS);
    EXPECT_EQ(lowest, 0x1000u);
    EXPECT_EQ(highest, 0x3002u);
}

TEST_F(HexFileTest, AFileThatCannotBeReadFailsToOpen)
{
    const std::string missing = folder.path() + "/missing.hex";
    // The folder itself is tried too: on Linux fopen can open a directory for reading and only the
    // read fails, yet the parser must return the same code as for a missing file.
    for (const std::string& file : {missing, folder.path()}) {
        uint32_t lowest;
        uint64_t highest;
        EXPECT_EQ(ParseIntelHexFile(file.c_str(), nullptr, nullptr, 0, 0, lowest, highest), DR9_HEX_OPEN_FAILED) << file;
        HexImage hex;
        EXPECT_EQ(LoadIntelHexFile(file.c_str(), hex), DR9_HEX_SIZE_FAILED) << file;
    }
}

struct FillCase {
    const char* name;
    std::string text;
    int code;
    std::vector<Segment> data; // what the image holds afterwards
};

// An image of 8 bytes for addresses 0x100-0x107, handed over dirty: the parser cleans it first.
TEST_F(HexFileTest, FillingKeepsEveryRecordInsideTheImage)
{
    constexpr uint32_t kCapacity = 8;
    constexpr uint32_t kBase = 0x100;
    // The image ends before 0x108. A record starting right at that end gives the END code, but one
    // starting a byte later, or below the base, gives the START code. In the last case 0x107 + 2
    // passes the end, so that record writes nothing, not even its first byte, while the earlier
    // record's byte stays.
    const std::vector<FillCase> cases = {
        {"fits exactly", Rec(0, 0x100, Bytes(8, 1)), DR9_SUCCESS, {{0x100, Bytes(8, 1)}}},
        {"one byte", Rec(0, 0x102, {0xAB}), DR9_SUCCESS, {{0x102, {0xAB}}}},
        {"begins at the end", Rec(0, 0x108, {1}), DR9_HEX_OVERFLOW_END, {}},
        {"begins past the end", Rec(0, 0x109, {1}), DR9_HEX_OVERFLOW_START, {}},
        {"reaches past the end", Rec(0, 0x106, {1, 2, 3, 4}), DR9_HEX_OVERFLOW_END, {}},
        {"begins below the base", Rec(0, 0x0FF, {1}), DR9_HEX_OVERFLOW_START, {}},
        {"written until the failing record", Rec(0, 0x100, {5}) + Rec(0, 0x107, {1, 2}), DR9_HEX_OVERFLOW_END,
         {{0x100, {5}}}},
    };
    for (const FillCase& c : cases) {
        const std::string file = folder.write("fill.hex", c.text);
        // Both buffers start with the opposite of their clean values, 0xFF for the image and 0 for
        // the map, so any byte the parser fails to reset shows up below.
        std::vector<uint8_t> image(kCapacity, 0x00);
        std::vector<uint8_t> map(kCapacity / 8 + 1, 0xFF);
        uint32_t lowest;
        uint64_t highest;
        EXPECT_EQ(ParseIntelHexFile(file.c_str(), image.data(), map.data(), kCapacity, kBase, lowest, highest), c.code)
            << c.name;
        std::vector<int> expected(kCapacity, -1);
        for (const Segment& s : c.data)
            for (size_t i = 0; i < s.bytes.size(); ++i)
                expected[s.address - kBase + i] = s.bytes[i];
        for (uint32_t k = 0; k < kCapacity; ++k) {
            EXPECT_EQ(image[k], expected[k] < 0 ? 0xFF : expected[k]) << c.name << " at " << k;
            EXPECT_EQ(map[k / 8] >> (k % 8) & 1, expected[k] < 0 ? 0 : 1) << c.name << " at " << k;
        }
        // The map has 8 / 8 + 1 = 2 bytes. The second covers no image byte but must be cleared as
        // well.
        EXPECT_EQ(map[1], 0) << c.name;
    }
}

} // namespace
