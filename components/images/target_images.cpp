/*
 * Holds the table of boot images by target, clock and stage, and finds and reads their files. A
 * lookup yields a table entry, which ReadTargetImage turns into bytes once the file's length
 * matches the entry. TargetImagesReadable does the same read for the entries a target may need and
 * keeps just the verdict. The table is constant and the folder is worked out again at each read,
 * so a changed DR9_TARGET_DIR takes effect at the next one.
 */
#include "target_images.h"

#include "targets/targets.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A negative shift count is undefined, so code with a clock from outside must pass ValidClock
// first.
constexpr uint8_t Clock(int32_t freq)
{
    return uint8_t(1u << freq);
}
constexpr uint8_t kEveryClock = 0x1F;
constexpr int32_t kLastClock = FREQ_26MHZ;

using S = BootStage;

// Length must equal the file's size exactly, so a replaced image file needs its entry changed too.
// Entries of one target and stage share no clock, which makes the order of the table irrelevant to
// a lookup. RB17441_EXT_QSPI_FLASH_BMC has no entry for 26 MHz, so a lookup there gives null.
const std::array<TargetImage, kTargetImageCount> kImages = {{
    {RB17480_BMC, Clock(FREQ_10_368MHZ), S::First, 872, "RB17480_BMC_preloader_10M.bin"},
    {RB17480_BMC, Clock(FREQ_20_736MHZ), S::First, 876, "RB17480_BMC_preloader_20M.bin"},
    {RB17480_BMC, Clock(FREQ_10_368MHZ) | Clock(FREQ_20_736MHZ), S::Second, 3340, "RB17480_BMC_flashloader.bin"},
    {RB17450_EXT_FLASH_BMC, kEveryClock, S::First, 3884, "RB17450_EXT_FLASH_BMC_flashloader.bin"},
    {RB17441_EXT_QSPI_FLASH_BMC, Clock(FREQ_10_368MHZ) | Clock(FREQ_12MHZ), S::First, 780,
     "RB17441_EXT_QSPI_FLASH_BMC_preloader_10M_12M.bin"},
    {RB17441_EXT_QSPI_FLASH_BMC, Clock(FREQ_20_736MHZ) | Clock(FREQ_24MHZ), S::First, 784,
     "RB17441_EXT_QSPI_FLASH_BMC_preloader_20M_24M.bin"},
    {RB17441_EXT_QSPI_FLASH_BMC, kEveryClock & ~Clock(FREQ_26MHZ), S::Second, 6597,
     "RB17441_EXT_QSPI_FLASH_BMC_flashloader.bin"},
    {RB17452_EXT_FLASH_BMC, kEveryClock, S::First, 4020, "RB17452_EXT_FLASH_BMC_flashloader.bin"},
    {RB17MIPS_QSPI_FLASH_BMC, kEveryClock, S::First, 11627, "RB17MIPS_QSPI_FLASH_BMC_flashloader.bin"},
    {RQ17195QSPI_FLASH_BMC, kEveryClock, S::First, 1749, "RQ17195QSPI_FLASH_BMC_preloader.bin"},
    {RQ17195QSPI_FLASH_BMC, kEveryClock, S::Second, 6944, "RQ17195QSPI_FLASH_BMC_flashloader.bin"},
    {RQ17495QSPI_FLASH_BMC, kEveryClock, S::First, 1757, "RQ17495QSPI_FLASH_BMC_preloader.bin"},
    {RQ17495QSPI_FLASH_BMC, kEveryClock, S::Second, 6944, "RQ17495QSPI_FLASH_BMC_flashloader.bin"},
}};

bool ValidClock(int32_t freq)
{
    return freq >= 0 && freq <= kLastClock;
}

// The folder the running program lies in; empty when it cannot be found.
std::string ProgramDir()
{
    char path[4096];
    // readlink writes no terminating null; the string is built from the count it returns.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, size_t(n));
    // Cuts the file name: /opt/tool/app becomes /opt/tool.
    return exe.substr(0, exe.rfind('/'));
}

// Closes the file on every return path; unique_ptr does not call it for a null pointer, so a
// failed fopen needs no special case.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

const std::array<TargetImage, kTargetImageCount>& TargetImageTable()
{
    return kImages;
}

// The pointer leads into the constant table: it stays valid and must not be freed.
const TargetImage* FindTargetImage(uint32_t target, int32_t freq, BootStage stage)
{
    if (!ValidClock(freq))
        return nullptr;
    for (const TargetImage& image : kImages)
        if (image.Target == target && image.Stage == stage && (image.Clocks & Clock(freq)))
            return &image;
    return nullptr;
}

bool TargetHasImages(uint32_t target)
{
    for (const TargetImage& image : kImages)
        if (image.Target == target)
            return true;
    return false;
}

std::string TargetImageDir()
{
    const char* dir = std::getenv("DR9_TARGET_DIR");
    // A variable that is set but empty counts as not set.
    if (dir && *dir)
        return dir;
    const std::string program = ProgramDir();
    // Without a program folder the path is relative to the current directory.
    return program.empty() ? "targets" : program + "/targets";
}

bool ReadTargetImage(const TargetImage& image, std::vector<uint8_t>& bytes, std::string& problem)
{
    const std::string path = TargetImageDir() + "/" + image.FileName;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    // Stays -1 when the file cannot be opened or positioned; the read test below reports that.
    long size = -1;
    if (file && std::fseek(file.get(), 0, SEEK_END) == 0) {
        size = std::ftell(file.get());
        // Back to the start, or fread would begin at the end of the file.
        std::rewind(file.get());
    }
    if (size >= 0 && size != long(image.Length)) {
        problem = "Target image file " + path + " has " + std::to_string(size) + " bytes instead of "
            + std::to_string(image.Length);
        return false;
    }
    bytes.resize(image.Length);
    // The size is tested first, which keeps a null file away from fread. On failure the contents
    // of bytes are not an image.
    if (size < 0 || std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        problem = "Target image file " + path + " cannot be read";
        return false;
    }
    return true;
}

bool TargetImagesReadable(uint32_t target, int32_t freq, std::string& problem)
{
    std::vector<uint8_t> bytes;
    for (const TargetImage& image : kImages) {
        if (image.Target != target)
            continue;
        // A clock that is neither valid nor FREQ_AUTO_DETECT needs no image, so the result is then
        // true without a file being read. The same holds for a target without entries.
        const bool needed = freq == FREQ_AUTO_DETECT || (ValidClock(freq) && (image.Clocks & Clock(freq)));
        if (needed && !ReadTargetImage(image, bytes, problem))
            return false;
    }
    return true;
}
