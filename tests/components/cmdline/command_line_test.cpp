/*
 * Checks what a command line leaves in the program's options record and settings. A Reading owns a
 * folder for option files, puts its path into the arguments, runs ReadCommandLine and keeps the
 * result and the printed text. The table's rows give the arguments, the files to write first and a
 * Check, a function that looks at the finished Reading and is often built by one of the small
 * makers above the table. Separate tests cover repeated readings and the length limits of lines
 * and file names.
 */
#include "cmdline/command_line.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Found by argument-dependent lookup: the record is a global type.
static bool operator==(const PatchCodeEntry& a, const PatchCodeEntry& b)
{
    return a.Operation == b.Operation && a.Address == b.Address && a.Data == b.Data;
}

static std::ostream& operator<<(std::ostream& out, const PatchCodeEntry& e)
{
    // Operation goes out before std::hex, and std::dec comes last, so later numbers in a failure
    // message stay decimal.
    return out << "{" << e.Operation << ", 0x" << std::hex << e.Address << ", 0x" << e.Data << std::dec << "}";
}

namespace {

// One reading of a command line, with the option files it names in a folder of their own.
struct Reading {
    TempDir dir;
    ProgramOptions record{};
    // The record's pointers lead into this, so the two are kept together in one object.
    CommandLineSettings settings;
    int result = -1;
    std::string printed;

    // "{dir}" in an argument stands for the folder, "{dir\}" for it with "\" separators.
    std::string expand(std::string text) const
    {
        std::string backslashed = dir.path();
        std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
        // Neither key is part of the other, so their order does not matter. The folder's path must
        // not contain a key, or the replacing would never end.
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.path()},
                                         std::pair<std::string, std::string>{"{dir\\}", backslashed}})
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        return text;
    }

    // Sets only three defaults anew: a second call on the same Reading starts with the rest of the
    // record and settings as the first left them.
    void read(const std::vector<std::string>& args)
    {
        record.Comport = -1;
        record.IntelHexFileName = "";
        record.TargetFreq = FREQ_AUTO_DETECT;
        // Takes the place of the program's own name in argv; the options come after it.
        std::vector<std::string> expanded{"DR9"};
        for (const std::string& a : args)
            expanded.push_back(expand(a));
        // The pointers lead into expanded, so it has to be complete first.
        std::vector<const char*> argv;
        for (const std::string& a : expanded)
            argv.push_back(a.c_str());
        testing::internal::CaptureStdout();
        result = ReadCommandLine(int(argv.size()), argv.data(), record, settings);
        printed = testing::internal::GetCapturedStdout();
    }
};

using Check = std::function<void(const Reading&)>;

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;   // written into the folder first
    Check check;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// A count of 0 gives an empty list, even with a null PatchCode.
std::vector<PatchCodeEntry> PatchCodeOf(const ProgramOptions& r)
{
    return std::vector<PatchCodeEntry>(r.PatchCode, r.PatchCode + r.PatchCodeCount);
}

// Like the makers below, returns a check that holds its expected value by copy, as it runs long
// after the maker has returned.
Check Port(int32_t port)
{
    return [port](const Reading& r) { EXPECT_EQ(r.record.Comport, port); };
}

Check TargetIs(uint32_t target)
{
    return [target](const Reading& r) { EXPECT_EQ(r.record.Target, target); };
}

Check Frequency(int32_t code)
{
    return [code](const Reading& r) { EXPECT_EQ(r.record.TargetFreq, code); };
}

Check EraseMethod(uint32_t method, uint32_t dont_change_info_blocks)
{
    return [=](const Reading& r) {
        EXPECT_EQ(r.record.OnlyProgramInUseRegions, method);
        EXPECT_EQ(r.record.DontChangeInfoBlocks, dont_change_info_blocks);
    };
}

Check Patches(std::vector<PatchCodeEntry> expected)
{
    return [expected](const Reading& r) {
        EXPECT_EQ(PatchCodeOf(r.record), expected);
        // Compares addresses: the record must point at the settings' own list.
        EXPECT_EQ(r.record.PatchCode, r.settings.PatchCode.data());
    };
}

Check Rts(uint32_t control, uint32_t level)
{
    return [=](const Reading& r) {
        EXPECT_EQ(r.settings.RtsBootCtrl, control);
        EXPECT_EQ(r.settings.RtsLevel, level);
    };
}

Check Debug(uint32_t mail_log_setup, bool auto_named, uint32_t raw)
{
    return [=](const Reading& r) {
        EXPECT_EQ(r.record.MailLogSetup, mail_log_setup);
        EXPECT_EQ(r.settings.AutoNamedLog, auto_named);
        EXPECT_EQ(r.record.DebugRawDataLogOn, raw);
    };
}

Check HexFile(const std::string& name_in_dir, uint32_t reset_mode)
{
    return [=](const Reading& r) {
        EXPECT_EQ(std::string(r.record.IntelHexFileName), r.dir.file(name_in_dir));
        // Compares addresses, while the line above compares the text.
        EXPECT_EQ(r.record.IntelHexFileName, r.settings.IntelHexFileName);
        EXPECT_EQ(r.record.OptionalConfig.ResetMode, reset_mode);
    };
}

Check ReadBack(const std::string& name, uint32_t start, uint32_t size)
{
    return [=](const Reading& r) {
        // Stops this check before a null pointer is made into a string.
        ASSERT_NE(r.record.ReadBackBinFileName, nullptr);
        EXPECT_EQ(std::string(r.record.ReadBackBinFileName), name);
        EXPECT_EQ(r.record.ReadBackStartAddress, start);
        EXPECT_EQ(r.record.ReadBackSize, size);
    };
}

// Runs them all even if one fails: a failing ASSERT returns only from the check it stands in.
Check All(std::vector<Check> checks)
{
    return [checks](const Reading& r) {
        for (const Check& c : checks)
            c(r);
    };
}

// Compares the whole output, so it also proves that nothing else was printed.
Check Printed(const std::string& text)
{
    return [text](const Reading& r) { EXPECT_EQ(r.printed, text); };
}

// This and k1023 stand above kCases because such globals in one source file are initialised in
// order, and the table copies them.
const std::map<std::string, std::string> kTargetFiles = {{"t9.cfg", "/T=9\n"}, {"t4.cfg", "/T=4\n"}};

const std::string k1023(1023, 'n');

const Case kCases[] = {
    {"LowerCaseAndBlanks", {"/c = 3"}, {}, Port(3)},
    {"BlanksAcrossArguments", {"/c", "=", " 3"}, {}, Port(3)},
    {"TwoOptionsInOneArgument", {"/C=2/T=12"}, {}, All({Port(2), TargetIs(12)})},
    {"LaterValueWins", {"/C=1", "/C=2"}, {}, Port(2)},
    {"CommandLineWinsBeforeTheFile", {"/T=5", "@{dir}/t9.cfg"}, kTargetFiles, TargetIs(5)},
    {"CommandLineWinsAfterTheFile", {"@{dir}/t9.cfg", "/T=5"}, kTargetFiles, TargetIs(5)},
    {"LaterFileWins", {"@{dir}/t9.cfg", "@{dir}/t4.cfg"}, kTargetFiles, TargetIs(4)},
    {"FileNameEndsAtTheFirstBlank", {"x@{dir}/t9.cfg and more"}, kTargetFiles, TargetIs(9)},
    {"LoneAtIsIgnored", {"@", "/C=1"}, {}, Port(1)},
    {"CommentsAndEmptyLines",
     {"@{dir}/c.cfg"},
     {{"c.cfg", "# only a comment\n/C=4 ; the port\n* starred\n/T=12#target\n   \n\r\n/B=9600*/B=1\n"}},
     All({Port(4), TargetIs(12), [](const Reading& r) { EXPECT_EQ(r.record.Baudrate, 9600u); }})},
    {"OptionFileLineAtTheLimit",
     {"@{dir}/long.cfg"},
     {{"long.cfg", "/T=12;" + std::string(kMaxOptionText - 6, 'x') + "\n/C=2"}},
     All({TargetIs(12), Port(2)})},
    {"JoinedOptionsAtTheLimit", {"/C=1" + std::string(kMaxOptionText - 4, ' ')}, {}, Port(1)},
    {"WarningsAreNoFailure",
     {"/US=1", "/US=2", "/ResetMode=2", "/ResetMode=5"},
     {},
     All({EraseMethod(SECTOR_ERASE_METHOD, 0),
          [](const Reading& r) { EXPECT_EQ(r.record.OptionalConfig.ResetMode, 2u); },
          Printed("\n### Unsupported value /US=2 ###\n### /ResetMode=5   (5) out of range ###")})},
    {"UpdateSectors0", {"/US=0"}, {}, EraseMethod(CHIP_ERASE_METHOD, 0)},
    {"UpdateSectors1", {"/US=1"}, {}, EraseMethod(SECTOR_ERASE_METHOD, 0)},
    {"UpdateSectors3", {"/US=3"}, {}, EraseMethod(SECTOR_ERASE_METHOD, 1)},
    {"UpdateSectors4", {"/US=4"}, {}, EraseMethod(PATCH_ERASE_METHOD, 0)},
    {"UpdateSectors5", {"/US=5"}, {}, EraseMethod(PATCH_ERASE_METHOD, 1)},
    {"UpdateSectors6", {"/US=6"}, {}, EraseMethod(SKIP_ERASE_METHOD, 0)},
    {"Frequency12", {"/F=12"}, {}, Frequency(FREQ_12MHZ)},
    {"Frequency20", {"/F=20"}, {}, Frequency(FREQ_20_736MHZ)},
    {"Frequency24", {"/F=24"}, {}, Frequency(FREQ_24MHZ)},
    {"Frequency26", {"/F=26"}, {}, Frequency(FREQ_26MHZ)},
    {"Frequency10", {"/F=10"}, {}, Frequency(FREQ_10_368MHZ)},
    {"FrequencyOtherIsTaken", {"/F=11"}, {}, Frequency(FREQ_10_368MHZ)},
    {"RtsBootCtrlSingleZeroTurnsItOn", {"/RtsBootCtrl=0"}, {}, Rts(1, 1)},
    {"RtsBootCtrlZeroOneStaysOff", {"/RtsBootCtrl=0,1"}, {}, Rts(0, 1)},
    {"RtsBootCtrlFiveZero", {"/RtsBootCtrl=5,0"}, {}, Rts(5, 0)},
    {"RtsBootCtrlSingleKeepsLevel", {"/RtsBootCtrl=5,0", "/RtsBootCtrl=3"}, {}, Rts(3, 0)},
    {"PatchExample", {"/P=wr32(ff0054,47),wr32(ff0014,20000)"}, {}, Patches({{WR32, 0xFF0054, 0x47}, {WR32, 0xFF0014, 0x20000}})},
    {"PatchEveryKindNearestFirst",
     {"/P=rd32(10)wr16(20,ffff)x,rd16(30)--wr32(40,1)"},
     {},
     Patches({{RD32, 0x10, 0}, {WR16, 0x20, 0xFFFF}, {RD16, 0x30, 0}, {WR32, 0x40, 1}})},
    {"PatchKeywordThatDoesNotReadLetsTheNextOneCount",
     {"/P=wr32(zz),wr16(1,2),wr32(3,4)"},
     {},
     Patches({{WR16, 1, 2}, {WR32, 3, 4}})},
    {"PatchFilesFirstThenCommandLine",
     {"/P=rd32(3)", "@{dir}/p.cfg"},
     {{"p.cfg", "/P=wr16(1,2)\n"}},
     Patches({{WR16, 1, 2}, {RD32, 3, 0}})},
    {"PatchValueEndsAtTheNextOption", {"/P=wr16(1,2)/T=12"}, {}, All({Patches({{WR16, 1, 2}}), TargetIs(12)})},
    {"Debug3LogAndAutoNamedLog", {"/DEBUG=3"}, {}, Debug(LogOn, true, 0)},
    {"Debug8OnlyLeavesOutLargeData", {"/DEBUG=8"}, {}, Debug(DontLogLargeData, false, 0)},
    {"Debug4RawData", {"/DEBUG=4"}, {}, Debug(0, false, 1)},
    {"DebugBitsAreOnlyAdded", {"/DEBUG=1", "/DEBUG=8", "/DEBUG=0"}, {}, Debug(LogOn | DontLogLargeData, false, 0)},
    {"DebugIsHexadecimal", {"/DEBUG=0xC"}, {}, Debug(DontLogLargeData, false, 1)},
    {"ReadBackKeepsCase", {"/READ=(Out.Bin,1000,2F)"}, {}, ReadBack("Out.Bin", 0x1000, 0x2F)},
    {"ReadBackBackslashSeparates", {"/READ=(sub\\Out.bin,0,0)"}, {}, ReadBack("sub/Out.bin", 0, 0)},
    {"ReadBackNameAtTheLimit", {"/READ=(" + k1023 + ",0,1)"}, {}, ReadBack(k1023, 0, 1)},
    {"DumpNamesDumpBin", {"/DUMP=1"}, {}, ReadBack("Dump.bin", 0, 0)},
    {"DumpZeroNamesNone", {"/DUMP=1", "/DUMP=0"}, {}, [](const Reading& r) { EXPECT_EQ(r.record.ReadBackBinFileName, nullptr); }},
    {"InputKeepsCaseAndTakesBackslashes", {"/I={dir\\}\\App.Hex"}, {{"App.Hex", ""}}, HexFile("App.Hex", 0)},
    {"InputEndsAtTheNextOption", {"/I={dir\\}\\App.Hex/T=12"}, {{"App.Hex", ""}}, All({HexFile("App.Hex", 0), TargetIs(12)})},
    {"VerifySetsItsBitAndKeepsTheResetMode", {"/ResetMode=1", "/VERIFY={dir\\}\\a.hex"}, {{"a.hex", ""}}, HexFile("a.hex", 1 | VERIFY_ONLY_MODE)},
    {"ResetModeKeepsTheVerifyBit", {"/VERIFY={dir\\}\\a.hex", "/ResetMode=3"}, {{"a.hex", ""}}, HexFile("a.hex", 3 | VERIFY_ONLY_MODE)},
    {"StartAddress",
     {"/StartAddress=ff0000"},
     {},
     [](const Reading& r) {
         // Read as hexadecimal though no 0x is given.
         EXPECT_EQ(r.record.HardCodedStartAddress, 0xFF0000u);
         EXPECT_EQ(r.record.StartAddressIsHardCoded, 1u);
     }},
    {"PlainNumbers",
     {"/B=921600/RAM=1/BusMon=1/T=+12"},
     {},
     [](const Reading& r) {
         // These are read as decimal, and a leading plus is accepted.
         EXPECT_EQ(r.record.Baudrate, 921600u);
         EXPECT_EQ(r.record.FlashMemoryIsRAM, 1u);
         EXPECT_TRUE(r.settings.BusMonitor);
         EXPECT_EQ(r.record.Target, 12u);
     }},
    {"SwitchesOff",
     {"/RAM=1", "/BusMon=1", "/RAM=0", "/BusMon=0"},
     {},
     [](const Reading& r) {
         // A later 0 takes back the 1 before it.
         EXPECT_EQ(r.record.FlashMemoryIsRAM, 0u);
         EXPECT_FALSE(r.settings.BusMonitor);
     }},
    {"NegativePortWraps", {"/C=-1"}, {}, Port(-1)},
};

// Holds nothing: each case makes a Reading of its own, so none sees another's folder or settings.
class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, Reads)
{
    const Case& c = GetParam();
    Reading reading;
    // The files must be there before the reading, which opens them.
    for (const auto& [name, text] : c.files)
        reading.dir.write(name, text);
    reading.read(c.args);
    // The rows are for readings that succeed, warnings included; the printed text helps to explain
    // a failure.
    EXPECT_EQ(reading.result, 0) << reading.printed;
    c.check(reading);
}

// Case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Options, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The patch list is emptied by each reading, and a reading without /P leaves the record alone.
TEST(CommandLine, PatchListStartsEmptyEachTime)
{
    // One Reading serves both calls, so an entry left over from the first would show in the second
    // list.
    Reading reading;
    reading.read({"/P=wr16(1,2)"});
    reading.read({"/P=rd16(3)"});
    // A read entry carries no data, hence the 0.
    EXPECT_EQ(PatchCodeOf(reading.record), (std::vector<PatchCodeEntry>{{RD16, 3, 0}}));
}

// The limit is on a line's own characters: its ending, LF or CR LF, does not count.
TEST(CommandLine, OptionFileLineLimitLeavesOutTheLineEnding)
{
    struct Line {
        size_t length;
        const char* ending;
        bool accepted;
    };
    // Either ending passes at the limit and fails one character above it, which shows that the CR
    // is not counted.
    for (const Line& line : {Line{kMaxOptionText, "\n", true}, Line{kMaxOptionText, "\r\n", true},
                             Line{kMaxOptionText + 1, "\n", false}, Line{kMaxOptionText + 1, "\r\n", false}}) {
        SCOPED_TRACE(std::to_string(line.length) + (line.ending[0] == '\r' ? " CR LF" : " LF"));
        Reading reading;
        // The six characters of "/T=12;" count towards the length. /C=2 on the next line shows
        // that the reading goes on after the long one.
        const std::string file = reading.dir.write(
            "long.cfg", "/T=12;" + std::string(line.length - 6, 'x') + line.ending + "/C=2" + line.ending);
        reading.read({"@" + file});
        if (line.accepted) {
            EXPECT_EQ(reading.result, 0) << reading.printed;
            EXPECT_EQ(reading.record.Target, 12u);
            EXPECT_EQ(reading.record.Comport, 2);
        } else {
            // One line too long fails the whole reading, and the message names the file.
            EXPECT_EQ(reading.result, OPTION_FILE_WRONG);
            EXPECT_EQ(reading.printed, "\n### (807) Wrong parameters in option file: " + file + " ###");
        }
    }
}

// An option file that is named at the length limit still opens; one character more does not.
TEST(CommandLine, OptionFileNameAtTheLimitOpens)
{
    Reading reading;
    std::string path = reading.dir.path() + "/";
    // Each round adds 101 characters and the loop stops with 100 to 200 left, so no single name
    // passes the usual limit of 255.
    while (path.size() + 200 < kMaxOptionFileName) {
        path += std::string(100, 'd') + "/";
        mkdir(path.c_str(), 0700);
    }
    path += std::string(kMaxOptionFileName - path.size(), 'f');
    ASSERT_EQ(path.size(), kMaxOptionFileName);
    // The name is given relative to the folder, so the folder's path and the slash after it are
    // cut off.
    reading.dir.write(path.substr(reading.dir.path().size() + 1), "/T=9");
    reading.read({"@" + path});
    EXPECT_EQ(reading.result, 0) << reading.printed;
    EXPECT_EQ(reading.record.Target, 9u);
}

} // namespace
