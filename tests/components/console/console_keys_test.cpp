#include "dr9_program.h"
#include "dr9_test_support.h"
#include "sim_process.h"

#include "console/console.h"
#include "session/errors.h"
#include "sim/pty/stream_peer.h"
#include "sim/radio/dr9_target.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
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

    // Port 1 is the test's line, or the given device; env adds to DR9's environment.
    void Start(const std::vector<std::string>& args, const std::string& port1 = "", std::vector<std::string> env = {})
    {
        env.push_back("DR9_COM1=" + (port1.empty() ? line_.path() : port1));
        dr9_ = StartDr9(args, dir_.path(), env, console_);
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

// A line where STX comes back to back, as from a boot ROM that never takes the header, keeps
// the boot trying for seconds; a key ends the run meanwhile.
TEST_F(ConsoleKeys, KeyEndsARunOnALineThatNeverGoesQuiet)
{
    TargetImageFiles images;
    sim::StreamPeer line({960, 0x02});
    Start({"/C=1", "/I=a.hex", "/T=12", "/F=26"}, line.path());
    const size_t begun = Expect("\nTHREAD BEGIN");
    const auto typed = Clock::now();
    EXPECT_EQ(PressToEnd('q'), ShellStatus(EXIT_TERMINATED_BY_USER));
    EXPECT_LT(Clock::now() - typed, std::chrono::milliseconds(2000));
    EXPECT_NE(dr9_->output().find("\nTerminated by user\n", begun), std::string::npos) << dr9_->output();
}

// However a read back is ended, by a key (signal 0) or by a signal from the terminal or from
// outside, an earlier file of its name stays as it was and no part of the read is left beside it.
struct ReadBackEnding {
    const char* name;
    int signal;
    int status;   // what a shell sees
};

void PrintTo(const ReadBackEnding& ending, std::ostream* out)
{
    *out << ending.name;
}

class ReadBackEnded : public ConsoleKeys, public ::testing::WithParamInterface<ReadBackEnding> {};

// Whether the folder's file system makes files of no name, which nothing outlives, a kill neither.
bool MakesUnnamedFiles(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

TEST_P(ReadBackEnded, KeepsTheEarlierFileAndLeavesNoPartOfTheRead)
{
    const ReadBackEnding& c = GetParam();
    if (c.signal == SIGKILL && !MakesUnnamedFiles(dir_.path()))
        GTEST_SKIP() << "a kill leaves the temporary name where the file system makes no files of no name";
    TempDir images;
    SimProcess target({"--dr9-target", "target=6,clock=1,pace=on", "--images", images.path()});
    ASSERT_FALSE(target.path().empty());
    dir_.write("back.bin", "earlier");
    // Paced, the 64 KiB take seconds: a block is read long before the last.
    Start({"/C=1", "/T=6", "/F=20", "/READ=(back.bin,F0000,10000)"}, target.path(),
          {"DR9_TARGET_DIR=" + images.path()});
    const size_t begun = Expect("\nBEGIN READ BACK\n", 0, 60000);
    Expect("\rPROGRESS : 000F0000,00010000,000F0800", begun, 60000);
    if (c.signal) {
        dr9_->kill(c.signal);
        EXPECT_EQ(Finish(), c.status);
    } else {
        EXPECT_EQ(PressToEnd('q'), c.status);
    }
    EXPECT_EQ(dr9_->output().find("\nEND READ BACK"), std::string::npos) << "the read back ended by itself";
    EXPECT_EQ(ReadFile(dir_.file("back.bin")), "earlier");
    EXPECT_EQ(FilesIn(dir_.path()), (std::vector<std::string>{"Dr9.log", "a.hex", "back.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Endings, ReadBackEnded,
                         ::testing::Values(ReadBackEnding{"Key", 0, ShellStatus(EXIT_TERMINATED_BY_USER)},
                                           ReadBackEnding{"Interrupt", SIGINT, 128 + SIGINT},
                                           ReadBackEnding{"Terminate", SIGTERM, 128 + SIGTERM},
                                           ReadBackEnding{"Kill", SIGKILL, 128 + SIGKILL}),
                         [](const ::testing::TestParamInfo<ReadBackEnding>& i) { return std::string(i.param.name); });

} // namespace
