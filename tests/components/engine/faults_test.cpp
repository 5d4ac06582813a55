// Faults in every step of a whole session: each ends with its step's code, at that step, as the
// fault makes it end, never with success.
#include "target_run.h"

#include "boot_support.h"
#include "faulty_serial_ports.h"

#include "pcmails/pcmails.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "sim/radio/target_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

using namespace dr9test;
using Kind = sim::MailFault::Kind;
using Lines = std::vector<std::string>;

namespace {

constexpr unsigned kPort = 90;

// How the tries of a request ended, read from their times in the session's own clock: each once its
// answer's time-out ran out, or each before it could.
enum TriesEnded { kUntimed, kTimedOut, kAtOnce };

struct FaultCase {
    const char* name;
    uint32_t target;
    std::function<void(sim::Dr9TargetSetup&, sim::RadioFaults&)> fault;
    std::function<void(TargetRun&, ProgramOptions&)> options;   // beyond a hex file and the sector method
    int result;
    // A bound on the whole run, for a step that must end long before a time-out of minutes; 0: none
    // but the run's own wait, which only a hang exceeds.
    long max_ms;
    uint32_t last_step = 0;   // the last step the run reports before its code
    Lines ended_by = {};      // log lines one after the other, each holding its text: how the step ended
    TriesEnded tries = kUntimed;   // the tries among them: the lines like their first
};

constexpr long kHangOnly = 0;

// A fault that strikes every try of a request from its n-th occurrence on.
std::function<void(sim::Dr9TargetSetup&, sim::RadioFaults&)> Aimed(uint8_t primitive, Kind kind, int from = 1)
{
    return [=](sim::Dr9TargetSetup& setup, sim::RadioFaults&) {
        setup.mail_faults.push_back({primitive, kind, from, kind == Kind::LostWord ? 1 : sim::Fault::kAlways});
    };
}

void NoOptions(TargetRun&, ProgramOptions&) {}

// The lines n times over, then the lines after.
Lines Times(int n, const Lines& lines, const Lines& after = {})
{
    Lines all;
    for (int i = 0; i < n; ++i)
        all.insert(all.end(), lines.begin(), lines.end());
    all.insert(all.end(), after.begin(), after.end());
    return all;
}

// Each try of a request ended by the time-out of its answer, or by an answer whose check failed.
Lines TimedOut(const std::string& request)
{
    return {request, "## Retransmit Request ##"};
}

Lines Damaged(const std::string& request)
{
    return {request, "## RxMail error : MAIL_CRC_ERROR ##", "## Retransmit Request ##"};
}

// Whether some lines of the log, one after the other, hold the texts in turn.
bool HoldsLines(const std::string& log, const Lines& texts)
{
    Lines lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (size_t first = 0; first + texts.size() <= lines.size(); ++first) {
        size_t i = 0;
        while (i < texts.size() && lines[first + i].find(texts[i]) != std::string::npos)
            ++i;
        if (i == texts.size())
            return true;
    }
    return false;
}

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
    if (c.max_ms != kHangOnly) {
        EXPECT_LT(run.RunMs(), c.max_ms);
    }
    if (c.last_step) {
        const std::vector<uint32_t> steps = run.Steps();
        ASSERT_GE(steps.size(), 3u);
        EXPECT_EQ(std::vector<uint32_t>(steps.end() - 3, steps.end()),
                  (std::vector<uint32_t>{c.last_step, ERROR_CODE_PROGRESS_EVENT, THREAD_END_EVENT}));
    }
    if (!c.ended_by.empty()) {
        EXPECT_TRUE(HoldsLines(run.Log(), c.ended_by)) << run.Log();
    }
    if (c.tries != kUntimed) {
        const std::vector<Stamp> tries = StampsOf(run.StampedLog(), c.ended_by.front());
        const size_t n = size_t(std::count(c.ended_by.begin(), c.ended_by.end(), c.ended_by.front()));
        ASSERT_GE(tries.size(), n);
        for (size_t i = tries.size() - n + 1; i < tries.size(); ++i)
            EXPECT_EQ(tries[i].since_start - tries[i - 1].since_start >= kMailTimeoutMs, c.tries == kTimedOut)
                << "tries " << tries[i - 1].since_start << " and " << tries[i].since_start << " ms into the log";
    }
}

const PatchCodeEntry kReadWord32{RD32, 0xFF5004, 0};

constexpr uint32_t kBooted = END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT;

INSTANTIATE_TEST_SUITE_P(
    Steps, FaultTest,
    ::testing::Values(
        // Every attempt ends as the fault makes it end, on the check byte (the lines show the last):
        // no STX crosses the PC's header.
        FaultCase{"BootCheckByteAlwaysWrong", 12,
                  [](sim::Dr9TargetSetup& s, sim::RadioFaults& f) {
                      f.wrong_check_byte = sim::Fault::always();
                      s.stx_period_ms = kSlowStxPeriodMs;
                  },
                  NoOptions, DR9_BOOT_WRONG_CHECK_BYTE, kHangOnly, kBooted,
                  // the header's ACK, the image, its check byte
                  {"<RX[STAMP] 06 >", "<TX[STAMP] ", "<RX[STAMP] ", "Event=END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT"}},
        FaultCase{"BootPreLoaderSilent", 6,
                  [](auto&, sim::RadioFaults& f) { f.unanswered_handshake = sim::Fault::always(); }, NoOptions,
                  DR9_PRELOADER_FAILED, kHangOnly, kBooted,
                  Times(5, {"<TX[STAMP] 01 >"}, {"SIOClosed()"})},
        // The boot's own version request is the first.
        FaultCase{"Version", 12, Aimed(radio::READ_SW_VERSION_REQ, Kind::DamagedFrame, 2), NoOptions,
                  DR9_COMMUNICATION_FAILED, kHangOnly, kBooted, Times(3, Damaged("READ_SW_VERSION_REQ")), kAtOnce},
        FaultCase{"SetUpRefused", 6, Aimed(radio::WRITE_CONFIG_REQ, Kind::FailedCfm), NoOptions, DR9_NO_ACKNOWLEDGE,
                  kHangOnly, kBooted, {"WRITE_CONFIG_REQ", "WRITE_CONFIG_CFM Cfm=00", "SIOClosed()"}},
        FaultCase{"PatchCodeRead32", 12, Aimed(radio::READ_MEM32_REQ, Kind::DamagedFrame),
                  [](TargetRun&, ProgramOptions& o) {
                      o.PatchCodeCount = 1;
                      o.PatchCode = const_cast<PatchCodeEntry*>(&kReadWord32);
                  },
                  DR9_COMMUNICATION_FAILED, kHangOnly, kBooted, Times(3, Damaged("READ_MEM32_REQ  Addr=00FF5004")),
                  kAtOnce},
        FaultCase{"IdentificationWithoutFlashData", 12, Aimed(radio::READ_PROPRIETARY_DATA_REQ, Kind::Silence),
                  NoOptions, DR9_COMMUNICATION_FAILED, kHangOnly, kBooted,
                  Times(3, TimedOut("READ_PROPRIETARY_DATA_REQ")), kTimedOut},
        FaultCase{"IdentificationWithoutCfi", 5,
                  [](sim::Dr9TargetSetup& s, auto&) { s.cfi.query = sim::CfiChip::Query::None; }, NoOptions,
                  DR9_UNKNOWN_EXTERNAL_FLASH, kHangOnly, kBooted,
                  {"READ_MEM16_REQ  Addr=00000020", "READ_MEM16_CFM  Addr=00000020, Lg=0001, Data=FFFF,"}},
        FaultCase{"EraseRefused", 12, Aimed(radio::FLASH_ERASE_REQ, Kind::FailedCfm, 2), NoOptions, DR9_NO_ACKNOWLEDGE,
                  kHangOnly, ERASE_SECTOR_PROGRESS_EVENT,
                  {"FLASH_ERASE_REQ Addr=60001000", "FLASH_ERASE_CFM Addr=60001000, Cfm=00", "SIOClosed()"}},
        FaultCase{"BlockWriteUnanswered", 12, Aimed(radio::PROG_FLASH_REQ, Kind::Silence, 2), NoOptions,
                  DR9_COMMUNICATION_FAILED, kHangOnly, PROGRAMMING_PROGRSS_EVENT,
                  Times(3, TimedOut("PROG_FLASH_REQ  Addr=60000800")), kTimedOut},
        FaultCase{"CrcDamaged", 12, Aimed(radio::CALC_CRC32_REQ, Kind::DamagedFrame), NoOptions,
                  DR9_COMMUNICATION_FAILED, kHangOnly, BEGIN_CALC_CRC32_PROGRESS_EVENT,
                  Times(3, Damaged("CALC_CRC32_REQ")), kAtOnce},
        FaultCase{"CrcMismatch", 12, Aimed(radio::PROG_FLASH_REQ, Kind::LostWord, 3), NoOptions, DR9_CRC32_DATA,
                  kHangOnly, END_CALC_CRC32_PROGRESS_EVENT,
                  {"Event=CRC32_ERROR_PROGRESS_EVENT", "TEXT_STRING_PROGRESS_EVENT=Crc Error file="}},
        FaultCase{"ReadBackDamaged", 12, Aimed(radio::READ_MEM16_REQ, Kind::DamagedFrame),
                  [](TargetRun& run, ProgramOptions& o) {
                      o.IntelHexFileName = nullptr;
                      o.ReadBackBinFileName = run.Path("r.bin");
                      o.ReadBackSize = 0x100;
                  },
                  DR9_COMMUNICATION_FAILED, kHangOnly, BEGIN_READ_BACK_PROGRSS_EVENT,
                  Times(3, Damaged("READ_MEM16_REQ  Addr=00000000")), kAtOnce},
        // A flash loader that streams in place of its chip erase's confirm: each try fails at once,
        // and the drops between them give up in seconds; the erase's time-out of 205 s would
        // outlast the run's wait.
        FaultCase{"ChipEraseAnsweredByNoise", 12,
                  [](sim::Dr9TargetSetup& s, sim::RadioFaults& f) {
                      s.mail_faults.push_back({radio::FLASH_ERASE_REQ, Kind::Noise, 1, 1});
                      f.noise_ms = 600000;
                  },
                  [](TargetRun&, ProgramOptions& o) { o.OnlyProgramInUseRegions = CHIP_ERASE_METHOD; },
                  DR9_COMMUNICATION_FAILED, kHangOnly, ERASE_CHIP_PROGRESS_EVENT,
                  Times(3, {"FLASH_ERASE_REQ", "## RxMail error : MAIL_", "## Retransmit Request ##"}, {"SIOClosed()"})},
        // The cable goes with the block's first try: the tries after it fail as they are sent.
        FaultCase{"CablePulledWhileProgramming", 12, Aimed(radio::PROG_FLASH_REQ, Kind::CablePulled, 2), NoOptions,
                  DR9_COMMUNICATION_FAILED, kHangOnly, PROGRAMMING_PROGRSS_EVENT,
                  Times(2, {"PROG_FLASH_REQ  Addr=60000800", "## SendData Error ##", "## Retransmit Request ##"},
                        {"SIOClosed()"}),
                  kAtOnce},
        // The register's own time-out ends the run (its length is the flash tests'), no request's.
        FaultCase{"ControlRegisterStuckBusy", 4, [](sim::Dr9TargetSetup& s, auto&) { s.stuck_busy = true; }, NoOptions,
                  DR9_FLASH_CONTROL_TIMEOUT, kHangOnly, BEGIN_ERASE_PROGRESS_EVENT,
                  {"READ_MEM16_REQ  Addr=00FF7400", "READ_MEM16_CFM  Addr=00FF7400, Lg=0001, Data=002A,",
                   "SIOClosed()"}}),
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
    run.options.OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;
    run.ProgramAndReadBack(base, image);

    EXPECT_EQ(run.Run(), DR9_SUCCESS);

    EXPECT_TRUE(run.HoldsImage(base, image));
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
