// Erase, programming and the CRC check against the simulated targets' memories over a pty.
#include "target_link.h"

#include "flash/flash.h"
#include "radio/bytes.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "sim/radio/ram_memory.h"

#include <gtest/gtest.h>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr unsigned kPort = 62;
// Start of target 12's flash in these tests; the arrays read back from the simulation begin at
// this address, so index 0x2000 is kBase + 0x2000.
constexpr uint32_t kBase = 0x60000000;

// (event, Current) of every progress message; Current is 0 for plain events.
using Steps = std::vector<std::pair<uint32_t, uint32_t>>;

// Keeps repeated value events, so a test can check each address reported. Texts are dropped, and
// so are the words of the other events.
Steps StepsOf(uint32_t session_id)
{
    Steps steps;
    for (const Progress& p : ProgressOf(session_id)) {
        const bool value = p.event == ERASE_SECTOR_PROGRESS_EVENT || p.event == PROGRAMMING_PROGRSS_EVENT
            || p.event == CALC_CRC32_PROGRESS_EVENT;
        if (p.event != TEXT_STRING_PROGRESS_EVENT)
            steps.push_back({p.event, value ? p.words[2] : 0});
    }
    return steps;
}

// The address is little-endian and follows the request's first byte, so a request needs at least
// five bytes. Where a request has a length, it comes next, at offset 5.
std::vector<uint32_t> Addresses(const std::vector<Bytes>& requests)
{
    std::vector<uint32_t> addresses;
    for (const Bytes& r : requests)
        addresses.push_back(radio::get_le32(&r[1]));
    return addresses;
}

// One FlashInfo and image that ProgramFlash must refuse; start is the address of the image, and
// the sector sizes and the type go straight into FlashInfo.
struct Refusal {
    const char* name;
    uint32_t type;
    uint32_t min_sector, max_sector;
    uint32_t method;
    uint32_t start;
    int result;
    const char* text;   // nullptr: none
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

// Refused before any request: the session has no port at all.
TEST_P(RefusalTest, EndsWithItsCodeAndText)
{
    const Refusal& c = GetParam();
    TempDir dir;
    // Value initialisation zeroes the session, so a check that came after the first request would
    // have no port to work with.
    FlashLoaderSession session{};
    session.Options = ConsoleOptions(UniqueSessionId(), "");
    session.Options.OnlyProgramInUseRegions = c.method;
    FlashInfo info;
    info.FlashType = c.type;
    info.MinSectorSize = c.min_sector;
    info.MaxSectorSize = c.max_sector;
    const HexImage hex = LoadHex(WriteHexFile(dir, "a.hex", {{c.start, Pattern(0x100, 1)}}));

    EXPECT_EQ(ProgramFlash(&session, info, hex), c.result);

    std::vector<std::string> texts;
    for (const Progress& p : ProgressOf(session.Options.SessionId))
        if (p.event == TEXT_STRING_PROGRESS_EVENT)
            texts.push_back(p.text);
    // The list is compared whole, so a second text, or a text where none is expected, fails as
    // well.
    EXPECT_EQ(texts, c.text ? std::vector<std::string>{c.text} : std::vector<std::string>{});
}

// Two cases hinge on numbers. Patching needs equal smallest and largest sectors, which 0x2000 and
// 0x10000 are not. The start 0x10200 leaves 0x200 when divided by the sector size 0x400, so it
// lies inside a sector.
INSTANTIATE_TEST_SUITE_P(
    Checks, RefusalTest,
    ::testing::Values(
        Refusal{"UnknownExternalFlash", FLASH_UNKNOWN_EXTERNAL, 0x400, 0x400, SECTOR_ERASE_METHOD, 0, DR9_UNKNOWN_EXTERNAL_FLASH,
                "### UNKNOWN EXTERNAL FLASH ###"},
        Refusal{"NotIdentified", FLASH_NOT_IDENTIFIED, 0x400, 0x400, SECTOR_ERASE_METHOD, 0, DR9_CFI_QUERY_FAILED,
                "### CFI QUERY IDENTIFICATION STRING ERROR ###"},
        Refusal{"TypeOutOfRange", 9, 0x400, 0x400, SECTOR_ERASE_METHOD, 0, DR9_CFI_QUERY_FAILED,
                "### CFI QUERY IDENTIFICATION STRING ERROR ###"},
        Refusal{"BulkEraseOnly", FLASH_CFI, 0, 0, SECTOR_ERASE_METHOD, 0, DR9_CFI_BLOCKSIZE_ZERO, nullptr},
        Refusal{"PatchOnNonUniformSectors", FLASH_CFI, 0x2000, 0x10000, PATCH_ERASE_METHOD, 0,
                DR9_PATCH_ERASE_UNSUPPORTED,
                "### PATCH_ERASE_METHOD not supported for this flash type (not uniform sector size) ###"},
        Refusal{"StartOffTheSectorGrid", FLASH_RAM, 0x400, 0x400, SECTOR_ERASE_METHOD, 0x10200,
                DR9_START_ADDRESS_OUT_OF_RANGE, "### Offset address error : Start=00010200 Min Sector=00000400 ###"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// Target 12's flash, served by its flash loader in sectors of 4 KiB.
class LoaderFlashTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(link.open()); }

    // May be called repeatedly on one link: the target keeps its memory between calls, which the
    // patch test builds on.
    int Program(const HexImage& hex, uint32_t method)
    {
        link.options().OnlyProgramInUseRegions = method;
        return IdentifyAndProgram(link.session(), hex);
    }
    Bytes Flash()
    {
        return link.with_memory<sim::FlatFlash>([](sim::FlatFlash& f) { return f.bytes(); });
    }
    // Writes into the simulated memory directly, past the session, so neither an erase nor a
    // request is recorded for it.
    void Fill(uint8_t value, size_t size)
    {
        const Bytes bytes(size, value);
        link.with_memory<sim::FlatFlash>([&](sim::FlatFlash& f) { return f.write(kBase, bytes.data(), size, 1); });
    }
    // Counts from the opening of the link, not from the last Program call, so tests of several
    // runs compare running totals.
    size_t Count(uint8_t primitive) { return link.requests(primitive).size(); }

    static sim::Dr9TargetSetup TargetSetup()
    {
        sim::Dr9TargetSetup setup;
        setup.target = 12;
        return setup;
    }

    TempDir dir;
    TargetLink link{kPort, TargetSetup()};
};

TEST_F(LoaderFlashTest, SectorMethodErasesAndProgramsOnlyWhatHoldsData)
{
    // Zeros make the flash differ from the erased state; otherwise an untouched sector could not
    // be told from an erased one.
    Fill(0x00, 0x8000);
    // Sector 1 holds data in its first half only; sector 3 holds only 0xFF from the file.
    const HexImage hex = LoadHex(WriteHexFile(dir, "a.hex", {{kBase, Pattern(0x1800, 1)},
                                                             {kBase + 0x3000, Bytes(0x800, 0xFF)},
                                                             {kBase + 0x5000, Pattern(0x10, 2)}}));

    EXPECT_EQ(Program(hex, SECTOR_ERASE_METHOD), DR9_SUCCESS);

    const Bytes flash = Flash();
    EXPECT_EQ(FirstDifference(flash, kBase, hex), -1);
    EXPECT_EQ(Bytes(flash.begin() + 0x1800, flash.begin() + 0x2000), Bytes(0x800, 0xFF)) << "erased, not written";
    EXPECT_EQ(flash[0x2000], 0x00) << "a sector without data is left alone";
    // Sector 3 is erased although the file has nothing but 0xFF for it: being named in the file is
    // enough. Sectors 2 and 4 are not named and stay.
    EXPECT_EQ(link.erases(), (std::vector<sim::EraseRecord>{
                                 {kBase, 0x30}, {kBase + 0x1000, 0x30}, {kBase + 0x3000, 0x30}, {kBase + 0x5000, 0x30}}));
    // Blocks are 0x800 bytes. The data of 0x1800 bytes takes three of them, the 0x10 bytes at
    // 0x5000 take one, and blank blocks are not sent.
    EXPECT_EQ(Addresses(link.requests(radio::PROG_FLASH_REQ)),
              (std::vector<uint32_t>{kBase, kBase + 0x800, kBase + 0x1000, kBase + 0x5000}));
    const std::vector<Bytes> crcs = link.requests(radio::CALC_CRC32_REQ);
    // One sum for each run of adjoining sectors: 0 with 1, then 3, then 5.
    ASSERT_EQ(crcs.size(), 3u);
    EXPECT_EQ(radio::get_le32(&crcs[0][5]), 0x2000u) << "sectors 0 and 1 are one run";
    // The last run stops at the end of the image, not at the end of its sector.
    EXPECT_EQ(radio::get_le32(&crcs[2][5]), 0x10u);
    // End of the image, the value with which each of the three phases closes its progress.
    const uint32_t end = kBase + 0x5010;
    // The events count differently: an erase event names the start of its sector, a programming
    // event the end of its block, and a check event the start of the last sector in its run. So
    // the first block reports kBase + 0x800, and the run of sectors 0 and 1 reports kBase +
    // 0x1000.
    EXPECT_EQ(StepsOf(link.id()),
              (Steps{{BEGIN_ERASE_PROGRESS_EVENT, 0},
                     {ERASE_SECTOR_PROGRESS_EVENT, kBase},
                     {ERASE_SECTOR_PROGRESS_EVENT, kBase + 0x1000},
                     {ERASE_SECTOR_PROGRESS_EVENT, kBase + 0x3000},
                     {ERASE_SECTOR_PROGRESS_EVENT, kBase + 0x5000},
                     {ERASE_SECTOR_PROGRESS_EVENT, end},
                     {END_ERASE_PROGRESS_EVENT, 0},
                     {BEGIN_PROGRAMMING_PROGRSS_EVENT, 0},
                     {PROGRAMMING_PROGRSS_EVENT, kBase + 0x800},
                     {PROGRAMMING_PROGRSS_EVENT, kBase + 0x1000},
                     {PROGRAMMING_PROGRSS_EVENT, kBase + 0x1800},
                     {PROGRAMMING_PROGRSS_EVENT, kBase + 0x2000},   // blank: reported, not sent
                     {PROGRAMMING_PROGRSS_EVENT, kBase + 0x3800},
                     {PROGRAMMING_PROGRSS_EVENT, kBase + 0x4000},
                     {PROGRAMMING_PROGRSS_EVENT, kBase + 0x5010},   // the last, partial block
                     {PROGRAMMING_PROGRSS_EVENT, end},
                     {END_PROGRAMMING_PROGRSS_EVENT, 0},
                     {BEGIN_CALC_CRC32_PROGRESS_EVENT, 0},
                     {CALC_CRC32_PROGRESS_EVENT, kBase + 0x1000},
                     {CALC_CRC32_PROGRESS_EVENT, kBase + 0x3000},
                     {CALC_CRC32_PROGRESS_EVENT, kBase + 0x5000},
                     {CALC_CRC32_PROGRESS_EVENT, end},
                     {CRC32_OK_PROGRESS_EVENT, 0},
                     {END_CALC_CRC32_PROGRESS_EVENT, 0}}));
}

TEST_F(LoaderFlashTest, PatchMethodTouchesOnlySectorsThatDiffer)
{
    // Four sectors of 0x1000 bytes, or eight blocks of 0x800.
    Bytes data = Pattern(0x4000, 3);
    const HexImage first = LoadHex(WriteHexFile(dir, "a.hex", {{kBase, data}}));

    // A blank flash: nothing to erase, everything to program.
    EXPECT_EQ(Program(first, PATCH_ERASE_METHOD), DR9_SUCCESS);
    // The sums per sector show that the contents differ, but a sector that is already blank can be
    // programmed without an erase.
    EXPECT_TRUE(link.erases().empty());
    EXPECT_EQ(Count(radio::PROG_FLASH_REQ), 8u);
    EXPECT_EQ(Count(radio::CALC_CRC32_REQ), 4u + 1u) << "one per sector, then one for the run";

    // The same file again: nothing erased or programmed, every run still checked.
    EXPECT_EQ(Program(first, PATCH_ERASE_METHOD), DR9_SUCCESS);
    EXPECT_TRUE(link.erases().empty());
    // The total is still 8 from the first run, so the second sent no block.
    EXPECT_EQ(Count(radio::PROG_FLASH_REQ), 8u);
    EXPECT_EQ(Count(radio::CALC_CRC32_REQ), 2 * (4u + 1u));

    // One changed sector is the only one erased and programmed.
    data[0x2345] ^= 0x5A;
    // Offset 0x2345 lies in sector 2, from 0x2000 to 0x2FFF, and an XOR with a value other than
    // zero is certain to change the byte.
    const HexImage changed = LoadHex(WriteHexFile(dir, "b.hex", {{kBase, data}}));
    EXPECT_EQ(Program(changed, PATCH_ERASE_METHOD), DR9_SUCCESS);
    EXPECT_EQ(link.erases(), (std::vector<sim::EraseRecord>{{kBase + 0x2000, 0x30}}));
    // The whole sector is programmed again, not just the changed block at 0x2000: its second block
    // comes last, and the total rises by two, from 8 to 10.
    EXPECT_EQ(Addresses(link.requests(radio::PROG_FLASH_REQ)).back(), kBase + 0x2800);
    EXPECT_EQ(Count(radio::PROG_FLASH_REQ), 10u);
    EXPECT_EQ(FirstDifference(Flash(), kBase, changed), -1);
}

// An erase method that does not work sector by sector, with the erase commands it should cause.
struct WholeImage {
    const char* name;
    uint32_t method;
    std::vector<sim::EraseRecord> erases;
};

class WholeImageTest : public LoaderFlashTest, public ::testing::WithParamInterface<WholeImage> {};

TEST_P(WholeImageTest, ChecksTheWholeImageInOneSum)
{
    // Leaves a gap of 0x1000 bytes between the pieces, so that a sum over the pieces alone would
    // have another length.
    const HexImage hex = LoadHex(WriteHexFile(dir, "a.hex", {{kBase, Pattern(0x1000, 4)}, {kBase + 0x2000, Pattern(0x20, 5)}}));
    EXPECT_EQ(Program(hex, GetParam().method), DR9_SUCCESS);

    EXPECT_EQ(link.erases(), GetParam().erases);
    const std::vector<Bytes> crcs = link.requests(radio::CALC_CRC32_REQ);
    ASSERT_EQ(crcs.size(), 1u);
    EXPECT_EQ(radio::get_le32(&crcs[0][1]), kBase);
    EXPECT_EQ(radio::get_le32(&crcs[0][5]), 0x2020u) << "the gap included";
    // The file's sum covers the gap too, so it can match the target's only if the image holds the
    // same bytes there as the flash.
    const uint32_t crc = CalcCrc32(hex.Image.get(), hex.Size);
    // Without this flag the test would pass if the event never came, as the loop would then
    // compare nothing.
    bool reported = false;
    for (const Progress& p : ProgressOf(link.id()))
        if (p.event == CRC32_RESULT_PROGRESS_EVENT) {
            EXPECT_EQ(p.words[0], crc);
            EXPECT_EQ(p.words[1], crc);
            reported = true;
        }
    EXPECT_TRUE(reported);
    EXPECT_NE(link.log().find("Event=CRC32_RESULT_PROGRESS_EVENT, TargetCrc=" + [&] {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", crc);
        return std::string(text) + " FileCrc=" + text + ")";
    }()), std::string::npos);
}

// Chip erase is a single command at the flash's base, whatever the image's size. Skipping the
// erase still gives a matching sum because the simulated flash starts out blank.
INSTANTIATE_TEST_SUITE_P(
    Methods, WholeImageTest,
    ::testing::Values(WholeImage{"ChipErase", CHIP_ERASE_METHOD, {{kBase, 0x10}}},
                      WholeImage{"SkipErase", SKIP_ERASE_METHOD, {}}),
    [](const ::testing::TestParamInfo<WholeImage>& i) { return std::string(i.param.name); });

TEST_F(LoaderFlashTest, AWordThatDoesNotStickFailsTheFirstRunsCheckAndEndsTheChecks)
{
    // Set after the link is open, so the fault applies to the programming requests that follow.
    link.radio().with_chip([](sim::RadioChip& c) {
        c.faults().mail_faults = {{radio::PROG_FLASH_REQ, sim::MailFault::Kind::LostWord, 2}};
    });
    // Two runs, sectors 0 and 1 and then sector 3, so there is a second check that the failure can
    // prevent.
    const HexImage hex = LoadHex(WriteHexFile(dir, "a.hex", {{kBase, Pattern(0x2000, 6)}, {kBase + 0x3000, Pattern(0x10, 7)}}));

    EXPECT_EQ(Program(hex, SECTOR_ERASE_METHOD), DR9_CRC32_DATA);

    // The single request is the failed one; the run at 0x3000 is not checked any more.
    EXPECT_EQ(Count(radio::CALC_CRC32_REQ), 1u);
    const Bytes flash = Flash();
    // Both sums are worked out here over the first run's 0x2000 bytes, the target's from the flash
    // as the fault left it, so the expected text needs no fixed numbers.
    const uint32_t target = CalcCrc32(flash.data(), 0x2000);
    const uint32_t file = CalcCrc32(hex.Image.get(), 0x2000);
    // Equal sums would mean that the fault had not changed the flash, and the rest would prove
    // nothing.
    ASSERT_NE(target, file);
    char text[64];
    std::snprintf(text, sizeof text, "Crc Error file=%08X target=%08X", file, target);
    const std::vector<Progress> p = ProgressOf(link.id());
    // The indexes below count back from the end; with fewer than four events the unsigned
    // subtraction would wrap round.
    ASSERT_GE(p.size(), 4u);
    // The order matters: the progress of the failed run, the error, its text, and the closing
    // event even though the check failed.
    EXPECT_EQ(p[p.size() - 4].event, CALC_CRC32_PROGRESS_EVENT);
    EXPECT_EQ(p[p.size() - 3].event, CRC32_ERROR_PROGRESS_EVENT);
    EXPECT_EQ(p[p.size() - 2].text, text);
    EXPECT_EQ(p[p.size() - 1].event, END_CALC_CRC32_PROGRESS_EVENT);
}

// RAM on target 5: plain block writes, and fills where a flash would be erased.
TEST(RamTest, WritesBlocksAndFillsSectors)
{
    sim::Dr9TargetSetup setup;
    setup.target = 5;
    setup.memory = sim::Dr9Memory::Ram;
    setup.base = 0x20000;
    TargetLink link(kPort, setup);
    ASSERT_TRUE(link.open());
    link.options().FlashMemoryIsRAM = 1;
    link.options().OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;
    TempDir dir;
    // The first piece fills two sectors of 0x400 bytes and 0x100 bytes of a third, and the second
    // begins the fourth at 0x20C00, so four sectors are in use.
    const HexImage hex = LoadHex(WriteHexFile(dir, "a.hex", {{0x20000, Pattern(0x900, 8)}, {0x20C00, Pattern(0x10, 9)}}));

    EXPECT_EQ(IdentifyAndProgram(link.session(), hex), DR9_SUCCESS);

    const Bytes ram = link.with_memory<sim::RamMemory>([](sim::RamMemory& r) { return r.bytes(); });
    EXPECT_EQ(FirstDifference(ram, 0x20000, hex), -1);
    // RAM is written with plain memory writes; a programming request here would mean that it was
    // taken for flash.
    EXPECT_TRUE(link.requests(radio::PROG_FLASH_REQ).empty());
    // A 1024-byte sector is one block of 512 words.
    EXPECT_EQ(Addresses(link.requests(radio::WRITE_MEM16_REQ)),
              (std::vector<uint32_t>{0x20000, 0x20400, 0x20800, 0x20C00}));
    // There is one fill for each sector in use, at its start, including the two that are only
    // partly covered by the file.
    const std::vector<Bytes> fills = link.requests(radio::FILL_MEM16_REQ);
    EXPECT_EQ(Addresses(fills), (std::vector<uint32_t>{0x20000, 0x20400, 0x20800, 0x20C00}));
    for (const Bytes& f : fills)
        EXPECT_EQ(radio::get_le16(&f[5]), 1024) << "a sector's byte count, passed as words";
}

} // namespace
