#include "dr9_program.h"
#include "dr9_test_support.h"
#include "hex_text.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

using namespace dr9test;

namespace {

// DR9 as a job of an interactive shell that runs on a pty as its controlling terminal, against a
// target that k3916-sim serves.
class Dr9Job : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&terminal_, &shell_side_, nullptr, nullptr, nullptr), 0);
        work_.write("MyProg.hex", HexDataText(0x60000000, std::vector<uint8_t>(0x400, 0x5A)) + HexEndText());
        sim_ = std::make_unique<SimProcess>(
            std::vector<std::string>{"--dr9-target", "target=12,clock=4,memory=loader", "--images", images_.path()});
        ASSERT_FALSE(sim_->path().empty());
        ChildProcess::Options options;
        options.env = {"DR9_COM1=" + sim_->path(), "DR9_TARGET_DIR=" + images_.path()};
        options.cwd = work_.path();
        options.stdin_fd = shell_side_;
        options.own_terminal = true;
        options.collect_errors = true;   // prompts and job notices
        shell_ = std::make_unique<ChildProcess>("/bin/bash", std::vector<std::string>{"--norc", "--noprofile", "-i"},
                                                options);
    }

    void TearDown() override
    {
        shell_.reset();
        ::close(terminal_);
        ::close(shell_side_);
    }

    // Types a command line into the shell.
    void Type(const std::string& line)
    {
        ASSERT_EQ(::write(terminal_, line.data(), line.size()), ssize_t(line.size()));
    }

    // Waits for "<label>:<value>\n" in what the shell prints; the value, empty when none came.
    std::string Printed(const std::string& label, int ms)
    {
        const std::string key = label + ":";
        const size_t at = shell_->wait_for_output(key, ms);
        if (at == std::string::npos || shell_->wait_for_output("\n", 1000, at) == std::string::npos)
            return "";
        const std::string out = shell_->output();
        return out.substr(at, out.find('\n', at) - at);
    }

    TempDir work_;
    TempDir images_;
    std::unique_ptr<SimProcess> sim_;
    int terminal_ = -1;
    int shell_side_ = -1;
    std::unique_ptr<ChildProcess> shell_;
};

// A job that touched its terminal's settings would be stopped by it ("Stopped (tty output)"),
// and the shell's wait would end with 128 + SIGTTOU.
TEST_F(Dr9Job, StartedInTheBackgroundRunsToItsEnd)
{
    Type(std::string(kDr9Program) + " /I=MyProg.hex /C=1 /T=12 /F=26 > out.txt & echo \"job:$!\"; wait $!; echo \"waited:$?\"\n");
    const std::string job = Printed("job", 10000);
    ASSERT_FALSE(job.empty()) << shell_->output() << shell_->error_output();
    const std::string waited = Printed("waited", 60000);
    // Only a job the shell still waits for is there to end: once waited for, its number may
    // already be another process's.
    if (waited.empty())
        ::kill(pid_t(std::stoi(job)), SIGKILL);
    EXPECT_EQ(waited, "0") << shell_->error_output();
    const std::string out = ReadFile(work_.file("out.txt"));
    EXPECT_EQ(out.rfind(kBanner, 0), 0u) << out;
    EXPECT_NE(out.find("\nEND PROGRAMMING"), std::string::npos) << out;
    EXPECT_NE(out.find("\nERROR CODE : 0000  Success\nTHREAD END\nTime :"), std::string::npos) << out;
}

} // namespace
