// DR9 pointed at a port where a device streams without being asked (the wrong port, a board that
// prints): the run ends with the code of the step that meets the stream, in seconds.
#include "dr9_program.h"
#include "dr9_test_support.h"

#include "session/errors.h"
#include "sim/pty/stream_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace dr9test;

namespace {

constexpr int kEndsWithinMs = 15000;

struct Chatter {
    const char* name;
    sim::StreamPeer::Stream stream;
    std::vector<std::string> args;   // beyond the hex file and the port
    std::vector<int> codes;          // what the run may end with
};

// The boot ROM's steps, where noise is met: mostly a first byte that is no STX; now and then a
// random STX lets the boot on to a later step.
const std::vector<int> kBootRomCodes{DR9_NO_BOOT_MODE, DR9_BOOT_NO_STX, DR9_BOOT_NO_ACK, DR9_BOOT_WRONG_ACK,
                                     DR9_BOOT_NO_CHECK_BYTE, DR9_BOOT_WRONG_CHECK_BYTE};

std::vector<int> With(std::vector<int> codes, int code)
{
    codes.push_back(code);
    return codes;
}

void PrintTo(const Chatter& c, std::ostream* out)
{
    *out << c.name;
}

class Dr9ChatteringPort : public ::testing::TestWithParam<Chatter> {};

TEST_P(Dr9ChatteringPort, EndsWithAnErrorCodeInSeconds)
{
    const Chatter& c = GetParam();
    TempDir work;
    TargetImageFiles images;
    work.write("a.hex", ":00000001FF\n");
    sim::StreamPeer line(c.stream);
    std::vector<std::string> args{"/I=a.hex", "/C=1"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const auto t0 = Clock::now();
    auto dr9 = StartDr9(args, work.path(), {"DR9_COM1=" + line.path()});
    ASSERT_TRUE(dr9->wait(kEndsWithinMs)) << "still running after " << kEndsWithinMs << " ms:\n" << dr9->output();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(kEndsWithinMs));

    EXPECT_THAT(c.codes, ::testing::Contains(dr9->exit_status())) << dr9->output();
    EXPECT_NE(dr9->output().find("\nERROR CODE : 00"), std::string::npos) << dr9->output();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Dr9ChatteringPort,
    ::testing::Values(
        Chatter{"RandomAt115200", {11520}, {"/T=12", "/F=26"}, kBootRomCodes},
        Chatter{"RandomAt9600", {960}, {"/T=12", "/F=26"}, kBootRomCodes},
        // Without a clock given, no STX is heard at any rate, so no clock is found.
        Chatter{"RandomWithoutAClock", {11520}, {"/T=12"}, With(kBootRomCodes, DR9_UNSUPPORTED_FREQUENCY)},
        // A boot ROM that never takes the header: every attempt ends without its ACK.
        Chatter{"StxBackToBack", {0, 0x02}, {"/T=12", "/F=26"}, {DR9_BOOT_NO_ACK}}),
    [](const ::testing::TestParamInfo<Chatter>& i) { return std::string(i.param.name); });

} // namespace
