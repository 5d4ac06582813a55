// The run sequence of whole sessions: clock detection, verify only, the start address, read back,
// reset and the run with nothing to do.
#include "target_run.h"

#include "boot_support.h"

#include "radio/bytes.h"
#include "radio/payloads.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "sim/radio/cfi_flash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;
using Steps = std::vector<uint32_t>;

namespace {

// Runs whole sessions set up through TargetRun's options and checks them from three sides: the
// code Run returns, the steps, texts and log the session gave out, and what the radio model
// recorded or holds in memory. Boot comes first, and the file names and modes that are set decide
// what follows it. Faults in the target's setup name the request that goes wrong and the
// occurrence it starts with. Ports are counted up from kPort.
constexpr unsigned kPort = 72;

// The clock belongs to the simulated target alone. The session is not told of it and has to detect
// it, unless the test sets TargetFreq as well.
sim::Dr9TargetSetup TargetSetup(uint32_t target, int clock = 0)
{
    sim::Dr9TargetSetup setup;
    setup.target = target;
    setup.clock = clock;
    return setup;
}

// The steps of a session with neither a hex file nor a read back: it boots, finds nothing to do
// and ends with DR9_HEX_OPEN_FAILED. In the clock tests that code therefore means that the boot
// succeeded.
const Steps kBootOnly = {THREAD_BEGIN_EVENT, BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT,
                         TARGET_IN_BOOT_MODE_PROGRESS_EVENT, END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT,
                         ERROR_CODE_PROGRESS_EVENT, THREAD_END_EVENT};

TEST(ClockDetection, StxAt19200IsClockCode1)
{
    TargetRun run(kPort, TargetSetup(12, 1));
    ASSERT_EQ(run.Run(), DR9_HEX_OPEN_FAILED);
    // Detection at 9600 and 19200, then the boot ROM at 19200.
    const std::vector<unsigned> rates = RatesIn(run.Log());
    // Makes sure that begin() + 3 below stays inside the vector; rates after the third are not
    // looked at.
    ASSERT_GE(rates.size(), 3u);
    EXPECT_EQ(std::vector<unsigned>(rates.begin(), rates.begin() + 3), (std::vector<unsigned>{9600, 19200, 19200}));
    EXPECT_EQ(run.Steps(), kBootOnly);
}

TEST(ClockDetection, ASilentTargetEndsWith42AtRestAt9600)
{
    TargetRun run(kPort + 1, TargetSetup(12));
    run.radio().with_chip([](sim::RadioChip& c) { c.faults().silent = true; });
    run.options.DebugRawDataLogOn = 1;   // what each rate heard goes into the log

    EXPECT_EQ(run.Run(), DR9_UNSUPPORTED_FREQUENCY);

    EXPECT_EQ(RatesIn(run.Log()), (std::vector<unsigned>{9600, 19200, 22222, 11111, 9600}));
    // Each rate's wait for STX ran out: nothing heard, a second sat out.
    const std::vector<Stamp> rates = StampsOf(run.StampedLog(), "New Pc Baudrate=");
    // Five stamps enclose four waits. The last stamp, the return to 9600, closes the wait at
    // 11111.
    ASSERT_EQ(rates.size(), 5u);
    for (size_t i = 1; i < rates.size(); ++i)
        EXPECT_GE(rates[i].since_start - rates[i - 1].since_start, 1000u) << i;
    // This proves silence only because the raw data log is on; without it, received bytes would
    // not show up here.
    EXPECT_EQ(run.Log().find("<RX["), std::string::npos) << run.Log();
    EXPECT_EQ(run.Steps(), (Steps{THREAD_BEGIN_EVENT, BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT,
                                  ERROR_CODE_PROGRESS_EVENT, THREAD_END_EVENT}));
    EXPECT_TRUE(run.radio().record().mails.empty());
}

// Its boot ROM talks at 115200 and up, which the detection never listens at: the clock must be given.
TEST(ClockDetection, Target11IsNeverDetected)
{
    TargetRun run(kPort + 2, TargetSetup(11));
    run.options.DebugRawDataLogOn = 1;   // what each rate heard goes into the log
    EXPECT_EQ(run.Run(), DR9_UNSUPPORTED_FREQUENCY);
    // Each rate hears a byte that is no STX and gives way to the next at once.
    const std::string log = run.Log();
    const std::string first = "New Pc Baudrate=9600\n";
    ASSERT_NE(log.find(first), std::string::npos) << log;
    // From here the log is read as pairs of lines, the byte heard and then the next rate. Any
    // other line in between would shift the pairs and fail the test.
    std::istringstream lines(log.substr(log.find(first) + first.size()));
    for (const char* next : {"19200", "22222", "11111", "9600"}) {
        std::string heard, rate;
        std::getline(lines, heard);
        std::getline(lines, rate);
        // "<RX[STAMP] 02 >" has 15 characters, so a line of that length holds exactly one byte. 02
        // is STX, which would have ended the search at this rate.
        EXPECT_TRUE(heard.size() == 15 && heard.rfind("<RX[STAMP] ", 0) == 0 && heard != "<RX[STAMP] 02 >") << heard;
        EXPECT_EQ(rate, std::string("[STAMP] New Pc Baudrate=") + next);
    }
    // In the session's own time, the four waits took less than one of them lasts when nothing comes.
    const std::vector<Stamp> rates = StampsOf(run.StampedLog(), "New Pc Baudrate=");
    ASSERT_EQ(rates.size(), 5u);
    EXPECT_LT(rates[4].since_start - rates[0].since_start, 1000u);
    EXPECT_TRUE(run.radio().record().boot_images.empty());

    // The same target boots once its frequency is given, so the failure above came from the
    // detection alone.
    run.options.TargetFreq = FREQ_10_368MHZ;
    EXPECT_EQ(run.Run(), DR9_HEX_OPEN_FAILED) << "booted, then nothing to do";
    // An exact match, so Steps must hold the latest run only, with nothing of the failed detection
    // before it.
    EXPECT_EQ(run.Steps(), kBootOnly);
}

// Target 9's CFI flash at 0, holding what the test puts there.
class VerifyTest : public ::testing::Test {
protected:
    // Programs the model's flash directly instead of through a session, so the recorded requests
    // stay those of the session under test.
    void Seed(uint32_t address, const Bytes& bytes)
    {
        WithProgramMemory<sim::CfiFlash>(run.radio(), [&](sim::CfiFlash& f) {
            return f.program(address, bytes.data(), bytes.size());
        });
    }
    // Each CRC request as its address and length, read little endian from bytes 1 to 4 and 5 to 8
    // behind the primitive byte. A request must therefore have at least nine bytes.
    std::vector<std::pair<uint32_t, uint32_t>> CrcRequests()
    {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const Bytes& r : run.Requests(radio::CALC_CRC32_REQ))
            found.push_back({radio::get_le32(&r[1]), radio::get_le32(&r[5])});
        return found;
    }
    // Nothing but reads and CRCs after the set-up, and no reset.
    void ExpectNothingChanged()
    {
        for (const uint8_t p : {radio::FLASH_ERASE_REQ, radio::PROG_FLASH_REQ, radio::WRITE_BMC_REG_REQ,
                                radio::JUMP_TO_ADDR_REQ})
            EXPECT_TRUE(run.Requests(p).empty()) << int(p);
        // A software reset would have left the chip in the boot ROM instead.
        EXPECT_EQ(run.radio().phase(), sim::RadioPhase::FlashLoader);
    }
    // Asks for a software reset together with verify only. ExpectNothingChanged can hold after
    // this only if verify only wins over the reset.
    int Verify(const std::string& hex)
    {
        run.options.IntelHexFileName = hex.c_str();
        run.options.OptionalConfig.ResetMode = VERIFY_ONLY_MODE | SW_RESET_MODE;
        return run.Run();
    }

    // GoogleTest builds a new fixture for each test, so each one starts with a fresh target and an
    // empty record. The tests run one after another and can share the port.
    TargetRun run{kPort + 3, TargetSetup(9)};
};

TEST_F(VerifyTest, OneRunIsOneCrcRequest)
{
    const Bytes data = Pattern(0x8000, 1);
    Seed(0x10000, data);

    EXPECT_EQ(Verify(run.Hex({{0x10000, data}})), DR9_SUCCESS);

    // The 0x8000 bytes are spread over many records of the hex file, but they follow on from each
    // other and so make one run and one request.
    EXPECT_EQ(CrcRequests(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x10000, 0x8000}}));
    EXPECT_EQ(run.Texts().back(), "VERIFICATION OK");
    const Steps steps = run.Steps();
    ASSERT_GE(steps.size(), 4u);
    // Begin and end stand side by side: unlike a programming run, verify only reports no progress
    // or result step between them.
    EXPECT_EQ(Steps(steps.end() - 4, steps.end()), (Steps{BEGIN_CALC_CRC32_PROGRESS_EVENT, END_CALC_CRC32_PROGRESS_EVENT,
                                                           ERROR_CODE_PROGRESS_EVENT, THREAD_END_EVENT}));
    ExpectNothingChanged();
}

TEST_F(VerifyTest, AMismatchInTheFirstRunStillChecksTheSecond)
{
    const Bytes first = Pattern(0x100, 2), second = Pattern(0x100, 3);
    Bytes changed = first;
    // One flipped bit is enough, as a CRC-32 catches every single-bit change.
    changed[0x80] ^= 0x01;
    Seed(0x10000, changed);
    // The first piece ends at 0x100FF and this one starts at 0x10101. The byte at 0x10100 belongs
    // to neither, which keeps them two runs with a request each.
    Seed(0x10101, second);
    const std::string hex = run.Hex({{0x10000, first}, {0x10101, second}});

    EXPECT_EQ(Verify(hex), DR9_CRC32_DATA);

    EXPECT_EQ(CrcRequests(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x10000, 0x100}, {0x10101, 0x100}}));
    char line[80];
    // The CRC of the hex file's bytes stands on the left, that of the flash on the right.
    std::snprintf(line, sizeof line, "Address=00010000 Length=00000100 : %08X != %08X", CalcCrc32(first.data(), 0x100),
                  CalcCrc32(changed.data(), 0x100));
    const std::vector<std::string> texts = run.Texts();
    ASSERT_GE(texts.size(), 2u);
    // The mismatch line comes directly before the verdict, so the second run, which matches, adds
    // no text of its own.
    EXPECT_EQ(texts[texts.size() - 2], line);
    EXPECT_EQ(texts.back(), "## VERIFICATION NOT OK ##");
    ExpectNothingChanged();
}

// A read-back file named as well is neither read nor made, and the target is not reset.
TEST_F(VerifyTest, AReadBackGivenAsWellIsNotRun)
{
    const Bytes data = Pattern(0x400, 9);
    Seed(0x10000, data);
    const std::string file = run.dir.file("back.bin");
    run.options.ReadBackBinFileName = file.c_str();
    run.options.ReadBackStartAddress = 0x10000;
    run.options.ReadBackSize = 0x400;

    EXPECT_EQ(Verify(run.Hex({{0x10000, data}})), DR9_SUCCESS);

    EXPECT_FALSE(std::filesystem::exists(file));
    // A read back can ask for the flash size with this request and fetches its blocks with
    // READ_MEM16_REQ. Neither may have been sent.
    EXPECT_TRUE(run.Requests(radio::READ_PROPRIETARY_DATA_REQ).empty());
    EXPECT_TRUE(run.Requests(radio::READ_MEM16_REQ).empty());
    ExpectNothingChanged();
}

TEST(StartAddress, SetsUpAndIdentifiesThereAndProgramsAtTheFilesAddresses)
{
    TargetRun run(kPort + 4, TargetSetup(9));
    const Bytes data = Pattern(0x1000, 4);
    const std::string hex = run.Hex({{0x20000, data}});
    run.options.IntelHexFileName = hex.c_str();
    // The fixed start 0 differs from the file's 0x20000, so the checks below can tell which one
    // was used: 0 for the set-up and the identification, 0x20000 for the programming.
    run.options.StartAddressIsHardCoded = 1;
    run.options.HardCodedStartAddress = 0;
    run.options.OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;

    ASSERT_EQ(run.Run(), DR9_SUCCESS);

    radio::WriteConfig config;
    const std::vector<Bytes> configs = run.Requests(radio::WRITE_CONFIG_REQ);
    ASSERT_EQ(configs.size(), 1u);
    ASSERT_TRUE(radio::parse(configs[0].data(), configs[0].size(), config));
    EXPECT_EQ(config.OffsetAddr, 0u);
    EXPECT_EQ(radio::get_le32(&run.Requests(radio::WRITE_MEM16_REQ).front()[1]), 0xAAAAu) << "the query at 0";
    const std::vector<std::string> texts = run.Texts();
    const std::vector<std::string> expected = {"Memory map start........: 00000000", "Hex file start address..: 00020000",
                                               "Hex file program size...: 00001000"};
    // The three lines must follow each other directly and in this order; other texts may come
    // before and after them.
    EXPECT_NE(std::search(texts.begin(), texts.end(), expected.begin(), expected.end()), texts.end());
    EXPECT_EQ(run.radio().read_memory(0x20000, data.size()), data);
}

TEST(ReadBack, ThreeBytesAreThreeBytesOfOneBlock)
{
    TargetRun run(kPort + 5, TargetSetup(12));
    const Bytes data = Pattern(0x10, 5);
    WithProgramMemory<sim::FlatFlash>(run.radio(), [&](sim::FlatFlash& f) {
        return f.write(0x60000000, data.data(), data.size(), 1);
    });
    const std::string file = run.dir.file("three.bin");
    run.options.ReadBackBinFileName = file.c_str();
    // Starts four bytes into the data, so the file must hold bytes 4 to 6 of it and not the first
    // three.
    run.options.ReadBackStartAddress = 0x60000004;
    run.options.ReadBackSize = 3;

    EXPECT_EQ(run.Run(), DR9_SUCCESS);

    EXPECT_TRUE(FileHolds(file, Bytes(data.begin() + 4, data.begin() + 7)));
    const std::vector<Bytes> reads = run.Requests(radio::READ_MEM16_REQ);
    ASSERT_EQ(reads.size(), 1u);
    // The count is in 16-bit units: 0x400 of them are a whole block of 0x800 bytes. The block is
    // fetched in full even for three bytes, and the file gets only what was asked for.
    EXPECT_EQ(radio::get_le16(&reads[0][5]), 0x400);
}

TEST(ReadBack, WithoutASizeTheFlashLoadersTotalIsRead)
{
    sim::Dr9TargetSetup setup = TargetSetup(12);
    // ReadBackSize stays unset below, so this size has to come from the target.
    setup.size = 0x1800;
    TargetRun run(kPort + 6, setup);
    const std::string file = run.dir.file("all.bin");
    run.options.ReadBackBinFileName = file.c_str();
    run.options.ReadBackStartAddress = 0x60000000;

    EXPECT_EQ(run.Run(), DR9_SUCCESS);

    EXPECT_TRUE(FileHolds(file, Bytes(0x1800, 0xFF)));
    // 0x1800 bytes in blocks of 0x800 make three requests.
    EXPECT_EQ(run.Requests(radio::READ_MEM16_REQ).size(), 3u);
}

struct ResetCase {
    const char* name;
    uint32_t mode;
    sim::RadioPhase after;
};

// Each case reads back 16 bytes without a hex file, which is enough for a successful session, and
// then looks at where the chip ended up.
class ResetModeTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetModeTest, AfterAFullySuccessfulRun)
{
    TargetRun run(kPort + 7, TargetSetup(6));
    const std::string file = run.dir.file("r.bin");
    run.options.ReadBackBinFileName = file.c_str();
    run.options.ReadBackStartAddress = 0xF0000;
    run.options.ReadBackSize = 0x10;
    run.options.OptionalConfig.ResetMode = GetParam().mode;

    EXPECT_EQ(run.Run(), DR9_SUCCESS);
    // Polled for up to 2000 ms, since the chip may change its phase only after Run has returned.
    EXPECT_TRUE(WaitUntil([&] { return run.radio().phase() == GetParam().after; }, 2000));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ResetModeTest,
    ::testing::Values(ResetCase{"Software", SW_RESET_MODE, sim::RadioPhase::BootRom},
                      ResetCase{"PowerOff", POWER_OFF_RESET_MODE, sim::RadioPhase::BootRom},
                      ResetCase{"Jump", JUMP2START_ADDR_MODE, sim::RadioPhase::Halted},
                      ResetCase{"None", DO_NOT_RESET_MODE, sim::RadioPhase::FlashLoader}),
    [](const ::testing::TestParamInfo<ResetCase>& i) { return std::string(i.param.name); });

// A failed step before the read back is the session's result; the read back still runs, the
// reset does not.
TEST(ReadBackAfterAFailure, ReportsTheFirstFailureAndDoesNotReset)
{
    sim::Dr9TargetSetup setup = TargetSetup(6);
    // Every erase is answered by a failed confirm, from the first one on, so repeating the request
    // cannot help.
    setup.mail_faults = {{radio::FLASH_ERASE_REQ, sim::MailFault::Kind::FailedCfm, 1, sim::Fault::kAlways}};
    TargetRun run(kPort + 8, setup);
    const std::string hex = run.Hex({{0xF0000, Pattern(0x100, 6)}});
    const std::string file = run.dir.file("after.bin");
    run.options.IntelHexFileName = hex.c_str();
    run.options.OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;
    run.options.ReadBackBinFileName = file.c_str();
    run.options.ReadBackStartAddress = 0xF0000;
    run.options.ReadBackSize = 0x100;

    EXPECT_EQ(run.Run(), DR9_NO_ACKNOWLEDGE);

    EXPECT_TRUE(FileHolds(file, Bytes(0x100, 0xFF))) << "erased by none, programmed by none, read back";
    EXPECT_TRUE(run.Requests(radio::WRITE_BMC_REG_REQ).empty());
    // With ResetMode left alone in the same way, a successful full run of target 6 ends in the
    // boot ROM. Still being in the flash loader shows that the failure held the reset back.
    EXPECT_EQ(run.radio().phase(), sim::RadioPhase::FlashLoader);
}

// Without a size of its own, without the flash loader's and without a hex file there is nothing
// to read: the request's failure ends the session and no file is made.
TEST(ReadBackWithoutASize, NoFlashSizeAndNoHexFileEndsWithTheRequestsCode)
{
    sim::Dr9TargetSetup setup = TargetSetup(12);
    setup.mail_faults = {{radio::READ_PROPRIETARY_DATA_REQ, sim::MailFault::Kind::DamagedFrame, 1, sim::Fault::kAlways}};
    TargetRun run(kPort + 9, setup);
    const std::string file = run.dir.file("none.bin");
    run.options.ReadBackBinFileName = file.c_str();

    EXPECT_EQ(run.Run(), DR9_COMMUNICATION_FAILED);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ReadBackWithoutASize, NoFlashSizeReadsTheHexFilesRange)
{
    sim::Dr9TargetSetup setup = TargetSetup(12);
    // The identification's request is answered, the read back's is not.
    setup.mail_faults = {{radio::READ_PROPRIETARY_DATA_REQ, sim::MailFault::Kind::DamagedFrame, 2, sim::Fault::kAlways}};
    TargetRun run(kPort + 10, setup);
    const Bytes data = Pattern(0x234, 7);
    const std::string hex = run.Hex({{0x60001000, data}});
    const std::string file = run.dir.file("range.bin");
    run.options.IntelHexFileName = hex.c_str();
    run.options.ReadBackBinFileName = file.c_str();

    // The failed size request does not count against the session here, because the hex file's
    // range takes its place.
    EXPECT_EQ(run.Run(), DR9_SUCCESS);
    // Neither start nor size was given: both come from the hex file, 0x234 bytes from 0x60001000.
    EXPECT_TRUE(FileHolds(file, data));
}

TEST(ReadBackFile, AFileThatCannotBeWrittenWholeEndsWith36)
{
    // On Linux /dev/full can be opened, but writing to it fails for want of space. Three bytes can
    // wait in a buffer until the close, while 0x3000 bytes come to a write before that. The last
    // path fails at the open, as its folder does not exist. All three have to end with the same
    // code.
    const struct {
        const char* file;
        uint32_t size;
    } cases[] = {
        {"/dev/full", 3},        // lost when the file is closed
        {"/dev/full", 0x3000},   // lost in a write
        {"/no/such/folder/r.bin", 3},
    };
    unsigned port = kPort + 11;
    for (const auto& c : cases) {
        TargetRun run(port++, TargetSetup(12));
        run.options.ReadBackBinFileName = c.file;
        run.options.ReadBackStartAddress = 0x60000000;
        run.options.ReadBackSize = c.size;
        EXPECT_EQ(run.Run(), DR9_READ_BACK_FILE_FAILED) << c.file << ", " << c.size << " bytes";
    }
}

// The target falls silent after the first of two blocks: an earlier file of the name stays as it
// was, and no part of the new one is left, under the name or beside it.
TEST(ReadBackFile, ATargetFallingSilentMidwayLeavesTheEarlierFileAsItWas)
{
    unsigned port = kPort + 14;
    for (const bool earlier : {true, false}) {
        sim::Dr9TargetSetup setup = TargetSetup(12);
        // The silence has to last: if only the second request went unanswered, the next try would
        // fetch the block and the read back would succeed.
        setup.mail_faults = {{radio::READ_MEM16_REQ, sim::MailFault::Kind::Silence, 2, sim::Fault::kAlways}};
        TargetRun run(port++, setup);
        const std::string file = run.dir.file("back.bin");
        if (earlier)
            run.dir.write("back.bin", "the earlier read back");
        run.options.ReadBackBinFileName = file.c_str();
        run.options.ReadBackStartAddress = 0x60000000;
        // Two blocks of 0x800 bytes, so the fault, which starts with the second request, strikes
        // when half of the data has been read.
        run.options.ReadBackSize = 0x1000;

        EXPECT_EQ(run.Run(), DR9_COMMUNICATION_FAILED);

        EXPECT_EQ(run.Requests(radio::READ_MEM16_REQ).size(), 4u) << "one block, then three tries";
        if (earlier) {
            const std::string kept = ReadFile(file);
            EXPECT_TRUE(kept == "the earlier read back") << "holds " << kept.size() << " other bytes";
        }
        // The whole folder is listed, so a partly written file would be found under any name. The
        // session's own log is the one other file expected.
        EXPECT_EQ(FilesIn(run.dir.path()), earlier ? (std::vector<std::string>{"Dr9.log", "back.bin"})
                                                   : (std::vector<std::string>{"Dr9.log"}));
    }
}

} // namespace
