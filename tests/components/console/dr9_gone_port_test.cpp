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
    // Generous for a loaded machine; waiting out the time-outs takes 616 s.
    ASSERT_TRUE(dr9->wait(30000)) << dr9->output();

    EXPECT_EQ(dr9->exit_status(), DR9_COMMUNICATION_FAILED) << dr9->output();
    const std::string out = dr9->output();
    const size_t erase = out.find("\nERASE CHIP");
    ASSERT_NE(erase, std::string::npos) << out;
    EXPECT_NE(out.find("\nERROR CODE : 0001  Communication with target failed", erase), std::string::npos) << out;
}

} // namespace
