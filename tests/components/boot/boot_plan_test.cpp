// What the boot download settles before it sends anything: images, rates and refusals.
#include "dr9_test_support.h"

#include "boot/boot.h"
#include "images/target_images.h"
#include "session/errors.h"
#include "sio/sio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace dr9test;

namespace {

// UsePort ties this number to the peer's path before the session opens it.
constexpr unsigned kPort = 52;

// One lookup by target and clock with the image expected for each stage. A null name means the
// lookup itself must return null; the length beside it is then not compared.
struct Selection {
    uint32_t target;
    int32_t freq;
    const char* first;   // nullptr: none
    unsigned first_length;
    const char* second;  // nullptr: none
    unsigned second_length;
};

class ImageSelectionTest : public ::testing::TestWithParam<Selection> {};

// Both stages are looked up for the same target and clock, so a row also shows that a missing
// stage is reported as null rather than as the other stage's image.
TEST_P(ImageSelectionTest, PicksTheImagesOfTheTargetAndClock)
{
    const Selection& c = GetParam();
    const TargetImage* first = FindTargetImage(c.target, c.freq, BootStage::First);
    const TargetImage* second = FindTargetImage(c.target, c.freq, BootStage::Second);
    // These two assertions end the test on a mismatch, so below them an image that was found also
    // has an expected name to compare with.
    ASSERT_EQ(first != nullptr, c.first != nullptr);
    ASSERT_EQ(second != nullptr, c.second != nullptr);
    if (first) {
        EXPECT_STREQ(first->FileName, c.first);
        EXPECT_EQ(first->Length, c.first_length);
    }
    if (second) {
        EXPECT_STREQ(second->FileName, c.second);
        EXPECT_EQ(second->Length, c.second_length);
    }
}

// The second stage of these two targets is the same file at each clock they support; only the
// pre-loader changes with the clock.
const char* const k480Loader = "RB17480_BMC_flashloader.bin";
const char* const k441Loader = "RB17441_EXT_QSPI_FLASH_BMC_flashloader.bin";

// A target with a single image has it under BootStage::First, even though that image is the flash
// loader. A clock without a pre-loader yields neither stage: RB17480_BMC at 24 MHz gets no flash
// loader either, though the same loader serves its other clocks. An undetected clock finds
// nothing, nor does a target without images at a clock others support.
INSTANTIATE_TEST_SUITE_P(
    ImageTable, ImageSelectionTest,
    ::testing::Values(
        Selection{RB17480_BMC, FREQ_10_368MHZ, "RB17480_BMC_preloader_10M.bin", 872, k480Loader, 3340},
        Selection{RB17480_BMC, FREQ_20_736MHZ, "RB17480_BMC_preloader_20M.bin", 876, k480Loader, 3340},
        Selection{RB17480_BMC, FREQ_24MHZ, nullptr, 0, nullptr, 0},
        Selection{RB17480_BMC, FREQ_12MHZ, nullptr, 0, nullptr, 0},
        Selection{RB17480_BMC, FREQ_26MHZ, nullptr, 0, nullptr, 0},
        Selection{RB17450_EXT_FLASH_BMC, FREQ_26MHZ, "RB17450_EXT_FLASH_BMC_flashloader.bin", 3884, nullptr, 0},
        Selection{RB17441_EXT_QSPI_FLASH_BMC, FREQ_10_368MHZ, "RB17441_EXT_QSPI_FLASH_BMC_preloader_10M_12M.bin", 780,
                  k441Loader, 6597},
        Selection{RB17441_EXT_QSPI_FLASH_BMC, FREQ_12MHZ, "RB17441_EXT_QSPI_FLASH_BMC_preloader_10M_12M.bin", 780,
                  k441Loader, 6597},
        Selection{RB17441_EXT_QSPI_FLASH_BMC, FREQ_20_736MHZ, "RB17441_EXT_QSPI_FLASH_BMC_preloader_20M_24M.bin", 784,
                  k441Loader, 6597},
        Selection{RB17441_EXT_QSPI_FLASH_BMC, FREQ_24MHZ, "RB17441_EXT_QSPI_FLASH_BMC_preloader_20M_24M.bin", 784,
                  k441Loader, 6597},
        Selection{RB17441_EXT_QSPI_FLASH_BMC, FREQ_26MHZ, nullptr, 0, nullptr, 0},
        Selection{RB17452_EXT_FLASH_BMC, FREQ_10_368MHZ, "RB17452_EXT_FLASH_BMC_flashloader.bin", 4020, nullptr, 0},
        Selection{RB17MIPS_QSPI_FLASH_BMC, FREQ_12MHZ, "RB17MIPS_QSPI_FLASH_BMC_flashloader.bin", 11627, nullptr, 0},
        Selection{RQ17195QSPI_FLASH_BMC, FREQ_24MHZ, "RQ17195QSPI_FLASH_BMC_preloader.bin", 1749,
                  "RQ17195QSPI_FLASH_BMC_flashloader.bin", 6944},
        Selection{RQ17495QSPI_FLASH_BMC, FREQ_10_368MHZ, "RQ17495QSPI_FLASH_BMC_preloader.bin", 1757,
                  "RQ17495QSPI_FLASH_BMC_flashloader.bin", 6944},
        Selection{RQ17495QSPI_FLASH_BMC, FREQ_AUTO_DETECT, nullptr, 0, nullptr, 0},
        Selection{RB17111_FLASH_BMC, FREQ_10_368MHZ, nullptr, 0, nullptr, 0}));

// The boot rate depends on target and clock, while the scaled rate depends on the clock alone. A
// boot rate of 0 means the clock code is not known.
struct Rate {
    uint32_t target;
    int32_t freq;
    uint32_t boot;
    uint32_t scaled_115200;
};

// Truncation shows where the fraction is large: 115200 * 24 / 10.368 is 266666.67 and must give
// 266666, not 266667.
TEST(BootRateTest, FollowsTheClockInDoublePrecisionTruncated)
{
    // Boot rates scale from 10.368 MHz: 9600 * 26 / 10.368 gives 24074. The scaled rate takes
    // 10.368 MHz as its base for the 12 MHz clock but 20.736 MHz for 24 and 26 MHz, so 115200
    // becomes 133333 at both 12 and 24 MHz. With an unknown clock it stays 115200.
    const Rate cases[] = {
        {RQ17195QSPI_FLASH_BMC, FREQ_10_368MHZ, 9600, 115200},
        {RQ17195QSPI_FLASH_BMC, FREQ_20_736MHZ, 19200, 115200},
        {RQ17195QSPI_FLASH_BMC, FREQ_24MHZ, 22222, 133333},
        {RQ17195QSPI_FLASH_BMC, FREQ_12MHZ, 11111, 133333},
        {RQ17195QSPI_FLASH_BMC, FREQ_26MHZ, 24074, 144444},
        {RB17MIPS_QSPI_FLASH_BMC, FREQ_10_368MHZ, 115200, 115200},
        {RB17MIPS_QSPI_FLASH_BMC, FREQ_20_736MHZ, 230400, 115200},
        {RB17MIPS_QSPI_FLASH_BMC, FREQ_24MHZ, 266666, 133333},
        {RB17MIPS_QSPI_FLASH_BMC, FREQ_12MHZ, 133333, 133333},
        {RB17MIPS_QSPI_FLASH_BMC, FREQ_26MHZ, 288888, 144444},
        {RQ17195QSPI_FLASH_BMC, FREQ_AUTO_DETECT, 0, 115200},
        {RQ17195QSPI_FLASH_BMC, 5, 0, 115200},
    };
    for (const Rate& c : cases) {
        EXPECT_EQ(BootRate(c.target, c.freq), c.boot) << c.target << " at " << c.freq;
        EXPECT_EQ(ScaledRate(115200, c.freq), c.scaled_115200) << c.freq;
    }
}

// One boot that must be refused, with the options that cause it and the code it must return.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    uint32_t target;
    int32_t freq;
    uint32_t baudrate;
    int result;
    const char* spoiled = nullptr;   // an image file made unusable: "-" removed, "+" one byte longer; nullptr: none
    const char* text = nullptr;      // what is reported after "Target image file <path>"
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

// A line whose far end records every byte: nothing may reach it.
TEST_P(RefusalTest, EndsBeforeAnythingIsSent)
{
    const Refusal& c = GetParam();
    TargetImageFiles files;
    TempDir dir;
    const std::string log_path = dir.file("boot.log");
    // The first character of spoiled is the mark and the file name starts after it, hence the + 1.
    // The file is changed before the boot runs, so the boot meets it in that state.
    if (c.spoiled) {
        const std::string path = files.path(c.spoiled + 1);
        if (c.spoiled[0] == '-')
            std::filesystem::remove(path);
        else
            std::ofstream(path, std::ios::app | std::ios::binary).put('\0');
    }
    LinePeer peer;
    UsePort(kPort, peer.path());
    FlashLoaderSession session{};
    const uint32_t id = UniqueSessionId();
    ASSERT_TRUE(OpenBootSession(session, id, log_path, kPort, c.target, c.freq, c.baudrate));

    EXPECT_EQ(RomBootDownload(&session), c.result);

    // Port and log are closed before the log is read, so the searches below see the complete text.
    CloseSIO(&session);
    CloseSessionLog(session);
    const std::string log = ReadFile(log_path);
    // Three views of the same rule: no raw-data line for sent bytes in the log, no rate change in
    // the log, and at the far end no byte and still the 9600 baud of the opened port.
    EXPECT_EQ(log.find("<TX"), std::string::npos) << log;
    EXPECT_EQ(log.find("New Pc Baudrate"), std::string::npos) << log;
    EXPECT_TRUE(peer.received().empty());
    EXPECT_EQ(peer.baud(), 9600u);
    // The begin event is reported even for a refused boot, but no event about boot mode may
    // follow. Only an unusable image file adds a text event, which comes last.
    std::vector<uint32_t> events = {BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT};
    if (c.text)
        events.push_back(TEXT_STRING_PROGRESS_EVENT);
    EXPECT_EQ(EventsOf(id), events);
    // The text names the full path of the file, which differs from run to run, so it is put
    // together here from the spoiled name and the row's ending.
    if (c.text) {
        EXPECT_EQ(ProgressOf(id).back().text, "Target image file " + files.path(c.spoiled + 1) + c.text);
    }
}

// A clock code that no target can use and a clock that only this target lacks give different
// codes: 5 is an unsupported frequency, whereas 24 MHz is refused for RB17480_BMC as a
// combination. A missing file and one of the wrong size share a result, so only the text tells
// them apart. The image rows use a clock and rate that pass the other checks, leaving the file as
// the sole cause.
INSTANTIATE_TEST_SUITE_P(
    BeforeTheBoot, RefusalTest,
    ::testing::Values(
        Refusal{"ClockNotDetected", RQ17195QSPI_FLASH_BMC, FREQ_AUTO_DETECT, 115200, DR9_UNSUPPORTED_FREQUENCY},
        Refusal{"ClockCode5", RQ17195QSPI_FLASH_BMC, 5, 115200, DR9_UNSUPPORTED_FREQUENCY},
        Refusal{"Rb17480At24Mhz", RB17480_BMC, FREQ_24MHZ, 115200, DR9_UNSUPPORTED_TARGET_FREQUENCY},
        Refusal{"Rb17480At26Mhz", RB17480_BMC, FREQ_26MHZ, 115200, DR9_UNSUPPORTED_TARGET_FREQUENCY},
        Refusal{"Rb17441At26Mhz", RB17441_EXT_QSPI_FLASH_BMC, FREQ_26MHZ, 115200, DR9_UNSUPPORTED_TARGET_FREQUENCY},
        Refusal{"TargetAbove13", 14, FREQ_10_368MHZ, 115200, DR9_UNSUPPORTED_TARGET},
        Refusal{"TargetWithoutImages", RB17111_FLASH_BMC, FREQ_10_368MHZ, 115200, DR9_UNSUPPORTED_TARGET},
        Refusal{"RateWithoutBaudCode", RQ17195QSPI_FLASH_BMC, FREQ_26MHZ, 100000, DR9_BAUDRATE_CHANGE_FAILED},
        Refusal{"MissingPreLoader", RQ17195QSPI_FLASH_BMC, FREQ_26MHZ, 115200, DR9_MEMORY_ALLOC_FAILED,
                "-RQ17195QSPI_FLASH_BMC_preloader.bin", " cannot be read"},
        Refusal{"FlashLoaderOneByteLonger", RQ17195QSPI_FLASH_BMC, FREQ_26MHZ, 115200, DR9_MEMORY_ALLOC_FAILED,
                "+RQ17195QSPI_FLASH_BMC_flashloader.bin", " has 6945 bytes instead of 6944"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

} // namespace
