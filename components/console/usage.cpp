/*
 * Prints the banner and the help text, and supplies the words for the console's own exit codes.
 * The fixed help is held as arrays of lines, in which a null pointer closes a block and one
 * special array stands for a bare "#". PrintUsage shows the options, the session's error texts,
 * the console's exit codes and the examples, in that order. Both code lists are made from the
 * tables that also serve the messages of a run, so the help and the messages agree.
 */
#include "console.h"

#include "platform/console_out.h"
#include "session/errors.h"
#include "session/version.h"

#include <cstddef>

namespace {

// Usage lines, block by block. Each line shows as "# " and its text; a rule and an empty "# "
// line end each block.
const char* const kEndOfBlock = nullptr;
// PrintLine knows this line by its address, not its characters. A literal "#" in a table may have
// another address and would then print as "# #".
const char kHashOnly[] = "#";   // a line of "#" alone, without the blank

// The entries carry neither a line feed nor the leading "# ", since PrintLine adds both. The last
// block needs its kEndOfBlock too, or the error codes would follow it without a rule. Nothing ties
// these lines to ParseOptions, so an option changed there has to be changed here by hand.
const char* const kBlocksBeforeErrors[] = {
    "Syntax: ",
    "",
    "DR9.exe <option> ... <option> ",
    "",
    "<Options>",
    "=========",
    "",
    kEndOfBlock,
    "/I=<Hex file>",
    "-------------",
    "<Hex file> = Input Intel hex file ",
    kEndOfBlock,
    "/VERIFY=<Hex file>",
    "------------------",
    "Verify Intel-hex file and Flash ",
    "<Hex file> = Input Intel hex file ",
    kEndOfBlock,
    "/C=<Comport>",
    "------------",
    "<Comport> = (1,2, .... ) serial com port ",
    kEndOfBlock,
    "/B=<Baudrate>",
    "-------------",
    "<Baudrate> = (1843200,921600,460800,230400,115200,57600,19200,9600)          ",
    kHashOnly,
    kEndOfBlock,
    "/F=<BMC frequency>",
    "------------------",
    "<BMC frequency> = (10, 12, 20, or 24)",
    " 10: BMC Frequency 10.368MHz (default)",
    " 20: BMC Frequency 20.736MHz",
    " 12: BMC Frequency 12 MHz",
    " 24: BMC Frequency 24 MHz",
    " 26: BMC Frequency 26 MHz",
    " OBS:When using freq 12,24,or 26, it requires that the PC COM port can handle",
    "     non standard baud rates                                                ",
    kEndOfBlock,
    "/US=<x>",
    "-------",
    "Update Sector method",
    "  x=0 Chip erase (delete all setors) before programming.",
    "  x=1 Update only sectors containing data.",
    "  x=3 Same as x=1 but DON'T update Info Block (ONLY:Internal BCM Flash mode)",
    "  x=4 Patch program code. Update only changed sectors (compare before erase!)",
    "  x=5 Same as x=4 but DON'T update Info Block (ONLY:Internal BCM Flash mode)",
    "  x=6 Prerequisite flash already erased:                                    ",
    "      Don't erase flash. We expects that the flash already is erased, so we ",
    "      don't have to spend time on erase. This can be used in production where ",
    "      brand new flashs are supposed to be empty.",
    kEndOfBlock,
    "/RAM=<x>",
    "--------",
    "Write data to RAM sector",
    "<x> = (0,1) 1: program memory is RAM (default 0: flash) ",
    kEndOfBlock,
    "/DUMP=<x>",
    "---------",
    "Dump data to Dump.bin, after programming",
    " <x> = (0,1) 1: dump data (default 0: no dump)",
    kEndOfBlock,
    "/DEBUG=<x>",
    "----------",
    "Debug log generation",
    " <x>  ",
    "  0: No log file (default)",
    "  1: Generate log file (DR9.log) ",
    "  2: Generate log file with auto naming (DR9<time stamp>.log)",
    "  4: Raw data log ",
    kEndOfBlock,
    "/BusMon=<x>",
    "-----------",
    "Uart monitor during power on - detect boot mode",
    "<x> = (0,1) 1: Monitor mode on  (default 0: no monitor)",
    kEndOfBlock,
    "/T=<Target Type>",
    "----------------",
    "<Target type> =  : ",
    " 4: RB17480            ",
    " 5: RB17450  EXT  FLASH",
    " 6: RB17x41  QSPI FLASH",
    " 9: RB17452  EXT  FLASH",
    "11: RB17MIPS QSPI FLASH",
    "12: RQ17195  QSPI FLASH",
    "13: RQ17495  QSPI FLASH",
    kEndOfBlock,
    "/READ=(<filename>,<start address>,<size>)",
    "-----------------------------------------",
    "Read flash ",
    " <filename>      = File name (binay file)",
    " <start address> = memory start address ",
    " <size>          = memory size    (if size=0 => auto detect total size)",
    kEndOfBlock,
    "/RtsBootCtrl=<x>,[<level>]",
    "-----------",
    "This option requires a serialport adaptor with Rts boot ctrl HW",
    " <x> = 0: RtsBootCtrl Off (default 0)",
    "       1: RtsBootCtrl On - until user keypress",
    "       2: RtsBootCtrl On - until user keypress or timeout 2sec ",
    "       x: RtsBootCtrl On - until user keypress or timeout xsec ",
    kHashOnly,
    " [<level>]   possible but not compulsory option",
    "  <level>    not defined (default) => level=1)",
    "  <level>=1  Set Rts High",
    "  <level>=0  Set Rts Low",
    kHashOnly,
    kEndOfBlock,
    "/ResetMode=<x>",
    "-----------",
    " Reset mode : How to reset target after programming.",
    " <x> = 0: Sw reset  (default 0: Sw Reset)",
    "       1: Power off",
    "       2: Jump to start address",
    "       3: Don't reset - stay in flashloader mode (only for debug)",
    kEndOfBlock,
    "/P=<Register PatchCode> ",
    "------------------------",
    "Patch code to write internal BMC registers before programming",
    "F.ex: Can be used to configurate Address bus, and chip select in RB17450",
    " <Register PatchCode> = ",
    "    wr32(<address>,<data>)",
    "    wr16(<address>,<data>)",
    kEndOfBlock,
    "/StartAddress=<x>",
    "-----------------",
    "If flash start address is different from start address found in hex file. ",
    "(No data located at flash start address!)",
    "Then start address have to be set here! /StartAddress=<x>",
    "If StartAddress not set, then DR9 will use lowest address found in",
    "hex file as StartAdress (as default)",
    kEndOfBlock,
    "Option file",
    "===========",
    "@<Option filename> ",
    "  Put some or all options into a file <Option filename> ",
    kEndOfBlock,
};

// The console's own exit codes, from EXIT_NO_ARGUMENTS on.
const char* const kConsoleExitTexts[] = {
    "No arguments",
    "Error in arguments",
    "COM port undefined /C=??",
    "Input file missing /I=??",
    "Can't open serial COM port",
    "Can't open serial COM port",
    "Terminated by user",
};
// With seven texts this reads 1000 + 7 == 1006 + 1. A code inserted before EXIT_TERMINATED_BY_USER
// without its text stops the build; the order of the texts is not checked and must follow the
// enum.
static_assert(EXIT_NO_ARGUMENTS + sizeof kConsoleExitTexts / sizeof kConsoleExitTexts[0] == EXIT_TERMINATED_BY_USER + 1,
              "one text for each of the console's exit codes");

// Kept apart from the option blocks because the two generated code lists are printed between them.
const char* const kExamples[] = {
    "Example:",
    "========",
    "  DR9.EXE /I=MyProg.hex /C=1 /T=5 /P=wr32(ff0054,47),wr32(ff0014,20000) ",
    "  DR9.EXE /I=MyProg.hex @MyOptions.cfg ",
    "  DR9.EXE @MyOptions.cfg ",
    kEndOfBlock,
};

// The line feed goes in front, so the cursor stays at the end of the last line printed. The text
// passes through "%s", so a percent sign in a help line prints as it stands.
void PrintLine(const char* text)
{
    if (text == kHashOnly)
        ConsolePrintf("\n#");
    else
        ConsolePrintf("\n# %s", text);
}

// PrintBlocks calls this at each marker; the two code lists, which are built in loops and hold no
// marker, call it themselves.
void EndBlock()
{
    ConsolePrintf("\n# ____________________________________________________________________________");
    ConsolePrintf("\n# ");
}

// The length comes from the array's type, so a table can grow without a count to maintain. A null
// entry closes a block but does not stop the loop.
template <size_t N>
void PrintBlocks(const char* const (&lines)[N])
{
    for (const char* line : lines) {
        // The marker has to be caught here, because PrintLine would pass the null pointer on to
        // "%s".
        if (line == kEndOfBlock)
            EndBlock();
        else
            PrintLine(line);
    }
}

// The session's error texts, from the one table that the session prints them from.
void PrintErrorCodes()
{
    PrintLine("  Error code");
    PrintLine("  ----------");
    // Runs up to and including DR9_LAST_ERROR and relies on a text for each code on the way:
    // unlike PrintErrorText, it has no branch for a null. Only the text is printed, without the
    // loop's number.
    for (int code = 0; code <= DR9_LAST_ERROR; ++code)
        ConsolePrintf("\n#   %s", Dr9ErrorText(code));
    EndBlock();
}

void PrintConsoleExitCodes()
{
    PrintLine("  Command-line arguments error code");
    PrintLine("  ---------------------------------");
    // The enum's values follow one another without a gap, so counting from 1000 to 1006 meets each
    // one. The first line reads "#   1000  No arguments".
    for (int code = EXIT_NO_ARGUMENTS; code <= EXIT_TERMINATED_BY_USER; ++code)
        ConsolePrintf("\n#   %d  %s", code, ConsoleExitText(ConsoleExitCode(code)));
    EndBlock();
}

} // namespace

// The code's distance from EXIT_NO_ARGUMENTS is the index: 1006 - 1000 = 6 picks the last of the
// seven texts. There is no range check, so a session result such as 0 must not be passed here;
// those go to PrintErrorText.
const char* ConsoleExitText(ConsoleExitCode code)
{
    return kConsoleExitTexts[code - EXIT_NO_ARGUMENTS];
}

void PrintBanner()
{
    // Begins with its own line feed, so the same string serves as the top and the bottom edge of
    // the box.
    const char* const rule = "\n+----------------------------------------------------------------------------+";
    ConsolePrintf("%s", rule);
    ConsolePrintf("\n| DR9.exe Flashloader tool                                                   |");
    ConsolePrintf("%s\n", rule);
    const VersionRecord& v = DR9_VERSION;
    // The minor number is padded to two digits: major 3 and minor 7 show as "3.07".
    ConsolePrintf(" Version %d.%02d", int(v.Major), int(v.Minor));
    ConsolePrintf("\n Build %02d %02d-%02d %02d:%02d:%02d", int(v.BuildYear), int(v.BuildMonth), int(v.BuildDay),
                  int(v.BuildHour), int(v.BuildMinute), int(v.BuildSecond));
    ConsolePrintf("\n %s", v.Name);
    ConsolePrintf("\n ");
}

void PrintUsage()
{
    PrintBlocks(kBlocksBeforeErrors);
    PrintErrorCodes();
    PrintConsoleExitCodes();
    PrintBlocks(kExamples);
}
