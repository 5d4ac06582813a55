#include "dr9_program.h"
#include "dr9_test_support.h"
#include "hex_text.h"
#include "sim_process.h"

#include "radio/crc.h"
#include "session/errors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace dr9test;

namespace {

// Whole runs of the two programs: k3916-sim serves a simulated target on a pty, DR9 boots it,
// programs an image, checks it and reads it back into a file.

std::vector<uint8_t> RandomImage(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> image(size);
    for (uint8_t& b : image)
        b = uint8_t(random());
    return image;
}

std::string Hex8(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The progress line that ends at 100 % of the image.
std::string Done(uint32_t start, size_t size)
{
    return "\rPROGRESS : " + Hex8(start) + "," + Hex8(uint32_t(size)) + "," + Hex8(start + uint32_t(size)) + " (100)";
}

// Each line in order, each after the one before.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "\"" << line << "\" not after position " << at << " in:\n" << out;
        at = found + line.size();
    }
}

struct FullRun {
    TempDir work;
    TempDir images;
    std::vector<uint8_t> image;
    std::unique_ptr<ChildProcess> dr9;

    FullRun(const std::string& target, uint32_t base, size_t size, std::vector<std::string> options)
        : image(RandomImage(size, base ^ uint32_t(size)))
    {
        work.write("MyProg.hex", HexDataText(base, image) + HexEndText());
        SimProcess sim({"--dr9-target", target, "--images", images.path()});
        EXPECT_FALSE(sim.path().empty());
        char read_back[64];
        std::snprintf(read_back, sizeof read_back, "/READ=(ReadBack.bin,%X,%zX)", base, size);
        options.insert(options.begin(), {"/I=MyProg.hex", read_back, "/C=1", "/DEBUG=1"});
        dr9 = StartDr9(options, work.path(), {"DR9_COM1=" + sim.path(), "DR9_TARGET_DIR=" + images.path()});
        EXPECT_TRUE(dr9->wait(120000)) << dr9->output();
    }

    // From the end of programming on; the CRC is checked over the whole image, or by runs.
    std::vector<std::string> common_end(uint32_t base, bool whole_crc) const
    {
        const std::string crc = Hex8(radio::crc32(image.data(), image.size()));
        return {"\nEND PROGRAMMING",
                "\nBEGIN CALC CRC32\n",
                whole_crc ? "\rCRC32 RESULT TgCrc32=" + crc + " FileCrc32=" + crc : Done(base, image.size()),
                "\nCRC32 OK",
                "\nEND CALC CRC32",
                "\nBEGIN READ BACK\n",
                Done(base, image.size()),
                "\nEND READ BACK",
                "\nERROR CODE : 0000  Success",
                "\nTHREAD END",
                "\nTime :"};
    }

    void expect_read_back_and_log() const
    {
        const std::string back = ReadFile(work.file("ReadBack.bin"));
        EXPECT_TRUE(back == std::string(image.begin(), image.end())) << back.size() << " bytes read back";
        const std::string log = ReadFile(work.file("Dr9.log"));
        EXPECT_NE(log.find("\n IntelHexFileName.........: MyProg.hex"), std::string::npos);
        EXPECT_NE(log.find("\n ReadBackBinFileName......: ReadBack.bin"), std::string::npos);
        EXPECT_NE(log.find("ProgressMessage Event=THREAD_END_EVENT)"), std::string::npos);
    }
};

TEST(Dr9FullRun, QspiTargetAt26MHz)
{
    constexpr uint32_t kBase = 0x60000000;
    FullRun run("target=12,clock=4,memory=loader", kBase, 0x2000, {"/T=12", "/F=26"});
    EXPECT_EQ(run.dr9->exit_status(), 0) << run.dr9->output();
    std::vector<std::string> lines = {kBanner,
                                      "\nTHREAD BEGIN",
                                      "\nBEGIN DOWNLOAD FLASHLOADER",
                                      "\nTARGET IN BOOT MODE",
                                      "\nEND DOWNLOAD FLASHLOADER",
                                      "\nBEGIN ERASE\n",
                                      "\nERASE CHIP",
                                      "\nEND ERASE",
                                      "\nBEGIN PROGRAMMING\n",
                                      Done(kBase, run.image.size())};
    for (const std::string& line : run.common_end(kBase, true))
        lines.push_back(line);
    ExpectInOrder(run.dr9->output(), lines);
    run.expect_read_back_and_log();
}

// A CFI flash of uniform sectors with register patch code, patched sector by sector.
TEST(Dr9FullRun, CfiTargetPatchedWithPatchCode)
{
    FullRun run("target=5,clock=0,memory=cfi", 0, 0x2000,
                {"/T=5", "/F=10", "/US=4", "/P=wr32(ff0054,47),wr32(ff0014,20000)"});
    EXPECT_EQ(run.dr9->exit_status(), 0) << run.dr9->output();
    std::vector<std::string> lines = {kBanner,
                                      "\nTHREAD BEGIN",
                                      "\nBEGIN DOWNLOAD FLASHLOADER",
                                      "\nEND DOWNLOAD FLASHLOADER",
                                      "\nBEGIN ERASE\n",
                                      "\rPROGRESS : ",
                                      "\nEND ERASE",
                                      "\nBEGIN PROGRAMMING\n",
                                      Done(0, run.image.size())};
    for (const std::string& line : run.common_end(0, false))
        lines.push_back(line);
    ExpectInOrder(run.dr9->output(), lines);
    run.expect_read_back_and_log();
    const std::string log = ReadFile(run.work.file("Dr9.log"));
    // The patch code went to the target in its order.
    const size_t first = log.find("WRITE_MEM32_REQ Addr=00FF0054, Lg=0001, Data=00000047,");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(log.find("WRITE_MEM32_REQ Addr=00FF0014, Lg=0001, Data=00020000,", first), std::string::npos);
}

// A chip that DR9 resets, by software or by switching it off, restarts in its boot ROM with its
// flash kept, as a real chip does: the same simulated target answers a second run, which verifies
// what the first programmed. A chip left in its flash loader, or running the program it jumped to,
// hears no boot.
struct SecondRunCase {
    const char* name;
    const char* target;                 // k3916-sim's description
    std::vector<std::string> options;   // target type, clock and reset mode of both runs
    uint32_t base;
    int verify_status;
};

class Dr9SecondRun : public ::testing::TestWithParam<SecondRunCase> {};

TEST_P(Dr9SecondRun, VerifiesWhatTheFirstProgrammedOnlyAfterAReset)
{
    const SecondRunCase& c = GetParam();
    TempDir work, images;
    const std::vector<uint8_t> image = RandomImage(0x1800, c.base);
    work.write("MyProg.hex", HexDataText(c.base, image) + HexEndText());
    SimProcess sim({"--dr9-target", c.target, "--images", images.path()});
    ASSERT_FALSE(sim.path().empty());
    const auto run = [&](const std::string& file_option) {
        std::vector<std::string> args = {file_option, "/C=1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto dr9 = StartDr9(args, work.path(), {"DR9_COM1=" + sim.path(), "DR9_TARGET_DIR=" + images.path()});
        EXPECT_TRUE(dr9->wait(60000)) << dr9->output();
        return dr9;
    };

    const auto programmed = run("/I=MyProg.hex");
    ASSERT_EQ(programmed->exit_status(), 0) << programmed->output();
    const auto verified = run("/VERIFY=MyProg.hex");

    EXPECT_EQ(verified->exit_status(), c.verify_status) << verified->output();
    if (c.verify_status == 0)
        ExpectInOrder(verified->output(), {"\nTARGET IN BOOT MODE", "\nEND DOWNLOAD FLASHLOADER",
                                           "\nBEGIN CALC CRC32\n", "\nEND CALC CRC32", "\nVERIFICATION OK",
                                           "\nERROR CODE : 0000  Success"});
}

INSTANTIATE_TEST_SUITE_P(
    Resets, Dr9SecondRun,
    ::testing::Values(
        SecondRunCase{"SoftwareReset", "target=5,clock=0", {"/T=5", "/F=10", "/ResetMode=0"}, 0, 0},
        SecondRunCase{"SoftwareResetByDefaultAtADetectedClock", "target=6,clock=1", {"/T=6"}, 0xF0000, 0},
        SecondRunCase{"PowerOff", "target=4,clock=1", {"/T=4", "/F=20", "/ResetMode=1"}, 0xF0000, 0},
        SecondRunCase{"PowerOffOfAQspiChip", "target=6,clock=3", {"/T=6", "/F=12", "/ResetMode=1"}, 0xF0000, 0},
        SecondRunCase{"JumpRunsTheProgram", "target=9,clock=0", {"/T=9", "/F=10", "/ResetMode=2"}, 0,
                      DR9_NO_BOOT_MODE},
        SecondRunCase{"NoResetStaysInTheFlashLoader", "target=6,clock=0", {"/T=6", "/F=10", "/ResetMode=3"},
                      0xF0000, DR9_NO_BOOT_MODE},
        SecondRunCase{"Target12IsNeverReset", "target=12,clock=4,memory=loader", {"/T=12", "/F=26"}, 0x60000000,
                      DR9_NO_BOOT_MODE}),
    [](const ::testing::TestParamInfo<SecondRunCase>& i) { return std::string(i.param.name); });

// A killed DR9 never gets to give up the port's exclusive mode; the port drops it at its last
// close, as a real one does, whatever the target is doing then, so the next run, started at once,
// opens it and goes as far as the target lets it: here the chip still runs the flash loader the
// killed run started, and no boot ROM answers.
struct KilledRunCase {
    const char* name;
    const char* target;                   // k3916-sim's description
    std::vector<std::string> options;     // of both runs, besides /C=1 /T=12 /F=26
    std::vector<std::string> killed_at;   // the output the first run has printed, in order
};

void PrintTo(const KilledRunCase& c, std::ostream* out)
{
    *out << c.name;
}

class Dr9AfterAKilledRun : public ::testing::TestWithParam<KilledRunCase> {};

TEST_P(Dr9AfterAKilledRun, TheNextRunOpensThePort)
{
    const KilledRunCase& c = GetParam();
    TempDir work, images;
    work.write("MyProg.hex", HexDataText(0x60000000, RandomImage(0x1000, 3)) + HexEndText());
    SimProcess sim({"--dr9-target", c.target, "--images", images.path()});
    ASSERT_FALSE(sim.path().empty());
    const auto start = [&] {
        std::vector<std::string> args = {"/C=1", "/T=12", "/F=26"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        return StartDr9(args, work.path(), {"DR9_COM1=" + sim.path(), "DR9_TARGET_DIR=" + images.path()});
    };
    const auto killed = start();
    size_t at = 0;
    for (const std::string& line : c.killed_at) {
        at = killed->wait_for_output(line, 60000, at);
        ASSERT_NE(at, std::string::npos) << killed->output();
    }
    killed->kill(SIGKILL);
    ASSERT_TRUE(killed->wait(10000));

    const auto next = start();
    ASSERT_TRUE(next->wait(60000)) << next->output();
    EXPECT_EQ(next->exit_status(), DR9_NO_BOOT_MODE) << next->output();
    ExpectInOrder(next->output(), {"\nTHREAD BEGIN", "\nBEGIN DOWNLOAD FLASHLOADER"});
}

// A read back of 64 KiB takes seconds at the line's 115200 baud, most of them the target's sends.
const std::vector<std::string> kReadBack = {"/READ=(ReadBack.bin,60000000,10000)"};
const std::vector<std::string> kInReadBack = {"\nBEGIN READ BACK\n", "\rPROGRESS : "};

INSTANTIATE_TEST_SUITE_P(
    Kills, Dr9AfterAKilledRun,
    ::testing::Values(
        // The chip erase is never confirmed: the first run waits in it until it is killed.
        KilledRunCase{"WaitingForTheChipErase", "target=12,clock=4,memory=loader,fault=silence:FLASH_ERASE_REQ",
                      {"/I=MyProg.hex"}, {"\nERASE CHIP"}},
        KilledRunCase{"WhileTheTargetSendsAReadBack", "target=12,clock=4,memory=loader", kReadBack, kInReadBack},
        KilledRunCase{"WhileAPacedTargetSendsAReadBack", "target=12,clock=4,memory=loader,pace=on", kReadBack,
                      kInReadBack}),
    [](const ::testing::TestParamInfo<KilledRunCase>& i) { return std::string(i.param.name); });

// The log file's name by the local time, as /DEBUG=2 gives it.
std::string TimeNamedLog(std::time_t at)
{
    std::tm t{};
    localtime_r(&at, &t);
    char name[64];
    std::snprintf(name, sizeof name, "DR9_%02d%02d%02d_%02d%02d_%02d.log", t.tm_year - 100, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return name;
}

// /DEBUG=2 names the log by the time the program starts, and it holds the whole session; no
// "Dr9.log" is made.
TEST(Dr9LogFile, DebugTwoNamesTheLogByTheTime)
{
    TempDir work, images;
    work.write("MyProg.hex", HexDataText(0x60000000, RandomImage(0x100, 2)) + HexEndText());
    SimProcess sim({"--dr9-target", "target=12,clock=4,memory=loader", "--images", images.path()});
    ASSERT_FALSE(sim.path().empty());
    const std::time_t before = std::time(nullptr);
    auto dr9 = StartDr9({"/I=MyProg.hex", "/C=1", "/T=12", "/F=26", "/DEBUG=2"}, work.path(),
                        {"DR9_COM1=" + sim.path(), "DR9_TARGET_DIR=" + images.path()});
    ASSERT_TRUE(dr9->wait(60000)) << dr9->output();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(dr9->exit_status(), 0) << dr9->output();

    std::vector<std::string> files = FilesIn(work.path());
    ASSERT_EQ(files.size(), 2u) << "the hex file and one log";
    const std::string log_name = files[0] == "MyProg.hex" ? files[1] : files[0];
    bool named_by_time = false;
    for (std::time_t t = before; t <= after && !named_by_time; ++t)
        named_by_time = log_name == TimeNamedLog(t);
    EXPECT_TRUE(named_by_time) << log_name << " is no time between the start and the end";
    const std::string log = ReadFile(work.file(log_name));
    EXPECT_NE(log.find("\n LogFileName..............: " + log_name), std::string::npos) << log;
    EXPECT_NE(log.find("ProgressMessage Event=THREAD_END_EVENT)"), std::string::npos);
}

// A log that cannot be made (here a folder takes its name, which keeps out root too) is no
// failure: the run goes on and ends as it would, and when the log was asked for, one line says so.
struct UnmadeLogCase {
    const char* name;
    std::vector<std::string> options;
    bool warned;
};

void PrintTo(const UnmadeLogCase& c, std::ostream* out)
{
    *out << c.name;
}

class Dr9UnmadeLog : public ::testing::TestWithParam<UnmadeLogCase> {};

TEST_P(Dr9UnmadeLog, IsWarnedOfWhenAskedForAndTheRunEndsAsItWould)
{
    const UnmadeLogCase& c = GetParam();
    TempDir work, images;
    work.write("MyProg.hex", HexDataText(0x60000000, RandomImage(0x100, 3)) + HexEndText());
    ASSERT_EQ(mkdir(work.file("Dr9.log").c_str(), 0755), 0);
    SimProcess sim({"--dr9-target", "target=12,clock=4,memory=loader", "--images", images.path()});
    ASSERT_FALSE(sim.path().empty());
    std::vector<std::string> args = {"/I=MyProg.hex", "/C=1", "/T=12", "/F=26"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto dr9 = StartDr9(args, work.path(), {"DR9_COM1=" + sim.path(), "DR9_TARGET_DIR=" + images.path()});
    ASSERT_TRUE(dr9->wait(60000)) << dr9->output();

    EXPECT_EQ(dr9->exit_status(), 0) << dr9->output();
    const std::string out = dr9->output();
    const std::string warning = "\nWARNING : log file Dr9.log cannot be created: Is a directory";
    const size_t at = out.find(warning);
    EXPECT_EQ(at != std::string::npos, c.warned) << out;
    if (c.warned) {
        EXPECT_EQ(out.find("WARNING", at + warning.size()), std::string::npos) << "warned more than once:\n" << out;
        ExpectInOrder(out, {"\nTHREAD BEGIN", warning, "\nEND PROGRAMMING", "\nERROR CODE : 0000  Success",
                            "\nTHREAD END"});
    }
    EXPECT_TRUE(std::filesystem::is_directory(work.file("Dr9.log")));
}

INSTANTIATE_TEST_SUITE_P(Logs, Dr9UnmadeLog,
                         ::testing::Values(UnmadeLogCase{"AskedFor", {"/DEBUG=1"}, true},
                                           UnmadeLogCase{"NotAskedFor", {}, false}),
                         [](const ::testing::TestParamInfo<UnmadeLogCase>& i) { return std::string(i.param.name); });

} // namespace
