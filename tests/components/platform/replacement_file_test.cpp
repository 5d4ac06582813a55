// Read-back files: written beside their name, put in place only when whole.
#include "dr9_test_support.h"

#include "unnamed_file_refusal.h"

#include "platform/replacement_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace dr9test;
using Names = std::vector<std::string>;

namespace {

mode_t PermissionsOf(const std::string& path)
{
    struct stat s {};
    stat(path.c_str(), &s);
    return s.st_mode & 07777;
}

// The new file is written as a file of no name, or under a temporary name where the system
// makes no files of no name.
struct Way {
    const char* name;
    bool unnamed;
};

void PrintTo(const Way& way, std::ostream* out)
{
    *out << way.name;
}

class ReplacementFileWays : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override { RefuseUnnamedFiles(!GetParam().unnamed); }
    void TearDown() override { RefuseUnnamedFiles(false); }
};

const auto kWays = ::testing::Values(Way{"Unnamed", true}, Way{"Named", false});

TEST_P(ReplacementFileWays, TakesTheNamesPlaceWithItsPermissionsOnlyWhenPutInPlace)
{
    TempDir dir;
    const std::string name = dir.write("back.bin", "earlier");
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);

    ReplacementFile file(name.c_str());
    ASSERT_NE(file.stream(), nullptr);
    ASSERT_EQ(std::fputs("the new bytes", file.stream()), 1);
    ASSERT_EQ(std::fflush(file.stream()), 0);
    EXPECT_EQ(ReadFile(name), "earlier") << "while it is written";
    EXPECT_EQ(FilesIn(dir.path()).size(), GetParam().unnamed ? 1u : 2u);

    ASSERT_TRUE(file.PutInPlace());
    EXPECT_EQ(ReadFile(name), "the new bytes");
    EXPECT_EQ(FilesIn(dir.path()), Names{"back.bin"});
    EXPECT_EQ(PermissionsOf(name), 0640u);
}

TEST_P(ReplacementFileWays, OneNeverPutInPlaceLeavesTheFolderAsItWas)
{
    for (const bool earlier : {true, false}) {
        TempDir dir;
        const std::string name = earlier ? dir.write("back.bin", "earlier") : dir.file("back.bin");
        {
            ReplacementFile file(name.c_str());
            ASSERT_NE(file.stream(), nullptr);
            std::fputs("a part", file.stream());
        }
        EXPECT_EQ(FilesIn(dir.path()), earlier ? Names{"back.bin"} : Names{});
        if (earlier) {
            EXPECT_EQ(ReadFile(name), "earlier");
        }
    }
}

// The link stays and names the new file, which lies where the earlier one was.
TEST_P(ReplacementFileWays, ALinkStaysALink)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("store"));
    const std::string real = dir.write("store/back.bin", "earlier");
    const std::string link = dir.file("back.bin");
    std::filesystem::create_symlink(real, link);

    ReplacementFile file(link.c_str());
    ASSERT_NE(file.stream(), nullptr);
    std::fputs("new", file.stream());
    ASSERT_TRUE(file.PutInPlace());

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "new");
    EXPECT_EQ(FilesIn(dir.file("store")), Names{"back.bin"});
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacementFileWays, kWays,
                         [](const ::testing::TestParamInfo<Way>& i) { return std::string(i.param.name); });

// However the program ends while the new file is written (0: it exits), the earlier file stays as
// it was and no part of the new one is left. A kill leaves a temporary name where there is one, so
// it is tried on the file of no name alone.
struct Ending {
    std::string name;
    int signal;
    bool unnamed;
};

std::vector<Ending> Endings()
{
    const std::pair<const char*, int> ways_out[] = {
        {"Exit", 0}, {"Interrupt", SIGINT}, {"Terminate", SIGTERM}, {"HangUp", SIGHUP}, {"Quit", SIGQUIT}};
    std::vector<Ending> endings;
    for (const auto& [name, signal] : ways_out)
        for (const bool unnamed : {true, false})
            endings.push_back({std::string(name) + (unnamed ? "Unnamed" : "Named"), signal, unnamed});
    endings.push_back({"KillUnnamed", SIGKILL, true});
    return endings;
}

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class ReplacementFileEndings : public ::testing::TestWithParam<Ending> {};

TEST_P(ReplacementFileEndings, LeaveTheEarlierFileAndNoPartOfTheNew)
{
    const Ending& ending = GetParam();
    TempDir dir;
    const std::string name = dir.write("back.bin", "earlier");
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);   // SIGQUIT would dump one
        RefuseUnnamedFiles(!ending.unnamed);
        ReplacementFile file(name.c_str());
        if (!file.stream() || std::fputs("a part", file.stream()) < 0 || std::fflush(file.stream()) != 0)
            _exit(3);
        if (ending.signal == 0)
            std::exit(0);   // leaves the file as it is
        raise(ending.signal);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (ending.signal) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal) << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(FilesIn(dir.path()), Names{"back.bin"});
    EXPECT_EQ(ReadFile(name), "earlier");
}

INSTANTIATE_TEST_SUITE_P(Endings, ReplacementFileEndings, ::testing::ValuesIn(Endings()),
                         [](const ::testing::TestParamInfo<Ending>& i) { return i.param.name; });

// A device holds no earlier file: it is written directly and stays the device.
TEST(ReplacementFile, ADeviceIsWrittenDirectly)
{
    const Names before = FilesIn("/dev");
    ReplacementFile file("/dev/null");
    ASSERT_NE(file.stream(), nullptr);
    std::fputs("dropped", file.stream());
    EXPECT_TRUE(file.PutInPlace());
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_EQ(FilesIn("/dev"), before);
}

TEST(ReplacementFile, AFolderOrAMissingFolderCannotBeWritten)
{
    TempDir dir;
    for (const std::string& name : {dir.path(), dir.file("missing/back.bin")}) {
        ReplacementFile file(name.c_str());
        EXPECT_EQ(file.stream(), nullptr) << name;
        EXPECT_FALSE(file.PutInPlace()) << name;
    }
    EXPECT_EQ(FilesIn(dir.path()), Names{});
}

} // namespace
