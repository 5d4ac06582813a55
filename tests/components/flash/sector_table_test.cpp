// The sector table and the runs of the CRC check, from an image's in-use map.
#include "flash/sector_table.h"
#include "hexfile/hexfile.h"
#include "hexfile/in_use.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

// An image of size bytes whose in-use bytes are the given ranges (offset, length).
HexImage Image(uint32_t size, const std::vector<std::pair<uint32_t, uint32_t>>& in_use)
{
    HexImage hex;
    hex.Size = size;
    hex.Image.reset(new uint8_t[size + 3]);
    // Every byte, the three pads included, is 0xFF, so a sector must count as holding data by its
    // map bits and not by its bytes.
    std::memset(hex.Image.get(), 0xFF, size + 3);
    // One bit for each image and pad byte: size 0x40 gives 67 / 8 + 1 = 9 map bytes. They must
    // start at zero, because the loop below only sets bits.
    const size_t map_size = (size + 3) / 8 + 1;
    hex.InUse.reset(new uint8_t[map_size]());
    for (const auto& [offset, length] : in_use)
        for (uint32_t k = offset; k < offset + length; ++k)
            hex.InUse[k / 8] |= uint8_t(1u << (k % 8));
    return hex;
}

struct TableCase {
    const char* name;
    uint32_t size;
    std::vector<std::pair<uint32_t, uint32_t>> in_use;
    std::vector<uint8_t> states;
    uint32_t last_length;
};

class SectorTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(SectorTableTest, OneEntryPerSectorHoldingDataOrNot)
{
    const TableCase& c = GetParam();
    const HexImage hex = Image(c.size, c.in_use);
    uint32_t count = 0;
    const std::unique_ptr<SectorInfo[]> table = BuildSectorTable(hex, 0x400, count);
    ASSERT_TRUE(table);
    ASSERT_EQ(count, c.states.size());
    for (uint32_t k = 0; k < count; ++k) {
        EXPECT_EQ(table[k].State, c.states[k]) << "entry " << k;
        EXPECT_EQ(table[k].Offset, k * 0x400);
        // Only the last entry may be shorter: 0x1A00 bytes are six sectors of 0x400 and one of
        // 0x200.
        EXPECT_EQ(table[k].Length, k + 1 < count ? 0x400u : c.last_length);
    }
}

// Offset 0x0BFF is the last byte of the sector at 0x800, so it marks entry 2 and leaves entry 3 at
// 0. Size 0xC01 is three sectors and one byte, hence a fourth entry of length 1.
INSTANTIATE_TEST_SUITE_P(
    Images, SectorTableTest,
    ::testing::Values(
        TableCase{"WholeSectors", 0x1800, {{0, 0x1800}}, {1, 1, 1, 1, 1, 1}, 0x400},
        TableCase{"ShortLastSector", 0x1A00, {{0, 0x1A00}}, {1, 1, 1, 1, 1, 1, 1}, 0x200},
        TableCase{"OneByteMarksItsSector", 0x1000, {{0, 1}, {0x0BFF, 1}}, {1, 0, 1, 0}, 0x400},
        TableCase{"GapsHoldNoData", 0xC01, {{0, 0x10}, {0xC00, 1}}, {1, 0, 0, 1}, 1}),
    [](const ::testing::TestParamInfo<TableCase>& i) { return std::string(i.param.name); });

TEST(CheckedRuns, ConsecutiveSectorsWithDataAreOneRun)
{
    const SectorInfo table[] = {
        {SECTOR_TO_PROGRAM, 0, 0x400}, {SECTOR_UNCHANGED, 0x400, 0x400}, {SECTOR_EMPTY, 0x800, 0x400},
        {SECTOR_UNCHANGED, 0xC00, 0x400}, {SECTOR_TO_PROGRAM, 0x1000, 0x100},
    };
    // An unchanged sector joins a run just as one to program does; the empty one at 0x800 splits
    // the table. The second run is 0x400 + 0x100 = 0x500 long, and LastOffset is where its last
    // sector begins.
    const std::vector<SectorRun> runs = CheckedRuns(table, 5);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Offset, 0u);
    EXPECT_EQ(runs[0].Length, 0x800u);
    EXPECT_EQ(runs[0].LastOffset, 0x400u);
    EXPECT_EQ(runs[1].Offset, 0xC00u);
    EXPECT_EQ(runs[1].Length, 0x500u);
    EXPECT_EQ(runs[1].LastOffset, 0x1000u);
    EXPECT_TRUE(CheckedRuns(table + 2, 1).empty());
}

TEST(InUseRuns, MaximalRunsAcrossByteBoundaries)
{
    // The run of 18 covers offsets 7 to 24: the top bit of map byte 0, all of bytes 1 and 2, and
    // the lowest bit of byte 3.
    const HexImage hex = Image(0x40, {{0, 3}, {4, 1}, {7, 18}, {0x3F, 1}});
    const std::vector<ByteRun> runs = InUseRuns(hex.InUse.get(), hex.Size);
    ASSERT_EQ(runs.size(), 4u);
    const std::pair<uint32_t, uint32_t> expected[] = {{0, 3}, {4, 1}, {7, 18}, {0x3F, 1}};
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].Offset, expected[i].first);
        EXPECT_EQ(runs[i].Length, expected[i].second);
    }
    // From 0x19, a length of 0x27 just takes in offset 0x3F, while 0x26 stops right before it.
    EXPECT_TRUE(AnyInUse(hex.InUse.get(), 0x19, 0x27));
    EXPECT_FALSE(AnyInUse(hex.InUse.get(), 0x19, 0x26));
}

} // namespace
