#include "dr9_test_support.h"
#include "ending_signal_rows.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/locks.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace dr9test;

namespace {

TEST(PlatformClock, TickFollowsSleeps)
{
    const uint32_t t0 = TickMs();
    SleepMs(30);
    const uint32_t slept = TickMs() - t0;
    EXPECT_GE(slept, 30u);
    EXPECT_LT(slept, 1000u);
}

struct ThreadProbe {
    size_t stack_size = 0;
    BinarySemaphore* done = nullptr;
};

uint32_t ProbeThread(void* argument)
{
    ThreadProbe* probe = static_cast<ThreadProbe*>(argument);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &probe->stack_size);
    pthread_attr_destroy(&attr);
    if (probe->done)
        probe->done->Give();
    return 0xC0DE;
}

TEST(PlatformThread, EndsWithItsFunctionsResultAndHasAtLeastTheStackAsked)
{
    ThreadProbe probe;
    PlatformThread* thread = StartThread(16384, ProbeThread, &probe);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(JoinThread(thread), 0xC0DEu);
    EXPECT_GE(probe.stack_size, 16384u);

    ThreadProbe big;
    ASSERT_NE(thread = StartThread(8 * 1024 * 1024, ProbeThread, &big), nullptr);
    JoinThread(thread);
    EXPECT_GE(big.stack_size, 8u * 1024 * 1024);
}

TEST(PlatformThread, DetachedThreadRunsToItsEnd)
{
    BinarySemaphore done;
    done.Take();
    ThreadProbe probe;
    probe.done = &done;
    PlatformThread* thread = StartThread(16384, ProbeThread, &probe);
    ASSERT_NE(thread, nullptr);
    DetachThread(thread);
    done.Take();   // given by the thread
    EXPECT_GT(probe.stack_size, 0u);
}

TEST(PlatformLocks, BinarySemaphoreIsReleasedByAnotherThread)
{
    BinarySemaphore lock;
    lock.Take();
    std::atomic<bool> given{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        given = true;
        lock.Give();
    });
    lock.Take();   // waits for the other thread's Give
    EXPECT_TRUE(given);
    releaser.join();
    lock.Give();
}

TEST(PlatformSerialPort, PortNumberNamesTheDevice)
{
    unsetenv("DR9_COM1");
    unsetenv("DR9_COM254");
    EXPECT_EQ(SerialPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(SerialPortPath(254), "/dev/ttyS253");
    setenv("DR9_COM254", "/dev/pts/77", 1);
    EXPECT_EQ(SerialPortPath(254), "/dev/pts/77");
    unsetenv("DR9_COM254");
}

// The cable pulled (the pty's master end closed): the port reads as gone, not as empty, for good,
// and a wait for its input ends at once.
TEST(PlatformSerialPort, AGonePortReadsAsGoneAndEndsTheInputWaitAtOnce)
{
    constexpr unsigned kPort = 7;
    LinePeer peer;
    UsePort(kPort, peer.path());
    const SerialPortOps& ops = SystemSerialPorts();
    SerialPort* port = ops.open(kPort);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(ops.set_line(port, 9600));
    uint8_t buffer[4];
    EXPECT_EQ(ops.read(port, buffer, sizeof buffer), 0) << "an empty line is not gone";

    peer.pull_cable();
    EXPECT_TRUE(WaitUntil([&] { return ops.read(port, buffer, sizeof buffer) == -1; }, 3000));
    EXPECT_EQ(ops.read(port, buffer, sizeof buffer), -1);

    const auto t0 = Clock::now();
    ops.wait_input(port, 30000);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    ops.close(port);
}

// Runs body in a child process with fd as its standard input; the child's exit code is body's.
int InChild(int fd, int (*body)())
{
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDIN_FILENO);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(PlatformKeyboard, NoTerminalMeansNoKeyIsEverPressed)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    EXPECT_EQ(InChild(pipe_fds[0], [] { return KeyPressed() || ReadKey() != -1 ? 1 : 0; }), 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(PlatformKeyboard, TerminalKeysArriveOneByOneWithoutEcho)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDIN_FILENO);
        const bool quiet = !KeyPressed() && ReadKey() == -1;   // also switches the terminal's mode
        (void)!write(ready[1], "r", 1);
        char c;
        (void)!read(go[0], &c, 1);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (!KeyPressed() && Clock::now() < deadline)
            SleepMs(1);
        const bool keys = ReadKey() == 'k' && ReadKey() == 'q' && ReadKey() == -1;
        _exit(quiet && keys ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(write(master, "kq", 2), 2);   // no Enter
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pollfd p{master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "the keys were echoed";
    for (int fd : {master, slave, ready[0], ready[1], go[0], go[1]})
        close(fd);
}

// How a child that polls keys on a terminal ends: killed by a signal, or exiting on its own at 'q'
// (signal 0).
std::vector<EndingSignal> KeyboardWaysOut()
{
    std::vector<EndingSignal> ways_out = EndingSignals();
    ways_out.push_back({"NormalExit", 0});
    return ways_out;
}

class KeyboardWayOutTest : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(KeyboardWayOutTest, GivesTheTerminalBackItsEchoAndLines)
{
    const EndingSignal& c = GetParam();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    ASSERT_TRUE(before.c_lflag & ICANON);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDIN_FILENO);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);   // SIGQUIT, SIGXCPU and SIGXFSZ would dump one
        KeyPressed();   // switches the terminal's mode
        (void)!write(ready[1], "r", 1);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (ReadKey() == 'q')
                std::exit(0);
            SleepMs(1);
        }
        _exit(1);
    }
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON)) << "the child did not switch the terminal";

    if (c.signal)
        kill(pid, c.signal);
    else
        ASSERT_EQ(write(master, "q", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    if (c.signal) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "the signal took its normal effect";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_TRUE(after.c_lflag & ICANON);
    for (int fd : {master, slave, ready[0], ready[1]})
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, KeyboardWayOutTest, ::testing::ValuesIn(KeyboardWaysOut()),
                         [](const ::testing::TestParamInfo<EndingSignal>& i) { return std::string(i.param.name); });

// A job of a shell on a terminal: the shell (this child, the session leader) starts the job in
// the foreground and sends it to the background after its first key check (as ^Z and bg do), or
// starts it in the background. A key waits all along. 0 when the job saw no key there and ended by
// itself; 1 when it saw one; 2 when the terminal stopped it; 3 when the set-up failed.
int RunShellJob(int terminal, bool starts_in_foreground)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTTOU);
    int go[2], checked[2];
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || pipe(go) != 0 || pipe(checked) != 0)
        return 3;
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        dup2(terminal, STDIN_FILENO);
        char c;
        (void)!read(go[0], &c, 1);
        if (starts_in_foreground) {
            KeyPressed();   // switches the terminal's mode
            (void)!write(checked[1], "c", 1);
            (void)!read(go[0], &c, 1);
        }
        const bool key = KeyPressed() || ReadKey() != -1 || KeyWaitHandle() != -1;
        std::exit(key ? 1 : 0);   // the way out that gives the terminal back
    }
    setpgid(job, job);
    if (starts_in_foreground) {
        tcsetpgrp(terminal, job);
        (void)!write(go[1], "g", 1);
        char c;
        (void)!read(checked[0], &c, 1);
        sigprocmask(SIG_BLOCK, &stops, nullptr);   // the shell takes the terminal back from the background
        tcsetpgrp(terminal, getpgrp());
    }
    (void)!write(go[1], "g", 1);
    int status = 0;
    waitpid(job, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(job, SIGKILL);
        waitpid(job, &status, 0);
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

struct Background {
    const char* name;
    bool starts_in_foreground;
};

void PrintTo(const Background& b, std::ostream* out)
{
    *out << b.name;
}

class KeyboardInTheBackgroundTest : public ::testing::TestWithParam<Background> {};

// The terminal stops a background process that changes its settings or reads from it. In the
// background no key is pressed, and the job runs on to its end.
TEST_P(KeyboardInTheBackgroundTest, SeesNoKeyAndIsNeverStopped)
{
    const Background& c = GetParam();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_EQ(write(master, "k\n", 2), 2);   // a whole line: a key also to a terminal that reads lines
    const pid_t shell = fork();
    if (shell == 0)
        _exit(RunShellJob(slave, c.starts_in_foreground));
    int status = 0;
    waitpid(shell, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a key was seen, 2: the terminal stopped the job, 3: no set-up";
    if (!c.starts_in_foreground) {
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's settings were changed";
    }
    for (int fd : {master, slave})
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(Jobs, KeyboardInTheBackgroundTest,
                         ::testing::Values(Background{"StartedThere", false}, Background{"SentThere", true}),
                         [](const ::testing::TestParamInfo<Background>& i) { return std::string(i.param.name); });

} // namespace
