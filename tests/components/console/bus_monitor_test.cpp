// The bus monitor listens at the rate the target's boot ROM talks at its clock. Without a terminal
// no key ends it: the program runs until it is ended.
#include "dr9_program.h"
#include "dr9_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace dr9test;

namespace {

struct MonitorCase {
    const char* name;
    std::vector<std::string> options;
    unsigned rate;       // the port's
    const char* shown;   // the line before the prompt
};

class BusMonitorRate : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(BusMonitorRate, OpensThePortAtTheBootRomsRate)
{
    const MonitorCase& c = GetParam();
    TempDir dir;
    dir.write("a.hex", ":00000001FF\n");
    LinePeer line;
    std::vector<std::string> args = {"/C=1", "/I=a.hex", "/BusMon=1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto dr9 = StartDr9(args, dir.path(), {"DR9_COM1=" + line.path()});

    const std::string prompt = "\nBusmon:\nPress key to continue.\nPress ESC to stop program\n";
    ASSERT_NE(dr9->wait_for_output(prompt, 10000), std::string::npos) << dr9->output();
    EXPECT_TRUE(WaitUntil([&] { return line.baud() == c.rate; }, 5000)) << line.baud();
    EXPECT_EQ(dr9->output(), kBanner + std::string(c.shown) + prompt);
    dr9->kill(SIGTERM);
    EXPECT_TRUE(dr9->wait(5000));
}

// The cable pulled: no byte comes any more, and the monitor still runs until it is ended, waiting
// rather than spinning on the gone port.
TEST(BusMonitor, AGoneLineLeavesItWaitingWithoutSpinning)
{
    TempDir dir;
    dir.write("a.hex", ":00000001FF\n");
    LinePeer line;
    auto dr9 = StartDr9({"/C=1", "/I=a.hex", "/BusMon=1"}, dir.path(), {"DR9_COM1=" + line.path()});
    ASSERT_NE(dr9->wait_for_output("Press ESC to stop program\n", 10000), std::string::npos) << dr9->output();

    line.pull_cable();
    EXPECT_FALSE(dr9->wait(3000)) << dr9->output();
    dr9->kill(SIGTERM);
    ASSERT_TRUE(dr9->wait(5000));
    EXPECT_LT(dr9->cpu_ms(), 500.0);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, BusMonitorRate,
    ::testing::Values(MonitorCase{"NoClockGiven", {}, 9600, ""},
                      MonitorCase{"At10MHz", {"/F=10"}, 9600, "\nbaudrate=9600"},
                      MonitorCase{"At20MHz", {"/F=20"}, 19200, "\nbaudrate=19200"},
                      MonitorCase{"At12MHzOpensAtTheClocksRate", {"/F=12"}, 11161,
                                  "\nbaudrate=11111  (9600 * (12.000/10.368)"},
                      MonitorCase{"At26MHz", {"/F=26"}, 24074, "\nbaudrate=24074  (19200 * (26.000/20.736)"},
                      MonitorCase{"Target11At10MHz", {"/T=11", "/F=10"}, 115200, "\nbaudrate=115200"},
                      MonitorCase{"Target11WithoutAClock", {"/T=11"}, 9600, ""},
                      MonitorCase{"Target11At20MHzAsAnyTarget", {"/T=11", "/F=20"}, 19200, "\nbaudrate=19200"}),
    [](const ::testing::TestParamInfo<MonitorCase>& i) { return std::string(i.param.name); });

} // namespace
