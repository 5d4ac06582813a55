#include "dr9_test_support.h"

#include "session/errors.h"
#include "session/log.h"
#include "session/session.h"
#include "sio/sio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

using namespace dr9test;

namespace {

const char* const kHeaderStart =
    "\n==============================================================="
    "\n DR9 Flashloader Log file                                      "
    "\n---------------------------------------------------------------"
    "\n Name.....................: DR9 FlashLoader"
    "\n CapabilityVersion........: 0"
    "\n Version..................: 2.67"
    "\n FlashLoader Project Id...: 1"
    "\n Build....................: 2020 11/23 09:15:08"
    "\n---------------------------------------------------------------";

// The end of a log whose engine did no timed work, so the three totals are zero. The id is printed
// as eight hex digits: 0x21 becomes 00000021.
std::string TotalsAndEnd(uint32_t session_id)
{
    char end[96];
    std::snprintf(end, sizeof end, "\n[STAMP] (SessionId=%08X ProgressMessage Event=THREAD_END_EVENT)", session_id);
    return std::string("\nAccumulated Erase Time = 0 msec"
                       "\nAccumulated Write Time = 0 msec"
                       "\nAccumulated Crc   Time = 0 msec")
        + end;
}

// What the engine saw of its session, for the tests to look at after the run.
struct EngineView {
    std::atomic<int> calls{0};
    std::atomic<bool> port_open{false};
    std::string hex_name;
    bool hex_name_null = false;
    bool hex_name_is_copy = false;
    std::vector<PatchCodeEntry> patch_code;
    bool patch_code_is_copy = false;
};
EngineView view;
// The record the running session was started with, kept so that the engine can compare its own
// pointers with the caller's. It is null when no comparison is wanted.
const ProgramOptions* callers_record = nullptr;

// Tells a copy from the original by address, not content: equal text at another address is a copy.
// The call count goes up last, after the other fields are filled.
int ObservingEngine(FlashLoaderSession* session)
{
    const ProgramOptions& o = session->Options;
    view.port_open = session->Port != nullptr;
    view.hex_name_null = o.IntelHexFileName == nullptr;
    // A std::string cannot be built from a null pointer, so null is stored as empty text and the
    // flag above keeps the difference.
    view.hex_name = o.IntelHexFileName ? o.IntelHexFileName : "";
    view.hex_name_is_copy = callers_record && o.IntelHexFileName != callers_record->IntelHexFileName;
    // Copies the entries out, because the session's own array need not outlive the run.
    view.patch_code.assign(o.PatchCode, o.PatchCode + o.PatchCodeCount);
    view.patch_code_is_copy = callers_record && o.PatchCode != callers_record->PatchCode;
    ++view.calls;
    return DR9_SUCCESS;
}

// Reports one of each kind and ends with a CRC error, taking its time between the lines.
int ReportingEngine(FlashLoaderSession* session)
{
    ReportEvent(session, BEGIN_ERASE_PROGRESS_EVENT);
    DelayMs(30);
    // Half of the range is done: (0x14000 - 0x10000) * 100 / 0x8000 = 50, the fourth word the
    // callback should get.
    ReportProgress(session, ERASE_SECTOR_PROGRESS_EVENT, 0x10000, 0x8000, 0x14000);
    ReportText(session, "Hex file start address..: %08X", 0x10000u);
    // The returned code is what the session then reports in its ERROR_CODE_PROGRESS_EVENT.
    return DR9_CRC32_DATA;
}

class SessionTest : public ::testing::Test {
protected:
    // Only the fields that must be right when no engine runs are reset. The others keep the values
    // of an earlier test until the observing engine runs again, so a test should check the call
    // count before it trusts them.
    void SetUp() override
    {
        view.calls = 0;
        view.port_open = false;
        callers_record = nullptr;
        SetFlashEngine(ObservingEngine);
        UsePort(7, peer.path());
    }
    // The engine setting outlives the fixture, so it is put back for whichever test comes next.
    void TearDown() override { SetFlashEngine(nullptr); }

    // Runs one session to its end and returns its log.
    std::string Run(const ProgramOptions& options)
    {
        // Must be set before the start, as the engine may read it as soon as the session runs. It
        // points at the caller's object, which has to live until the session has ended.
        callers_record = &options;
        EXPECT_EQ(StartFlashLoaderSession(&options), DR9_SUCCESS);
        EXPECT_TRUE(WaitForSessionEnd(options.SessionId, log_path));
        return ReadFile(log_path);
    }

    TargetImageFiles images;
    TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // declaration.
    const std::string log_path = dir.file("Dr9.log");
    LinePeer peer;
};

struct RefusedTarget {
    uint32_t target;
    int code;
    // The whole line with its trailing blanks, since the log is compared character by character. A
    // known target ends in five blanks, an unknown one in its remark.
    const char* target_line;
};

class RefusedTargetTest : public SessionTest, public ::testing::WithParamInterface<RefusedTarget> {};

TEST_P(RefusedTargetTest, EndsWithItsCodeBeforeThePortOpens)
{
    const RefusedTarget& c = GetParam();
    const uint32_t id = UniqueSessionId();
    ProgramOptions o = ConsoleOptions(id, log_path);
    o.Comport = 7;
    o.Target = c.target;
    o.IntelHexFileName = "prog.hex";

    // An open would set the line to a rate of its own, so a rate that stays the same shows that
    // the port was left alone.
    const unsigned rate_before = peer.baud();
    const std::string log = Run(o);

    EXPECT_EQ(view.calls, 0);
    EXPECT_EQ(peer.baud(), rate_before) << "the port was opened";
    EXPECT_EQ(EventsOf(id), (std::vector<uint32_t>{THREAD_BEGIN_EVENT, ERROR_CODE_PROGRESS_EVENT, THREAD_END_EVENT}));
    // Entry 0 is THREAD_BEGIN_EVENT; entry 1 carries the code in its first word.
    EXPECT_EQ(ProgressOf(id)[1].words[0], uint32_t(c.code));
    char lines[256];
    std::snprintf(lines, sizeof lines,
                  "\n[STAMP] (SessionId=%08X ProgressMessage Event=THREAD_BEGIN_EVENT)"
                  "\n[STAMP] (SessionId=%08X ProgressMessage Event=ERROR_CODE_PROGRESS_EVENT, ErrorCode=%08X)",
                  id, id, c.code);
    // The complete log, so an extra line fails as much as a missing one. No OpenSIO or SIOClosed
    // line stands between the begin event and the error code.
    const std::string expected = std::string(kHeaderStart)
        + "\n SessionId................: " + std::to_string(id) + "     "
        + "\n Comport..................: 7     "
          "\n Baudrate.................: 115200     "
          "\n IntelHexFileName.........: prog.hex     "
          "\n HexFileStartAddress......: 0x00000000"
          "\n HexFileSize..............: 0x00000000"
          "\n StartAddressIsHardCoded..: 0     "
          "\n HardCodedStartAddress....: 0x00000000"
          "\n OnlyProgramInUseRegions..: 0  (CHIP_ERASE_METHOD)"
          "\n DontChangeInfoBlocks.....: 0     "
        + c.target_line
        + "\n TargetFreq...............: FREQ_AUTO_DETECT"
          "\n ProgressCallBackFunc.....:    "
          "\n LogFileName..............: " + log_path + " "
        + "\n MailLogSetup.............: 00000001 (LogOn) "
          "\n OptionalConfig.ResetMode.: 00000000 (SW_RESET_MODE) "
          "\n ScreenLogOn..............: 0     "
          "\n DebugRawDataLogOn........: 0     "
          "\n FlashMemoryIsRAM.........: 0     "
          "\n PatchCodeStr.............: NONE "
          "\n================================================================"
        + lines + TotalsAndEnd(id);
    EXPECT_EQ(WithoutStamps(log), expected);
}

// The last case has all bits set and must print as 4294967295: the target is shown unsigned, not
// as -1.
INSTANTIATE_TEST_SUITE_P(
    Targets, RefusedTargetTest,
    ::testing::Values(
        RefusedTarget{0, DR9_TARGET_DISCONTINUED, "\n Target...................: RB17428_BMC     "},
        RefusedTarget{1, DR9_TARGET_DISCONTINUED, "\n Target...................: RB17428_EXT_FLASH_BMC     "},
        RefusedTarget{2, DR9_TARGET_DISCONTINUED, "\n Target...................: RB17434_BMC     "},
        RefusedTarget{3, DR9_TARGET_DISCONTINUED, "\n Target...................: RB1743X_EXT_FLASH_BMC     "},
        RefusedTarget{7, DR9_TARGET_DISCONTINUED, "\n Target...................: RB17452_EXT_SPI_FLASH_BMC     "},
        RefusedTarget{8, DR9_TARGET_DISCONTINUED, "\n Target...................: RB17450_EXT_SPI_FLASH_BMC     "},
        RefusedTarget{10, DR9_TARGET_DISCONTINUED, "\n Target...................: RB17111_FLASH_BMC     "},
        RefusedTarget{14, DR9_UNSUPPORTED_TARGET, "\n Target...................: 14 (## UNKNOWN TARGET TYPE! ##)"},
        RefusedTarget{0xFFFFFFFF, DR9_UNSUPPORTED_TARGET,
                      "\n Target...................: 4294967295 (## UNKNOWN TARGET TYPE! ##)"}));

TEST_F(SessionTest, EventsReachTheCallbackInOrderAndEachHasItsLogLine)
{
    // Replaces the observing engine that SetUp installed, so the view is not filled in this test.
    SetFlashEngine(ReportingEngine);
    ProgramOptions o = ConsoleOptions(0x21, log_path);
    o.Comport = 7;
    o.Target = RQ17495QSPI_FLASH_BMC;

    const std::string log = Run(o);

    EXPECT_EQ(EventsOf(0x21),
              (std::vector<uint32_t>{THREAD_BEGIN_EVENT, BEGIN_ERASE_PROGRESS_EVENT, ERASE_SECTOR_PROGRESS_EVENT,
                                     TEXT_STRING_PROGRESS_EVENT, ERROR_CODE_PROGRESS_EVENT, THREAD_END_EVENT}));
    const std::vector<Progress> p = ProgressOf(0x21);
    // The words are start, size, current and the percent that the report worked out itself; the
    // engine passed only the first three.
    EXPECT_EQ(std::vector<uint32_t>(p[2].words, p[2].words + 4),
              (std::vector<uint32_t>{0x10000, 0x8000, 0x14000, 50}));
    EXPECT_EQ(p[3].text, "Hex file start address..: 00010000");
    EXPECT_EQ(p[4].words[0], uint32_t(DR9_CRC32_DATA));

    // Cuts the header away. The rule that closes it is longer than the one that opens it, so the
    // search does not stop at the top of the log.
    const std::string body = WithoutStamps(log.substr(log.find("\n================================================================")));
    // The order matters as well as the text: the port is closed before the result is reported, and
    // the totals come after the result.
    EXPECT_EQ(body,
              "\n================================================================"
              "\n[STAMP] (SessionId=00000021 ProgressMessage Event=THREAD_BEGIN_EVENT)"
              "\n[STAMP] OpenSIO(PortNumber=7,Baudrate=9600)"
              "\n[STAMP] (SessionId=00000021 ProgressMessage Event=BEGIN_ERASE_PROGRESS_EVENT)"
              "\n[STAMP] (SessionId=00000021 ProgressMessage Event=ERASE_SECTOR_PROGRESS_EVENT, Start=00010000, "
              "Size=00008000, Current=00014000, Percent=50"
              "\n[STAMP] (SessionId=00000021 TEXT_STRING_PROGRESS_EVENT=Hex file start address..: 00010000)"
              "\n[STAMP] SIOClosed()"
              "\n[STAMP] (SessionId=00000021 ProgressMessage Event=ERROR_CODE_PROGRESS_EVENT, ErrorCode=00000022)"
              + TotalsAndEnd(0x21));
}

TEST_F(SessionTest, StampsCountFromTheLogStartAndFromTheLineBefore)
{
    SetFlashEngine(ReportingEngine);
    ProgramOptions o = ConsoleOptions(0x22, log_path);
    o.Comport = 7;
    o.Target = RB17480_BMC;

    const std::vector<Stamp> stamps = StampsOf(Run(o));

    // Eight stamped lines: begin, OpenSIO, erase begin, erase sector, text, SIOClosed, error code
    // and end. The check below relies on the erase sector line being number 3.
    ASSERT_EQ(stamps.size(), 8u);
    unsigned previous = 0;
    for (const Stamp& s : stamps) {
        EXPECT_GE(s.since_start, previous);
        // The first line counts from the log start, so previous begins at 0. Stamps at 5 and 40 ms
        // must show 5 and 35 as the time since the line before.
        EXPECT_EQ(s.since_last, s.since_start - previous);
        previous = s.since_start;
    }
    EXPECT_GE(stamps[3].since_last, 30u);   // the engine's 30 ms pause before its progress line
    EXPECT_LT(stamps.back().since_start, 5000u);
}

TEST_F(SessionTest, RunsTheEngineOnTheOpenPortWithCopiesOfTheCallersData)
{
    char hex_name[32] = "image.hex";
    // Two entries with different data: finding 0x1234 in the second shows that the copy goes
    // beyond the first.
    PatchCodeEntry patch[2] = {{WR32, 0xFF0054, 0x47}, {WR16, 0xFF0014, 0x1234}};
    ProgramOptions o = ConsoleOptions(0x23, log_path);
    o.Comport = 7;
    o.Target = RQ17495QSPI_FLASH_BMC;
    o.IntelHexFileName = hex_name;
    o.PatchCodeCount = 2;
    o.PatchCode = patch;

    const std::string log = Run(o);

    EXPECT_EQ(view.calls, 1);
    EXPECT_TRUE(view.port_open);
    EXPECT_EQ(view.hex_name, "image.hex");
    EXPECT_TRUE(view.hex_name_is_copy);
    // Stops the test here if the count is wrong, as the next line reads entry 1.
    ASSERT_EQ(view.patch_code.size(), 2u);
    EXPECT_EQ(view.patch_code[1].Data, 0x1234u);
    EXPECT_TRUE(view.patch_code_is_copy);
    EXPECT_EQ(ProgressOf(0x23)[1].words[0], uint32_t(DR9_SUCCESS));
    EXPECT_NE(log.find("\n Target...................: RQ17495QSPI_FLASH_BMC     "), std::string::npos);
}

TEST_F(SessionTest, EmptyHexFileNameIsNone)
{
    ProgramOptions o = ConsoleOptions(0x24, log_path);
    o.Comport = 7;
    o.Target = RB17452_EXT_FLASH_BMC;

    const std::string log = Run(o);

    EXPECT_EQ(view.calls, 1);
    EXPECT_TRUE(view.hex_name_null);
    EXPECT_NE(log.find("\n IntelHexFileName.........: (null)     "), std::string::npos);
}

TEST_F(SessionTest, ThePortThatDoesNotOpenEndsWith3)
{
    TempDir other;
    // The directory exists but nothing was created under this name, so the open itself has to
    // fail.
    UsePort(8, other.file("no-such-device"));
    ProgramOptions o = ConsoleOptions(0x25, log_path);
    o.Comport = 8;
    o.Target = RB17450_EXT_FLASH_BMC;

    const std::string log = WithoutStamps(Run(o));

    EXPECT_EQ(view.calls, 0);
    EXPECT_EQ(ProgressOf(0x25)[1].words[0], uint32_t(DR9_PORT_OPEN_FAILED));
    // The close is logged even though the open failed, and the totals and the end event still
    // follow.
    EXPECT_NE(log.find("\n[STAMP] OpenSIO(PortNumber=8,Baudrate=9600)"
                       "\n[STAMP] SIOClosed()"
                       "\n[STAMP] (SessionId=00000025 ProgressMessage Event=ERROR_CODE_PROGRESS_EVENT, ErrorCode=00000003)"
                       + TotalsAndEnd(0x25)),
              std::string::npos);
}

TEST_F(SessionTest, PortNumbersBeyondOneByteAreRefusedNotWrapped)
{
    UsePort(1, peer.path());   // 257 would land here if it were cut to one byte
    ProgramOptions o = ConsoleOptions(0x26, log_path);
    o.Comport = 257;
    o.Target = RB17480_BMC;

    Run(o);

    EXPECT_EQ(view.calls, 0);
    EXPECT_EQ(ProgressOf(0x26)[1].words[0], uint32_t(DR9_PORT_OPEN_FAILED));
}

TEST_F(SessionTest, WithoutLogOnTheLogFileIsCreatedEmpty)
{
    {
        // Old content makes the check mean something: a file that is empty afterwards must have
        // been cut by this run.
        FILE* old = std::fopen(log_path.c_str(), "w");
        std::fputs("an older run", old);
        std::fclose(old);
    }
    ProgramOptions o = ConsoleOptions(0x28, log_path);
    // The LogOn bit is missing; the other bit alone must not switch the log on.
    o.MailLogSetup = DontLogLargeData;
    o.Target = RB17111_FLASH_BMC;

    EXPECT_EQ(StartFlashLoaderSession(&o), DR9_SUCCESS);
    ASSERT_TRUE(WaitForSessionEnd(0x28, ""));

    EXPECT_EQ(EventsOf(0x28), (std::vector<uint32_t>{THREAD_BEGIN_EVENT, ERROR_CODE_PROGRESS_EVENT, THREAD_END_EVENT}));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(log_path).empty(); }, 2000));
}

TEST_F(SessionTest, StartReturnsOnceTheRecordIsCopiedSoTheCallerMayReuseIt)
{
    ProgramOptions o = ConsoleOptions(0x29, log_path);
    // Both targets used here are refused before a port is opened, so no Comport is set.
    o.Target = RB17111_FLASH_BMC;
    o.MailLogSetup = 0;
    const auto t0 = Clock::now();
    EXPECT_EQ(StartFlashLoaderSession(&o), DR9_SUCCESS);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
    // Changes the same record while the first session may still be running. If that session read
    // the caller's record instead of its copy, it could report under 0x2A or with the second
    // target's code.
    o.SessionId = 0x2A;
    o.Target = 14;
    EXPECT_EQ(StartFlashLoaderSession(&o), DR9_SUCCESS);

    ASSERT_TRUE(WaitForSessionEnd(0x29, ""));
    ASSERT_TRUE(WaitForSessionEnd(0x2A, ""));
    EXPECT_EQ(ProgressOf(0x29)[1].words[0], uint32_t(DR9_TARGET_DISCONTINUED));
    EXPECT_EQ(ProgressOf(0x2A)[1].words[0], uint32_t(DR9_UNSUPPORTED_TARGET));
}

struct HeaderCase {
    const char* name;
    // A plain function pointer, so the lambdas given here cannot capture; data they need, such as
    // header_patch, has to be global.
    void (*set)(ProgramOptions&);
    const char* expected;
};

class LogHeaderTest : public SessionTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(LogHeaderTest, PrintsTheOption)
{
    // Static, so it goes on counting from case to case within a run and no two cases share an id.
    static std::atomic<uint32_t> next_id{0x300};
    ProgramOptions o = ConsoleOptions(next_id++, log_path);
    o.Target = RB17111_FLASH_BMC;
    // Comes after the defaults, so a case can override any of them.
    GetParam().set(o);
    EXPECT_NE(Run(o).find(GetParam().expected), std::string::npos) << GetParam().name;
}

// The second entry has a command that the header does not know. Four entries go in and the
// expected text lists three, without a gap.
PatchCodeEntry header_patch[4] = {{WR16, 0xFF0014, 0x0001}, {9, 1, 2}, {WR32, 0xFF0054, 0x47}, {RD32, 0xFF4800, 0}};

INSTANTIATE_TEST_SUITE_P(
    Options, LogHeaderTest,
    ::testing::Values(
        HeaderCase{"unknown clock", [](ProgramOptions& o) { o.TargetFreq = 7; },
                   "\n TargetFreq...............: ## UNKNOWN !! ##\n"},
        HeaderCase{"24 MHz", [](ProgramOptions& o) { o.TargetFreq = FREQ_24MHZ; },
                   "\n TargetFreq...............: FREQ_24MHZ\n"},
        HeaderCase{"unknown erase method", [](ProgramOptions& o) { o.OnlyProgramInUseRegions = 4; },
                   "\n OnlyProgramInUseRegions..: 4  (## Unknown method ##)\n"},
        HeaderCase{"patch erase", [](ProgramOptions& o) { o.OnlyProgramInUseRegions = PATCH_ERASE_METHOD; },
                   "\n OnlyProgramInUseRegions..: 2  (PATCH_ERASE_METHOD)\n"},
        HeaderCase{"log bits", [](ProgramOptions& o) { o.MailLogSetup = LogOn | DontLogLargeData | 8; },
                   "\n MailLogSetup.............: 0000000D (LogOn) (DontLogLargeData) \n"},
        HeaderCase{"verify only", [](ProgramOptions& o) { o.OptionalConfig.ResetMode = VERIFY_ONLY_MODE | JUMP2START_ADDR_MODE; },
                   "\n OptionalConfig.ResetMode.: 00000006 (JUMP2START_ADDR_MODE) (VERIFY FLASH/HEXFILE) \n"},
        HeaderCase{"read back",
                   [](ProgramOptions& o) {
                       // The expected text runs from the line before to the start of the Target
                       // line, which fixes the place of the three lines as well as their content.
                       o.ReadBackBinFileName = "Dump.bin";
                       o.ReadBackStartAddress = 0x20000;
                       o.ReadBackSize = 0x1000;
                   },
                   "\n DontChangeInfoBlocks.....: 0     "
                   "\n ReadBackBinFileName......: Dump.bin     "
                   "\n ReadBackStartAddress.....: 0x00020000"
                   "\n ReadBackSize.............: 0x00001000"
                   "\n Target"},
        HeaderCase{"patch code",
                   [](ProgramOptions& o) {
                       o.PatchCodeCount = 4;
                       o.PatchCode = header_patch;
                   },
                   "\n PatchCode................:  "
                   "\n                            WR16(00FF0014,00000001)"
                   "\n                            WR32(00FF0054,00000047)"
                   "\n                            RD32(00FF4800,00000000)"
                   "\n================================================================\n"},
        HeaderCase{"switches",
                   [](ProgramOptions& o) {
                       o.StartAddressIsHardCoded = 1;
                       o.HardCodedStartAddress = 0x1000000;
                       o.DebugRawDataLogOn = 1;
                       o.FlashMemoryIsRAM = 1;
                   },
                   "\n StartAddressIsHardCoded..: 1     "
                   "\n HardCodedStartAddress....: 0x01000000"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) {
        // Test names may hold only letters, digits and underscores, so "24 MHz" becomes "24_MHz".
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

struct PercentCase {
    uint32_t start, size, current, percent;
};

class ReportProgressTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(ReportProgressTest, ComputesThePercent)
{
    const PercentCase& c = GetParam();
    FlashLoaderSession session{};
    // Both 50 percent cases get the id 0x432, so their records can stand in one list; the check
    // therefore takes the last entry, which is this case's own.
    session.Options.SessionId = 0x400 + c.percent;
    session.Options.ProgressCallBackFunc = RecordProgress;
    ReportProgress(&session, READ_BACK_PROGRSS_EVENT, c.start, c.size, c.current);
    const std::vector<Progress> p = ProgressOf(session.Options.SessionId);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().event, READ_BACK_PROGRSS_EVENT);
    EXPECT_EQ(p.back().words[3], c.percent);
}

// In 32 bits the last product would wrap to 0x90000000 and give 18 instead of 50. The first case
// must give 0 without dividing by its size.
INSTANTIATE_TEST_SUITE_P(Values, ReportProgressTest,
                         ::testing::Values(PercentCase{0x100, 0, 0x200, 0},          // size 0
                                           PercentCase{0x10000, 0x8000, 0x14000, 50},
                                           PercentCase{0x10000, 0x8000, 0x18000, 100},
                                           PercentCase{0, 0x8000000, 0x4000000, 50}));   // 0x4000000 * 100 exceeds 32 bits

} // namespace
