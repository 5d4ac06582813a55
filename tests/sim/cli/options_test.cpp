// k3916-sim's command line, read in-process.
#include "sim/cli/dr9_target_keys.h"
#include "sim/cli/options.h"

#include "radio/primitives.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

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

    // The last memory given is the whole of it.
    setup = sim::cli::parse_dr9_target("target=5,memory=cfi-nonuniform,memory=cfi", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->cfi.regions.size(), sim::CfiChip{}.regions.size());

    for (const char* bad : {"clock=1", "target=7", "target=12,clock=5", "target=12,memory=ram", "target=4,memory=cfi",
                            "target=12,fault=silence:NO_SUCH_REQ", "target=12,fault=silence:PROG_FLASH_CFM",
                            "target=12,fault=fire", "target=12,colour=blue",
                            // Faults that change nothing the target does: busy bits only the internal
                            // flash has, a failed Cfm where the confirm has no status, a lost word
                            // outside a block write.
                            "target=5,clock=0,memory=cfi,fault=stuck-busy", "target=12,fault=stuck-busy",
                            "fault=stuck-busy,target=9,memory=ram", "target=12,fault=cfm0:READ_MEM16_REQ",
                            "target=6,fault=cfm0:CALC_CRC32_REQ", "target=12,fault=cfm0:READ_PROPRIETARY_DATA_REQ",
                            "target=12,fault=lost-word:FLASH_ERASE_REQ",
                            "target=12,fault=silence:READ_SW_VERSION_REQ,fault=cfm0:READ_SW_VERSION_REQ",
                            // No fault at all on a request the memory refuses every time, or that
                            // DR9 never sends to the target: the internal flash is erased through its
                            // control register, RAM is filled and written word by word, a flash that
                            // answers no CFI query is neither erased nor programmed, targets 11 to 13
                            // are never reset, only those started without a pre-loader are told a
                            // rate, only RAM on targets 5 and 9 is filled, and nothing is written a
                            // byte at a time or read as program memory.
                            "target=4,clock=0,fault=silence:FLASH_ERASE_REQ", "target=4,fault=cable-pulled:FLASH_ERASE_REQ",
                            "target=4,fault=damaged-frame:FLASH_ERASE_REQ", "target=4,fault=cfm0:FLASH_ERASE_REQ",
                            "fault=cfm0:PROG_FLASH_REQ:2,target=5,memory=ram", "target=5,memory=ram,fault=damaged-frame:PROG_FLASH_REQ",
                            "target=9,memory=ram,fault=cfm0:FLASH_ERASE_REQ", "target=9,memory=ram,fault=silence:FLASH_ERASE_REQ",
                            "target=9,memory=ram,fault=lost-word:PROG_FLASH_REQ", "target=5,memory=no-cfi,fault=silence:PROG_FLASH_REQ",
                            "target=9,memory=no-cfi,fault=cable-pulled:FLASH_ERASE_REQ", "target=13,fault=cfm0:JUMP_TO_ADDR_REQ",
                            "target=12,fault=silence:WRITE_BMC_REG_REQ", "target=6,fault=damaged-frame:SET_BAUDRATE_REQ",
                            "target=4,fault=lost-word:FILL_MEM16_REQ", "target=12,fault=silence:FILL_MEM16_REQ",
                            "target=11,fault=lost-word:WRITE_MEM8_REQ", "target=5,fault=silence:READ_PROG_MEM16_REQ"}) {
        error.clear();
        EXPECT_FALSE(sim::cli::parse_dr9_target(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Faults stay wherever they change what the target does.
TEST(Dr9TargetSetup, KeepsTheFaultsThatActOnTheTarget)
{
    for (const char* good : {"target=4,clock=0,fault=stuck-busy", "target=4,memory=internal,fault=stuck-busy",
                             "target=5,clock=0,memory=cfi", "target=4,fault=no-proprietary-data",
                             "target=12,fault=no-proprietary-data", "target=4,fault=cfm0:WRITE_MEM16_REQ",
                             "target=4,fault=lost-word:PROG_FLASH_REQ:3", "target=5,memory=ram,fault=cfm0:FILL_MEM16_REQ",
                             "target=9,memory=ram,fault=lost-word:WRITE_MEM16_REQ", "target=9,fault=cfm0:FLASH_ERASE_REQ",
                             "target=6,fault=cfm0:JUMP_TO_ADDR_REQ", "target=9,memory=ram,fault=silence:WRITE_BMC_REG_REQ",
                             "target=11,fault=damaged-frame:SET_BAUDRATE_REQ", "target=5,memory=cfi-query-alone,fault=silence:PROG_FLASH_REQ",
                             "target=12,fault=lost-word:WRITE_MEM32_REQ", "target=13,fault=cable-pulled:READ_MEM32_REQ",
                             "target=12,fault=cable-pulled:READ_MEM8_REQ:2"}) {
        std::string error;
        EXPECT_TRUE(sim::cli::parse_dr9_target(good, error)) << good << ": " << error;
    }
}

// The usage's --dr9-target line asks for the target alone and offers every other key the key list
// names; the target alone makes one, at clock 0 with its own memory.
TEST(Dr9TargetSetup, TheUsageAsksForTheTargetAloneAndOffersEveryOtherKey)
{
    const std::string usage = sim::cli::usage();
    const std::string head = "\n  --dr9-target ";
    const size_t from = usage.find(head);
    ASSERT_NE(from, std::string::npos) << usage;
    std::string line = usage.substr(from + head.size(), usage.find('\n', from + 1) - from - head.size());
    std::set<std::string> offered;
    for (size_t open; (open = line.find("[,")) != std::string::npos;) {
        const size_t close = line.find(']', open);
        ASSERT_NE(close, std::string::npos) << line;
        offered.insert(line.substr(open + 2, line.find('=', open) - open - 2));
        line.erase(open, close + 1 - open);
    }
    EXPECT_EQ(line, "target=<n>");

    // Each key's line of the list starts with two spaces; its continuations with more.
    const std::string keys = usage.substr(usage.find("--dr9-target keys:"));
    std::istringstream lines(keys);
    std::set<std::string> listed;
    for (std::string key; std::getline(lines, key);)
        if (key.compare(0, 2, "  ") == 0 && key.size() > 2 && key[2] != ' ')
            listed.insert(key.substr(2, key.find('=') - 2));
    EXPECT_EQ(listed.erase("target"), 1u) << keys;
    EXPECT_EQ(offered, listed);

    std::string error;
    const auto setup = sim::cli::parse_dr9_target("target=12", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->clock, 0);
    EXPECT_EQ(sim::dr9_memory_kind(*setup), sim::Dr9Memory::LoaderFlash);
}

// The usage names what each key left out stands for: given as keys, those values make the
// headset that leaving them out makes.
TEST(HeadsetSetup, TheUsageGivesTheValuesOfKeysLeftOut)
{
    const std::string usage = sim::cli::usage();
    const std::string head = "keys left out: ";
    const size_t from = usage.find(head);
    ASSERT_NE(from, std::string::npos) << usage;
    std::istringstream words(usage.substr(from + head.size(), usage.find(';', from) - from - head.size()));
    std::string keys, word;
    while (words >> word)
        keys += (keys.empty() ? "" : ",") + word;
    const char* argv[] = {"k3916-sim", "--headset", keys.c_str()};
    sim::cli::SimConfig config;
    std::string error;
    ASSERT_TRUE(sim::cli::parse_command_line(3, argv, config, error)) << keys << ": " << error;

    const sim::cli::HeadsetSetup& given = config.headsets.at(0);
    const sim::cli::HeadsetSetup left_out;
    EXPECT_EQ(given.type, left_out.type);
    EXPECT_EQ(given.mcu, left_out.mcu);
    EXPECT_EQ(given.hw, left_out.hw);
    EXPECT_EQ(given.zyv, left_out.zyv);
    EXPECT_EQ(given.paced, left_out.paced);
    EXPECT_EQ(given.restart.drop_line, left_out.restart.drop_line);
    EXPECT_EQ(given.restart.ms, left_out.restart.ms);
    EXPECT_EQ(given.flash_base, left_out.flash_base);
    EXPECT_EQ(given.flash_size, left_out.flash_size);
    EXPECT_TRUE(left_out.rules.empty()) << "a headset without rules answers normally";
    ASSERT_EQ(given.rules.size(), 1u) << keys;
    EXPECT_EQ(given.rules[0].answer, sim::HeadsetPeer::Answer::Normal);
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
