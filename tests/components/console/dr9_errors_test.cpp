/*
 * Runs the real DR9 program as a child process with faulty or incomplete options and compares its
 * output and its exit status with what is expected. A table holds the cases; the first test starts
 * a process for each row, then goes through them again to wait and compare. The second test starts
 * DR9 without options and checks the frame and selected parts of the usage text. The expected
 * texts are exact, so a changed word, line break or number in DR9's messages has to be changed
 * here too.
 */
#include "dr9_program.h"
#include "dr9_test_support.h"

#include "cmdline/command_line.h"
#include "console/console.h"
#include "session/errors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

using namespace dr9test;

namespace {

// Every way the command line can be wrong, each with what DR9 prints after its banner and the
// status the shell sees. The rows run side by side, each in a folder of its own holding "a.hex",
// "bad.cfg" (a line with an unknown option), "long.cfg" (a line over the limit) and the folder
// "sub".

struct Row {
    const char* name;
    std::vector<std::string> args;
    // What follows the banner, in full. Leading line breaks belong to it, and some messages have
    // none.
    std::string printed;
    // The whole code, before the process status cuts it to 8 bits; it is not the number in
    // parentheses that some messages print.
    int exit_code;
};

std::string CommandLineError(const std::string& message, int code)
{
    // The number tells apart errors that share a message: "/I=" and "/VERIFY=" both print "/I=",
    // but with 441 and 742.
    return message + "\n### (" + std::to_string(code) + ") Wrong parameters on commandline ###";
}

// One character over the limit, the shortest name that must be refused. The upper-case twin is for
// the /READ error, which repeats the option in capitals, while the option file error keeps the
// name as typed. These strings must stay above the table, which copies them when it is built:
// globals in one source file are initialized from top to bottom.
const std::string kLong(kMaxFileNameValue + 1, 'n');
const std::string kLongUpper(kMaxFileNameValue + 1, 'N');
const std::string kLongOptionFile(kMaxOptionFileName + 1, 'o');
const std::string kNoPort = "\nOpen serial port error:\n  Comport setting: /c=<comport> is not defined!!\n";

// Some rows sit right on a limit. 4294967297 is 2^32 + 1 and would become port 1 if cut to 32
// bits. The 30 and 29 in two row names count the slash: 26 letters and 3 digits make 29
// characters, 30 with it. Options are joined with nothing between them, as "/C=1/T12" shows, so
// the 4 characters of "/C=1" and kMaxOptionText - 3 spaces come to one over the limit. A backslash
// in a file name is printed as a slash. Row names go into the failure trace, so keep them
// distinct.
const std::vector<Row> kRows = {
    {"B", {"/B=x"}, CommandLineError("\n### Error in paramter /B=?? ###", 336), EXIT_ARGUMENT_ERROR},
    {"C", {"/C=x"}, CommandLineError("\n### Error in paramter /C=?? ###", 355), EXIT_ARGUMENT_ERROR},
    {"COverflow", {"/C=4294967297"}, CommandLineError("\n### Error in paramter /C=?? ###", 355), EXIT_ARGUMENT_ERROR},
    {"F", {"/F="}, CommandLineError("\n### Error in paramter /F=?? ###", 392), EXIT_ARGUMENT_ERROR},
    {"READ",
     {"/read=(Out.bin,10)"},
     CommandLineError("\n### Error in paramter /READ() ###\nSYNTAX:\n/READ=(FileName,StartAddress,Size)\nERROR:"
                      "\n/READ=(OUT.BIN,10)",
                      414),
     EXIT_ARGUMENT_ERROR},
    {"I", {"/I="}, CommandLineError("\n### Error in paramter /I= ###", 441), EXIT_ARGUMENT_ERROR},
    {"T", {"/T=twelve"}, CommandLineError("\n### Error in paramter /T=?? ###", 457), EXIT_ARGUMENT_ERROR},
    {"US", {"/US=x"}, CommandLineError("\n### Error in paramter /US=?? ###", 503), EXIT_ARGUMENT_ERROR},
    {"DUMP", {"/DUMP=x"}, CommandLineError("\n### Error in paramter /DUMP=?? ###", 527), EXIT_ARGUMENT_ERROR},
    {"RAM", {"/RAM=x"}, CommandLineError("\n### Error in paramter /RAM=?? ###", 551), EXIT_ARGUMENT_ERROR},
    {"DEBUG", {"/DEBUG=x"}, CommandLineError("\n### Error in paramter /DEBUG=?? ###", 591), EXIT_ARGUMENT_ERROR},
    {"P", {"/P="}, CommandLineError("\n### Error in paramter /P= ###", 627), EXIT_ARGUMENT_ERROR},
    {"BUSMON", {"/BusMon=x"}, CommandLineError("\n### Error in paramter /BUSMON=?? ###", 651), EXIT_ARGUMENT_ERROR},
    {"RTSBOOTCTRL",
     {"/RtsBootCtrl=,1"},
     CommandLineError("\n### Error in paramter /RTSBOOTCTRL=?? ###", 685),
     EXIT_ARGUMENT_ERROR},
    {"RESETMODE",
     {"/ResetMode=x"},
     CommandLineError("\n### Error in paramter /ResetMode=?? ###", 714),
     EXIT_ARGUMENT_ERROR},
    {"VERIFY", {"/VERIFY="}, CommandLineError("\n### Error in paramter /I= ###", 742), EXIT_ARGUMENT_ERROR},
    {"STARTADDRESS",
     {"/StartAddress=x/C=1"},
     CommandLineError("\n### Error in paramter /STARTADRRESS ###\nSYNTAX:\n//StartAddress=<ADDRESS>\nERROR:"
                      "\n/STARTADDRESS=X/C=1",
                      762),
     EXIT_ARGUMENT_ERROR},
    {"MissingEquals", {"/C=1", "/T12"}, CommandLineError("\n### missing '=' in /C=1/T12 ", 307), EXIT_ARGUMENT_ERROR},
    {"NameOf30Characters",
     {"/ABCDEFGHIJKLMNOPQRSTUVWXYZ123=1"},
     CommandLineError("", 318),
     EXIT_ARGUMENT_ERROR},
    {"UnknownNameOf29Characters",
     {"/abcdefghijklmnopqrstuvwxyz12=1"},
     CommandLineError("\n### Error unknown parameter /ABCDEFGHIJKLMNOPQRSTUVWXYZ12 ###", 772),
     EXIT_ARGUMENT_ERROR},
    {"FileNameCutAtSlash",
     {"/I=a.hex/rest=1"},
     CommandLineError("\n### Error unknown parameter /REST ###", 772),
     EXIT_ARGUMENT_ERROR},
    {"InputMissing",
     {"/I=Missing.hex"},
     CommandLineError("\n### Can't open file: Missing.hex ###", 434),
     EXIT_ARGUMENT_ERROR},
    {"VerifyMissing",
     {"/VERIFY=dir\\Missing.hex"},
     CommandLineError("\n### Can't open file: dir/Missing.hex ###", 734),
     EXIT_ARGUMENT_ERROR},
    // A folder opens, but it is no file to read.
    {"InputFolder", {"/I=sub"}, CommandLineError("\n### Can't open file: sub ###", 434), EXIT_ARGUMENT_ERROR},
    {"InputRootFolder", {"/I=\\"}, CommandLineError("\n### Can't open file: / ###", 434), EXIT_ARGUMENT_ERROR},
    {"VerifyFolder", {"/VERIFY=sub"}, CommandLineError("\n### Can't open file: sub ###", 734), EXIT_ARGUMENT_ERROR},
    {"VerifyRootFolder", {"/VERIFY=\\"}, CommandLineError("\n### Can't open file: / ###", 734), EXIT_ARGUMENT_ERROR},
    {"PatchWithoutEntries",
     {"/P=wr32(1)"},
     CommandLineError("\n### Error in paramter /P= ###", 621),
     EXIT_ARGUMENT_ERROR},
    {"OptionFileMissing",
     {"/C=1", "@none.cfg"},
     "\n### Can't open option file = none.cfg ###\n### (1) Wrong parameters in option file: none.cfg ###",
     EXIT_ARGUMENT_ERROR},
    {"OptionFileWithABadLine",
     {"@bad.cfg"},
     "\n### Error unknown parameter /Q ###\n### (807) Wrong parameters in option file: bad.cfg ###",
     EXIT_ARGUMENT_ERROR},
    {"OptionFileWithALineOverTheLimit",
     {"@long.cfg"},
     "\n### (807) Wrong parameters in option file: long.cfg ###",
     EXIT_ARGUMENT_ERROR},
    {"OptionFileNameOverTheLimit",
     {"@" + kLongOptionFile},
     "\n### Can't open option file = " + kLongOptionFile + " ###\n### (1) Wrong parameters in option file: "
         + kLongOptionFile + " ###",
     EXIT_ARGUMENT_ERROR},
    {"InputNameOverTheLimit", {"/I=" + kLong}, CommandLineError("\n### Error in paramter /I= ###", 441), EXIT_ARGUMENT_ERROR},
    {"ReadBackNameOverTheLimit",
     {"/READ=(" + kLong + ",0,1)"},
     CommandLineError("\n### Error in paramter /READ() ###\nSYNTAX:\n/READ=(FileName,StartAddress,Size)\nERROR:"
                      "\n/READ=("
                          + kLongUpper + ",0,1)",
                      414),
     EXIT_ARGUMENT_ERROR},
    {"JoinedOptionsOverTheLimit",
     {"/C=1", std::string(kMaxOptionText - 3, ' ')},
     "\n### Command line options longer than 4095 characters ###",
     EXIT_ARGUMENT_ERROR},
    {"NoPort", {"/I=a.hex", "/T=12"}, kNoPort, EXIT_NO_COMPORT},
    {"NoPortBeforeAnyPortUse", {"/I=a.hex", "/RtsBootCtrl=1", "/BusMon=1"}, kNoPort, EXIT_NO_COMPORT},
    {"OnlyThePort",
     {"/C=1"},
     "\nInput file error:\n  Input file setting: /i=<filename> not defined!!\n",
     EXIT_NO_INPUT_FILE},
    {"NoTarget",
     {"/C=1", "/I=a.hex"},
     "\nTHREAD BEGIN\nERROR CODE : 0048  This type is not unsupported anymore\nTHREAD END\nTime :0 Sec",
     DR9_TARGET_DISCONTINUED},
    {"ReadBackOnlyNeedsNoInput",
     {"/C=1", "/READ=(out.bin,0,10)", "/T=10"},
     "\nTHREAD BEGIN\nERROR CODE : 0048  This type is not unsupported anymore\nTHREAD END\nTime :0 Sec",
     DR9_TARGET_DISCONTINUED},
    {"RtsPortDoesNotOpen", {"/C=2", "/I=a.hex", "/RtsBootCtrl=1"}, "Open serial port error!", EXIT_RTS_PORT_NOT_OPENED},
    // Port 257 is no port: it must not wrap to port 1, which opens.
    {"RtsPortOutOfRange", {"/C=257", "/I=a.hex", "/RtsBootCtrl=2"}, "Open serial port error!", EXIT_RTS_PORT_NOT_OPENED},
    {"BusMonitorPortDoesNotOpen", {"/C=2", "/I=a.hex", "/BusMon=1"}, "Open serial port error!",
     EXIT_BUS_MONITOR_PORT_NOT_OPENED},
};

TEST(Dr9CommandLineErrors, PrintTheirLinesAndExitWithTheirCodes)
{
    // Port 1 opens (a pseudo-terminal nobody answers on), port 2 is missing.
    LinePeer port1;
    // Port 257 is given a line that does open, so its row fails if DR9 either wraps the number to
    // 1 or looks up the variable for 257. Port 2 names a path that does not exist, for the rows
    // where opening must fail.
    const std::vector<std::string> env = {"DR9_COM1=" + port1.path(), "DR9_COM2=/nonexistent/ttyDR9",
                                          "DR9_COM257=" + port1.path()};
    // The row pointer stays valid because the table is never changed. Members are destroyed in
    // reverse order, so the process goes before the folder it runs in; keep the folder declared
    // first.
    struct Run {
        const Row* row;
        std::unique_ptr<TempDir> dir;
        std::unique_ptr<ChildProcess> process;
    };
    std::vector<Run> runs;
    // Starting all processes before waiting for the first lets them overlap, so the test takes
    // about as long as its slowest rows and not the sum of all.
    for (const Row& row : kRows) {
        auto dir = std::make_unique<TempDir>();
        dir->write("a.hex", ":00000001FF\n");
        // The first line is valid and the second is not, so the error must come from reading on
        // past a good line.
        dir->write("bad.cfg", "/C=1\n/Q=2\n");
        // "/C=1;" has 5 characters and the filler kMaxOptionText - 4, together one more than the
        // limit.
        dir->write("long.cfg", "/C=1;" + std::string(kMaxOptionText - 4, 'x') + "\n");
        mkdir(dir->file("sub").c_str(), 0700);
        // The files and the folder must be in place by now, as DR9 may look for them as soon as it
        // starts.
        auto process = StartDr9(row.args, dir->path(), env);
        runs.push_back({&row, std::move(dir), std::move(process)});
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.row->name);
        // A process that hangs ends the whole test here, so the rows after it are not compared.
        ASSERT_TRUE(run.process->wait(20000));
        // Equality, not a search: an extra line from DR9 fails the row as much as a missing one.
        EXPECT_EQ(run.process->output(), kBanner + run.row->printed);
        EXPECT_EQ(run.process->exit_status(), ShellStatus(run.row->exit_code));
    }
}

// With no argument: the banner and the usage text, whose error lines come from the session's
// table; the shell sees 1000 as 232.
TEST(Dr9CommandLineErrors, NoArgumentsPrintTheUsage)
{
    TempDir dir;
    auto dr9 = StartDr9({}, dir.path());
    ASSERT_TRUE(dr9->wait(20000));
    // 1000 - 3 * 256 = 232, the low 8 bits of the code.
    EXPECT_EQ(dr9->exit_status(), 232);
    const std::string out = dr9->output();
    ASSERT_EQ(out.rfind(kBanner, 0), 0u);
    // The line that separates the blocks of the usage text. It starts with a line break and ends
    // with the "# " of the next line, so a text joined to it below must follow with nothing in
    // between.
    const std::string rule = "\n# ____________________________________________________________________________\n# ";
    const std::string start = "\n# Syntax: \n# \n# DR9.exe <option> ... <option> \n# \n# <Options>\n# =========\n# " + rule;
    EXPECT_EQ(out.substr(std::string(kBanner).size(), start.size()), start);
    size_t blocks = 0;
    // Stepping on by one character, not by the length of the rule, also counts a rule that begins
    // in the last characters of the one before. A new block in the usage text changes the count
    // below.
    for (size_t at = out.find(rule); at != std::string::npos; at = out.find(rule, at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 21u);
    // Built as one string from code 0 up to and including DR9_LAST_ERROR, so the search below
    // finds it only if the lines are complete, in order and followed directly by the next block's
    // heading.
    std::string errors = "\n#   Error code\n#   ----------";
    for (int code = 0; code <= DR9_LAST_ERROR; ++code)
        errors += std::string("\n#   ") + Dr9ErrorText(code);
    EXPECT_NE(out.find(errors + rule + "\n#   Command-line arguments error code"), std::string::npos);
    // The rule right after it makes this the last line of its block; a code added behind 1006 has
    // to be added here.
    EXPECT_NE(out.find("\n#   1006  Terminated by user" + rule), std::string::npos);
    EXPECT_NE(out.find("\n# /RtsBootCtrl=<x>,[<level>]\n# -----------\n"), std::string::npos);
    EXPECT_NE(out.find("\n#        x: RtsBootCtrl On - until user keypress or timeout xsec \n#\n#  [<level>]"),
              std::string::npos);
    const std::string end = "\n#   DR9.EXE @MyOptions.cfg " + rule;
    // Compares the tail, so nothing may be printed after the last rule, not even a line break.
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
}

} // namespace
