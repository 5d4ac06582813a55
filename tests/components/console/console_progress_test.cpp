/*
 * Checks the console's side of a session inside the test process, without a port or a child DR9.
 * Small builders fill a progress message, Printed hands it to the callback and returns what came
 * out on stdout, and the tests compare that text or the session state left behind. That state is
 * shared by the whole process, so the tests that touch it reset it. The last test calls DR9's main
 * function directly to see its return value.
 */
#include "console/console.h"
#include "console/console_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The message is a copy, so the callback gets the address of a local that lives only for this
// call. The capture starts just before the callback, so the result holds nothing but its output.
std::string Printed(ProgressMessage message)
{
    testing::internal::CaptureStdout();
    ConsoleProgressCallBack(&message);
    return testing::internal::GetCapturedStdout();
}

ProgressMessage Plain(uint32_t event)
{
    // The empty braces zero the fields an event does not set, so a callback that reads one by
    // mistake gives the same output on each run.
    ProgressMessage m{};
    m.Event = event;
    return m;
}

ProgressMessage Value(uint32_t event, uint32_t start, uint32_t size, uint32_t current, uint32_t percent)
{
    ProgressMessage m = Plain(event);
    m.Value = {start, size, current, percent};
    return m;
}

ProgressMessage Crc(uint32_t target, uint32_t file)
{
    ProgressMessage m = Plain(CRC32_RESULT_PROGRESS_EVENT);
    m.Crc = {target, file};
    return m;
}

ProgressMessage Text(const char* text)
{
    // Only the pointer is stored, so the string must outlive the message; the tests pass literals.
    ProgressMessage m = Plain(TEXT_STRING_PROGRESS_EVENT);
    m.Text = text;
    return m;
}

ProgressMessage Error(uint32_t code)
{
    ProgressMessage m = Plain(ERROR_CODE_PROGRESS_EVENT);
    m.ErrorCode = code;
    return m;
}

struct Line {
    ProgressMessage message;
    // The exact bytes, line breaks included: a leading "\n" starts a new line, a leading "\r"
    // writes over the current one. BEGIN PROGRAMMING therefore also ends with "\n", or the first
    // PROGRESS line would overwrite it.
    const char* printed;
};

TEST(ConsoleProgress, EveryEventPrintsItsLine)
{
    // The numbers show the formats: addresses are padded to eight hex digits (0x10000 gives
    // 00010000), the percentage to at least three digits without a cut (0 gives 000, 1234 stays
    // 1234). Code 49 has no text and prints as unknown, while event numbers the callback does not
    // know, 26 and 0xFFFFFFFF, print nothing.
    const Line lines[] = {
        {Plain(DUMMY_PROGRSS_EVENT), ""},
        {Plain(BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT), "\nBEGIN DOWNLOAD FLASHLOADER"},
        {Value(DOWNLOAD_FLASHLOADER_PROGRSS_EVENT, 1, 2, 3, 4), "\nDOWNLOAD FLASHLOADER PROGRSS"},
        {Plain(END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT), "\nEND DOWNLOAD FLASHLOADER"},
        {Plain(BEGIN_PROGRAMMING_PROGRSS_EVENT), "\nBEGIN PROGRAMMING\n"},
        {Value(PROGRAMMING_PROGRSS_EVENT, 0x10000, 0x8000, 0x14000, 50), "\rPROGRESS : 00010000,00008000,00014000 (050)"},
        {Plain(END_PROGRAMMING_PROGRSS_EVENT), "\nEND PROGRAMMING"},
        {Plain(BEGIN_READ_BACK_PROGRSS_EVENT), "\nBEGIN READ BACK\n"},
        {Value(READ_BACK_PROGRSS_EVENT, 0, 0x100, 0x100, 100), "\rPROGRESS : 00000000,00000100,00000100 (100)"},
        {Plain(END_READ_BACK_PROGRSS_EVENT), "\nEND READ BACK"},
        {Plain(BEGIN_ERASE_PROGRESS_EVENT), "\nBEGIN ERASE\n"},
        {Plain(ERASE_CHIP_PROGRESS_EVENT), "\nERASE CHIP"},
        {Value(ERASE_SECTOR_PROGRESS_EVENT, 0xF0000, 0x40000, 0xF0400, 0), "\rPROGRESS : 000F0000,00040000,000F0400 (000)"},
        {Plain(END_ERASE_PROGRESS_EVENT), "\nEND ERASE"},
        {Plain(BEGIN_CALC_CRC32_PROGRESS_EVENT), "\nBEGIN CALC CRC32\n"},
        {Value(CALC_CRC32_PROGRESS_EVENT, 0xABCDEF01, 7, 9, 1234), "\rPROGRESS : ABCDEF01,00000007,00000009 (1234)"},
        {Crc(0xDEADBEEF, 0x0BADF00D), "\rCRC32 RESULT TgCrc32=DEADBEEF FileCrc32=0BADF00D"},
        {Plain(CRC32_OK_PROGRESS_EVENT), "\nCRC32 OK"},
        {Plain(CRC32_ERROR_PROGRESS_EVENT), "\nCRC32 ERROR"},
        {Plain(END_CALC_CRC32_PROGRESS_EVENT), "\nEND CALC CRC32"},
        {Text("VERIFICATION OK"), "\nVERIFICATION OK"},
        {Error(34), "\nERROR CODE : 0034  CRC32 Data error"},
        {Error(49), "\nERROR CODE : UNKNOWN ERROR CODE 49"},
        {Plain(THREAD_BEGIN_EVENT), "\nTHREAD BEGIN"},
        {Plain(THREAD_END_EVENT), "\nTHREAD END"},
        {Plain(TARGET_NOT_BOOT_MODE_PROGRESS_EVENT), "\nTARGET NOT BOOT MODE"},
        {Plain(TARGET_IN_BOOT_MODE_PROGRESS_EVENT), "\nTARGET IN BOOT MODE"},
        {Plain(26), ""},
        {Plain(0xFFFFFFFF), ""},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.message.Event);
        EXPECT_EQ(Printed(line.message), line.printed);
    }
    // The rows above included error codes and THREAD_END_EVENT, which mark the session as ended;
    // this keeps that from reaching a later test.
    ResetConsoleSession();
}

// The callback tells main how far the session is: over only at THREAD_END_EVENT, with the last
// error code reported.
TEST(ConsoleProgress, SessionStateFollowsTheEvents)
{
    ResetConsoleSession();
    ConsoleSession& s = CurrentConsoleSession();
    Printed(Plain(THREAD_BEGIN_EVENT));
    EXPECT_FALSE(s.Ended);
    Printed(Error(34));
    EXPECT_TRUE(s.ResultArrived);
    EXPECT_EQ(s.LastErrorCode, 34u);
    EXPECT_FALSE(s.Ended);
    Printed(Plain(THREAD_END_EVENT));
    EXPECT_TRUE(s.Ended);
    ResetConsoleSession();
    // Read through the reference taken before the reset, so the reset has to clear the same object
    // and not replace it.
    EXPECT_FALSE(s.Ended || s.ResultArrived);
    EXPECT_EQ(s.LastErrorCode, 0u);
}

// In-process the run returns its whole code; only the process's status keeps 8 bits.
TEST(ConsoleRun, ReturnsTheWholeExitCode)
{
    struct Run {
        std::vector<const char*> argv;
        int code;
    };
    // One run for each early way out: no option at all, an unknown option, and a port without an
    // input file.
    const Run runs[] = {
        {{"DR9"}, EXIT_NO_ARGUMENTS},
        {{"DR9", "/X=1"}, EXIT_ARGUMENT_ERROR},
        {{"DR9", "/C=1"}, EXIT_NO_INPUT_FILE},
    };
    for (const Run& run : runs) {
        testing::internal::CaptureStdout();
        const int code = Dr9Main(int(run.argv.size()), run.argv.data());
        // The text is dropped, but the call is needed: it ends the capture, and GoogleTest allows
        // only one at a time.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, run.code);
    }
}

} // namespace
