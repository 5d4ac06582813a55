// Flash identification against the simulated targets' memories over a pty.
#include "target_link.h"

#include "flash/flash.h"
#include "hexfile/hexfile.h"
#include "session/errors.h"
#include "sim/radio/cfi_flash.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace dr9test;
using Texts = std::vector<std::string>;

namespace {

// The tests of this file share the port number, so each opens its own link on it in turn.
constexpr unsigned kPort = 61;

// A small image at start, loaded as the engine loads it.
HexImage ImageAt(const TempDir& dir, uint32_t start, size_t size)
{
    // The filler 0x5A differs from the 0xFF of erased flash, so the image counts as data
    // throughout.
    return LoadHex(WriteHexFile(dir, "image.hex", {{start, std::vector<uint8_t>(size, 0x5A)}}));
}

// The size code is an exponent: 20 stands for 2^20 = 0x100000 bytes. It is independent of the
// regions, so a case can make the two disagree.
sim::CfiChip Chip(uint16_t maker, uint16_t device, uint16_t command_set, uint16_t size_code,
                  std::vector<sim::CfiChip::Region> regions, sim::CfiChip::Query query = sim::CfiChip::Query::Full)
{
    return {maker, device, command_set, size_code, std::move(regions), query};
}

// What identification should leave in FlashInfo. The CFI test compares all of these fields, the
// test of the other memories all but max_blocks.
struct Expected {
    uint32_t type;
    uint32_t min_sector, max_sector, max_blocks;
    uint16_t erase, chip_erase;
    uint32_t size;
};

struct CfiCase {
    const char* name;
    sim::CfiChip chip;
    Expected expected;
    Texts texts;
};

// The identification texts in the order they must be reported, the largest sector before the
// smallest. The numbers come in already formatted, and a null size leaves out the last line.
Texts Geometry(const char* max, const char* min, const char* maker, const char* device, const char* size)
{
    Texts t = {std::string("Max Sector/Block size...: ") + max + " bytes",
               std::string("Min Sector/Block size...: ") + min + " bytes",
               std::string("ManufacturerID..........: ") + maker, std::string("DeviceID................: ") + device};
    if (size)
        t.push_back(std::string("Flash size..............: ") + size + " bytes");
    return t;
}

// Sixteen blocks of 0x10000 bytes make 0x100000, which agrees with size code 20.
const sim::CfiChip::Region k64K{16, 0x10000};
const Texts kUniformTexts = Geometry("00010000", "00010000", "0001", "227E", "00100000");

std::string Hex(unsigned width, uint32_t value)
{
    // Room for the eight hex digits of a 32-bit value and the terminator; the width must not
    // exceed 8, or the text is cut.
    char text[9];
    std::snprintf(text, sizeof text, "%0*X", int(width), value);
    return text;
}

// Sixteen 64 KiB blocks from this maker, command set 2, 2^size_code bytes.
CfiCase Uniform(const char* name, uint16_t maker, uint16_t device, uint16_t size_code, uint16_t erase,
                uint32_t size)
{
    // The size is passed apart from size_code because the two do not always agree: code 0 is
    // expected as 2 bytes and code 40 as 0xFFFFFFFF.
    return {name, Chip(maker, device, 2, size_code, {k64K}), {FLASH_CFI, 0x10000, 0x10000, 16, erase, 0x10, size},
            Geometry("00010000", "00010000", Hex(4, maker).c_str(), Hex(4, device).c_str(), Hex(8, size).c_str())};
}

// A device of maker 0xBF whose geometry is fixed, whatever its query table says.
CfiCase FixedGeometry(const char* name, uint16_t device, sim::CfiChip chip, uint32_t size)
{
    // The chip is a copy, and its ids are overwritten here, so callers pass 0 for both.
    chip.manufacturer = 0xBF;
    chip.device = device;
    // The sector sizes and the block count of 0 are the same for all these devices; only the flash
    // size differs. Device 233A shows that the table is ignored: it states 2^22 bytes in 0x2000
    // byte blocks, yet 0x100000 bytes with sectors from 0x1000 to 0x10000 are expected.
    return {name, chip, {FLASH_CFI, 0x1000, 0x10000, 0, 0x50, 0x10, size},
            Geometry("00010000", "00001000", "00BF", Hex(4, device).c_str(), Hex(8, size).c_str())};
}

class CfiIdentifyTest : public ::testing::TestWithParam<CfiCase> {};

// Runs identification once per chip and compares the result, the texts and the state the flash is
// left in.
TEST_P(CfiIdentifyTest, IdentifiesTheFlashAndLeavesItReadingTheArray)
{
    const CfiCase& c = GetParam();
    sim::Dr9TargetSetup setup;
    setup.target = 5;
    setup.cfi = c.chip;
    TargetLink link(kPort, setup);
    ASSERT_TRUE(link.open());
    TempDir dir;
    const HexImage hex = ImageAt(dir, 0x10000, 0x100);

    FlashInfo info;
    // Success is expected even of a chip without a query table. The failure to describe it shows
    // in FlashType, which ProgramFlash later refuses.
    EXPECT_EQ(IdentifyFlash(link.session(), 0, hex, info), DR9_SUCCESS);

    const Expected& e = c.expected;
    EXPECT_EQ(info.FlashType, e.type);
    // The ids are expected from the chip without a query table as well, so they cannot depend on
    // the query's answer.
    EXPECT_EQ(info.ManufacturerID, c.chip.manufacturer);
    EXPECT_EQ(info.DeviceID, c.chip.device);
    // Byte addresses on a 16-bit bus: the words 0x5555 and 0x2AAA, doubled.
    EXPECT_EQ(info.UnlockAddress1, 0xAAAAu);
    EXPECT_EQ(info.UnlockAddress2, 0x5554u);
    EXPECT_EQ(info.MinSectorSize, e.min_sector);
    EXPECT_EQ(info.MaxSectorSize, e.max_sector);
    EXPECT_EQ(info.MaxBlockCount, e.max_blocks);
    EXPECT_EQ(info.EraseCommand, e.erase);
    EXPECT_EQ(info.ChipEraseCommand, e.chip_erase);
    EXPECT_EQ(info.FlashSize, e.size);
    EXPECT_EQ(link.texts(), c.texts);
    // A flash left in its query or id mode would answer later reads with table entries or ids
    // instead of its contents.
    EXPECT_TRUE(link.with_memory<sim::CfiFlash>([](sim::CfiFlash& f) { return f.in_read_array_mode(); }));
}

using Query = sim::CfiChip::Query;

// Most cases change one property of the first one. The sector erase command is expected as 0x50
// for command set 2, but as 0x30 for the four makers named in their cases and for command set 3.
// With mixed regions the outer ones give the smallest sector, 0x2000, and the middle one gives the
// largest, 0x10000, and the count of 63. The names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, CfiIdentifyTest,
    ::testing::Values(
        Uniform("UniformBlocks", 0x01, 0x227E, 20, 0x50, 0x100000),
        CfiCase{"AnswersOnlyTheQueryWrittenAlone", Chip(0x01, 0x227E, 2, 20, {k64K}, Query::AloneOnly),
                {FLASH_CFI, 0x10000, 0x10000, 16, 0x50, 0x10, 0x100000}, kUniformTexts},
        Uniform("MakerC2TakesSectorErase", 0xC2, 0x22A8, 20, 0x30, 0x100000),
        Uniform("Maker20TakesSectorErase", 0x20, 0x22C4, 20, 0x30, 0x100000),
        Uniform("Maker4ATakesSectorErase", 0x4A, 0x22C4, 20, 0x30, 0x100000),
        Uniform("Maker7FTakesSectorErase", 0x7F, 0x22C4, 20, 0x30, 0x100000),
        CfiCase{"AnotherCommandSetTakesSectorErase", Chip(0x01, 0x227E, 3, 20, {k64K}),
                {FLASH_CFI, 0x10000, 0x10000, 16, 0x30, 0x10, 0x100000}, kUniformTexts},
        CfiCase{"NonUniformRegions", Chip(0x01, 0x2258, 2, 22, {{8, 0x2000}, {63, 0x10000}, {8, 0x2000}}),
                {FLASH_CFI, 0x2000, 0x10000, 63, 0x50, 0x10, 0x400000},
                Geometry("00010000", "00002000", "0001", "2258", "00400000")},
        FixedGeometry("FixedGeometryDevice", 0x234E, Chip(0, 0, 2, 21, {{512, 0x1000}}), 0x200000),
        // The fixed geometry holds whatever the query table says: command set, size and regions.
        FixedGeometry("FixedGeometryDevice233A", 0x233A, Chip(0, 0, 3, 22, {{16, 0x2000}}), 0x100000),
        FixedGeometry("FixedGeometryDevice233B", 0x233B, Chip(0, 0, 2, 20, {k64K}), 0x100000),
        FixedGeometry("FixedGeometryDevice234F", 0x234F, Chip(0, 0, 2, 21, {k64K}), 0x200000),
        // Only from maker 0xBF: the same device of another maker is described by its table.
        Uniform("FixedGeometryDeviceOfAnotherMaker", 0x01, 0x234F, 20, 0x50, 0x100000),
        // 2^0 and 2^1 bytes read as two bytes.
        Uniform("SizeCode0", 0x01, 0x227E, 0, 0x50, 2),
        Uniform("SizeCode1", 0x01, 0x227E, 1, 0x50, 2),
        CfiCase{"BulkEraseOnly", Chip(0x01, 0x227E, 2, 20, {}),
                {FLASH_CFI, 0, 0, 0, 0x50, 0x10, 0x100000},
                [] {
                    // Without erase regions the notice comes before the geometry, whose sector
                    // sizes are then zero. The chip still counts as identified.
                    Texts t = {"No erase blocking (bulk erase only)"};
                    const Texts g = Geometry("00000000", "00000000", "0001", "227E", "00100000");
                    t.insert(t.end(), g.begin(), g.end());
                    return t;
                }()},
        // 2^n overflows 32 bits: the size, only reported, saturates.
        Uniform("SizeBeyond32Bits", 0x01, 0x227E, 40, 0x50, 0xFFFFFFFF),
        CfiCase{"NoCfi", Chip(0x01, 0x227E, 2, 20, {k64K}, Query::None),
                {FLASH_UNKNOWN_EXTERNAL, 0, 0, 0, 0, 0, 0}, {}}),
    [](const ::testing::TestParamInfo<CfiCase>& i) { return std::string(i.param.name); });

// A memory that is not described by a CFI table; ram is passed on as the FlashMemoryIsRAM option.
struct OtherMemory {
    const char* name;
    uint32_t target;
    sim::Dr9Memory memory;
    bool ram;
    Expected expected;
    Texts texts;
};

class OtherIdentifyTest : public ::testing::TestWithParam<OtherMemory> {};

TEST_P(OtherIdentifyTest, TakesTheImageOrWhatTheFlashLoaderReports)
{
    const OtherMemory& c = GetParam();
    sim::Dr9TargetSetup setup;
    setup.target = c.target;
    setup.memory = c.memory;
    // Just the flash served by the loader is expected to show these two values; the internal flash
    // and the RAM are expected with sectors of 1024 bytes whatever is set here.
    setup.size = 0x200000;
    setup.sector_size = 0x800;
    TargetLink link(kPort, setup);
    ASSERT_TRUE(link.open());
    link.options().FlashMemoryIsRAM = c.ram;
    TempDir dir;
    // The odd length 0x1234 makes the source of FlashSize visible: it is the image's length, even
    // for the loader's flash, whose text reports 0x200000.
    const HexImage hex = ImageAt(dir, 0x120000, 0x1234);

    FlashInfo info;
    EXPECT_EQ(IdentifyFlash(link.session(), 0x100000, hex, info), DR9_SUCCESS);

    const Expected& e = c.expected;
    EXPECT_EQ(info.FlashType, e.type);
    EXPECT_EQ(info.MinSectorSize, e.min_sector);
    EXPECT_EQ(info.MaxSectorSize, e.max_sector);
    EXPECT_EQ(info.EraseCommand, e.erase);
    EXPECT_EQ(info.ChipEraseCommand, e.chip_erase);
    EXPECT_EQ(info.FlashSize, e.size);
    // The information block address is the base passed in, not the image's start at 0x120000.
    EXPECT_EQ(info.InfoBlockAddress, 0x100000u);
    EXPECT_EQ(link.texts(), c.texts);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OtherIdentifyTest,
    ::testing::Values(
        OtherMemory{"InternalFlash", 4, sim::Dr9Memory::InternalFlash, false,
                    {FLASH_INTERNAL, 1024, 1024, 0, 0, 0, 0x1234}, {}},
        OtherMemory{"Ram", 9, sim::Dr9Memory::Ram, true, {FLASH_RAM, 1024, 1024, 0, 0, 0, 0x1234}, {}},
        OtherMemory{"LoaderFlash", 12, sim::Dr9Memory::LoaderFlash, false,
                    {FLASH_LOADER_SERVED, 0x800, 0x800, 0, 0x30, 0x10, 0x1234},
                    {"ManufacturerID..........: 00C8", "DeviceID................: 4014",
                     "Max Sector size.........: 00000800 bytes", "Flash size..............: 00200000 bytes"}}),
    [](const ::testing::TestParamInfo<OtherMemory>& i) { return std::string(i.param.name); });

TEST(IdentifyFlash, ALoaderThatReportsNoFlashEndsWithTheRequestsCode)
{
    sim::Dr9TargetSetup setup;
    setup.target = 6;
    // The loader is reached, but its answer to the request for the flash data does not come.
    setup.mail_faults = {{radio::READ_PROPRIETARY_DATA_REQ, sim::MailFault::Kind::Silence, 1, sim::Fault::kAlways}};
    TargetLink link(kPort, setup);
    ASSERT_TRUE(link.open());
    TempDir dir;
    FlashInfo info;
    // The communication error comes through unchanged, and the type stays at the value that
    // ProgramFlash refuses with DR9_CFI_QUERY_FAILED.
    EXPECT_EQ(IdentifyFlash(link.session(), 0xF0000, ImageAt(dir, 0xF0000, 16), info), DR9_COMMUNICATION_FAILED);
    EXPECT_EQ(info.FlashType, uint32_t(FLASH_NOT_IDENTIFIED));
}

} // namespace
