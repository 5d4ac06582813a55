/*
 * Carries an image into the identified memory in a fixed order: check the geometry, cut the image
 * into sectors, erase, program, compare CRC-32 sums. The sector table links the steps, because the
 * erase step can mark a sector as unchanged and the programming step then passes over it. The
 * session's method decides how much is erased and also how the result is checked. Internal flash
 * needs extra steps around programming for its control register and info block. The first failing
 * step ends the run, and its code is the result.
 */
#include "flash.h"

#include "hexfile/hexfile.h"
#include "pcmails/pcmails.h"
#include "platform/clock.h"
#include "radio/crc.h"
#include "radio/primitives.h"
#include "radio/target_flash.h"
#include "sector_table.h"
#include "session/errors.h"
#include "session/log.h"
#include "session/options.h"
#include "session/session.h"

#include <algorithm>
#include <optional>
#include <vector>

using namespace radio::internal_flash;

namespace {

constexpr uint32_t kBlockWords = 1024;
// Flash requests count 16-bit words while image offsets count bytes, hence the factor of 2.
constexpr uint32_t kBlockBytes = 2 * kBlockWords;

// The CRC-32 of length bytes of 0xFF: what an erased sector answers.
uint32_t BlankCrc32(uint32_t length)
{
    // Fed in pieces of up to 256 bytes, so no buffer of the sector's size is needed: 1000 bytes
    // take three full pieces and one of 232.
    static const std::vector<uint8_t> blank(256, 0xFF);
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(length - done, uint32_t(blank.size()));
        crc = radio::crc32_update(crc, blank.data(), n);
        done += n;
    }
    // The running value starts as all ones and is inverted at the end, as the standard CRC-32
    // requires, so that the sum can be compared with the target's.
    return ~crc;
}

class FlashProgrammer {
public:
    FlashProgrammer(FlashLoaderSession* session, const FlashInfo& info, const HexImage& hex)
        : session_(session), info_(info), hex_(hex), method_(session->Options.OnlyProgramInUseRegions),
          ram_(session->Options.FlashMemoryIsRAM != 0), start_(hex.Start), size_(hex.Size)
    {
    }

    int Run();

private:
    int CheckGeometry();
    int Erase();
    int EraseSectors();
    int PatchOrErase(SectorInfo& s);
    int Program();
    int ProgramSector(const SectorInfo& s);
    int WriteBlock(uint32_t address, const uint8_t* data, uint32_t words);
    int CheckCrc();
    // A mismatch leaves its sums in mismatch.
    struct Crcs {
        // Kept apart from the return code, so that CheckCrc can tell differing sums from a failed
        // request.
        uint32_t file;
        uint32_t target;
    };
    int CheckRuns(std::optional<Crcs>& mismatch);
    int CheckWholeImage(std::optional<Crcs>& mismatch);
    // True only when the control register has to be switched for programming; both halves of
    // Program must get the same answer.
    bool InternalFlashProgramMode() const { return info_.FlashType == FLASH_INTERNAL && !ram_; }
    const uint8_t* Bytes(uint32_t offset) const { return hex_.Image.get() + offset; }

    FlashLoaderSession* session_;
    // Held by reference, like hex_, so both must outlive this object. ProgramFlash ensures this by
    // creating and running it in a single statement.
    const FlashInfo& info_;
    const HexImage& hex_;
    // Filled from OnlyProgramInUseRegions, which here holds the erase method and is compared with
    // the *_ERASE_METHOD values.
    const uint32_t method_;
    const bool ram_;
    // The image's own start, to which each sector offset is added for a target address.
    const uint32_t start_;
    const uint32_t size_;
    // Null until Run builds it, so the erase, program and run-check steps depend on being called
    // from there.
    std::unique_ptr<SectorInfo[]> table_;
    uint32_t count_ = 0;
};

int FlashProgrammer::Run()
{
    // Has to come first: the table is cut by MinSectorSize, which this check has shown to be
    // non-zero.
    if (const int r = CheckGeometry())
        return r;
    table_ = BuildSectorTable(hex_, info_.MinSectorSize, count_);
    if (!table_) {
        ReportText(session_, "### Sector Info error ###");
        return DR9_SECTOR_INFO_ALLOC_FAILED;
    }
    if (method_ != SKIP_ERASE_METHOD)
        if (const int r = Erase())
            return r;
    if (const int r = Program())
        return r;
    return CheckCrc();
}

int FlashProgrammer::CheckGeometry()
{
    if (info_.FlashType == FLASH_UNKNOWN_EXTERNAL) {
        ReportText(session_, "### UNKNOWN EXTERNAL FLASH ###");
        return DR9_UNKNOWN_EXTERNAL_FLASH;
    }
    if (info_.FlashType < 1 || info_.FlashType > FLASH_UNKNOWN_EXTERNAL) {
        ReportText(session_, "### CFI QUERY IDENTIFICATION STRING ERROR ###");
        return DR9_CFI_QUERY_FAILED;
    }
    // Must stay ahead of the modulo below, which would otherwise divide by zero.
    if (info_.MinSectorSize == 0)
        return DR9_CFI_BLOCKSIZE_ZERO;
    // The patch method compares and erases in steps of MinSectorSize, which fits only if all
    // sectors have that size.
    if (method_ == PATCH_ERASE_METHOD && info_.MinSectorSize != info_.MaxSectorSize) {
        ReportText(session_, "### PATCH_ERASE_METHOD not supported for this flash type (not uniform sector size) ###");
        return DR9_PATCH_ERASE_UNSUPPORTED;
    }
    // Table sectors are counted from the start, so a start off a sector boundary would shift all
    // of them. 0x10400 passes with 0x400-byte sectors but leaves 0x400 with 0x10000-byte ones.
    if (start_ % info_.MinSectorSize) {
        ReportText(session_, "### Offset address error : Start=%08X Min Sector=%08X ###", start_, info_.MinSectorSize);
        return DR9_START_ADDRESS_OUT_OF_RANGE;
    }
    return DR9_SUCCESS;
}

int FlashProgrammer::Erase()
{
    ReportEvent(session_, BEGIN_ERASE_PROGRESS_EVENT);
    // The chip erase ignores the table; the methods other than skip that remain go sector by
    // sector.
    if (method_ == CHIP_ERASE_METHOD) {
        ReportEvent(session_, ERASE_CHIP_PROGRESS_EVENT);
        if (const int r = EraseChip(session_, start_, info_))
            return r;
    } else if (const int r = EraseSectors()) {
        return r;
    }
    ReportEvent(session_, END_ERASE_PROGRESS_EVENT);
    return DR9_SUCCESS;
}

int FlashProgrammer::EraseSectors()
{
    for (uint32_t k = 0; k < count_; ++k) {
        SectorInfo& s = table_[k];
        // Sectors without file data are not erased, so what the target holds there survives.
        if (s.State != SECTOR_TO_PROGRAM)
            continue;
        if (const int r = PatchOrErase(s))
            return r;
        ReportProgress(session_, ERASE_SECTOR_PROGRESS_EVENT, start_, size_, start_ + s.Offset);
    }
    // Brings the progress to the end of the image even when the last sectors were skipped.
    ReportProgress(session_, ERASE_SECTOR_PROGRESS_EVENT, start_, size_, start_ + size_);
    return DR9_SUCCESS;
}

// The patch method leaves a sector that already holds the file's bytes alone, and does not erase
// a blank one.
int FlashProgrammer::PatchOrErase(SectorInfo& s)
{
    const uint32_t address = start_ + s.Offset;
    if (method_ == PATCH_ERASE_METHOD) {
        uint32_t target = 0;
        if (const int r = RequestCalcCrc32(session_, address, s.Length, &target))
            return r;
        // Equal sums are taken as equal bytes. The new state makes Program leave the sector out.
        if (target == CalcCrc32(Bytes(s.Offset), s.Length)) {
            s.State = SECTOR_UNCHANGED;
            return DR9_SUCCESS;
        }
        // The state stays SECTOR_TO_PROGRAM, so a blank sector skips the erase but is still
        // programmed.
        if (target == BlankCrc32(s.Length))
            return DR9_SUCCESS;
    }
    return EraseSector(session_, address, info_);
}

int FlashProgrammer::Program()
{
    ReportEvent(session_, BEGIN_PROGRAMMING_PROGRSS_EVENT);
    const bool keep_info = session_->Options.DontChangeInfoBlocks != 0;
    if (InternalFlashProgramMode()) {
        if (!keep_info) {
            const uint32_t info_block = info_.InfoBlockAddress;
            // The info block is erased with a command of its own, chosen by the bank it lies in.
            // This happens under each erase method, skip included, unless DontChangeInfoBlocks is
            // set.
            const uint16_t command = info_block < kBank1 ? kInfoEraseLow : kInfoEraseHigh;
            if (const int r = EraseInternalBlock(session_, info_block, command))
                return r;
        }
        // Must follow the info block erase, because EraseInternalBlock ends by setting the
        // register to idle.
        if (const int r = WriteFlashControl(session_, kProgram))
            return r;
    }
    for (uint32_t k = 0; k < count_; ++k)
        if (table_[k].State == SECTOR_TO_PROGRAM)
            if (const int r = ProgramSector(table_[k]))
                return r;
    ReportProgress(session_, PROGRAMMING_PROGRSS_EVENT, start_, size_, start_ + size_);
    if (InternalFlashProgramMode()) {
        // The last write may still be in progress, so the register leaves program mode only after
        // the array is ready.
        if (const int r = WaitFlashControl(session_, kControlRegister, kArrayBusy))
            return r;
        if (const int r = WriteFlashControl(session_, kIdle))
            return r;
        // Written last, so a run that failed while programming does not reach it.
        if (!keep_info)
            if (const int r = WriteInfoBlock(session_))
                return r;
    }
    ReportEvent(session_, END_PROGRAMMING_PROGRSS_EVENT);
    return DR9_SUCCESS;
}

// Blocks of up to 1024 words within the sector; erased flash already holds an all-0xFFFF block.
int FlashProgrammer::ProgramSector(const SectorInfo& s)
{
    // An odd length is rounded up, so the last word takes in one byte past s.Length. A 4096-byte
    // sector gives 2048 words: two blocks, at byte offsets 0 and 0x800.
    const uint32_t words = (s.Length + 1) / 2;
    for (uint32_t w = 0; w < words; w += kBlockWords) {
        const uint32_t n = std::min(kBlockWords, words - w);
        const uint32_t offset = s.Offset + 2 * w;
        const uint32_t address = start_ + offset;
        const uint8_t* data = Bytes(offset);
        const bool blank = std::all_of(data, data + 2 * n, [](uint8_t b) { return b == 0xFF; });
        // Full blocks report progress even when blank, shorter ones only when they are written. A
        // 1024-byte sector has 512 words and so takes the second path.
        if (n == kBlockWords)
            ReportProgress(session_, PROGRAMMING_PROGRSS_EVENT, start_, size_, address + kBlockBytes);
        if (blank)
            continue;
        if (n < kBlockWords)
            ReportProgress(session_, PROGRAMMING_PROGRSS_EVENT, start_, size_, address + 2 * n);
        if (const int r = WriteBlock(address, data, n))
            return r;
    }
    return DR9_SUCCESS;
}

int FlashProgrammer::WriteBlock(uint32_t address, const uint8_t* data, uint32_t words)
{
    // RAM takes plain memory writes; the other types go through the loader's flash programming
    // request.
    const uint8_t code = ram_ ? radio::WRITE_MEM16_REQ : radio::PROG_FLASH_REQ;
    session_->WriteStartTick = TickMs();
    const int r = RequestWriteBlock(session_, code, address, uint16_t(words), data);
    // Failed requests count too. The cast above loses nothing, since a block has at most 1024
    // words.
    session_->AccumulatedWriteTime += TickMs() - session_->WriteStartTick;
    return r;
}

int FlashProgrammer::CheckCrc()
{
    ReportEvent(session_, BEGIN_CALC_CRC32_PROGRESS_EVENT);
    std::optional<Crcs> mismatch;
    // Sector and patch erase leave gaps in the file untouched on the target, so a sum over the
    // whole range would include old data. The other methods compare the full range.
    const bool by_runs = method_ == SECTOR_ERASE_METHOD || method_ == PATCH_ERASE_METHOD;
    // A failed request returns here; a mismatch is no failure yet and still gets its events and
    // text below.
    if (const int r = by_runs ? CheckRuns(mismatch) : CheckWholeImage(mismatch))
        return r;
    int result = DR9_SUCCESS;
    if (!mismatch) {
        ReportEvent(session_, CRC32_OK_PROGRESS_EVENT);
    } else {
        ReportEvent(session_, CRC32_ERROR_PROGRESS_EVENT);
        ReportText(session_, "Crc Error file=%08X target=%08X", mismatch->file, mismatch->target);
        result = DR9_CRC32_DATA;
    }
    ReportEvent(session_, END_CALC_CRC32_PROGRESS_EVENT);
    return result;
}

// One CALC_CRC32 per run of sectors that hold data; the first mismatch ends the checks.
int FlashProgrammer::CheckRuns(std::optional<Crcs>& mismatch)
{
    for (const SectorRun& run : CheckedRuns(table_.get(), count_)) {
        uint32_t target = 0;
        if (const int r = RequestCalcCrc32(session_, start_ + run.Offset, run.Length, &target))
            return r;
        const uint32_t file = CalcCrc32(Bytes(run.Offset), run.Length);
        ReportProgress(session_, CALC_CRC32_PROGRESS_EVENT, start_, size_, start_ + run.LastOffset);
        if (target != file) {
            mismatch = Crcs{file, target};
            break;
        }
    }
    // Sent after a mismatch as well, since the break only leaves the loop.
    ReportProgress(session_, CALC_CRC32_PROGRESS_EVENT, start_, size_, start_ + size_);
    return DR9_SUCCESS;
}

int FlashProgrammer::CheckWholeImage(std::optional<Crcs>& mismatch)
{
    const uint32_t file = CalcCrc32(Bytes(0), size_);
    uint32_t target = 0;
    if (const int r = RequestCalcCrc32(session_, start_, size_, &target))
        return r;
    // Both sums are reported whether or not they agree. The message lives in this call, so a
    // callback must not keep the pointer.
    ProgressMessage message{};
    message.SessionId = session_->Options.SessionId;
    message.Event = CRC32_RESULT_PROGRESS_EVENT;
    message.Crc.TgCrc32 = target;
    message.Crc.FileCrc32 = file;
    CallProgressCallBack(session_, &message);
    LogLine(session_, "(SessionId=%08X ProgressMessage Event=%s, TargetCrc=%08X FileCrc=%08X)",
            message.SessionId, ProgressEventName(CRC32_RESULT_PROGRESS_EVENT), target, file);
    if (target != file)
        mismatch = Crcs{file, target};
    return DR9_SUCCESS;
}

} // namespace

int ProgramFlash(FlashLoaderSession* session, const FlashInfo& info, const HexImage& hex)
{
    return FlashProgrammer(session, info, hex).Run();
}
