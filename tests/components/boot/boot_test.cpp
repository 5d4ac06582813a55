// The boot download against the simulated radio module over a pty.
#include "dr9_test_support.h"

#include "boot/boot.h"
#include "pcmails/pcmails.h"
#include "radio/boot.h"
#include "sim/radio/radio_module.h"
#include "session/errors.h"
#include "sio/sio.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;
using Events = std::vector<uint32_t>;

namespace {

constexpr unsigned kPort = 51;

const Events kBooted = {BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT, TARGET_IN_BOOT_MODE_PROGRESS_EVENT,
                        END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT};

// Every rate the PC was set to, in order.
std::vector<unsigned> RatesIn(const std::string& log)
{
    static const std::string key = "New Pc Baudrate=";
    std::vector<unsigned> rates;
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
        rates.push_back(unsigned(std::stoul(log.substr(at + key.size()))));
    return rates;
}

// Milliseconds since the log opened at the raw-data line of these bytes; -1 when there is none.
long StampOfRawLine(const std::string& log, const char* direction, const std::string& bytes)
{
    const std::string head = std::string("\n<") + direction + "[";
    const size_t stamp_size = sizeof "000000 (00000)] " - 1;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t stamp = at + head.size();
        if (log.compare(stamp + stamp_size, bytes.size() + 2, bytes + " >") == 0)
            return std::stol(log.substr(stamp, 6));
    }
    return -1;
}

// A target chip on its clock, with the session's options for it.
struct Target {
    uint32_t target;
    int32_t freq;                 // TargetFreq given to the session
    uint32_t baudrate;
    uint32_t clock_hz;            // the chip's crystal
    sim::ImageRates first_rates;  // how the first image drives the line once started
    const char* first;
    const char* second;           // nullptr: the first image is the flash loader
};

constexpr uint32_t k24M = 24000000;
constexpr uint32_t k12M = 12000000;
constexpr uint32_t k26M = 26000000;

// An image built for a clock: it starts at 9600 baud and works out its rate changes for that clock.
constexpr sim::ImageRates BuiltFor(uint32_t clock)
{
    return {9600, clock, clock};
}

const Target kRb17480At20Mhz{RB17480_BMC, FREQ_20_736MHZ, 115200, sim::kClock20M, BuiltFor(sim::kClock20M),
                             "RB17480_BMC_preloader_20M.bin", "RB17480_BMC_flashloader.bin"};
// One pre-loader for every clock: it keeps the boot ROM's rate, and its codes are worked out for 20.736 MHz.
const Target kRq17195At26Mhz{RQ17195QSPI_FLASH_BMC, FREQ_26MHZ, 115200, k26M, {0, 0, sim::kClock20M},
                             "RQ17195QSPI_FLASH_BMC_preloader.bin", "RQ17195QSPI_FLASH_BMC_flashloader.bin"};
const Target kMipsAt10Mhz{RB17MIPS_QSPI_FLASH_BMC, FREQ_10_368MHZ, 230400, sim::kClock10M, {0, 0, sim::kClock10M},
                          "RB17MIPS_QSPI_FLASH_BMC_flashloader.bin", nullptr};

// The chip of a target with its stand-in images, served on a pty.
std::unique_ptr<sim::RadioModule> StartChip(const Target& t, const TargetImageFiles& files)
{
    sim::RadioConfig config;
    config.clock_hz = t.clock_hz;
    config.boot_base_rate = t.target == RB17MIPS_QSPI_FLASH_BMC ? 115200 : 9600;   // its boot ROM's own
    auto radio = std::make_unique<sim::RadioModule>(config);
    radio->with_chip([&](sim::RadioChip& c) {
        c.add_image(files.bytes(t.first), t.second ? sim::ImageKind::PreLoader : sim::ImageKind::FlashLoader,
                    t.first_rates);
        if (t.second)
            c.add_image(files.bytes(t.second), sim::ImageKind::FlashLoader);
    });
    radio->start();
    return radio;
}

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

// One whole boot against the chip on its own line and port; the PC's rates as logged, and
// whether both ends talk afterwards.
struct BootRun {
    int result = -1;
    std::vector<unsigned> rates;
    bool talks = false;
};

BootRun RunBoot(const Target& t, unsigned port, const std::string& log_path)
{
    BootRun run;
    FlashLoaderSession session{};
    if (OpenBootSession(session, UniqueSessionId(), log_path, port, t.target, t.freq, t.baudrate)) {
        run.result = RomBootDownload(&session);
        uint8_t v = 0, rev = 0, loader = 0;
        run.talks = RequestReadSwVersion(&session, &v, &rev, &loader) == DR9_SUCCESS && v == 1;
    }
    CloseSIO(&session);
    CloseSessionLog(session);
    run.rates = RatesIn(ReadFile(log_path));
    return run;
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

// Whole boots take a few hundred milliseconds each: they run side by side, each on its own line.
TEST(BootRatesTest, ThePcFollowsTheChipsClockThroughTheWholeBoot)
{
    constexpr unsigned kFirstPort = 60;
    TargetImageFiles files;
    TempDir dir;
    std::vector<std::unique_ptr<sim::RadioModule>> chips;
    for (const RateCase& c : kRateCases) {
        chips.push_back(StartChip(c.target, files));
        UsePort(kFirstPort + unsigned(chips.size() - 1), chips.back()->path());
    }
    std::vector<std::future<BootRun>> runs;
    for (size_t i = 0; i < chips.size(); ++i) {
        const RateCase& c = kRateCases[i];
        runs.push_back(std::async(std::launch::async, RunBoot, c.target, unsigned(kFirstPort + i),
                                  dir.file(std::string(c.name) + ".log")));
    }
    for (size_t i = 0; i < chips.size(); ++i) {
        const RateCase& c = kRateCases[i];
        const BootRun run = runs[i].get();
        EXPECT_EQ(run.result, DR9_SUCCESS) << c.name;
        EXPECT_EQ(run.rates, c.rates) << c.name;
        EXPECT_TRUE(run.talks) << c.name << ": the flash loader answers at the PC's rate";
        EXPECT_EQ(chips[i]->record().bytes_at_wrong_rate, 0) << c.name;
    }
}

struct BootFault {
    const char* name;
    Target target;
    std::function<void(sim::RadioFaults&)> fault;
    int result;
    Events events;
    size_t boot_images;   // taken whole by the boot ROM
    uint32_t raw_log_after;   // DebugRawDataLogOn, 0 at the start
};

class BootFaultTest : public BootTest, public ::testing::WithParamInterface<BootFault> {};

TEST_P(BootFaultTest, EndsWithItsCodeAndEvents)
{
    const BootFault& c = GetParam();
    Start(c.target);
    Chip([&](sim::RadioChip& chip) { c.fault(chip.faults()); });
    EXPECT_EQ(Boot(), c.result);
    EXPECT_EQ(EventsOf(id), c.events);
    EXPECT_EQ(radio->record().boot_images.size(), c.boot_images);
    EXPECT_EQ(session.Options.DebugRawDataLogOn, c.raw_log_after);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BootFaultTest,
    ::testing::Values(
        BootFault{"NoStx", kRq17195At26Mhz, [](sim::RadioFaults& f) { f.silent = true; }, DR9_NO_BOOT_MODE,
                  {BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT, TARGET_NOT_BOOT_MODE_PROGRESS_EVENT}, 0, 1},
        BootFault{"WrongCheckByteInEveryAttempt", kRq17195At26Mhz,
                  [](sim::RadioFaults& f) { f.wrong_check_byte = sim::Fault::always(); }, DR9_BOOT_WRONG_CHECK_BYTE,
                  kBooted, 5, 1},
        BootFault{"NoAckInTheFirstAttempt", kRq17195At26Mhz,
                  [](sim::RadioFaults& f) { f.no_ack = sim::Fault::once(); }, DR9_SUCCESS, kBooted, 1, 0},
        BootFault{"SilentPreLoader", kRq17195At26Mhz, [](sim::RadioFaults& f) { f.silent_pre_loader = true; },
                  DR9_PRELOADER_FAILED, kBooted, 1, 1},
        // Without a pre-loader the raw-data log ends before the first mail.
        BootFault{"BaudRateMailFails", kMipsAt10Mhz, [](sim::RadioFaults& f) { f.failed_cfm = sim::Fault::once(); },
                  DR9_NO_ACKNOWLEDGE, kBooted, 1, 0}),
    [](const ::testing::TestParamInfo<BootFault>& i) { return std::string(i.param.name); });

class BootRomScriptTest : public BootTest {
protected:
    // The boot ROM keeps quiet until the PC listens at the boot rate, then sends the script, one
    // byte every 100 ms.
    std::future<int> BootWithScript(const Bytes& script, bool quiet_after_script)
    {
        Chip([](sim::RadioChip& c) { c.faults().silent = true; });
        std::future<int> result = std::async(std::launch::async, [this] { return Boot(); });
        EXPECT_TRUE(WaitUntil([&] { return radio->host_rate() == radio->line_rate(); }, 3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the PC drains its input and listens
        Chip([&](sim::RadioChip& c) {
            c.config().stx_period_ms = 100;
            c.faults().stx_script = script;
            c.faults().quiet_after_script = quiet_after_script;
            c.faults().silent = false;
        });
        return result;
    }
};

TEST_F(BootRomScriptTest, AByteOtherThanStxFailsTheAttemptAndTheNextFollowsAfter200Ms)
{
    Start(kRq17195At26Mhz);
    EXPECT_EQ(BootWithScript({radio::kStx, 0x00}, false).get(), DR9_SUCCESS);

    const std::string log = RawLog();
    const long zero = StampOfRawLine(log, "RX", "00");
    const long header = StampOfRawLine(log, "TX", "01 D5 06");
    ASSERT_GE(zero, 0) << log;
    ASSERT_GE(header, 0) << log;
    EXPECT_GE(header - zero, 200);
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
