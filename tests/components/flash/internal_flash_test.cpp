// Target 4's internal flash: erase commands by address, the information block and the control
// register, against the simulated flash over a pty.
#include "target_link.h"

#include "flash/flash.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "sim/radio/internal_flash.h"

#include <gtest/gtest.h>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;
using Erases = std::vector<sim::EraseRecord>;

namespace {

constexpr unsigned kPort = 63;

sim::Dr9TargetSetup Target4(bool stuck_busy = false)
{
    sim::Dr9TargetSetup setup;
    setup.target = 4;
    setup.stuck_busy = stuck_busy;
    return setup;
}

class InternalFlashTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(link.open()); }

    int Program(const std::vector<HexPiece>& pieces, uint32_t method, bool keep_info = false)
    {
        hex = LoadHex(WriteHexFile(dir, "a.hex", pieces));
        link.options().OnlyProgramInUseRegions = method;
        link.options().DontChangeInfoBlocks = keep_info;
        return IdentifyAndProgram(link.session(), hex);
    }
    Bytes Array()
    {
        return link.with_memory<sim::InternalFlash>([](sim::InternalFlash& f) { return f.bytes(); });
    }
    Bytes InfoBlock(uint32_t bank)
    {
        return link.with_memory<sim::InternalFlash>([&](sim::InternalFlash& f) { return f.info_block(bank); });
    }
    uint16_t Control()
    {
        return link.with_memory<sim::InternalFlash>([](sim::InternalFlash& f) { return f.control(); });
    }

    TempDir dir;
    TargetLink link{kPort, Target4()};
    HexImage hex;
};

// The words the information block holds after a run whose file starts at start.
Bytes InfoWords(uint32_t start, bool with_start)
{
    Bytes block(sim::InternalFlash::kInfoBlockSize, 0xFF);
    const uint32_t words[3] = {0x5070, 0x5373, start >> 8};
    for (int w = 0; w < (with_start ? 3 : 1); ++w)
        for (int i = 0; i < 4; ++i)
            block[4 + 4 * w + i] = uint8_t(words[w] >> (8 * i));
    return block;
}

TEST_F(InternalFlashTest, SectorsAreErasedByTheCommandOfTheirBank)
{
    // The last sector below bank 1, the first sector of bank 2 and the one after it.
    EXPECT_EQ(Program({{0x12FC00, Pattern(0x10, 1)}, {0x170000, Pattern(0x10, 2)}, {0x170400, Pattern(0x10, 3)}},
                      SECTOR_ERASE_METHOD),
              DR9_SUCCESS);

    EXPECT_EQ(link.erases(), (Erases{{0x12FC00, 0x0A}, {0x170000, 0x06}, {0x170400, 0x06}, {0x170600, 0x06},
                                     {0x12FC00, 0x8A}}));
    EXPECT_EQ(FirstDifference(Array(), 0xF0000, hex), -1);
    EXPECT_EQ(InfoBlock(0xF0000), InfoWords(0x12FC00, true));
    EXPECT_EQ(Control(), 0);
}

TEST_F(InternalFlashTest, AFileAtTheFlashStartWritesOneInformationWord)
{
    EXPECT_EQ(Program({{0xF0000, Pattern(0x800, 4)}}, SECTOR_ERASE_METHOD), DR9_SUCCESS);

    EXPECT_EQ(link.erases(), (Erases{{0xF0000, 0x0A}, {0xF0400, 0x0A}, {0xF0000, 0x8A}}));
    EXPECT_EQ(InfoBlock(0xF0000), InfoWords(0xF0000, false));
    EXPECT_EQ(FirstDifference(Array(), 0xF0000, hex), -1);
    EXPECT_EQ(Control(), 0);
}

TEST_F(InternalFlashTest, ChipEraseCoversTheBanksTheFileReaches)
{
    EXPECT_EQ(Program({{0xF0000, Pattern(0x10, 5)}, {0x170010, Pattern(0x10, 6)}}, CHIP_ERASE_METHOD), DR9_SUCCESS);

    EXPECT_EQ(link.erases(), (Erases{{0xF0000, 0x0B}, {0x130000, 0x07}, {0x170000, 0x07}, {0xF0000, 0x8A}}));
    EXPECT_EQ(FirstDifference(Array(), 0xF0000, hex), -1);
    EXPECT_EQ(InfoBlock(0xF0000), InfoWords(0xF0000, false));
    EXPECT_EQ(Control(), 0);
}

// A chip erase takes the second bank only beyond 0x40000 bytes and the third only beyond 0x80000.
TEST_F(InternalFlashTest, ChipEraseTakesABankOnlyWhenTheSizeReachesIntoIt)
{
    const struct {
        uint32_t size;
        Erases erases;
    } cases[] = {
        {0x40000, {{0xF0000, 0x0B}}},
        {0x40001, {{0xF0000, 0x0B}, {0x130000, 0x07}}},
        {0x80000, {{0xF0000, 0x0B}, {0x130000, 0x07}}},
        {0x80001, {{0xF0000, 0x0B}, {0x130000, 0x07}, {0x170000, 0x07}}},
    };
    size_t before = 0;
    for (const auto& c : cases) {
        FlashInfo info;
        info.FlashType = FLASH_INTERNAL;
        info.FlashSize = c.size;
        EXPECT_EQ(EraseChip(link.session(), 0xF0000, info), DR9_SUCCESS);
        const Erases all = link.erases();
        EXPECT_EQ(Erases(all.begin() + long(before), all.end()), c.erases) << std::hex << c.size;
        before = all.size();
        EXPECT_EQ(Control(), 0);
    }
}

TEST_F(InternalFlashTest, DontChangeInfoBlocksLeavesTheBlockAlone)
{
    // A start in bank 1 erases the information block with the high command.
    ASSERT_EQ(Program({{0x130000, Pattern(0x10, 7)}}, SECTOR_ERASE_METHOD), DR9_SUCCESS);
    EXPECT_EQ(link.erases(), (Erases{{0x130000, 0x06}, {0x130000, 0x46}}));

    EXPECT_EQ(Program({{0x110000, Pattern(0x10, 8)}}, SECTOR_ERASE_METHOD, true), DR9_SUCCESS);

    EXPECT_EQ(link.erases().size(), 3u) << "the sector only";
    EXPECT_EQ(InfoBlock(0xF0000), InfoWords(0x130000, true)) << "the first run's words";
    EXPECT_EQ(FirstDifference(Array(), 0xF0000, hex), -1);
    EXPECT_EQ(Control(), 0);
}

TEST(InternalFlashBusy, AControlRegisterThatStaysBusyTimesOutWith35)
{
    TargetLink link(kPort, Target4(true));
    ASSERT_TRUE(link.open());
    TempDir dir;
    const HexImage hex = LoadHex(WriteHexFile(dir, "a.hex", {{0xF0000, Pattern(0x10, 9)}}));
    link.options().OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;

    const auto begin = Clock::now();
    EXPECT_EQ(IdentifyAndProgram(link.session(), hex), DR9_FLASH_CONTROL_TIMEOUT);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    EXPECT_GE(ms, 4900);   // the session counts whole milliseconds
    EXPECT_TRUE(link.erases().empty());
    // It ends at its first look after the 5 s, whenever that comes: every look before was answered
    // within them, counted in the session's own log from before its first look.
    const std::string log = link.stamped_log();
    const std::vector<Stamp> asked = StampsOf(log, "READ_MEM16_REQ  Addr=00FF7400");
    const std::vector<Stamp> answered = StampsOf(log, "READ_MEM16_CFM  Addr=00FF7400");
    ASSERT_FALSE(asked.empty());
    ASSERT_GE(answered.size(), 2u);
    EXPECT_LT(answered[answered.size() - 2].since_start - asked.front().since_start, 5000u);
}

} // namespace
