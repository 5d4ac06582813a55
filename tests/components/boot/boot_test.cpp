// The boot download against the simulated radio module over a pty.
#include "boot_support.h"
#include "faulty_serial_ports.h"

#include "boot/boot.h"
#include "pcmails/pcmails.h"
#include "radio/boot.h"
#include "sim/radio/radio_module.h"
#include "session/errors.h"
#include "sio/sio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace dr9test;

namespace {

constexpr unsigned kPort = 51;

class BootTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        CloseSIO(&session);
        CloseSessionLog(session);
    }

    // The chip on its clock, and a session at 9600 baud on its line that logs (LogOn) without the
    // raw-data log.
    void Start(const Target& t)
    {
        radio = StartChip(t, files);
        UsePort(kPort, radio->path());
        ASSERT_TRUE(OpenBootSession(session, id, log_path, kPort, t.target, t.freq, t.baudrate));
    }

    template <class Fn>
    void Chip(Fn&& fn)
    {
        radio->with_chip([&](sim::RadioChip& c) { fn(c); });
    }

    int Boot() { return RomBootDownload(&session); }
    std::string RawLog() { return ReadFile(log_path); }
    std::string Log() { return WithoutStamps(RawLog()); }

    TargetImageFiles files;
    TempDir dir;
    const std::string log_path = dir.file("boot.log");
    std::unique_ptr<sim::RadioModule> radio;
    FlashLoaderSession session{};
    const uint32_t id = UniqueSessionId();
};

TEST_F(BootTest, Rb17480At20MhzBootsAt19200AndLoadsTheFlashLoaderThroughThePreLoader)
{
    Start(kRb17480At20Mhz);

    EXPECT_EQ(Boot(), DR9_SUCCESS);
    const std::string log = Log();
    EXPECT_NE(log.find("\n<TX[STAMP] 01 6C 03 >"), std::string::npos);
    EXPECT_EQ(RatesIn(log), (std::vector<unsigned>{19200, 9600, 115200}));
    const sim::RadioRecord r = radio->record();
    EXPECT_EQ(r.boot_images, std::vector<Bytes>{files.bytes(kRb17480At20Mhz.first)});
    EXPECT_EQ(r.second_stage_images, std::vector<Bytes>{files.bytes(kRb17480At20Mhz.second)});
    EXPECT_EQ(r.baud_codes, (Bytes{8, 8, 8}));
    EXPECT_EQ(r.host_rate_at_image_request, std::vector<unsigned>{115200});
    EXPECT_EQ(r.bytes_at_wrong_rate, 0);
    ASSERT_EQ(r.mails.size(), 1u);
    EXPECT_EQ(r.mails[0].payload, Bytes{radio::READ_SW_VERSION_REQ});
    EXPECT_EQ(radio->phase(), sim::RadioPhase::FlashLoader);
    EXPECT_EQ(EventsOf(id), kBooted);
}

// A boot ROM may repeat its STX more often than the line's quiet that ends a flush: that is no
// stale input to wait out, so the header follows the STX heard at once, not after the flush's limit.
TEST_F(BootTest, AnStxRepeatedEvery5MsHoldsNoFlush)
{
    Start(kRq17195At26Mhz);
    Chip([](sim::RadioChip& c) { c.config().stx_period_ms = 5; });

    EXPECT_EQ(Boot(), DR9_SUCCESS);
    const std::string log = RawLog();
    const std::vector<long> stx = RawLineStamps(log, "RX", "02");
    const std::vector<long> header = RawLineStamps(log, "TX", "01 D5 06");
    ASSERT_FALSE(stx.empty()) << log;
    ASSERT_EQ(header.size(), 1u) << log;
    EXPECT_LT(header[0] - stx[0], 1000) << log;
}

TEST_F(BootTest, Rq17195At26MhzScalesBothRatesAndLogsOnlyTheBootsBytes)
{
    Start(kRq17195At26Mhz);

    EXPECT_EQ(Boot(), DR9_SUCCESS);
    EXPECT_EQ(session.Options.DebugRawDataLogOn, 0u) << "restored after the boot";
    const std::string boot_log = Log();
    EXPECT_NE(boot_log.find("\n<TX[STAMP] 01 D5 06 >"), std::string::npos);
    EXPECT_NE(boot_log.find("\n<TX[STAMP] 08 08 08 >"), std::string::npos);
    EXPECT_NE(boot_log.find("\n<TX[STAMP] 46 01 00 0D AD D1 >"), std::string::npos) << "the version mail is the boot's";
    EXPECT_EQ(RatesIn(boot_log), (std::vector<unsigned>{24074, 144444}));
    const sim::RadioRecord r = radio->record();
    EXPECT_EQ(r.boot_images, std::vector<Bytes>{files.bytes(kRq17195At26Mhz.first)});
    EXPECT_EQ(r.second_stage_images, std::vector<Bytes>{files.bytes(kRq17195At26Mhz.second)});
    EXPECT_EQ(r.baud_codes, (Bytes{8, 8, 8}));
    EXPECT_EQ(r.host_rate_at_image_request, std::vector<unsigned>{144444});
    EXPECT_EQ(EventsOf(id), kBooted);

    uint8_t v = 0, rev = 0, loader = 0;
    EXPECT_EQ(RequestReadSwVersion(&session, &v, &rev, &loader), DR9_SUCCESS);
    const std::string later = Log().substr(boot_log.size());
    EXPECT_NE(later.find("READ_SW_VERSION_REQ "), std::string::npos);
    EXPECT_EQ(later.find("<TX"), std::string::npos) << later;
    EXPECT_EQ(later.find("<RX"), std::string::npos) << later;
}

TEST_F(BootTest, MipsAt10MhzBootsAt115200AndMovesToTheRateByMail)
{
    Start(kMipsAt10Mhz);

    EXPECT_EQ(Boot(), DR9_SUCCESS);
    const std::string log = Log();
    EXPECT_NE(log.find("\n<TX[STAMP] 01 6B 2D >"), std::string::npos);
    EXPECT_EQ(log.find("\n<TX[STAMP] 46 "), std::string::npos) << "the raw-data log ends with the boot ROM";
    EXPECT_EQ(RatesIn(log), (std::vector<unsigned>{115200, 230400}));
    sim::RadioRecord r = radio->record();
    EXPECT_EQ(r.boot_images, std::vector<Bytes>{files.bytes(kMipsAt10Mhz.first)});
    EXPECT_TRUE(r.second_stage_images.empty());
    ASSERT_EQ(r.mails.size(), 2u);
    EXPECT_EQ(r.mails[0].payload, Bytes{radio::READ_SW_VERSION_REQ});
    EXPECT_EQ(r.mails[1].payload, (Bytes{radio::SET_BAUDRATE_REQ, 0x00, 0x84, 0x03, 0x00}));
    EXPECT_EQ(r.mails[1].host_rate, 115200u);
    EXPECT_EQ(EventsOf(id), kBooted);

    // Both ends now talk at 230400.
    uint8_t v = 0, rev = 0, loader = 0;
    EXPECT_EQ(RequestReadSwVersion(&session, &v, &rev, &loader), DR9_SUCCESS);
    r = radio->record();
    EXPECT_EQ(r.mails.back().host_rate, 230400u);
    EXPECT_EQ(r.bytes_at_wrong_rate, 0);
}

struct RateCase {
    const char* name;
    Target target;
    std::vector<unsigned> rates;   // "New Pc Baudrate" lines of the boot
};

// The flash loaders started by the boot ROM: as built for their band of clocks, or keeping the
// boot ROM's rate; some set the mail rate exactly whatever the clock.
const char* const k441Pre20 = "RB17441_EXT_QSPI_FLASH_BMC_preloader_20M_24M.bin";
const char* const k441Pre10 = "RB17441_EXT_QSPI_FLASH_BMC_preloader_10M_12M.bin";
const char* const k441Loader = "RB17441_EXT_QSPI_FLASH_BMC_flashloader.bin";
const RateCase kRateCases[] = {
    {"6At20Mhz", {RB17441_EXT_QSPI_FLASH_BMC, FREQ_20_736MHZ, 115200, sim::kClock20M,
                  BuiltFor(sim::kClock20M), k441Pre20, k441Loader}, {19200, 9600, 115200}},
    {"6At24Mhz", {RB17441_EXT_QSPI_FLASH_BMC, FREQ_24MHZ, 115200, k24M, BuiltFor(sim::kClock20M),
                  k441Pre20, k441Loader}, {22222, 11111, 133333}},
    {"6At10Mhz", {RB17441_EXT_QSPI_FLASH_BMC, FREQ_10_368MHZ, 115200, sim::kClock10M,
                  BuiltFor(sim::kClock10M), k441Pre10, k441Loader}, {9600, 115200}},
    {"5At20Mhz", {RB17450_EXT_FLASH_BMC, FREQ_20_736MHZ, 115200, sim::kClock20M, BuiltFor(sim::kClock20M),
                  "RB17450_EXT_FLASH_BMC_flashloader.bin", nullptr}, {19200, 9600, 115200}},
    {"9At12Mhz", {RB17452_EXT_FLASH_BMC, FREQ_12MHZ, 115200, k12M, {9600, sim::kClock10M, 0},
                  "RB17452_EXT_FLASH_BMC_flashloader.bin", nullptr}, {11111, 11111, 115200}},
    {"11At24Mhz", {RB17MIPS_QSPI_FLASH_BMC, FREQ_24MHZ, 115200, k24M, BuiltFor(sim::kClock20M),
                   "RB17MIPS_QSPI_FLASH_BMC_flashloader.bin", nullptr}, {266666, 11111, 133333}},
    {"11At26Mhz", {RB17MIPS_QSPI_FLASH_BMC, FREQ_26MHZ, 115200, k26M, {0, 0, 0},
                   "RB17MIPS_QSPI_FLASH_BMC_flashloader.bin", nullptr}, {288888, 115200}},
    {"12At26Mhz", kRq17195At26Mhz, {24074, 144444}},
};

TEST(BootRatesTest, ThePcFollowsTheChipsClockThroughTheWholeBoot)
{
    std::vector<BootCase> boots;
    for (const RateCase& c : kRateCases)
        boots.push_back({c.name, c.target, {}});
    const std::vector<BootOutcome> outcomes = RunBootSessions(boots, 60);
    for (size_t i = 0; i < boots.size(); ++i) {
        const RateCase& c = kRateCases[i];
        const BootOutcome& o = outcomes[i];
        EXPECT_EQ(o.result, DR9_SUCCESS) << c.name;
        EXPECT_EQ(RatesIn(o.log), c.rates) << c.name;
        EXPECT_TRUE(o.talks) << c.name << ": the flash loader answers at the PC's rate";
        EXPECT_EQ(o.record.bytes_at_wrong_rate, 0) << c.name;
    }
}

struct BootFault {
    BootCase boot;
    int result;           // the session's
    Events events;        // the boot's
    size_t boot_images;   // taken whole by the boot ROM
    uint32_t raw_log_after;   // DebugRawDataLogOn, 0 at the start
};

std::function<void(sim::RadioChip&)> Always(sim::Fault sim::RadioFaults::*fault)
{
    return [fault](sim::RadioChip& c) { c.faults().*fault = sim::Fault::always(); };
}

const Target kRb17441At24Mhz{RB17441_EXT_QSPI_FLASH_BMC, FREQ_24MHZ, 115200, k24M, BuiltFor(sim::kClock20M),
                             "RB17441_EXT_QSPI_FLASH_BMC_preloader_20M_24M.bin",
                             "RB17441_EXT_QSPI_FLASH_BMC_flashloader.bin"};

// Every attempt of the boot ROM fails the same way; the last one gives the code.
const BootFault kBootFaults[] = {
    {{"NoStx", kRq17195At26Mhz, [](sim::RadioChip& c) { c.faults().silent = true; }}, DR9_NO_BOOT_MODE,
     {BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT, TARGET_NOT_BOOT_MODE_PROGRESS_EVENT}, 0, 1},
    {{"NoAck", kRb17441At24Mhz, Always(&sim::RadioFaults::no_ack)}, DR9_BOOT_NO_ACK, kBooted, 0, 1},
    {{"WrongAck", kRb17441At24Mhz, Always(&sim::RadioFaults::wrong_ack)}, DR9_BOOT_WRONG_ACK, kBooted, 0, 1},
    // The ROM stays quiet until the PC has given the check byte up.
    {{"NoCheckByte", kRb17441At24Mhz, [](sim::RadioChip& c) {
          c.faults().withheld_check_byte = sim::Fault::always();
          c.config().download_idle_ms = 800;
      }}, DR9_BOOT_NO_CHECK_BYTE, kBooted, 5, 1},
    {{"WrongCheckByte", kRq17195At26Mhz, Always(&sim::RadioFaults::wrong_check_byte)}, DR9_BOOT_WRONG_CHECK_BYTE,
     kBooted, 5, 1},
    {{"AnotherByteThanStx", kRb17441At24Mhz, {}, sim::RadioPhase::BootRom, [] {
          Bytes script(40, 0x00);
          script[0] = radio::kStx;   // the first STX only, heard before the attempts
          return script;
      }()}, DR9_BOOT_NO_STX, kBooted, 0, 1},
    {{"NoAckInTheFirstAttemptOnly", kRq17195At26Mhz, [](sim::RadioChip& c) { c.faults().no_ack = sim::Fault::once(); }},
     DR9_SUCCESS, kBooted, 1, 0},
    {{"SilentPreLoader", kRq17195At26Mhz, Always(&sim::RadioFaults::unanswered_handshake)}, DR9_PRELOADER_FAILED,
     kBooted, 1, 1},
    // Without a pre-loader the raw-data log ends before the first mail.
    {{"BaudRateMailFails", kMipsAt10Mhz, [](sim::RadioChip& c) { c.faults().failed_cfm = sim::Fault::once(); }},
     DR9_NO_ACKNOWLEDGE, kBooted, 1, 0},
};

void ExpectOutcome(const BootFault& c, const BootOutcome& o)
{
    EXPECT_EQ(o.result, c.result) << c.boot.name;
    EXPECT_EQ(o.events, c.events) << c.boot.name;
    EXPECT_EQ(o.record.boot_images.size(), c.boot_images) << c.boot.name;
    EXPECT_EQ(o.raw_log_after, c.raw_log_after) << c.boot.name;
}

// The attempts take seconds: the boots run side by side.
TEST(BootFaultTest, TheSessionEndsWithTheBootsCodeAndEvents)
{
    std::vector<BootCase> boots;
    for (const BootFault& c : kBootFaults)
        boots.push_back(c.boot);
    const std::vector<BootOutcome> outcomes = RunBootSessions(boots, 70);
    for (size_t i = 0; i < boots.size(); ++i)
        ExpectOutcome(kBootFaults[i], outcomes[i]);
}

struct SerialFault {
    BootFault boot;
    SerialFaults serial;
};

class SerialFaultBootTest : public ::testing::TestWithParam<SerialFault> {};

// The port's faults are the whole process's: one boot at a time.
TEST_P(SerialFaultBootTest, TheSessionEndsWithTheSerialCode)
{
    const SerialFault& c = GetParam();
    FaultySerialPorts ports(c.serial);
    ExpectOutcome(c.boot, RunBootSessions({c.boot.boot}, 90).front());
}

// Opening the port sets the first rate; the boot's first write is the boot ROM's header.
INSTANTIATE_TEST_SUITE_P(
    Port, SerialFaultBootTest,
    ::testing::Values(SerialFault{{{"ImageWriteRefused", kRb17480At20Mhz}, DR9_PORT_WRITE_FAILED,
                                   {BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT, TARGET_IN_BOOT_MODE_PROGRESS_EVENT}, 0, 1},
                                  {0, 2, 0}},
                      SerialFault{{{"BootRateRefused", kRb17480At20Mhz}, DR9_BAUDRATE_CHANGE_FAILED,
                                   {BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT}, 0, 1},
                                  {0, 0, 2}},
                      SerialFault{{{"PreLoaderRateRefused", kRb17480At20Mhz}, DR9_BAUDRATE_CHANGE_FAILED, kBooted, 1, 1},
                                  {0, 0, 3}},
                      // DR9 is held up each time bytes come, as on a busy machine: the boot ROM's
                      // STX, every 20 ms, queue behind the one it read, and the pre-loader's answers
                      // are read after their 100 ms. Both are no fault of the line.
                      SerialFault{{{"StxQueuedAheadOfTheAck", kMipsAt10Mhz,
                                    [](sim::RadioChip& c) { c.config().stx_period_ms = 20; }},
                                   DR9_SUCCESS, kBooted, 1, 0},
                                  {0, 0, 0, 100}},
                      SerialFault{{{"PreLoaderAnswersReadLate", kRq17195At26Mhz}, DR9_SUCCESS, kBooted, 1, 0},
                                  {0, 0, 0, 150}}),
    [](const ::testing::TestParamInfo<SerialFault>& i) { return std::string(i.param.boot.boot.name); });

class BootRomScriptTest : public BootTest {
protected:
    // The boot ROM keeps quiet until the PC listens at the boot rate, then sends the script.
    std::future<int> BootWithScript(const Bytes& script, bool quiet_after_script)
    {
        Chip([](sim::RadioChip& c) { c.faults().silent = true; });
        std::future<int> result = std::async(std::launch::async, [this] { return Boot(); });
        SendScriptWhenListening(*radio, script, quiet_after_script);
        return result;
    }
};

TEST_F(BootRomScriptTest, AByteOtherThanStxFailsTheAttemptAndTheNextFollowsAfter200Ms)
{
    Start(kRq17195At26Mhz);
    EXPECT_EQ(BootWithScript({radio::kStx, 0x00}, false).get(), DR9_SUCCESS);

    const std::string log = RawLog();
    const std::vector<long> zero = RawLineStamps(log, "RX", "00");
    const std::vector<long> header = RawLineStamps(log, "TX", "01 D5 06");
    ASSERT_EQ(zero.size(), 1u) << log;
    ASSERT_EQ(header.size(), 1u) << log;
    EXPECT_GE(header[0] - zero[0], 200);
    EXPECT_EQ(radio->record().boot_images.size(), 1u);
    EXPECT_EQ(EventsOf(id), kBooted);
}

TEST_F(BootRomScriptTest, StxThatStopsAfterTheFirstEndsWithNoBootModeAndNoFurtherAttempt)
{
    Start(kRq17195At26Mhz);
    const auto t0 = Clock::now();
    EXPECT_EQ(BootWithScript({radio::kStx}, true).get(), DR9_NO_BOOT_MODE);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(Log().find("<TX"), std::string::npos);
    EXPECT_EQ(EventsOf(id), kBooted);
}

TEST_F(BootTest, AWrongCheckByteFromThePreLoader)
{
    Start(kRq17195At26Mhz);
    std::future<int> result = std::async(std::launch::async, [this] { return Boot(); });
    // The PC waits 200 ms after the boot ROM's download before the second stage begins.
    EXPECT_TRUE(WaitUntil([&] { return radio->phase() == sim::RadioPhase::PreLoader; }, 5000));
    Chip([](sim::RadioChip& c) { c.faults().wrong_check_byte = sim::Fault::once(); });
    EXPECT_EQ(result.get(), DR9_PRELOADER_CRC);
    EXPECT_EQ(radio->record().second_stage_images.size(), 1u);
}

} // namespace
