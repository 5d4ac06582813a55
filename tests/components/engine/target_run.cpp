#include "target_run.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace dr9test {

const TargetImageFiles& StandInImages()
{
    // The images are never destroyed, as a session thread may still be on its way out at the exit;
    // their folder goes then, removed by the process that made it alone (a forked child exits too).
    struct Owner {
        const TargetImageFiles& files = *new TargetImageFiles;
        const pid_t maker = getpid();
        ~Owner()
        {
            // Takes the error of a failed removal, since an exception leaving this destructor
            // would terminate the process.
            std::error_code ignored;
            if (getpid() == maker)
                std::filesystem::remove_all(files.folder(), ignored);
        }
    };
    static const Owner owner;
    return owner.files;
}

TargetRun::TargetRun(unsigned port, sim::Dr9TargetSetup setup, bool paced) : log_path_(dir.file("Dr9.log"))
{
    setup.pace = setup.pace_received = paced;
    const TargetImageFiles& files = StandInImages();
    radio_ = sim::make_dr9_target(setup, [&](const std::string& name) { return files.bytes(name); });
    radio_->start();
    UsePort(port, radio_->path());
    options = ConsoleOptions(UniqueSessionId(), log_path_);
    options.Comport = int32_t(port);
    options.Target = setup.target;
}

int TargetRun::Run(int timeout_ms)
{
    // A new id for each run keeps the events of an earlier run out of this one's result and Steps.
    options.SessionId = UniqueSessionId();
    const auto begin = Clock::now();
    if (StartFlashLoaderSession(&options) != 0 || !WaitForSessionEnd(id(), log_path_, timeout_ms))
        return -1;
    run_ms_ = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
    // The first error code event holds the result; a session that ended without one gives -1 too.
    for (const Progress& p : ProgressOf(id()))
        if (p.event == ERROR_CODE_PROGRESS_EVENT)
            return int(p.words[0]);
    return -1;
}

std::vector<uint32_t> TargetRun::Steps()
{
    std::vector<uint32_t> steps;
    for (const uint32_t e : EventsOf(id())) {
        // Value events repeat with the progress, so erase, erase, text, erase becomes a single
        // erase: the skipped text does not break the run.
        const bool value = e == ERASE_SECTOR_PROGRESS_EVENT || e == PROGRAMMING_PROGRSS_EVENT
            || e == CALC_CRC32_PROGRESS_EVENT || e == READ_BACK_PROGRSS_EVENT;
        if (e == TEXT_STRING_PROGRESS_EVENT || (value && !steps.empty() && steps.back() == e))
            continue;
        steps.push_back(e);
    }
    return steps;
}

std::string TargetRun::Log() const
{
    return WithoutLineNumbers(WithoutStamps(ReadFile(log_path_)));
}

void TargetRun::ProgramAndReadBack(uint32_t base, const std::vector<uint8_t>& image)
{
    options.IntelHexFileName = Hex({{base, image}});
    options.ReadBackBinFileName = Path("back.bin");
    options.ReadBackStartAddress = base;
    options.ReadBackSize = uint32_t(image.size());
}

::testing::AssertionResult TargetRun::HoldsImage(uint32_t base, const std::vector<uint8_t>& image)
{
    if (radio().read_memory(base, image.size()) != image)
        return ::testing::AssertionFailure() << "the flash holds another image";
    return FileHolds(options.ReadBackBinFileName, image);
}

::testing::AssertionResult FileHolds(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const std::string text = ReadFile(path);
    if (text.size() != bytes.size())
        return ::testing::AssertionFailure() << path << " holds " << text.size() << " bytes, not " << bytes.size();
    // The cast matters where char is signed: a byte 0xFF would otherwise compare as -1 with 255.
    if (!std::equal(text.begin(), text.end(), bytes.begin(), [](char c, uint8_t b) { return uint8_t(c) == b; }))
        return ::testing::AssertionFailure() << path << " holds other bytes";
    return ::testing::AssertionSuccess();
}

} // namespace dr9test
