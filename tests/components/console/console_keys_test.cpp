#include "dr9_program.h"
#include "dr9_test_support.h"

#include "console/console.h"
#include "session/errors.h"
#include "sim/radio/dr9_target.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

using namespace dr9test;

namespace {

// DR9 with a pseudo-terminal as its standard input, where the test types keys, and port 1 on a
// line the test plays the target on. A pseudo-terminal has no RTS line: the tests follow the texts
// and their timing.
class ConsoleKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&keyboard_, &console_, nullptr, nullptr, nullptr), 0);
        dir_.write("a.hex", ":00000001FF\n");
    }

    void TearDown() override
    {
        dr9_.reset();
        ::close(keyboard_);
        ::close(console_);
    }

    // Port 1 is the test's line, or the given device.
    void Start(const std::vector<std::string>& args, const std::string& port1 = "")
    {
        dr9_ = StartDr9(args, dir_.path(), {"DR9_COM1=" + (port1.empty() ? line_.path() : port1)}, console_);
    }

    // Waits for text in the output from position `from` on; the position after it.
    size_t Expect(const std::string& text, size_t from = 0, int ms = 10000)
    {
        const size_t at = dr9_->wait_for_output(text, ms, from);
        EXPECT_NE(at, std::string::npos) << "no \"" << text << "\" in:\n" << dr9_->output();
        return at;
    }

    // Types the key until the output shows `then` (DR9 drops the keys typed before it waits).
    size_t Press(char key, const std::string& then, size_t from)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            EXPECT_EQ(::write(keyboard_, &key, 1), 1);
            const size_t at = dr9_->wait_for_output(then, 1000, from);
            if (at != std::string::npos)
                return at;
        }
        ADD_FAILURE() << "typing " << int(key) << " never brought \"" << then << "\":\n" << dr9_->output();
        return std::string::npos;
    }

    // Types the key until DR9 has ended; its shell status.
    int PressToEnd(char key)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            EXPECT_EQ(::write(keyboard_, &key, 1), 1);
            if (dr9_->wait(1000))
                return dr9_->exit_status();
        }
        ADD_FAILURE() << "typing " << int(key) << " never ended DR9:\n" << dr9_->output();
        return -1;
    }

    int Finish()
    {
        EXPECT_TRUE(dr9_->wait(20000)) << dr9_->output();
        return dr9_->exit_status();
    }

    static constexpr const char* kRtsPrompt = "\nRTS boot control active:\n - Power on target\n - Press key to continue.\n";
    static constexpr const char* kNoTarget =
        "\nTHREAD BEGIN\nERROR CODE : 0048  This type is not unsupported anymore\nTHREAD END\nTime :0 Sec";

    TempDir dir_;
    LinePeer line_;
    int keyboard_ = -1;
    int console_ = -1;
    std::unique_ptr<ChildProcess> dr9_;
};

TEST_F(ConsoleKeys, RtsBootControlEndsAfterItsSeconds)
{
    Start({"/C=1", "/I=a.hex", "/RtsBootCtrl=2"});
    const size_t set = Expect(std::string(kRtsPrompt) + "\nSet RTS");
    const auto raised = Clock::now();
    EXPECT_TRUE(WaitUntil([&] { return line_.baud() == 9600; }, 5000));
    Expect("\nClear RTS", set);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - raised).count();
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 4000);
    EXPECT_EQ(Finish(), DR9_TARGET_DISCONTINUED);
    EXPECT_EQ(dr9_->output(), kBanner + std::string(kRtsPrompt) + "\nSet RTS\nClear RTS" + kNoTarget);
}

TEST_F(ConsoleKeys, RtsLevelZeroClearsFirstAndAKeyEndsTheWait)
{
    Start({"/C=1", "/I=a.hex", "/RtsBootCtrl=5,0"});
    const size_t cleared = Expect(std::string(kRtsPrompt) + "\nClear RTS");
    const auto typed = Clock::now();
    Press('k', "\nSet RTS", cleared);
    EXPECT_LT(Clock::now() - typed, std::chrono::milliseconds(4000));
    EXPECT_EQ(Finish(), DR9_TARGET_DISCONTINUED);
    EXPECT_EQ(dr9_->output(), kBanner + std::string(kRtsPrompt) + "\nClear RTS\nSet RTS" + kNoTarget);
}

// A single 0 still turns the boot control on, waiting for a key alone.
TEST_F(ConsoleKeys, RtsSingleZeroWaitsForAKey)
{
    Start({"/C=1", "/I=a.hex", "/RtsBootCtrl=0"});
    const size_t set = Expect(std::string(kRtsPrompt) + "\nSet RTS");
    Press(' ', "\nClear RTS", set);
    EXPECT_EQ(Finish(), DR9_TARGET_DISCONTINUED);
}

// At 24 MHz the monitor opens at the rate the clock really gives and shows what a target in its
// boot ROM sends, STX after STX, 26 to a line; ESC ends the program.
TEST_F(ConsoleKeys, BusMonitorShowsTheTargetsBytesUntilEscape)
{
    TargetImageFiles images;
    sim::Dr9TargetSetup setup;
    setup.target = 12;
    setup.clock = FREQ_24MHZ;
    auto target = sim::make_dr9_target(setup, [&](const std::string& file) { return images.bytes(file); });
    target->start();
    Start({"/C=1", "/I=a.hex", "/BusMon=1", "/F=24"}, target->path());
    const std::string prompt = "\nbaudrate=22222  (19200 * (24.000/20.736)\nBusmon:\nPress key to continue.\nPress ESC to stop program\n";
    const size_t monitoring = Expect(prompt);
    EXPECT_TRUE(WaitUntil([&] { return target->host_rate() == 22321; }, 5000)) << target->host_rate();
    std::string stx_line;
    for (int i = 0; i < 26; ++i)
        stx_line += "02 ";
    const std::string clear = "\r" + std::string(78, ' ') + "\r";
    Expect(stx_line + clear + "02 02 ", monitoring);
    EXPECT_EQ(PressToEnd('\x1b'), ShellStatus(EXIT_TERMINATED_BY_USER));

    // Nothing but whole lines of STX, a last line begun, and the line break ESC brings.
    std::string shown = dr9_->output();
    ASSERT_EQ(shown.rfind(kBanner + prompt, 0), 0u);
    shown.erase(0, std::string(kBanner).size() + prompt.size());
    ASSERT_EQ(shown.back(), '\n');
    shown.pop_back();
    for (size_t at; (at = shown.find(stx_line + clear)) == 0;)
        shown.erase(0, stx_line.size() + clear.size());
    EXPECT_EQ(stx_line.rfind(shown, 0), 0u) << "the last line: " << shown;
}

TEST_F(ConsoleKeys, BusMonitorGoesOnToTheSessionOnAnotherKey)
{
    Start({"/C=1", "/I=a.hex", "/BusMon=1"});
    const std::string prompt = "\nBusmon:\nPress key to continue.\nPress ESC to stop program\n";
    const size_t monitoring = Expect(prompt);
    Press('x', "\nTHREAD BEGIN", monitoring);
    EXPECT_EQ(Finish(), DR9_TARGET_DISCONTINUED);
    EXPECT_EQ(dr9_->output(), kBanner + prompt + kNoTarget);
}

// A key while the session runs ends a run that did not finish: it is no success, and the console
// says why as it does for its other codes.
TEST_F(ConsoleKeys, KeyDuringTheSessionEndsTheRunAsTerminated)
{
    TargetImageFiles images;
    Start({"/C=1", "/I=a.hex", "/T=12"});   // without /F the session listens for the clock on a silent line
    const size_t begun = Expect("\nTHREAD BEGIN");
    const auto typed = Clock::now();
    EXPECT_EQ(PressToEnd('q'), ShellStatus(EXIT_TERMINATED_BY_USER));
    EXPECT_LT(Clock::now() - typed, std::chrono::milliseconds(2000));
    EXPECT_EQ(dr9_->output().substr(begun), "\nTerminated by user\nTime :0 Sec");
}

} // namespace
