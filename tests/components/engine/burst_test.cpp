// A second of noise from the flash loader at one step of a paced run at 921600 baud: the run rides
// it out, programs the image and reads it back.
#include "target_run.h"

#include "radio/primitives.h"
#include "session/errors.h"

#include <gtest/gtest.h>

using namespace dr9test;

namespace {

constexpr unsigned kPort = 97;
constexpr uint32_t kFlashBase = 0x60000000;

struct BurstCase {
    const char* name;
    uint8_t primitive;
    int nth;   // the request of that primitive the noise comes ahead of
};

void PrintTo(const BurstCase& c, std::ostream* out)
{
    *out << c.name;
}

class BurstRunTest : public ::testing::TestWithParam<BurstCase> {};

TEST_P(BurstRunTest, IsRiddenOut)
{
    const BurstCase& c = GetParam();
    sim::Dr9TargetSetup setup;
    setup.target = 12;
    setup.clock = FREQ_26MHZ;   // the fastest boot
    setup.mail_faults = {{c.primitive, sim::MailFault::Kind::Noise, c.nth, 1}};
    TargetRun run(kPort, setup, true);
    run.radio().with_chip([](sim::RadioChip& chip) { chip.faults().noise_ms = 1000; });
    const std::vector<uint8_t> image = Pattern(0x3000, 5);
    run.options.TargetFreq = FREQ_26MHZ;
    run.options.Baudrate = 921600;
    run.options.OnlyProgramInUseRegions = CHIP_ERASE_METHOD;
    run.ProgramAndReadBack(kFlashBase, image);

    EXPECT_EQ(run.Run(), DR9_SUCCESS);
    EXPECT_TRUE(run.HoldsImage(kFlashBase, image));
    // The noise struck. How many resends it cost is the port double's test to tell: here a busy
    // machine may hold the simulated noise up long enough to look like its end.
    EXPECT_NE(run.Log().find("\n## Retransmit Request ##"), std::string::npos) << run.Log();
}

INSTANTIATE_TEST_SUITE_P(Bursts, BurstRunTest,
                         ::testing::Values(BurstCase{"ChipErase", radio::FLASH_ERASE_REQ, 1},
                                           BurstCase{"ProgrammingBlock", radio::PROG_FLASH_REQ, 2},
                                           BurstCase{"CrcCheck", radio::CALC_CRC32_REQ, 1},
                                           BurstCase{"ReadBack", radio::READ_MEM16_REQ, 2}),
                         [](const ::testing::TestParamInfo<BurstCase>& i) { return std::string(i.param.name); });

} // namespace
