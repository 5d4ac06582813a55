// Per-target set-up, chip identity and reset against the simulated DR9 targets over a pty.
#include "target_link.h"

#include "radio/bytes.h"
#include "radio/payloads.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "targets/target_setup.h"

#include <gtest/gtest.h>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

namespace {

// Drives ConfigureTarget, LogChipIdentity and ResetTarget over a TargetLink to a simulated target
// and checks the return code against what the simulated radio recorded. The parameterised suites
// share one path: a case row fills a Dr9TargetSetup, the link is opened, the function under test
// runs once, and the recorded mails or logged texts are compared with the row. The setup is fixed
// when the link is built, while session options are changed through link.options() before the
// call. The address-bit test is plain arithmetic and needs no link.
constexpr unsigned kPort = 64;

// Fields other than the target and its identity bytes keep the simulator's defaults; tests that
// don't compare identity lines leave the bytes empty.
sim::Dr9TargetSetup TargetSetup(uint32_t target, Bytes identity = {})
{
    sim::Dr9TargetSetup setup;
    setup.target = target;
    setup.identity = std::move(identity);
    return setup;
}

TEST(AddressBits, TheSmallestCountThatHoldsTheEndAddress)
{
    // The end is start + size in 32 bits, and k is its bit length less 15, never under 1. So
    // 0xFFFF needs 16 bits and gives 1, 0x10000 needs 17 and gives 2, and 0x20000 + 0x10000 =
    // 0x30000 needs 18 and gives 3. Two times 0xFFFFFFFF wraps to 0xFFFFFFFE, still 32 bits, hence
    // 17.
    const struct {
        uint32_t start, size, k;
    } cases[] = {
        {0, 0xFFFF, 1},          {0, 0x10000, 2},       {0, 0x30000, 3},          {0x20000, 0x10000, 3},
        {0, 0x7FFFFFFF, 16},     {0, 0x80000000, 17},   {0xFFFFFFFF, 0xFFFFFFFF, 17},
        {0xFFFF0000, 0x10000, 1},   // the end wraps to 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressBitsBeyond15(c.start, c.size), c.k) << std::hex << c.start << " + " << c.size;
}

struct SetUpCase {
    const char* name;
    uint32_t target;
    uint32_t start, size;
    radio::WriteConfig config;
    // Address and value pairs in the order they must be sent; empty means that the target must get
    // no such write at all.
    std::vector<std::pair<uint32_t, uint32_t>> writes32;   // WRITE_MEM32_REQ after the configuration
};

class ConfigureTest : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(ConfigureTest, ReadsTheIdentityThenConfiguresTheFlashLoader)
{
    const SetUpCase& c = GetParam();
    TargetLink link(kPort, TargetSetup(c.target));
    ASSERT_TRUE(link.open());

    EXPECT_EQ(ConfigureTarget(link.session(), c.start, c.size), DR9_SUCCESS);

    const std::vector<sim::ReceivedMail> mails = link.radio().record().mails;
    // front() and back() below need at least one mail, so an empty record has to end the test
    // here.
    ASSERT_FALSE(mails.empty());
    EXPECT_EQ(mails.front().payload[0], radio::READ_MEM8_REQ) << "the identity comes first";
    const std::vector<Bytes> configs = link.requests(radio::WRITE_CONFIG_REQ);
    // Exactly one configuration may go out; the assertion also guards configs[0] below.
    ASSERT_EQ(configs.size(), 1u);
    radio::WriteConfig sent;
    ASSERT_TRUE(radio::parse(configs[0].data(), configs[0].size(), sent));
    EXPECT_EQ(sent.Config, c.config.Config);
    EXPECT_EQ(sent.OffsetAddr, c.config.OffsetAddr);
    EXPECT_EQ(sent.FirstProgWord, c.config.FirstProgWord);
    EXPECT_EQ(sent.SecondProgWord, c.config.SecondProgWord);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    // Byte 0 of the payload is the request type and the little-endian address starts at byte 1;
    // the value starts at byte 7, after the two bytes that follow the address.
    for (const Bytes& w : link.requests(radio::WRITE_MEM32_REQ))
        writes.push_back({radio::get_le32(&w[1]), radio::get_le32(&w[7])});
    EXPECT_EQ(writes, c.writes32);
    // Pins the order at the end of the exchange: the memory writes follow the configuration, and
    // where a target has none the configuration itself is the last mail.
    EXPECT_EQ(mails.back().payload[0], c.writes32.empty() ? radio::WRITE_CONFIG_REQ : radio::WRITE_MEM32_REQ);
}

// The start address appears unchanged in the configuration of each row but Rb17441, where 0x10000
// must become 0xF0000. Both Rb17450 rows end at 0x30000 and expect the same first write, 0x43,
// while the second write carries the start address, 0 or 0x20000.
INSTANTIATE_TEST_SUITE_P(
    Targets, ConfigureTest,
    ::testing::Values(
        SetUpCase{"Rb17480", 4, 0x100000, 0x1000, {0xAAAA, 0x5554, 0x100000, 0}, {}},
        SetUpCase{"Rb17450", 5, 0, 0x30000, {0xAAAA, 0x5554, 0, 1}, {{0xFF0054, 0x43}, {0xFF0014, 0}}},
        SetUpCase{"Rb17450AboveItsFirst64K", 5, 0x20000, 0x10000, {0xAAAA, 0x5554, 0x20000, 1},
                  {{0xFF0054, 0x43}, {0xFF0014, 0x20000}}},
        SetUpCase{"Rb17441", 6, 0x10000, 0x100, {0, 0, 0xF0000, 3}, {}},
        SetUpCase{"Rb17452", 9, 0x8000, 0x100, {0xAAAA, 0x5554, 0x8000, 1}, {}},
        SetUpCase{"Rb17Mips", 11, 0xBE000000, 0x100, {0, 0, 0xBE000000, 3}, {}},
        SetUpCase{"Rq17195", 12, 0x60000000, 0x100, {0, 0, 0x60000000, 3}, {}},
        SetUpCase{"Rq17495", 13, 0x60000000, 0x100, {0, 0, 0x60000000, 3}, {}}),
    [](const ::testing::TestParamInfo<SetUpCase>& i) { return std::string(i.param.name); });

TEST(ConfigureTarget, ATargetWithoutSetUpSendsNothing)
{
    TargetLink link(kPort, TargetSetup(12));
    ASSERT_TRUE(link.open());
    for (const uint32_t target : {3u, 7u, 10u, 14u}) {
        // The link was opened as target 12; only the session's option changes, and that is what
        // ConfigureTarget goes by when it refuses.
        link.options().Target = target;
        EXPECT_EQ(ConfigureTarget(link.session(), 0, 0x100), DR9_UNSUPPORTED_TARGET) << target;
    }
    // Checked once after all four targets: not even the identity read may have gone out.
    EXPECT_TRUE(link.radio().record().mails.empty());
}

// The simulator serves the identity bytes, and texts holds the complete log expected from them, in
// order.
struct IdentityCase {
    const char* name;
    uint32_t target;
    Bytes identity;
    Texts texts;
};

class ChipIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ChipIdentityTest, ReportsTheFamilysLines)
{
    const IdentityCase& c = GetParam();
    TargetLink link(kPort, TargetSetup(c.target, c.identity));
    ASSERT_TRUE(link.open());

    // The family comes from the target's profile, so a row picks its family only through its
    // target number.
    EXPECT_EQ(LogChipIdentity(link.session(), FindTargetProfile(c.target)->Family), DR9_SUCCESS);

    EXPECT_EQ(link.texts(), c.texts);
    for (const Bytes& r : link.requests(radio::READ_MEM8_REQ))
        EXPECT_EQ(radio::get_le16(&r[5]), 1) << "one byte per request";
}

INSTANTIATE_TEST_SUITE_P(
    Families, ChipIdentityTest,
    ::testing::Values(
        IdentityCase{"A0", 4, {'4', '8', '0', 0x50, 0x1C, 0x12, 0x77},
                     {"DEVICE TYPE = 480", "MEM_SIZE_ID = 0x50 = 5 Mbit FLASH/No ROM", "REVISION    = 0x1C (AxL)",
                      "CHIP_TEST1  = 0x12 (ES7 FLASH)", "CHIP_TEST2  = 0x77"}},
        IdentityCase{"A0Unknown", 4, {'4', '8', '0', 0x04, 0x21, 0x14, 0x00},
                     {"DEVICE TYPE = 480", "MEM_SIZE_ID = 0x04 = ???", "REVISION    = 0x21 (?\?\?)",
                      "CHIP_TEST1  = 0x14 (ES? FLASH)", "CHIP_TEST2  = 0x00"}},
        IdentityCase{"A0Rom", 4, {'4', '8', '0', 0x02, 0x10, 0x11, 0x01},
                     {"DEVICE TYPE = 480", "MEM_SIZE_ID = 0x02 = No FLASH/2 or 2.6 Mbit ROM",
                      "REVISION    = 0x10 (AxM)", "CHIP_TEST1  = 0x11 (ES6 FLASH)", "CHIP_TEST2  = 0x01"}},
        // The third configuration byte is read only for this kind.
        IdentityCase{"A1", 4, {'4', '8', '1', 0x60, 0x2C, 0x11, 0x22, 0x33},
                     {"DEVICE TYPE = 481", "MEM_SIZE_ID = 0x60 = 6Mbit FLASH/No ROM", "REVISION    = 0x2C (BxL)",
                      "CHIP_CONFIG1= 0x11 ", "CHIP_CONFIG2= 0x22 ", "CHIP_CONFIG3= 0x33 "}},
        IdentityCase{"A1Unknown", 4, {'4', '8', '1', 0x50, 0x20, 0, 0, 0},
                     {"DEVICE TYPE = 481", "MEM_SIZE_ID = 0x50 = ???", "REVISION    = 0x20 (BxM)",
                      "CHIP_CONFIG1= 0x00 ", "CHIP_CONFIG2= 0x00 ", "CHIP_CONFIG3= 0x00 "}},
        IdentityCase{"AOther", 4, {'4', '8', 'X', 0, 0, 0, 0}, {"DEVICE TYPE = 48X"}},
        IdentityCase{"B", 5, {'4', '5', '0', 0x01, 'B', 0x12, 0x34, 0x56},
                     {"DEVICE TYPE = 450", "SWC         = 01", "REVISION    = B (0x42)", "CONFIG      = 123456"}},
        IdentityCase{"C", 6, {'4', '4', '1', 0x02, 'A', 'Q', 'S', 'P'},
                     {"DEVICE TYPE = 441", "SWC         = 02", "REVISION    = A (0x41)", "CONFIG      = QSP"}},
        IdentityCase{"D", 9, {'4', '5', '2', 0x05, 0x02},
                     {"DEVICE TYPE       = 452", "CHIP_MEM_SIZE_REG = 05", "REVISION          = B (0x02)"}},
        IdentityCase{"E", 11, {'M', 'P', 'S', 0xEE, 'C', 'Q', '4', 'A'},
                     {"DEVICE TYPE = MPS", "REVISION    = C (0x43)", "CONFIG      = Q4A"}},
        IdentityCase{"F", 12, {'1', '9', '5', 0x11, 'Q'},
                     {"DEVICE TYPE = 195", "CHIP_SWC    = 0x11", "DEVICE TYPE = 0x51 (Q)"}}),
    [](const ::testing::TestParamInfo<IdentityCase>& i) { return std::string(i.param.name); });

// The list goes from 0xBFE02802 straight to 0xBFE02804: the fourth byte is never requested.
// Comparing whole vectors fixes the order of the reads as well.
TEST(ChipIdentity, FamilyEReadsAroundItsUnusedByte)
{
    TargetLink link(kPort, TargetSetup(11));
    ASSERT_TRUE(link.open());
    ASSERT_EQ(LogChipIdentity(link.session(), ChipFamily::E), DR9_SUCCESS);
    std::vector<uint32_t> addresses;
    for (const Bytes& r : link.requests(radio::READ_MEM8_REQ))
        addresses.push_back(radio::get_le32(&r[1]));
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0xBFE02800, 0xBFE02801, 0xBFE02802, 0xBFE02804, 0xBFE02805,
                                                0xBFE02806, 0xBFE02807}));
}

struct ResetCase {
    const char* name;
    uint32_t target;
    uint32_t mode;
    bool ram;
    std::vector<Bytes> last;   // the requests after the three register reads, as payloads
    // The phase the radio must settle in; FlashLoader means that it was left running as it was.
    sim::RadioPhase phase;
};

class ResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetTest, ResetsByModeAndTarget)
{
    const ResetCase& c = GetParam();
    sim::Dr9TargetSetup setup = TargetSetup(c.target);
    if (c.ram)
        setup.memory = sim::Dr9Memory::Ram;
    // The memory kind must be in the setup before this line, as the link takes the setup when it
    // is built.
    TargetLink link(kPort, setup);
    ASSERT_TRUE(link.open());
    link.options().OptionalConfig.ResetMode = c.mode;
    link.options().FlashMemoryIsRAM = c.ram;
    // Four different bytes, so that a wrong byte order would show in kJumpToStart.
    link.options().HexFileStartAddress = 0x12345678;

    EXPECT_EQ(ResetTarget(link.session()), DR9_SUCCESS);

    std::vector<Bytes> sent;
    for (const sim::ReceivedMail& m : link.radio().record().mails)
        sent.push_back(m.payload);
    // A RAM target jumps without reading registers, and a target that is never reset sends
    // nothing; in both cases the whole record is compared with the row.
    const bool registers_first = !c.ram && !c.last.empty();
    if (registers_first) {
        // Must stop the test when it fails: the loop and the erase below take three elements for
        // granted.
        ASSERT_GE(sent.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(sent[i][0], radio::READ_MEM16_REQ);
        sent.erase(sent.begin(), sent.begin() + 3);
    }
    EXPECT_EQ(sent, c.last);
    // A chip switched off is back a moment later.
    EXPECT_TRUE(WaitUntil([&] { return link.radio().phase() == c.phase; }, 2000)) << int(link.radio().phase());
    // Only the software reset and power-off rows get here; a jump ends in Halted.
    if (c.phase == sim::RadioPhase::BootRom) {
        // Restarted, its registers hold their power-on values again.
        const auto reg = [&](uint32_t address) {
            // The chip is reached only inside the callback. The cast is unchecked, so it relies on
            // these flash rows having a ChipMemory behind memory().
            return link.radio().with_chip([&](sim::RadioChip& chip) {
                return static_cast<sim::ChipMemory&>(chip.memory()).register_value(address, 2);
            });
        };
        // The software reset wrote 0x0080 here, so 0 shows that the registers were really reset.
        EXPECT_EQ(reg(0xFF5004), 0u);
        // Power-off wrote 0x0002 or 0x0000 here; 0x0003 is back after the restart. It is also the
        // value those rows start from: 3 without bit 0 is 2, and without both bits 0.
        EXPECT_EQ(reg(0xFF4812), 0x0003u);
    }
}

Bytes BmcReg(uint32_t reg, uint16_t value)
{
    // build() writes into the caller's buffer, which therefore has to have the full request size
    // first.
    Bytes b(radio::BmcRegRequest::size());
    radio::build(radio::BmcRegRequest{reg, value}, b.data());
    return b;
}

// The start address 0x12345678 set in ResetTest, lowest byte first.
const Bytes kJumpToStart = {radio::JUMP_TO_ADDR_REQ, 0x78, 0x56, 0x34, 0x12};
// Reads one unit at 0xFF4812: the address as 12 48 FF 00, then the count 1 in two bytes.
const Bytes kReadPower = {radio::READ_MEM16_REQ, 0x12, 0x48, 0xFF, 0x00, 0x01, 0x00};

// The same mode gives different requests by target: power-off writes 0x0002 on target 4 but 0x0000
// on target 6. RAM overrides the mode, and targets 11 and 12 ignore it.
INSTANTIATE_TEST_SUITE_P(
    Modes, ResetTest,
    ::testing::Values(
        ResetCase{"SoftwareResetBackToTheBootRom", 5, SW_RESET_MODE, false, {BmcReg(0xFF5004, 0x0080)},
                  sim::RadioPhase::BootRom},
        ResetCase{"PowerOffKeepsAllButBit0", 4, POWER_OFF_RESET_MODE, false, {kReadPower, BmcReg(0xFF4812, 0x0002)},
                  sim::RadioPhase::BootRom},
        ResetCase{"PowerOffOf6ClearsTwoBits", 6, POWER_OFF_RESET_MODE, false, {kReadPower, BmcReg(0xFF4812, 0x0000)},
                  sim::RadioPhase::BootRom},
        ResetCase{"JumpToTheStart", 9, JUMP2START_ADDR_MODE, false, {kJumpToStart}, sim::RadioPhase::Halted},
        ResetCase{"RamJumpsWhateverTheMode", 5, SW_RESET_MODE, true, {kJumpToStart}, sim::RadioPhase::Halted},
        ResetCase{"Target12IsNeverReset", 12, SW_RESET_MODE, false, {}, sim::RadioPhase::FlashLoader},
        ResetCase{"Target11IsNeverReset", 11, JUMP2START_ADDR_MODE, false, {}, sim::RadioPhase::FlashLoader}),
    [](const ::testing::TestParamInfo<ResetCase>& i) { return std::string(i.param.name); });

TEST(ResetTarget, AFailingRegisterReadEndsTheResetSilently)
{
    sim::Dr9TargetSetup setup = TargetSetup(6);
    // The damage recurs without end, so repeating the read cannot get past it.
    setup.mail_faults = {{radio::READ_MEM16_REQ, sim::MailFault::Kind::DamagedFrame, 2, sim::Fault::kAlways}};
    TargetLink link(kPort, setup);
    ASSERT_TRUE(link.open());
    // The failed read is not passed on to the caller; only the absent register write and the
    // unchanged phase below tell that no reset took place.
    EXPECT_EQ(ResetTarget(link.session()), DR9_SUCCESS);
    EXPECT_TRUE(link.requests(radio::WRITE_BMC_REG_REQ).empty());
    EXPECT_EQ(link.radio().phase(), sim::RadioPhase::FlashLoader);
}

} // namespace
