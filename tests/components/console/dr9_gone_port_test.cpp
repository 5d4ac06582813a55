#include "dr9_program.h"
#include "dr9_test_support.h"
#include "hex_text.h"
#include "sim_process.h"

#include "session/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dr9test;

namespace {

constexpr int kEndAfterEraseMs = 5000;

// The cable is pulled while the target erases its flash, a wait of 205 s per try: the run ends
// with the code the time-out gives, but as soon as the port is gone.
TEST(Dr9GonePort, CablePulledDuringAChipEraseEndsTheRunAtOnce)
{
    TempDir work, images;
    work.write("app6.hex", HexDataText(0xF0000, PatternBytes(0x1000, 6)) + HexEndText());
    SimProcess sim({"--dr9-target", "target=6,clock=1,fault=cable-pulled:FLASH_ERASE_REQ:1", "--images",
                    images.path()});
    ASSERT_FALSE(sim.path().empty());

    auto dr9 = StartDr9({"/I=app6.hex", "/C=1", "/T=6", "/F=20"}, work.path(),
                        {"DR9_COM1=" + sim.path(), "DR9_TARGET_DIR=" + images.path()});
    // The boot download before the erase is no part of what is timed: generous for a loaded machine.
    ASSERT_NE(dr9->wait_for_output("\nERASE CHIP", 60000), std::string::npos) << dr9->output();
    // A second in a quiet machine; one erase time-out alone would take 205 s.
    ASSERT_TRUE(dr9->wait(kEndAfterEraseMs)) << "still running " << kEndAfterEraseMs << " ms after the erase began:\n"
                                              << dr9->output();

    EXPECT_EQ(dr9->exit_status(), DR9_COMMUNICATION_FAILED) << dr9->output();
    const std::string out = dr9->output();
    const size_t erase = out.find("\nERASE CHIP");
    ASSERT_NE(erase, std::string::npos) << out;
    EXPECT_NE(out.find("\nERROR CODE : 0001  Communication with target failed", erase), std::string::npos) << out;
}

} // namespace
