// Read-back files: written beside their name, put in place only when whole.
#include "dr9_test_support.h"

#include "platform/replacement_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

TEST(ReplacementFile, TakesTheNamesPlaceWithItsPermissionsOnlyWhenPutInPlace)
{
    TempDir dir;
    const std::string name = dir.write("back.bin", "earlier");
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);

    ReplacementFile file(name.c_str());
    ASSERT_NE(file.stream(), nullptr);
    ASSERT_EQ(std::fputs("the new bytes", file.stream()), 1);
    ASSERT_EQ(std::fflush(file.stream()), 0);
    EXPECT_EQ(ReadFile(name), "earlier") << "while it is written";
    EXPECT_EQ(FilesIn(dir.path()).size(), 2u);

    ASSERT_TRUE(file.PutInPlace());
    EXPECT_EQ(ReadFile(name), "the new bytes");
    EXPECT_EQ(FilesIn(dir.path()), Names{"back.bin"});
    EXPECT_EQ(PermissionsOf(name), 0640u);
}

TEST(ReplacementFile, OneNeverPutInPlaceLeavesTheFolderAsItWas)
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
TEST(ReplacementFile, ALinkStaysALink)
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
