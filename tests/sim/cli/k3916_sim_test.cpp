// k3916-sim run as a process: its headsets answer at their paths, come and go on the user's
// signal, and it ends as it should.
#include "hex_text.h"
#include "jex.h"
#include "pty_client.h"
#include "sim_process.h"
#include "wait_until.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace {

// The type the headset at path gives in its device information (its answer to 0xB1); empty when
// no answer comes.
std::string device_type(const std::string& path)
{
    constexpr int kQuietMs = 10000;   // only a hung simulator is this slow to answer
    constexpr size_t kAnswer = JEX_OVERHEAD + 4 * 16;
    struct Frames {
        packegebuf out;
        databuf in;
    };
    const auto frames = std::make_unique<Frames>();
    const auto jex = std::make_unique<Jex>(true);
    const int fd = open_raw(path);
    const int size = jex->jex_pack(char(0xB1), nullptr, 0, &frames->out);
    if (fd < 0 || write(fd, frames->out, size_t(size)) != size) {
        close(fd);
        return {};
    }
    const std::vector<uint8_t> answer = read_exactly(fd, kAnswer, kQuietMs);
    close(fd);
    char cmd = 0;
    unsigned short length = 0;
    for (uint8_t byte : answer) {
        if (jex->jex_unpack(char(byte), &cmd, &frames->in, &length) == 2 && uint8_t(cmd) == 0xB1 && length >= 16)
            return std::string(frames->in, strnlen(frames->in, 16));
    }
    return {};
}

bool starts_with(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

size_t entries_in(const std::string& folder)
{
    return size_t(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// The inotify instances the process holds.
size_t inotify_instances(pid_t pid)
{
    size_t n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code gone;
        n += std::filesystem::read_symlink(fd.path(), gone) == "anon_inode:inotify";
    }
    return n;
}

// The memory the process has touched, in KiB.
long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// k3916-sim serving n default headsets, each with its port folder in tmp.
std::unique_ptr<SimProcess> serve_headsets(int n, const TempDir& tmp, unsigned max_open_files = 0)
{
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.insert(args.end(), {"--headset", "role=master"});
    ChildProcess::Options options;
    options.env = {"TMPDIR=" + tmp.path()};
    options.max_open_files = max_open_files;
    return std::make_unique<SimProcess>(args, options);
}

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A program of the user's per path that opens the port, takes it exclusively and closes it, over
// and over for ms milliseconds, all at once: how often each had its port.
std::vector<int> take_exclusively_over_and_over(const std::vector<std::string>& paths,
                                                const std::optional<UserIds>& user, int ms)
{
    std::vector<std::pair<pid_t, int>> openers;   // and the pipe its count comes through
    const int64_t end = monotonic_ms() + ms;
    for (const std::string& path : paths) {
        int count[2];
        if (pipe2(count, O_CLOEXEC) != 0)
            break;
        const pid_t pid = fork();
        if (pid < 0) {
            close(count[0]);
            close(count[1]);
            break;
        }
        if (pid == 0) {
            if (user && !user->Become())
                _exit(127);
            int had = 0;
            while (monotonic_ms() < end) {
                const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                if (fd >= 0 && ioctl(fd, TIOCEXCL) == 0)
                    ++had;
                if (fd >= 0)
                    close(fd);
            }
            _exit(write(count[1], &had, sizeof had) == sizeof had ? 0 : 127);
        }
        close(count[1]);
        openers.emplace_back(pid, count[0]);
    }
    std::vector<int> had;
    for (const auto& [pid, count] : openers) {
        int n = -1;
        if (read(count, &n, sizeof n) != sizeof n)
            n = -1;
        close(count);
        waitpid(pid, nullptr, 0);
        had.push_back(n);
    }
    return had;
}

} // namespace

TEST(K3916Sim, UserSignalOneUnplugsEveryHeadsetAndPlugsItInAgainAtItsPath)
{
    SimProcess sim({"--headset", "role=master", "--headset", "role=slave"});
    const std::vector<std::string>& paths = sim.paths();
    ASSERT_EQ(paths.size(), 2u);
    const auto all_there = [&paths](bool there) {
        return std::all_of(paths.begin(), paths.end(),
                           [there](const std::string& p) { return std::filesystem::exists(p) == there; });
    };
    ASSERT_TRUE(all_there(true));

    const auto start = std::chrono::steady_clock::now();
    sim.process().kill(SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return all_there(false); }, 2000));
    ASSERT_TRUE(WaitUntil([&] { return all_there(true); }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));

    // The same headsets answer there.
    EXPECT_EQ(device_type(paths[0]), "k3916-BS");
    EXPECT_EQ(device_type(paths[1]), "k3916-PU");

    sim.process().kill(SIGTERM);
    EXPECT_TRUE(sim.ended_with(0));
}

TEST(K3916Sim, EndsCleanlyOnInterruptAndTerminate)
{
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        SimProcess sim({"--headset", "role=slave"});
        ASSERT_FALSE(sim.extra_ports().empty());
        sim.process().kill(signal);
        EXPECT_TRUE(sim.ended_with(0));
    }
}

// A user has only a few inotify instances (128 by default) for all their processes: the ports
// of one simulator share one. Each port's folder goes at the end.
TEST(K3916Sim, ServesManyHeadsetsInOneProcessAndLeavesNoFolder)
{
    TempDir tmp;
    const auto sim = serve_headsets(140, tmp);
    ASSERT_EQ(sim->paths().size(), 140u) << sim->process().error_output();
    EXPECT_EQ(entries_in(tmp.path()), 140u);
    EXPECT_EQ(inotify_instances(sim->process().pid()), 1u);

    EXPECT_EQ(device_type(sim->paths().front()), "k3916-BS");
    EXPECT_EQ(device_type(sim->paths().back()), "k3916-BS");

    sim->process().kill(SIGTERM);
    EXPECT_TRUE(sim->ended_with(0));
    EXPECT_EQ(entries_in(tmp.path()), 0u);
}

// A thousand headsets in one simulator start in a moment only if each leaves its memory (a radio
// flash of 1 MiB, Jex buffers of 192 KiB) untouched until it is used: a page's first touch is
// dear, and dearer on a busy machine.
TEST(K3916Sim, AnIdleHeadsetTouchesLittleMemory)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the sanitizer's shadow memory is no headset's";
#endif
    TempDir tmp;
    const auto one = serve_headsets(1, tmp);
    const auto many = serve_headsets(141, tmp);
    ASSERT_EQ(one->paths().size(), 1u);
    ASSERT_EQ(many->paths().size(), 141u);
    const long per_headset = (resident_kib(many->process().pid()) - resident_kib(one->process().pid())) / 140;
    EXPECT_LT(per_headset, 64);
}

// k3916-sim run by a user, whom the exclusive mode keeps out as it keeps out every program of
// theirs: the test as root runs it as nobody, a user's test as itself.
class K3916SimAsAUser : public ::testing::Test {
protected:
    K3916SimAsAUser() : user_(geteuid() == 0 ? std::optional<UserIds>(UserIds::Of("nobody")) : std::nullopt) {}

    // A program run as the user.
    ChildProcess::Options as_user() const
    {
        ChildProcess::Options options;
        options.user = user_;
        return options;
    }
    // The simulator, its port folders in a folder of the user's.
    std::unique_ptr<SimProcess> serve(const std::vector<std::string>& args)
    {
        if (user_ && chown(tmp_.path().c_str(), user_->uid, user_->gid) != 0)
            return nullptr;
        ChildProcess::Options options = as_user();
        options.env = {"TMPDIR=" + tmp_.path()};
        return std::make_unique<SimProcess>(args, options);
    }

    const std::optional<UserIds> user_;
    TempDir tmp_;
};

// Each time the program lets the port go, the mode is dropped, and never so that the simulator
// itself is shut out of its port.
TEST_F(K3916SimAsAUser, ServesWhileAProgramOfTheirsTakesItsPortsExclusivelyOverAndOver)
{
    const auto sim = serve({"--headset", "role=master", "--dr9-target", "target=12"});
    ASSERT_TRUE(sim);
    ASSERT_EQ(sim->paths().size(), 2u) << sim->process().error_output();

    const std::vector<int> had = take_exclusively_over_and_over(sim->paths(), user_, 5000);
    for (size_t i = 0; i < had.size(); ++i)
        EXPECT_GT(had[i], 10) << sim->path(i) << "\n" << sim->process().error_output();
    ASSERT_FALSE(sim->process().wait(0)) << sim->process().error_output();
    for (const std::string& path : sim->paths())
        EXPECT_TRUE(WaitUntil([&] { return !held_exclusively(path); }, 10000)) << path;

    EXPECT_EQ(device_type(sim->path(0)), "k3916-BS");

    sim->process().kill(SIGTERM);
    EXPECT_TRUE(sim->ended_with(0)) << sim->process().error_output();
}

// Another close of the port leaves the mode to the program of the user's that still holds it.
TEST_F(K3916SimAsAUser, LeavesTheExclusiveModeToAProgramThatStillHoldsThePort)
{
    const auto sim = serve({"--dr9-target", "target=12"});
    ASSERT_TRUE(sim);
    const std::string path = sim->path();
    ASSERT_FALSE(path.empty()) << sim->process().error_output();
    // The holder has the port as its standard input, taken exclusively; it is there once it has
    // started as the user, whose processes the simulator may look at.
    const int held = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
    ChildProcess::Options options = as_user();
    options.stdin_fd = held;
    ChildProcess holder("/bin/sh", {"-c", "echo there; exec sleep 600"}, options);
    close(held);
    ASSERT_NE(holder.wait_for_output("there\n", 60000), std::string::npos);

    // Each look opens and closes the port: the mode would go at the first close that found nobody.
    EXPECT_FALSE(WaitUntil([&] { return !held_exclusively(path); }, 1000));
    holder.kill(SIGKILL);
    ASSERT_TRUE(holder.wait(10000));
    EXPECT_TRUE(WaitUntil([&] { return !held_exclusively(path); }, 10000));
}

// Descriptors run out after a few ports: the simulator says so in one line and ends, with the
// folders of the ports it made removed, not aborted with them left behind.
TEST(K3916Sim, APortThatCannotBeServedEndsItWithOneLineAndNoFolder)
{
    TempDir tmp;
    const auto sim = serve_headsets(40, tmp, 64);
    EXPECT_TRUE(sim->ended_with(1));
    EXPECT_TRUE(sim->paths().empty());
    const std::string err = sim->process().error_output();
    EXPECT_TRUE(starts_with(err, "k3916-sim: cannot serve a port: ")) << err;
    EXPECT_NE(err.find("Too many open files\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(entries_in(tmp.path()), 0u);
}

TEST(K3916Sim, NamesTheFirstByteTheRadioFlashLacksInHexadecimal)
{
    TempDir dir;
    // The erased flash holds the first byte, not the second.
    const std::string spihex = dir.write("fw.spihex", SpihexText({{0x60000000, {0xFF, 0x0A, 0x33}}}));
    SimProcess sim({"--headset", "role=master", "--expect-spihex", spihex});
    ASSERT_EQ(sim.paths().size(), 1u);
    sim.process().kill(SIGTERM);
    EXPECT_TRUE(sim.ended_with(1));
    const std::string err = sim.process().error_output();
    EXPECT_NE(err.find("k3916-sim: " + sim.path() + ": the flash holds 0xFF at 0x60000001, the file 0x0A\n"),
              std::string::npos)
        << err;
}

TEST(K3916Sim, BadOptionsGiveUsageAndExitTwo)
{
    const std::vector<std::string> cases[] = {
        {},
        {"--bogus"},
        {"--headset"},
        {"--headset", "colour=red"},
        {"--headset", "role"},
        {"--headset", "role=boss"},
        {"--headset", "answer=sometimes"},
        {"--headset", "mcu=V1.0.0.1-with-a-long-tail"},
        {"--headset", "pace=fast"},
        {"--headset", "fault=silent"},
        {"--headset", "fault=silent@G1"},
        {"--headset", "fault=silent@A1#0"},
        {"--headset", "fault=silent@A1+soon"},
        {"--headset", "fault=shy@A1"},
        {"--headset", "restart=reboot:100"},
        {"--headset", "restart=drop"},
        {"--headset", "image="},
        {"--headset", "flash-size=0"},
        {"--headset", "flash-size=4097"},
        {"--headset", "flash-size=0x1800"},
        {"--headset", "flash-base=0x60000800"},
        {"--headset", "flash-base=0xFFFFF000"},
        {"--headset", "flash-size=0x2000,flash-base=0xFFFFF000"},
        {"--headset", "role=master", "extra"},
        {"--dr9-target", "clock=4"},
        {"--dr9-target", "target=10"},
        {"--dr9-target", "target=12,memory=cfi"},
        {"--dr9-target", "target=12,pace=fast"},
        {"--dr9-target", "target=5,clock=0,memory=cfi,fault=stuck-busy"},
        {"--dr9-target", "target=12,fault=cfm0:READ_SW_VERSION_REQ"},
        {"--dr9-target", "target=5,memory=ram,fault=lost-word:PROG_FLASH_REQ"},
        {"--dr9-target", "target=4,clock=0,fault=silence:FLASH_ERASE_REQ"},
        {"--dr9-target", "target=4,clock=0,fault=cable-pulled:FLASH_ERASE_REQ"},
        {"--dr9-target", "target=4,clock=0,fault=damaged-frame:FLASH_ERASE_REQ"},
        {"--dr9-target", "target=12,fault=silence:JUMP_TO_ADDR_REQ"},
        {"--dr9-target", "target=12", "--images"},
        {"--images", "/tmp"},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string trace;
        for (const std::string& arg : args)
            trace += arg + " ";
        SCOPED_TRACE(trace);
        SimProcess sim(args);
        EXPECT_TRUE(sim.ended_with(2));
        EXPECT_TRUE(sim.paths().empty());
        const std::string err = sim.process().error_output();
        EXPECT_TRUE(starts_with(err, "k3916-sim: ")) << err;
        EXPECT_NE(err.find("\nusage: k3916-sim"), std::string::npos) << err;
    }
}
