// k3916-sim's command line, read in-process.
#include "sim/cli/dr9_target_keys.h"
#include "sim/cli/options.h"

#include "radio/primitives.h"

#include <gtest/gtest.h>

namespace {

TEST(Dr9TargetSetup, ReadsTheSimulatorsCommandLine)
{
    std::string error;
    auto setup = sim::cli::parse_dr9_target("target=9,clock=3,memory=cfi-nonuniform,fault=cfm0:FLASH_ERASE_REQ:2", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->target, 9u);
    EXPECT_EQ(setup->clock, 3);
    EXPECT_EQ(setup->memory, sim::Dr9Memory::CfiFlash);
    EXPECT_EQ(setup->cfi.regions.size(), 3u);
    ASSERT_EQ(setup->mail_faults.size(), 1u);
    EXPECT_EQ(setup->mail_faults[0].primitive, radio::FLASH_ERASE_REQ);
    EXPECT_EQ(setup->mail_faults[0].kind, sim::MailFault::Kind::FailedCfm);
    EXPECT_EQ(setup->mail_faults[0].from, 2);

    setup = sim::cli::parse_dr9_target("target=4,fault=stuck-busy", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(sim::dr9_memory_kind(*setup), sim::Dr9Memory::InternalFlash);
    EXPECT_TRUE(setup->stuck_busy);

    setup = sim::cli::parse_dr9_target("target=5,memory=no-cfi", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->cfi.query, sim::CfiChip::Query::None);

    for (const char* bad : {"clock=1", "target=7", "target=12,clock=5", "target=12,memory=ram", "target=4,memory=cfi",
                            "target=12,fault=silence:NO_SUCH_REQ", "target=12,fault=silence:PROG_FLASH_CFM",
                            "target=12,fault=fire", "target=12,colour=blue"}) {
        error.clear();
        EXPECT_FALSE(sim::cli::parse_dr9_target(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// A headset's radio flash lies in whole 4096-byte sectors within the 32-bit address space.
TEST(HeadsetSetup, TakesAFlashOfWholeSectorsWithinTheAddressSpace)
{
    struct Flash {
        const char* keys;
        uint32_t base;
        uint32_t size;
    };
    for (const Flash& f : {Flash{"role=master", 0x60000000, 0x100000}, Flash{"flash-size=8192,flash-base=0", 0, 0x2000},
                           Flash{"flash-base=0xFFFFF000,flash-size=0x1000", 0xFFFFF000, 0x1000},
                           Flash{"flash-base=0xFFF00000", 0xFFF00000, 0x100000}}) {
        const char* argv[] = {"k3916-sim", "--headset", f.keys};
        sim::cli::SimConfig config;
        std::string error;
        ASSERT_TRUE(sim::cli::parse_command_line(3, argv, config, error)) << f.keys << ": " << error;
        EXPECT_EQ(config.headsets.at(0).flash_base, f.base) << f.keys;
        EXPECT_EQ(config.headsets.at(0).flash_size, f.size) << f.keys;
    }
}

} // namespace
