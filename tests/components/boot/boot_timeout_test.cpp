// The boot download's time-outs and tries, each with a delay just inside and one just outside.
#include "boot_support.h"

#include "radio/boot.h"
#include "session/errors.h"

#include <gtest/gtest.h>

using namespace dr9test;

namespace {

std::function<void(sim::RadioChip&)> Late(int ms)
{
    return [ms](sim::RadioChip& c) {
        c.faults().late_answer = sim::Fault::once();
        c.faults().late_ms = ms;
    };
}

std::function<void(sim::RadioChip&)> UnansweredHandshakes(int n)
{
    return [n](sim::RadioChip& c) { c.faults().unanswered_handshake = sim::Fault::next(n); };
}

struct Timed {
    BootCase boot;
    int result;
    size_t boot_images;           // taken whole by the boot ROM: one per attempt that sent its image
    size_t handshake_requests;    // 0x01 sent to the pre-loader
};

// The boot ROM's check byte is awaited for length x 15000 / rate ms: 1513 ms for the 11627 bytes at
// 115200 baud. The pre-loader's as at 9600 baud whatever the rate: 5218 ms for 3340 bytes at 115200.
// The pre-loader's handshake has five tries of 100 ms, 50 ms apart.
const Timed kCases[] = {
    {{"CheckByteJustInTime", kMipsAt10Mhz, Late(1300)}, DR9_SUCCESS, 1, 0},
    {{"CheckByteTooLate", kMipsAt10Mhz, Late(1750)}, DR9_SUCCESS, 2, 0},
    {{"SecondStageCheckByteJustInTime", kRb17480At20Mhz, Late(4900), sim::RadioPhase::PreLoader}, DR9_SUCCESS, 1, 1},
    {{"SecondStageCheckByteTooLate", kRb17480At20Mhz, Late(5550), sim::RadioPhase::PreLoader}, DR9_PRELOADER_CRC, 1,
     1},
    {{"HandshakeAnsweredAtTheFifthTry", kRq17195At26Mhz, UnansweredHandshakes(4)}, DR9_SUCCESS, 1, 5},
    {{"HandshakeUnansweredFiveTimes", kRq17195At26Mhz, UnansweredHandshakes(5)}, DR9_PRELOADER_FAILED, 1, 5},
};

// The long waits run side by side, each on a line of its own.
TEST(BootTimeOutTest, ADelayJustInsideIsWaitedForAndOneJustOutsideIsNot)
{
    std::vector<BootCase> boots;
    for (const Timed& c : kCases)
        boots.push_back(c.boot);
    const std::vector<BootOutcome> outcomes = RunBootSessions(boots, 80);
    for (size_t i = 0; i < boots.size(); ++i) {
        const Timed& c = kCases[i];
        const BootOutcome& o = outcomes[i];
        EXPECT_EQ(o.result, c.result) << c.boot.name;
        EXPECT_EQ(o.events, kBooted) << c.boot.name;
        EXPECT_EQ(o.record.boot_images.size(), c.boot_images) << c.boot.name;
        const std::vector<long> tries = RawLineStamps(o.log, "TX", "01");
        EXPECT_EQ(tries.size(), c.handshake_requests) << c.boot.name;
        for (size_t t = 1; t < tries.size(); ++t) {
            EXPECT_GE(tries[t] - tries[t - 1], 150) << c.boot.name << ": an answer's 100 ms and a pause of 50 ms";
            EXPECT_LT(tries[t] - tries[t - 1], 1000) << c.boot.name;
        }
    }
}

} // namespace
