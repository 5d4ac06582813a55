#include "engine.h"

#include "pcmails/pcmails.h"
#include "platform/replacement_file.h"
#include "session/errors.h"
#include "session/log.h"
#include "session/session.h"
#include "targets/target_setup.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint16_t kBlockWords = 1024;
constexpr uint32_t kBlockBytes = 2 * kBlockWords;

// Blocks of 1024 words into the file, of which only the bytes below the end are kept.
int CopyToFile(FlashLoaderSession* session, uint32_t start, uint32_t size, FILE* file)
{
    const uint64_t end = uint64_t(start) + size;
    uint8_t block[kBlockBytes];
    for (uint64_t a = start; a < end; a += kBlockBytes) {
        if (const int r = RequestReadMem16(session, uint32_t(a), kBlockWords, block))
            return r;
        ReportProgress(session, READ_BACK_PROGRSS_EVENT, start, size, uint32_t(a));
        const size_t n = size_t(std::min<uint64_t>(kBlockBytes, end - a));
        if (std::fwrite(block, 1, n, file) != n)
            return DR9_READ_BACK_FILE_FAILED;
    }
    return DR9_SUCCESS;
}

} // namespace

int ReadBackFlash(FlashLoaderSession* session)
{
    ProgramOptions& o = session->Options;
    // A read back that fails leaves an earlier file of the name as it was, and no part of its own.
    ReplacementFile file(o.ReadBackBinFileName);
    if (!file.stream())
        return DR9_READ_BACK_FILE_FAILED;
    if (o.ReadBackSize) {
        if (const int r = ConfigureTarget(session, o.ReadBackStartAddress, o.ReadBackSize))
            return r;
    } else {
        o.ReadBackStartAddress = o.HexFileStartAddress;
        o.ReadBackSize = o.HexFileSize;
    }
    const uint32_t start = o.ReadBackStartAddress;
    const uint32_t size = o.ReadBackSize;
    if (const int r = RunPatchCode(session))
        return r;
    ReportEvent(session, BEGIN_READ_BACK_PROGRSS_EVENT);
    if (const int r = CopyToFile(session, start, size, file.stream()))
        return r;
    ReportProgress(session, READ_BACK_PROGRSS_EVENT, start, size, start + size);
    ReportEvent(session, END_READ_BACK_PROGRSS_EVENT);
    // Data still buffered is written by the close.
    return file.PutInPlace() ? DR9_SUCCESS : DR9_READ_BACK_FILE_FAILED;
}
