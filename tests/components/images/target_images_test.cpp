/*
 * Tests which image files a session needs, when they are checked, how they are read and where they
 * are looked for. Most tests work on a folder filled by TargetImageFiles: they remove one file and
 * look at the result, or rewrite the files while reading them. A missing image must end a session
 * before its port is opened, which is judged from the progress events, the log and the far end of
 * the line. The last test changes only the environment variable that names the folder.
 */
#include "dr9_test_support.h"

#include "images/target_images.h"
#include "session/errors.h"
#include "session/session.h"
#include "session/target_image_check.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace dr9test;

namespace {

// One file is taken out of a complete set, so the result tells whether this target at this clock
// needs it. The name becomes part of the test's name, so it may hold only letters and digits.
struct Needed {
    const char* name;
    uint32_t target;
    int32_t freq;
    const char* removed;
    int result;
};

class CheckTargetImagesTest : public ::testing::TestWithParam<Needed> {};

TEST_P(CheckTargetImagesTest, ChecksWhatTheTargetMayNeedAtItsClock)
{
    const Needed& c = GetParam();
    TargetImageFiles files;
    std::filesystem::remove(files.path(c.removed));
    FlashLoaderSession session{};
    session.Options.Target = c.target;
    session.Options.TargetFreq = c.freq;
    EXPECT_EQ(CheckTargetImages(&session), c.result);
}

// The first two rows differ in the clock alone: without the 10M pre-loader the check fails under
// auto-detection, but passes at 20.736 MHz. A missing image is reported as
// DR9_MEMORY_ALLOC_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Images, CheckTargetImagesTest,
    ::testing::Values(
        Needed{"EveryClockWhileTheClockIsToBeDetected", RB17480_BMC, FREQ_AUTO_DETECT, "RB17480_BMC_preloader_10M.bin",
               DR9_MEMORY_ALLOC_FAILED},
        Needed{"OnlyTheGivenClocksPreLoader", RB17480_BMC, FREQ_20_736MHZ, "RB17480_BMC_preloader_10M.bin",
               DR9_SUCCESS},
        Needed{"TheFlashLoaderAtEveryClock", RB17480_BMC, FREQ_20_736MHZ, "RB17480_BMC_flashloader.bin",
               DR9_MEMORY_ALLOC_FAILED},
        Needed{"NotAnotherTargets", RQ17195QSPI_FLASH_BMC, FREQ_26MHZ, "RQ17495QSPI_FLASH_BMC_flashloader.bin",
               DR9_SUCCESS},
        // The boot download refuses the clock before it needs an image.
        Needed{"NoneAtAnUnknownClock", RQ17195QSPI_FLASH_BMC, 7, "RQ17195QSPI_FLASH_BMC_preloader.bin", DR9_SUCCESS}),
    [](const ::testing::TestParamInfo<Needed>& i) { return std::string(i.param.name); });

// Atomic because the session goes on after StartFlashLoaderSession has returned, so the engine may
// count on another thread.
std::atomic<int> engine_runs{0};

int CountingEngine(FlashLoaderSession*)
{
    ++engine_runs;
    return DR9_SUCCESS;
}

TEST(SessionTargetImages, AMissingImageEndsTheSessionBeforeThePortIsOpened)
{
    TargetImageFiles files;
    const std::string missing = files.path("RB17MIPS_QSPI_FLASH_BMC_flashloader.bin");
    std::filesystem::remove(missing);
    TempDir dir;
    const std::string log_path = dir.file("Dr9.log");
    LinePeer peer;
    UsePort(5, peer.path());
    SetFlashEngine(CountingEngine);
    ProgramOptions o = ConsoleOptions(0x700, log_path);
    o.Comport = 5;
    o.Target = RB17MIPS_QSPI_FLASH_BMC;

    // Starting succeeds even without the image; the error arrives later, as a progress event.
    ASSERT_EQ(StartFlashLoaderSession(&o), DR9_SUCCESS);
    ASSERT_TRUE(WaitForSessionEnd(0x700, log_path));
    SetFlashEngine(nullptr);

    EXPECT_EQ(engine_runs, 0);
    const std::vector<Progress> p = ProgressOf(0x700);
    // An assertion, since the indexing below needs the entries to exist.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].event, THREAD_BEGIN_EVENT);
    EXPECT_EQ(p[1].event, TEXT_STRING_PROGRESS_EVENT);
    EXPECT_EQ(p[1].text, "Target image file " + missing + " cannot be read");
    EXPECT_EQ(p[2].event, ERROR_CODE_PROGRESS_EVENT);
    EXPECT_EQ(p[2].words[0], uint32_t(DR9_MEMORY_ALLOC_FAILED));
    const std::string log = ReadFile(log_path);
    EXPECT_NE(log.find("TEXT_STRING_PROGRESS_EVENT=Target image file " + missing + " cannot be read)"), std::string::npos);
    // Two independent signs of an unopened port: no open in the log, and no byte at the peer to
    // which port 5 leads.
    EXPECT_EQ(log.find("OpenSIO("), std::string::npos);
    EXPECT_TRUE(peer.received().empty());
}

// Simulators writing their images into the folder DR9 reads, while it reads: DR9 finds every image
// whole, and the folder holds the images alone afterwards.
TEST(SessionTargetImages, ImagesRewrittenWhileTheyAreReadAreWhole)
{
    // Each writer holds a place for its file's temporary name, of which a process has four.
    constexpr int kWriters = 3;
    constexpr int kRewrites = 60;
    constexpr int kPasses = 100;
    TargetImageFiles files;
    // Listed before the writers start, so that a temporary file left behind shows up in the
    // comparison at the end.
    const std::vector<std::string> names = FilesIn(files.folder());
    std::atomic<int> rewrites{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&] {
            const sim::Dr9ImageSet images = sim::dr9_stand_in_images();
            while (!stop && !failed) {
                failed = !sim::write_dr9_images(images, files.folder());
                ++rewrites;
            }
        });

    // Mismatches are collected here and not asserted in the loop: an early return would destroy
    // threads that are still joinable, which terminates the program.
    std::string problem;
    std::vector<uint8_t> bytes;
    // Goes on until both 100 passes and 60 rewrites are done, so a fast reader cannot finish
    // before the writers have had their turns.
    for (int pass = 0; problem.empty() && !failed && (pass < kPasses || rewrites < kRewrites); ++pass)
        for (const TargetImage& image : TargetImageTable()) {
            if (!ReadTargetImage(image, bytes, problem))
                break;
            if (bytes != files.bytes(image.FileName)) {
                problem = std::string(image.FileName) + " holds other bytes";
                break;
            }
        }
    stop = true;
    for (std::thread& writer : writers)
        writer.join();

    EXPECT_EQ(problem, "");
    EXPECT_FALSE(failed);
    EXPECT_EQ(FilesIn(files.folder()), names);
}

TEST(TargetImageDirTest, BesideTheProgramUnlessTheEnvironmentNamesOne)
{
    unsetenv("DR9_TARGET_DIR");
    // The link is resolved to the real path of the test binary: for /a/b/test the expected folder
    // is /a/b/targets.
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(TargetImageDir(), program.substr(0, program.rfind('/')) + "/targets");
    setenv("DR9_TARGET_DIR", "/opt/dr9/images", 1);
    EXPECT_EQ(TargetImageDir(), "/opt/dr9/images");
    // The environment belongs to the whole process, so the variable would reach later tests.
    unsetenv("DR9_TARGET_DIR");
}

} // namespace
