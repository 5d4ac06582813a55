#include "engine.h"

#include "boot/boot.h"
#include "flash/flash.h"
#include "hexfile/hexfile.h"
#include "pcmails/pcmails.h"
#include "radio/payloads.h"
#include "session/errors.h"
#include "session/log.h"
#include "session/options.h"
#include "session/session.h"
#include "sio/sio.h"
#include "targets/target_setup.h"

namespace {

constexpr uint32_t kBootPauseMs = 100;

// The boot ROM's timing is strict: no other session's traffic while it runs.
int Boot(FlashLoaderSession* session)
{
    BootLockHolder hold(session);
    DelayMs(kBootPauseMs);
    return RomBootDownload(session);
}

int ReadVersion(FlashLoaderSession* session)
{
    uint8_t version = 0, revision = 0, loader = 0;
    return RequestReadSwVersion(session, &version, &revision, &loader);
}

// Loads, sets up, identifies and programs; loaded tells whether the file's range is known.
int ProgramHexFile(FlashLoaderSession* session, bool& loaded)
{
    ProgramOptions& o = session->Options;
    HexImage hex;
    if (const int r = LoadHexFile(session, hex))
        return r;
    loaded = true;
    o.HexFileStartAddress = hex.Start;
    o.HexFileSize = hex.Size;
    // The flash is set up and identified where it starts; the data goes to the file's addresses.
    const uint32_t flash_start = o.StartAddressIsHardCoded ? o.HardCodedStartAddress : hex.Start;
    if (const int r = ConfigureTarget(session, flash_start, hex.Size))
        return r;
    FlashInfo info;
    int r = RunPatchCode(session);
    if (!r)
        r = IdentifyFlash(session, flash_start, hex, info);
    if (o.StartAddressIsHardCoded)
        ReportText(session, "Memory map start........: %08X", flash_start);
    ReportText(session, "Hex file start address..: %08X", hex.Start);
    ReportText(session, "Hex file program size...: %08X", hex.Size);
    return r ? r : ProgramFlash(session, info, hex);
}

// Without a size of its own the read back takes the flash size the target reports, or the hex
// file's range; with neither there is nothing to read.
int ReadBack(FlashLoaderSession* session, bool loaded)
{
    ProgramOptions& o = session->Options;
    radio::ProprietaryData flash;
    const int r = ReadProprietaryData(session, flash);
    if (!r && o.ReadBackSize == 0)
        o.ReadBackSize = flash.TotalSize;
    if (r && o.ReadBackSize == 0 && !loaded)
        return r;
    return ReadBackFlash(session);
}

} // namespace

int RunFlashLoader(FlashLoaderSession* session)
{
    const ProgramOptions& o = session->Options;
    if (const int r = DetectTargetClock(session))
        return r;
    if (const int r = Boot(session))
        return r;
    if (const int r = ReadVersion(session))
        return r;
    if (o.OptionalConfig.ResetMode & VERIFY_ONLY_MODE)
        return VerifyFlash(session);
    if (!o.IntelHexFileName && !o.ReadBackBinFileName)
        return DR9_HEX_OPEN_FAILED;

    // The first failure is the result; a read back after it still runs, the reset does not.
    int result = DR9_SUCCESS;
    bool loaded = false;
    if (o.IntelHexFileName)
        result = ProgramHexFile(session, loaded);
    if (o.ReadBackBinFileName) {
        const int r = ReadBack(session, loaded);
        if (result == DR9_SUCCESS)
            result = r;
    }
    if (result != DR9_SUCCESS)
        return result;
    if ((o.OptionalConfig.ResetMode & RESET_MODE_MASK) == DO_NOT_RESET_MODE)
        return DR9_SUCCESS;
    return ResetTarget(session);
}
