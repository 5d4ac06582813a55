// Whole sessions, boot included, against each kind of simulated DR9 target on a pty.
#include "target_run.h"
#include "faulty_serial_ports.h"

#include "radio/primitives.h"
#include "session/errors.h"

#include <gtest/gtest.h>

#include <future>
#include <iterator>
#include <memory>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;
using Steps = std::vector<uint32_t>;

namespace {

constexpr unsigned kPort = 71;

sim::Dr9TargetSetup TargetSetup(uint32_t target, int clock, std::optional<sim::Dr9Memory> memory = std::nullopt)
{
    sim::Dr9TargetSetup setup;
    setup.target = target;
    setup.clock = clock;
    setup.memory = memory;
    return setup;
}

// The steps of a whole run that programs by the method, then reads back.
Steps FullRunSteps(uint32_t method)
{
    Steps s = {THREAD_BEGIN_EVENT, BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT, TARGET_IN_BOOT_MODE_PROGRESS_EVENT,
               END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT};
    const bool by_runs = method == SECTOR_ERASE_METHOD || method == PATCH_ERASE_METHOD;
    if (method != SKIP_ERASE_METHOD)
        s.insert(s.end(), {BEGIN_ERASE_PROGRESS_EVENT, by_runs ? ERASE_SECTOR_PROGRESS_EVENT : ERASE_CHIP_PROGRESS_EVENT,
                           END_ERASE_PROGRESS_EVENT});
    s.insert(s.end(), {BEGIN_PROGRAMMING_PROGRSS_EVENT, PROGRAMMING_PROGRSS_EVENT, END_PROGRAMMING_PROGRSS_EVENT,
                       BEGIN_CALC_CRC32_PROGRESS_EVENT,
                       by_runs ? CALC_CRC32_PROGRESS_EVENT : CRC32_RESULT_PROGRESS_EVENT, CRC32_OK_PROGRESS_EVENT,
                       END_CALC_CRC32_PROGRESS_EVENT, BEGIN_READ_BACK_PROGRSS_EVENT, READ_BACK_PROGRSS_EVENT,
                       END_READ_BACK_PROGRSS_EVENT, ERROR_CODE_PROGRESS_EVENT, THREAD_END_EVENT});
    return s;
}

// Points the run at a hex file of the pieces, programmed by the method at the frequency, and at a
// read back of the image's span into the run's "read.bin" (ReadBackBinFileName).
HexImage ProgramAndReadBack(TargetRun& run, const std::vector<HexPiece>& pieces, uint32_t method, int32_t freq)
{
    run.options.IntelHexFileName = run.Hex(pieces);
    HexImage hex = LoadHex(run.options.IntelHexFileName);
    run.options.ReadBackBinFileName = run.Path("read.bin");
    run.options.ReadBackStartAddress = hex.Start;
    run.options.ReadBackSize = hex.Size;
    run.options.OnlyProgramInUseRegions = method;
    run.options.TargetFreq = freq;
    return hex;
}

struct FullRun {
    const char* name;
    sim::Dr9TargetSetup setup;
    int32_t freq;   // given to the session; -1: detected
    std::vector<HexPiece> pieces;
    uint32_t method;
    bool ram;
    sim::RadioPhase after;   // where the reset leaves the chip
};

class FullRunTest : public ::testing::TestWithParam<FullRun> {};

TEST_P(FullRunTest, ProgramsVerifiesReadsBackAndResets)
{
    const FullRun& c = GetParam();
    TargetRun run(kPort, c.setup);
    const HexImage hex = ProgramAndReadBack(run, c.pieces, c.method, c.freq);
    run.options.FlashMemoryIsRAM = c.ram;

    ASSERT_EQ(run.Run(), DR9_SUCCESS) << run.Log();

    EXPECT_EQ(run.Steps(), FullRunSteps(c.method));
    const Bytes model = run.radio().read_memory(hex.Start, hex.Size);
    EXPECT_EQ(FirstDifference(model, hex.Start, hex), -1);
    EXPECT_TRUE(FileHolds(run.options.ReadBackBinFileName, model));
    EXPECT_EQ(run.radio().phase(), c.after);
}

using Memory = sim::Dr9Memory;
using Phase = sim::RadioPhase;

sim::Dr9TargetSetup NonUniformCfi()
{
    sim::Dr9TargetSetup setup = TargetSetup(9, 0);
    setup.cfi.size_code = 22;
    setup.cfi.regions = {{8, 0x2000}, {63, 0x10000}, {8, 0x2000}};
    return setup;
}

sim::Dr9TargetSetup RamAt(uint32_t base)
{
    sim::Dr9TargetSetup setup = TargetSetup(5, 0, Memory::Ram);
    setup.base = base;
    return setup;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FullRunTest,
    ::testing::Values(
        FullRun{"Target4BySector", TargetSetup(4, 1), FREQ_AUTO_DETECT,
                {{0x100000, Pattern(0x2400, 1)}, {0x103000, Pattern(0x100, 2)}}, SECTOR_ERASE_METHOD, false, Phase::BootRom},
        FullRun{"Target4ByChip", TargetSetup(4, 0), FREQ_AUTO_DETECT, {{0xF0000, Pattern(0x1800, 3)}}, CHIP_ERASE_METHOD, false,
                Phase::BootRom},
        FullRun{"Target5CfiByChip", TargetSetup(5, 0), FREQ_AUTO_DETECT, {{0x10000, Pattern(0x3000, 4)}}, CHIP_ERASE_METHOD,
                false, Phase::BootRom},
        FullRun{"Target9NonUniformCfiBySector", NonUniformCfi(), FREQ_AUTO_DETECT,
                {{0, Pattern(0x5000, 5)}, {0x12000, Pattern(0x100, 6)}}, SECTOR_ERASE_METHOD, false, Phase::BootRom},
        FullRun{"Target5Ram", RamAt(0x20000), FREQ_AUTO_DETECT, {{0x20000, Pattern(0x1400, 7)}}, SECTOR_ERASE_METHOD, true,
                Phase::Halted},
        FullRun{"Target6Patch", TargetSetup(6, 0), FREQ_AUTO_DETECT, {{0xF0000, Pattern(0x3000, 8)}}, PATCH_ERASE_METHOD, false,
                Phase::BootRom},
        FullRun{"Target12PatchAt26Mhz", TargetSetup(12, 4), FREQ_26MHZ, {{0x60000000, Pattern(0x2800, 9)}}, PATCH_ERASE_METHOD,
                false, Phase::FlashLoader},
        FullRun{"Target6SkipOnABlankFlash", TargetSetup(6, 0), FREQ_AUTO_DETECT, {{0xF0000, Pattern(0x1000, 10)}},
                SKIP_ERASE_METHOD, false, Phase::BootRom},
        FullRun{"Target12SkipOnABlankFlash", TargetSetup(12, 0), FREQ_AUTO_DETECT, {{0x60001000, Pattern(0x1000, 11)}},
                SKIP_ERASE_METHOD, false, Phase::FlashLoader}),
    [](const ::testing::TestParamInfo<FullRun>& i) { return std::string(i.param.name); });

// DR9 is held up 100 ms each time bytes come, as on a busy machine, while the bytes wait in the
// port: every boot path boots, programs and reads back all the same, at the line's own pace.
struct HeldUpRun {
    const char* name;
    sim::Dr9TargetSetup setup;
    int32_t freq;
    uint32_t start;
};

TEST(HeldUpRunTest, EveryBootPathProgramsAndReadsBack)
{
    const HeldUpRun cases[] = {
        {"Target4", TargetSetup(4, 1), FREQ_20_736MHZ, 0x100000},
        {"Target5", TargetSetup(5, 0), FREQ_10_368MHZ, 0x10000},
        {"Target6", TargetSetup(6, 0), FREQ_10_368MHZ, 0xF0000},
        {"Target12", TargetSetup(12, 4), FREQ_26MHZ, 0x60000000},
    };
    FaultySerialPorts ports({0, 0, 0, 100});
    // Every target is made before any run starts: making one names its port in the environment,
    // which no other thread may read meanwhile.
    std::vector<std::unique_ptr<TargetRun>> targets;
    for (size_t i = 0; i < std::size(cases); ++i)
        targets.push_back(std::make_unique<TargetRun>(unsigned(kPort + 1 + i), cases[i].setup, true));
    std::vector<std::future<void>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        runs.push_back(std::async(std::launch::async, [&c = cases[i], &run = *targets[i], seed = uint8_t(kPort + 1 + i)] {
            const Bytes image = Pattern(4 * 1024, seed);
            const HexImage hex = ProgramAndReadBack(run, {{c.start, image}}, SECTOR_ERASE_METHOD, c.freq);
            ASSERT_EQ(run.Run(120000), DR9_SUCCESS) << c.name << run.Log();
            EXPECT_EQ(FirstDifference(run.radio().read_memory(hex.Start, hex.Size), hex.Start, hex), -1) << c.name;
            EXPECT_TRUE(FileHolds(run.options.ReadBackBinFileName, image)) << c.name;
        }));
    }
    for (auto& r : runs)
        r.get();
}

} // namespace
