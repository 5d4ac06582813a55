// Read-back files: written beside their name, put in place only when whole.
#include "dr9_test_support.h"

#include "ending_signal_rows.h"
#include "just_replaced_stat.h"
#include "unnamed_file_refusal.h"

#include "platform/replacement_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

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

// A file that another writer's rename has just replaced shows no name left, while a reader of that
// writer's may still be reading it: it is replaced too, never truncated under the reader.
TEST_P(ReplacementFileWays, AFileWithNoNameLeftIsReplacedNotWrittenInPlace)
{
    TempDir dir;
    const std::string name = dir.write("back.bin", "earlier");
    const int reader = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    ShowJustReplaced(name);
    ReplacementFile file(name.c_str());
    ShowJustReplaced("");
    ASSERT_NE(file.stream(), nullptr);
    std::fputs("new", file.stream());
    ASSERT_TRUE(file.PutInPlace());

    char read[16] = {};
    EXPECT_EQ(pread(reader, read, sizeof read - 1, 0), 7);
    EXPECT_STREQ(read, "earlier") << "the reader's file was written in place";
    close(reader);
    EXPECT_EQ(ReadFile(name), "new");
    EXPECT_EQ(FilesIn(dir.path()), Names{"back.bin"});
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
    std::vector<EndingSignal> ways_out = EndingSignals();
    ways_out.insert(ways_out.begin(), {"Exit", 0});
    std::vector<Ending> endings;
    for (const EndingSignal& way : ways_out)
        for (const bool unnamed : {true, false})
            endings.push_back({std::string(way.name) + (unnamed ? "Unnamed" : "Named"), way.signal, unnamed});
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
        setrlimit(RLIMIT_CORE, &no_core);   // SIGQUIT, SIGXCPU and SIGXFSZ would dump one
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

// Writing a name through a replacement changes nothing of what the name is where writing it in
// place would not: a link stays a link and its file is made where it leads, a file keeps its other
// names, its owner, group and permissions, and one in a folder that takes no new files is still
// written. Only a file of the writer's own with no other name, or none yet, is replaced.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
constexpr mode_t kUmask = 027;

struct NameKind {
    const char* name;
    std::function<std::string(const TempDir& dir)> lay_out;   // the name to write
    bool replaced;        // a new file takes the name, else the file there is written in place
    bool needs_root;      // lays out a file of another owner or group
    bool as_other_user;   // written as kOtherUser, to whom the folder belongs, when the test runs as root
};

void PrintTo(const NameKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// What a name is: a link or not, and the file it leads to, when there is one.
struct NameState {
    bool link = false;
    bool exists = false;
    struct stat file {};
};

NameState StateOf(const std::string& name)
{
    NameState state;
    struct stat own {};
    state.link = lstat(name.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    state.exists = stat(name.c_str(), &state.file) == 0;
    return state;
}

const NameKind kNameKinds[] = {
    {"PlainFile",
     [](const TempDir& dir) {
         const std::string name = dir.write("back.bin", "earlier");
         EXPECT_EQ(chmod(name.c_str(), 0604), 0);
         return name;
     },
     true, false, false},
    {"NoFileYet", [](const TempDir& dir) { return dir.file("back.bin"); }, true, false, false},
    {"FolderThatTakesNoNewFiles",
     [](const TempDir& dir) {
         EXPECT_EQ(mkdir(dir.file("locked").c_str(), 0755), 0);
         const std::string name = dir.write("locked/back.bin", "earlier");
         EXPECT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
         return name;
     },
     false, false, true},
    {"LinkToNoFileYet",
     [](const TempDir& dir) {
         EXPECT_EQ(symlink("made.bin", dir.file("back.bin").c_str()), 0);
         return dir.file("back.bin");
     },
     false, false, false},
    {"FileWithAnotherName",
     [](const TempDir& dir) {
         const std::string name = dir.write("back.bin", "earlier");
         EXPECT_EQ(link(name.c_str(), dir.file("other.bin").c_str()), 0);
         return name;
     },
     false, false, false},
    {"Device", [](const TempDir&) { return std::string("/dev/null"); }, false, false, false},
    {"FileOfAnotherOwner",
     [](const TempDir& dir) {
         const std::string name = dir.write("back.bin", "earlier");
         EXPECT_EQ(chmod(name.c_str(), 0666), 0);
         EXPECT_EQ(chown(name.c_str(), kOtherUser, kOtherGroup), 0);
         return name;
     },
     false, true, false},
    {"OwnFileOfAnotherGroup",
     [](const TempDir& dir) {
         const std::string name = dir.write("back.bin", "earlier");
         EXPECT_EQ(chown(name.c_str(), geteuid(), kOtherGroup), 0);
         return name;
     },
     true, true, false},
};

// Writes "new" to the name through a replacement, in a child process with the umask above, as
// kOtherUser when asked and able; 0 when it was written and put in place.
int WriteInChild(const std::string& name, bool unnamed, bool as_other_user)
{
    const pid_t pid = fork();
    if (pid == 0) {
        umask(kUmask);
        // kOtherUser starts in the folder it owns: the temporary folder above may be root's alone.
        const std::filesystem::path path(name);
        if (as_other_user
            && (chdir(path.parent_path().c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(kOtherGroup) != 0
                || setuid(kOtherUser) != 0))
            _exit(3);
        RefuseUnnamedFiles(!unnamed);
        ReplacementFile file(as_other_user ? path.filename().c_str() : name.c_str());
        if (!file.stream() || std::fputs("new", file.stream()) < 0)
            _exit(1);
        _exit(file.PutInPlace() ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class ReplacementFileNames : public ::testing::TestWithParam<std::tuple<NameKind, Way>> {};

TEST_P(ReplacementFileNames, ChangeNothingOfWhatTheNameIsButItsContent)
{
    const NameKind& kind = std::get<0>(GetParam());
    const Way& way = std::get<1>(GetParam());
    const bool root = geteuid() == 0;
    if (kind.needs_root && !root)
        GTEST_SKIP() << "only root lays out a file of another owner or group";
    TempDir dir;
    const std::string name = kind.lay_out(dir);
    const bool as_other_user = kind.as_other_user && root;   // the folder refuses root nothing
    if (as_other_user) {
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            ASSERT_EQ(lchown(entry.path().c_str(), kOtherUser, kOtherGroup), 0) << entry.path();
    }
    const NameState before = StateOf(name);

    const int written = WriteInChild(name, way.unnamed, as_other_user);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.is_directory() && !entry.is_symlink())
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add);   // so that the folder can go
    ASSERT_EQ(written, 0) << "1: no file to write, 2: not put in place";

    const NameState after = StateOf(name);
    EXPECT_EQ(after.link, before.link);
    ASSERT_TRUE(after.exists);
    if (before.exists) {
        EXPECT_EQ(after.file.st_ino != before.file.st_ino, kind.replaced) << "replaced";
        EXPECT_EQ(after.file.st_mode, before.file.st_mode);
        EXPECT_EQ(after.file.st_uid, before.file.st_uid);
        EXPECT_EQ(after.file.st_gid, before.file.st_gid);
        EXPECT_EQ(after.file.st_nlink, before.file.st_nlink);
    } else {
        EXPECT_EQ(after.file.st_mode, S_IFREG | (0666 & ~kUmask));
    }
    if (S_ISREG(after.file.st_mode)) {
        EXPECT_EQ(ReadFile(name), "new");
    }
    for (const std::string& file : FilesIn(std::filesystem::path(name).parent_path()))
        EXPECT_NE(file.rfind("DR9-", 0), 0u) << file << " left";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplacementFileNames, ::testing::Combine(::testing::ValuesIn(kNameKinds), kWays),
                         [](const ::testing::TestParamInfo<std::tuple<NameKind, Way>>& i) {
                             return std::string(std::get<0>(i.param).name) + std::get<1>(i.param).name;
                         });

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
