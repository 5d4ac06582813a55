// Faults in every step of a whole session: each ends with its step's code within that step's
// time-outs, never with success.
#include "target_run.h"

#include "boot_support.h"
#include "faulty_serial_ports.h"

#include "radio/primitives.h"
#include "session/errors.h"
#include "sim/radio/target_memory.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dr9test;
using Kind = sim::MailFault::Kind;

namespace {

constexpr unsigned kPort = 90;

struct FaultCase {
    const char* name;
    uint32_t target;
    std::function<void(sim::Dr9TargetSetup&, sim::RadioFaults&)> fault;
    std::function<void(TargetRun&, ProgramOptions&)> options;   // beyond a hex file and the sector method
    int result;
    long max_ms;
};

// A fault that strikes every try of a request from its n-th occurrence on.
std::function<void(sim::Dr9TargetSetup&, sim::RadioFaults&)> Aimed(uint8_t primitive, Kind kind, int from = 1)
{
    return [=](sim::Dr9TargetSetup& setup, sim::RadioFaults&) {
        setup.mail_faults.push_back({primitive, kind, from, kind == Kind::LostWord ? 1 : sim::Fault::kAlways});
    };
}

void NoOptions(TargetRun&, ProgramOptions&) {}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EndsWithTheStepsCode)
{
    const FaultCase& c = GetParam();
    sim::Dr9TargetSetup setup;
    setup.target = c.target;
    sim::RadioFaults faults;
    c.fault(setup, faults);
    TargetRun run(kPort, setup);
    run.radio().with_chip([&](sim::RadioChip& chip) {
        faults.mail_faults = chip.faults().mail_faults;
        chip.faults() = faults;
    });
    const uint32_t base = sim::dr9_memory_base(c.target, sim::dr9_memory_kind(setup));
    const std::string hex = run.Hex({{base, Pattern(0x3000, 1)}});
    run.options.IntelHexFileName = hex.c_str();
    run.options.OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;
    c.options(run, run.options);

    EXPECT_EQ(run.Run(), c.result);
    EXPECT_LT(run.RunMs(), c.max_ms);
}

// A request of 700 ms tried three times, and the boot before it.
constexpr long kRequestFails = 2200 + 2500;

const PatchCodeEntry kReadWord32{RD32, 0xFF5004, 0};

INSTANTIATE_TEST_SUITE_P(
    Steps, FaultTest,
    ::testing::Values(
        // Every attempt ends as the fault makes it end: no STX crosses the PC's header.
        FaultCase{"BootCheckByteAlwaysWrong", 12,
                  [](sim::Dr9TargetSetup& s, sim::RadioFaults& f) {
                      f.wrong_check_byte = sim::Fault::always();
                      s.stx_period_ms = kSlowStxPeriodMs;
                  },
                  NoOptions, DR9_BOOT_WRONG_CHECK_BYTE, 8000},
        FaultCase{"BootPreLoaderSilent", 6,
                  [](auto&, sim::RadioFaults& f) { f.unanswered_handshake = sim::Fault::always(); }, NoOptions,
                  DR9_PRELOADER_FAILED, 5000},
        // The boot's own version request is the first.
        FaultCase{"Version", 12, Aimed(radio::READ_SW_VERSION_REQ, Kind::DamagedFrame, 2), NoOptions,
                  DR9_COMMUNICATION_FAILED, 2500},
        FaultCase{"SetUpRefused", 6, Aimed(radio::WRITE_CONFIG_REQ, Kind::FailedCfm), NoOptions, DR9_NO_ACKNOWLEDGE,
                  2500},
        FaultCase{"PatchCodeRead32", 12, Aimed(radio::READ_MEM32_REQ, Kind::DamagedFrame),
                  [](TargetRun&, ProgramOptions& o) {
                      o.PatchCodeCount = 1;
                      o.PatchCode = const_cast<PatchCodeEntry*>(&kReadWord32);
                  },
                  DR9_COMMUNICATION_FAILED, 2500},
        FaultCase{"IdentificationWithoutFlashData", 12, Aimed(radio::READ_PROPRIETARY_DATA_REQ, Kind::Silence),
                  NoOptions, DR9_COMMUNICATION_FAILED, kRequestFails},
        FaultCase{"IdentificationWithoutCfi", 5,
                  [](sim::Dr9TargetSetup& s, auto&) { s.cfi.query = sim::CfiChip::Query::None; }, NoOptions,
                  DR9_UNKNOWN_EXTERNAL_FLASH, 2500},
        FaultCase{"EraseRefused", 12, Aimed(radio::FLASH_ERASE_REQ, Kind::FailedCfm, 2), NoOptions, DR9_NO_ACKNOWLEDGE,
                  2500},
        FaultCase{"BlockWriteUnanswered", 12, Aimed(radio::PROG_FLASH_REQ, Kind::Silence, 2), NoOptions,
                  DR9_COMMUNICATION_FAILED, kRequestFails},
        FaultCase{"CrcDamaged", 12, Aimed(radio::CALC_CRC32_REQ, Kind::DamagedFrame), NoOptions,
                  DR9_COMMUNICATION_FAILED, 2500},
        FaultCase{"CrcMismatch", 12, Aimed(radio::PROG_FLASH_REQ, Kind::LostWord, 3), NoOptions, DR9_CRC32_DATA, 2500},
        FaultCase{"ReadBackDamaged", 12, Aimed(radio::READ_MEM16_REQ, Kind::DamagedFrame),
                  [](TargetRun& run, ProgramOptions& o) {
                      o.IntelHexFileName = nullptr;
                      o.ReadBackBinFileName = run.Path("r.bin");
                      o.ReadBackSize = 0x100;
                  },
                  DR9_COMMUNICATION_FAILED, 2500},
        // A flash loader that streams in place of its chip erase's confirm: each try fails at once,
        // and the drops between them end once a broken confirm would have passed, not after 205 s.
        FaultCase{"ChipEraseAnsweredByNoise", 12,
                  [](sim::Dr9TargetSetup& s, sim::RadioFaults& f) {
                      s.mail_faults.push_back({radio::FLASH_ERASE_REQ, Kind::Noise, 1, 1});
                      f.noise_ms = 600000;
                  },
                  [](TargetRun&, ProgramOptions& o) { o.OnlyProgramInUseRegions = CHIP_ERASE_METHOD; },
                  DR9_COMMUNICATION_FAILED, 2500 + 5000},
        FaultCase{"CablePulledWhileProgramming", 12, Aimed(radio::PROG_FLASH_REQ, Kind::CablePulled, 2), NoOptions,
                  DR9_COMMUNICATION_FAILED, kRequestFails},
        FaultCase{"ControlRegisterStuckBusy", 4, [](sim::Dr9TargetSetup& s, auto&) { s.stuck_busy = true; }, NoOptions,
                  DR9_FLASH_CONTROL_TIMEOUT, 5000 + 2500}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST(BadHexFile, NothingIsErased)
{
    sim::Dr9TargetSetup setup;
    setup.target = 12;
    TargetRun run(kPort + 1, setup);
    const std::string bad = run.dir.write("bad.hex", ":020000000102FA\n:0100000001FF\n:00000001FF\n");
    run.options.IntelHexFileName = bad.c_str();
    run.options.OnlyProgramInUseRegions = CHIP_ERASE_METHOD;

    EXPECT_EQ(run.Run(), DR9_HEX_SIZE_FAILED);
    EXPECT_TRUE(run.Requests(radio::FLASH_ERASE_REQ).empty());
    EXPECT_TRUE(run.Requests(radio::WRITE_CONFIG_REQ).empty());
}

// The port's own rate, set when it opened, is the first; the clock search's is the second.
TEST(SerialFaults, ARateRefusedInTheClockSearchEndsWith5)
{
    sim::Dr9TargetSetup setup;
    setup.target = 12;
    TargetRun run(kPort + 2, setup);
    FaultySerialPorts faults(SerialFaults{0, 0, 2});

    EXPECT_EQ(run.Run(), DR9_BAUDRATE_CHANGE_FAILED);
    EXPECT_TRUE(run.radio().record().boot_images.empty());
}

// A request that went out twice and was answered for each copy leaves a surplus confirm on the
// line, which arrives while the next request waits for its own. Here the next request's first try
// meets the surplus confirm alone.
TEST(AnsweredTwice, AReadBackTakesNoConfirmOfAnotherBlock)
{
    sim::Dr9TargetSetup setup;
    setup.target = 12;
    setup.mail_faults = {{radio::READ_MEM16_REQ, Kind::AnsweredTwice, 2, 1}, {radio::READ_MEM16_REQ, Kind::Silence, 3, 1}};
    TargetRun run(kPort + 3, setup);
    const std::vector<uint8_t> flash = Pattern(3 * 2048, 7);
    WithProgramMemory<sim::FlatFlash>(run.radio(), [&](sim::FlatFlash& f) {
        return f.write(0x60000000, flash.data(), flash.size(), 1);
    });
    const std::string file = run.dir.file("read.bin");
    run.options.ReadBackBinFileName = file.c_str();
    run.options.ReadBackStartAddress = 0x60000000;
    run.options.ReadBackSize = uint32_t(flash.size());

    EXPECT_EQ(run.Run(), DR9_SUCCESS);

    EXPECT_TRUE(FileHolds(file, flash));
    const std::string log = run.Log();
    const std::string skipped = "\n## Stale Confirm Skipped ## components\\pcmails\\pcmails";
    EXPECT_NE(log.find(skipped), std::string::npos);
    EXPECT_EQ(log.find(skipped), log.rfind(skipped)) << "once";
}

// The chip erase's first confirm is broken and the erase goes out again; the flash loader had
// taken both copies and answers each. The surplus erase confirm meets the first block's request:
// it is no answer to it, and the run programs the image.
TEST(AnsweredTwice, AnEraseSentAgainLeavesItsSurplusConfirmUntaken)
{
    sim::Dr9TargetSetup setup;
    setup.target = 12;
    setup.mail_faults = {{radio::FLASH_ERASE_REQ, Kind::DamagedFrame, 1, 1},
                         {radio::FLASH_ERASE_REQ, Kind::AnsweredTwice, 2, 1}};
    TargetRun run(kPort + 5, setup);
    const std::vector<uint8_t> image = Pattern(0x3000, 9);
    const std::string hex = run.Hex({{0x60000000, image}});
    run.options.IntelHexFileName = hex.c_str();
    run.options.OnlyProgramInUseRegions = CHIP_ERASE_METHOD;

    EXPECT_EQ(run.Run(), DR9_SUCCESS);
    EXPECT_TRUE(run.radio().read_memory(0x60000000, image.size()) == image) << "the flash holds another image";
    EXPECT_EQ(run.Requests(radio::FLASH_ERASE_REQ).size(), 2u);
    const std::string log = run.Log();
    EXPECT_NE(log.find("\n## Stale Confirm Skipped ##"), std::string::npos) << log;
}

// Writes take any confirm of their code: the check of the target's CRC after programming finds a
// block that a surplus confirm passed although the flash loader never wrote it.
TEST(AnsweredTwice, ABlockThatWasNeverWrittenFailsTheCrcCheck)
{
    sim::Dr9TargetSetup setup;
    setup.target = 12;
    setup.mail_faults = {{radio::PROG_FLASH_REQ, Kind::AnsweredTwice, 2, 1}, {radio::PROG_FLASH_REQ, Kind::Silence, 3, 1}};
    TargetRun run(kPort + 4, setup);
    const std::string hex = run.Hex({{0x60000000, Pattern(0x3000, 8)}});
    run.options.IntelHexFileName = hex.c_str();
    run.options.OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;

    EXPECT_EQ(run.Run(), DR9_CRC32_DATA);
}

// A request that went out twice and was answered for each copy, then asked again: the surplus
// confirm is taken as the answer of the request asked again, whose own answer comes while the
// request after it waits and is left by it. The run programs the image and reads it back.
struct AskedAgain {
    const char* name;
    uint32_t target;
    uint8_t request;   // the first one's first copy is answered with a broken confirm
};

void PrintTo(const AskedAgain& c, std::ostream* out)
{
    *out << c.name;
}

class AskedAgainTest : public ::testing::TestWithParam<AskedAgain> {};

TEST_P(AskedAgainTest, TheRunProgramsAndReadsBackTheImage)
{
    const AskedAgain& c = GetParam();
    sim::Dr9TargetSetup setup;
    setup.target = c.target;
    setup.mail_faults = {{c.request, Kind::DamagedFrame, 1, 1}, {c.request, Kind::AnsweredTwice, 2, 1}};
    TargetRun run(kPort + 6, setup);
    const uint32_t base = sim::dr9_memory_base(c.target, sim::dr9_memory_kind(setup));
    const std::vector<uint8_t> image = Pattern(0x1800, 12);
    run.options.IntelHexFileName = run.Hex({{base, image}});
    run.options.OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;
    run.options.ReadBackBinFileName = run.Path("read.bin");
    run.options.ReadBackStartAddress = base;
    run.options.ReadBackSize = uint32_t(image.size());

    EXPECT_EQ(run.Run(), DR9_SUCCESS);

    EXPECT_TRUE(run.radio().read_memory(base, image.size()) == image) << "the flash holds another image";
    EXPECT_TRUE(FileHolds(run.options.ReadBackBinFileName, image));
    const std::string log = run.Log();
    EXPECT_NE(log.find("\n## Stale Confirm Skipped ##"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AskedAgainTest,
    ::testing::Values(
        // The boot's READ_SW_VERSION_REQ, then the run's own.
        AskedAgain{"SwVersion", 12, radio::READ_SW_VERSION_REQ},
        // Target 4 polls its flash control register until the busy bits of an erase step clear.
        AskedAgain{"FlashControlPoll", 4, radio::READ_MEM16_REQ}),
    [](const ::testing::TestParamInfo<AskedAgain>& i) { return std::string(i.param.name); });

} // namespace
