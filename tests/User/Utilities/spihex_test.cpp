/*
 * Holds the .spihex reader to tables of small generated texts, some it must accept and some it
 * must refuse. The helpers at the top join records into a text, and the two tables pair such texts
 * with the outcome wanted. A parameterised test hands one text at a time to RunSpihexPass and
 * compares what the pass kept: packets, regions and erase requests for a good text, the error and
 * the missing end for a bad one. Three plain tests at the end cover the fill bytes with their CRC,
 * a sink that refuses a packet, and the error texts. The cases share no state, so they can run in
 * any order.
 */
#include "spihex_pass.h"

#include "hex_text.h"
#include "radio/crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

using spihex::Error;
using Span = std::pair<uint32_t, uint32_t>;   // packet (address, size), region (start, end)

// Sets the upper 16 address bits for the data records that follow, high byte first: ela(1) carries
// 00 01 and moves them to 0x10000.
std::string ela(uint16_t upper)
{
    return HexRecordText(4, 0, {uint8_t(upper >> 8), uint8_t(upper)});
}

// n records of `size` bytes from `address` on.
std::string records(uint16_t address, int n, size_t size = 32)
{
    std::string text;
    // The offset is narrowed to 16 bits, so a run has to end inside its 64 KiB block: 2048 records
    // of 32 bytes fill one exactly, the last at 0xFFE0. The pattern seed moves with i, so
    // neighbouring records get different seeds.
    for (int i = 0; i < n; ++i)
        text += HexRecordText(0, uint16_t(address + i * size), PatternBytes(size, address + i));
    return text;
}

std::string end_record()
{
    return HexEndText();
}

// Ten or eleven runs of 32 bytes, 0x1000 apart: each gap fills a packet and begins a region.
std::string runs(int n)
{
    std::string text = ela(0);
    for (int i = 0; i < n; ++i)
        text += records(uint16_t(i * 0x1000), 1);
    return text + end_record();
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for a negative char other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string with_checksum_digit_changed(std::string line)
{
    // The line ends in a line feed, so the last checksum digit is the character before it. The new
    // digit is again hexadecimal and always differs from the old one, so the line fails on its
    // checksum and not on its form.
    char& digit = line[line.size() - 2];
    digit = digit == '0' ? '1' : '0';
    return line;
}

// n full packets from `address` on.
std::vector<Span> full_packets(uint32_t address, int n)
{
    std::vector<Span> out;
    // 2048 bytes is the full packet size, so 31 packets from 0x100 end at 0x100 + 31 * 0x800 =
    // 0xF900, where the boundary case below puts its last, shorter packet.
    for (int i = 0; i < n; ++i)
        out.emplace_back(address + i * 2048u, 2048u);
    return out;
}

// n erase requests, one per 4096 bytes from `address` on.
std::vector<uint32_t> erases_from(uint32_t address, int n)
{
    std::vector<uint32_t> out;
    // The steps start from the given address without rounding it down to a sector: from 0x100 the
    // requests are 0x100, 0x1100, 0x2100 and so on.
    for (int i = 0; i < n; ++i)
        out.push_back(address + i * 0x1000u);
    return out;
}

std::vector<Span> operator+(std::vector<Span> a, const std::vector<Span>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An accepted text with the result wanted from it. A packet is given as address and size but a
// region as start and exclusive end, so one full packet at 0x800 reads {0x800, 2048} in the first
// list and {0x800, 0x1000} in the second.
struct Good {
    const char* name;
    std::string text;
    std::vector<Span> packets;
    std::vector<Span> regions;
    std::vector<uint32_t> erases;
};

std::vector<Good> good_files()
{
    std::vector<Span> ten_packets;
    std::vector<Span> ten_regions;
    std::vector<uint32_t> ten_erases;
    for (uint32_t i = 0; i < 10; ++i) {
        // A packet that is followed by a gap too wide for it is filled up to 2048 bytes, and its
        // region ends with the fill. The tenth has no successor and keeps its 32 bytes, so the
        // last region is 0x9000 to 0x9020.
        const uint32_t size = i < 9 ? 2048 : 32;
        ten_packets.emplace_back(i * 0x1000, size);
        ten_regions.emplace_back(i * 0x1000, i * 0x1000 + size);
        ten_erases.push_back(i * 0x1000);
    }

    // A gap is filled only while the packet is open and the next record starts inside it: 32 bytes
    // at 0 and 32 at 0x120 make one packet of 0x140, while a record at 0x800 starts a new region.
    // Erase requests are counted by the 4096-byte sectors touched but addressed from the region
    // start. Region 0x100 to 0x10080 touches 17 sectors, and its last request, 0x10100, lies past
    // the region's end yet inside the last sector.
    return {
        // Packets and regions as the reader cuts the files it expects.
        {"one full packet", ela(0) + records(0, 64) + end_record(), {{0, 2048}}, {{0, 0x800}}, {0}},
        {"a short last packet", ela(0) + records(0, 65) + end_record(), {{0, 2048}, {0x800, 32}}, {{0, 0x820}}, {0}},
        {"an odd last packet is padded", ela(0) + records(0, 1) + records(0x20, 1, 1) + end_record(), {{0, 34}},
         {{0, 34}}, {0}},
        {"a gap with room is filled", ela(0) + records(0, 1) + records(0x120, 1) + end_record(), {{0, 0x140}},
         {{0, 0x140}}, {0}},
        {"a gap to the packet's end begins a region", ela(0) + records(0, 1) + records(0x800, 1) + end_record(),
         {{0, 2048}, {0x800, 32}}, {{0, 0x800}, {0x800, 0x820}}, {0, 0x800}},
        {"a gap past the packet's end begins a region", ela(0) + records(0, 1) + records(0x1000, 1) + end_record(),
         {{0, 2048}, {0x1000, 32}}, {{0, 0x800}, {0x1000, 0x1020}}, {0, 0x1000}},
        {"a new block 0x10000 above a full one continues the region",
         ela(0) + records(0, 2048) + ela(1) + records(0, 1) + end_record(),
         full_packets(0, 32) + std::vector<Span>{{0x10000, 32}}, {{0, 0x10020}}, erases_from(0, 17)},
        // A block whose first record lands in the packet the block before left open goes on in it.
        {"an image across two 64 KiB boundaries from 0x100",
         ela(0) + records(0x100, 2040) + ela(1) + records(0, 2048) + ela(2) + records(0, 8) + end_record(),
         full_packets(0x100, 64), {{0x100, 0x20100}}, erases_from(0x100, 33)},
        {"a gap across the boundary is filled in the packet",
         ela(0) + records(0x100, 2040) + ela(1) + records(0x40, 2) + end_record(),
         full_packets(0x100, 31) + std::vector<Span>{{0xF900, 0x780}}, {{0x100, 0x10080}}, erases_from(0x100, 17)},
        {"a short block runs on into the next", ela(0) + records(0xFFC0, 2) + ela(1) + records(0, 2) + end_record(),
         {{0xFFC0, 128}}, {{0xFFC0, 0x10040}}, erases_from(0xFFC0, 2)},
        {"a new block elsewhere begins a region", ela(0) + records(0, 1) + ela(2) + records(0, 1) + end_record(),
         {{0, 2048}, {0x20000, 32}}, {{0, 0x800}, {0x20000, 0x20020}}, {0, 0x20000}},
        {"the start address records are skipped",
         ela(0) + HexRecordText(3, 0, {0, 0, 0, 0}) + records(0, 1) + HexRecordText(5, 0, {0, 0, 0, 0}) + end_record(),
         {{0, 32}}, {{0, 32}}, {0}},
        {"a segment address of 0 is skipped", ela(0) + HexRecordText(2, 0, {0, 0}) + records(0, 1) + end_record(),
         {{0, 32}}, {{0, 32}}, {0}},
        {"records of another count land behind each other",
         ela(0) + records(0, 1, 16) + records(0x10, 1, 32) + records(0x30, 1, 8) + end_record(), {{0, 56}},
         {{0, 56}}, {0}},
        {"a data record without data is skipped",
         ela(0) + records(0, 1) + HexRecordText(0, 0x500, {}) + records(0x20, 1) + end_record(), {{0, 64}},
         {{0, 64}}, {0}},

        // Erase requests: one per sector the region touches.
        {"a region to 0x1002 erases two sectors", ela(0) + records(0, 128) + records(0x1000, 1, 2) + end_record(),
         {{0, 2048}, {0x800, 2048}, {0x1000, 2}}, {{0, 0x1002}}, {0, 0x1000}},
        {"a region to 0x1000 erases one", ela(0) + records(0, 128) + end_record(), full_packets(0, 2),
         {{0, 0x1000}}, {0}},
        {"an unaligned region erases its last sector too", ela(0) + records(0x800, 128) + end_record(),
         full_packets(0x800, 2), {{0x800, 0x1800}}, {0x800, 0x1800}},

        // Files whose regions would have held bytes never sent.
        {"data before the first linear address open a region", records(0, 64) + end_record(), {{0, 2048}},
         {{0, 0x800}}, {0}},
        {"a first packet at 0x10000 opens a region", ela(1) + records(0, 64) + end_record(), {{0x10000, 2048}},
         {{0x10000, 0x10800}}, {0x10000}},
        {"a gap met with the packet closed begins a region", ela(0) + records(0, 64) + records(0x900, 1) + end_record(),
         {{0, 2048}, {0x900, 32}}, {{0, 0x800}, {0x900, 0x920}}, {0, 0x900}},
        {"a block 0x10000 above a short one begins a region",
         ela(0) + records(0, 2) + ela(1) + records(0, 2) + end_record(), {{0, 2048}, {0x10000, 64}},
         {{0, 0x800}, {0x10000, 0x10040}}, {0, 0x10000}},
        {"ten regions fit", runs(10), ten_packets, ten_regions, ten_erases},

        // Lines.
        {"an end record without a line feed", ela(0) + records(0, 1) + ":00000001FF", {{0, 32}}, {{0, 32}}, {0}},
        {"lower case digits", lower(ela(0) + records(0, 65) + end_record()), {{0, 2048}, {0x800, 32}},
         {{0, 0x820}}, {0}},
    };
}

// googletest accepts only letters, digits and underscores in a parameter name, so anything else
// becomes an underscore. Names within one table must still differ after that, or the suite is
// refused for duplicates.
std::string name_of(const char* text)
{
    std::string name;
    for (const char* p = text; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// googletest finds this overload by argument lookup and prints the case name on a failure instead
// of a dump of the struct's bytes.
void PrintTo(const Good& c, std::ostream* os)
{
    *os << c.name;
}

class SpihexGoodFile : public testing::TestWithParam<Good> {};

TEST_P(SpihexGoodFile, CutsPacketsRegionsAndErases)
{
    const Good& c = GetParam();
    const SpihexPass pass = RunSpihexPass(c.text);
    // A pass that failed or ran out has incomplete lists, so the test stops here and shows the
    // reader's error instead of several follow-up mismatches.
    ASSERT_TRUE(pass.ok()) << spihex::error_text(pass.error) << (pass.no_end ? " (no end)" : "");
    // The table holds no CRCs. This check covers them, together with the rule that a region's
    // packets follow each other without a gap.
    EXPECT_EQ(SpihexPassFlaw(pass), "");
    // Packets and regions are reduced to pairs so that whole lists compare at once, which also
    // catches a surplus or missing entry.
    std::vector<Span> packets;
    for (const auto& p : pass.packets)
        packets.emplace_back(p.address, uint32_t(p.data.size()));
    EXPECT_EQ(packets, c.packets);
    std::vector<Span> regions;
    for (const auto& r : pass.regions)
        regions.emplace_back(r.start, r.end);
    EXPECT_EQ(regions, c.regions);
    EXPECT_EQ(pass.erases, c.erases);
}

INSTANTIATE_TEST_SUITE_P(Files, SpihexGoodFile, testing::ValuesIn(good_files()),
                         [](const auto& info) { return name_of(info.param.name); });

// A refused text with the error wanted. A text that just runs out is no reader error: it has
// Error::None with no_end set, so both fields are needed to tell it from a good file.
struct Bad {
    const char* name;
    std::string text;
    Error error;
    bool no_end = false;
};

std::vector<Bad> bad_files()
{
    // Each text is wrong in the one respect its name gives. 86 records of 24 bytes cross a
    // packet's end because the last runs from 2040 to 2064. A record at 0xFFFFF900 would itself
    // fit, but a full packet from there would end at 0x100000100, above 32 bits. An address below
    // the data gives Misplaced while the packet is open and BelowLastEnd once 64 records have
    // closed it. 50 data bytes make a line of 112 characters, which the 99-character limit cuts.
    return {
        {"an eleventh region", runs(11), Error::TooManyRegions},
        {"a record behind the packet's data", ela(0) + records(0xFF00, 8) + records(0x0000, 1) + end_record(),
         Error::Misplaced},
        {"a repeated line", ela(0) + records(0, 64) + records(0x7E0, 1) + end_record(), Error::BelowLastEnd},
        {"a record across the packet's end", ela(0) + records(0, 86, 24) + end_record(), Error::CrossesPacket},
        {"a segment address other than 0", ela(0) + HexRecordText(2, 0, {0x10, 0}) + records(0, 1) + end_record(),
         Error::SegmentAddress},
        {"a linear address of one byte", HexRecordText(4, 0, {0}) + records(0, 1) + end_record(),
         Error::LinearAddressLength},
        {"a linear address of four bytes", HexRecordText(4, 0, {0, 0, 0, 0}) + records(0, 1) + end_record(),
         Error::LinearAddressLength},
        {"a packet past 4 GiB", ela(0xFFFF) + records(0xF900, 1) + end_record(), Error::AddressRange},
        {"CR LF", ela(0) + ":0100000000FF\r\n" + end_record(), Error::LineLength},
        {"a count of 0x21", ela(0) + HexRecordText(0, 0, PatternBytes(33, 1)) + end_record(), Error::LineLength},
        {"a line over 99 characters", ela(0) + HexRecordText(0, 0, PatternBytes(50, 1)) + end_record(),
         Error::LineLength},
        {"a last line without its line feed", ela(0) + ":0100000000FF", Error::LineLength},
        {"a type of 6", ela(0) + HexRecordText(6, 0, {}) + end_record(), Error::RecordType},
        {"a wrong checksum digit", ela(0) + with_checksum_digit_changed(records(0, 1)) + end_record(),
         Error::Checksum},
        {"a digit that is no hexadecimal digit", ela(0) + ":01000000G0FF\n" + end_record(), Error::HexDigit},
        {"a line without a colon", ela(0) + "01000000FFFF\n" + end_record(), Error::NoColon},
        {"no end record", ela(0) + records(0, 1), Error::None, true},
        {"no data record", ela(0) + end_record(), Error::NoData},
        {"no record but the end", end_record(), Error::NoData},
    };
}

void PrintTo(const Bad& c, std::ostream* os)
{
    *os << c.name;
}

class SpihexBadFile : public testing::TestWithParam<Bad> {};

TEST_P(SpihexBadFile, IsRefusedWithItsError)
{
    const Bad& c = GetParam();
    const SpihexPass pass = RunSpihexPass(c.text);
    // Error and missing end are compared separately, so a text that ran out can't pass for one
    // that was refused.
    EXPECT_EQ(pass.error, c.error) << spihex::error_text(pass.error);
    EXPECT_EQ(pass.no_end, c.no_end);
}

INSTANTIATE_TEST_SUITE_P(Files, SpihexBadFile, testing::ValuesIn(bad_files()),
                         [](const auto& info) { return name_of(info.param.name); });

TEST(SpihexGoodFile, FillsGapsAndPadsWith0xFF)
{
    const std::vector<uint8_t> a = PatternBytes(32, 0);
    const std::vector<uint8_t> b = PatternBytes(1, 1);
    const SpihexPass pass = RunSpihexPass(ela(0) + HexRecordText(0, 0, a) + HexRecordText(0, 0x40, b) + end_record());
    ASSERT_TRUE(pass.ok());
    ASSERT_EQ(pass.packets.size(), 1u);
    // The wanted packet is 32 data bytes, 0xFF up to offset 0x40, the single byte, and one 0xFF to
    // complete the last word. That makes 66 bytes, or 0x21 words, and the region's CRC runs over
    // fill and padding as well.
    std::vector<uint8_t> want = a;
    want.resize(0x40, 0xFF);
    want.push_back(b[0]);
    want.push_back(0xFF);
    EXPECT_EQ(pass.packets[0].data, want);
    EXPECT_EQ(pass.packets[0].words, 0x21);
    EXPECT_EQ(pass.regions[0].crc, radio::crc32(want.data(), want.size()));
}

TEST(SpihexBadFile, ARefusedPacketEndsThePass)
{
    // 192 records of 32 bytes make three full packets. The sink takes packet 0 and refuses packet
    // 1, so a single kept packet shows both that the refused one is not recorded and that the
    // third was never delivered.
    const SpihexPass pass = RunSpihexPass(ela(0) + records(0, 192) + end_record(), 1);
    EXPECT_EQ(pass.error, Error::PacketRefused);
    EXPECT_EQ(pass.packets.size(), 1u);
}

TEST(SpihexBadFile, EveryErrorHasItsText)
{
    // Walks the enumerators by number, so NoColon and NoData have to remain the first and last
    // errors for the loop to reach every one.
    for (int e = int(Error::NoColon); e <= int(Error::NoData); ++e)
        EXPECT_STRNE(spihex::error_text(Error(e)), "") << e;
}

} // namespace
