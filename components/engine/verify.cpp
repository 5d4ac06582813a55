/*
 * Checks by CRC-32 whether the target already holds the contents of the hex file. The file is
 * loaded first, because its start and size are what the target is set up with. Each run of bytes
 * in use is then summed on both sides, and differing runs are reported one by one.
 */
#include "engine.h"

#include "flash/flash.h"
#include "hexfile/hexfile.h"
#include "hexfile/in_use.h"
#include "pcmails/pcmails.h"
#include "session/errors.h"
#include "session/log.h"
#include "session/session.h"
#include "targets/target_setup.h"

int VerifyFlash(FlashLoaderSession* session)
{
    HexImage hex;
    if (const int r = LoadHexFile(session, hex))
        return r;
    if (const int r = ConfigureTarget(session, hex.Start, hex.Size))
        return r;
    ReportEvent(session, BEGIN_CALC_CRC32_PROGRESS_EVENT);
    // Every run is checked; a mismatch does not end the walk.
    int result = DR9_SUCCESS;
    for (const ByteRun& run : InUseRuns(hex.InUse.get(), hex.Size)) {
        // Gaps between runs are not compared. With Start 0x1000, a run at offset 0x200 is asked
        // for at 0x1200.
        const uint32_t address = hex.Start + run.Offset;
        uint32_t target = 0;
        if (const int r = RequestCalcCrc32(session, address, run.Length, &target))
            return r;
        const uint32_t file = CalcCrc32(hex.Image.get() + run.Offset, run.Length);
        if (file != target) {
            ReportText(session, "Address=%08X Length=%08X : %08X != %08X", address, run.Length, file, target);
            result = DR9_CRC32_DATA;
        }
    }
    ReportEvent(session, END_CALC_CRC32_PROGRESS_EVENT);
    ReportText(session, result == DR9_SUCCESS ? "VERIFICATION OK" : "## VERIFICATION NOT OK ##");
    return result;
}
