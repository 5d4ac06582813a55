/*
 * Decides what kind of memory the image goes into and fills FlashInfo for the erase and
 * programming code. The target's profile picks the branch, and an option can turn a parallel flash
 * into RAM. Only the CFI branch queries the flash chip itself; internal flash and RAM are
 * described from the image, and loader-served flash from the loader's report.
 */
#include "flash.h"

#include "cfi_query.h"
#include "hexfile/hexfile.h"
#include "pcmails/pcmails.h"
#include "radio/target_flash.h"
#include "session/errors.h"
#include "session/log.h"
#include "session/session.h"
#include "targets/target_setup.h"

namespace {

// Internal flash and RAM are handled in sectors of this size.
constexpr uint32_t kFixedSectorSize = 1024;

// FlashSize becomes the size of the image, not of the device, so a chip erase of internal flash
// covers only the banks the image reaches. Equal minimum and maximum sizes keep the patch erase
// method available.
void IdentifyAsImage(FlashInfo& info, uint32_t type, uint32_t start, uint32_t sector_size, const HexImage& hex)
{
    info.FlashType = type;
    info.MinSectorSize = info.MaxSectorSize = sector_size;
    info.FlashSize = hex.Size;
    info.InfoBlockAddress = start;
}

int IdentifyLoaderFlash(FlashLoaderSession* session, uint32_t start, const HexImage& hex, FlashInfo& info)
{
    radio::ProprietaryData d;
    if (const int r = ReadProprietaryData(session, d))
        return r;
    // The sector size comes from the loader, and a reported 0 is refused later by ProgramFlash.
    // TotalSize is only printed here.
    IdentifyAsImage(info, FLASH_LOADER_SERVED, start, d.SectorSize, hex);
    info.ChipEraseCommand = radio::cfi::kChipErase;
    info.EraseCommand = radio::cfi::kSectorErase;
    ReportText(session, "ManufacturerID..........: %04X", d.Manufacturer);
    ReportText(session, "DeviceID................: %04X", d.DeviceId);
    ReportText(session, "Max Sector size.........: %08X bytes", d.SectorSize);
    ReportText(session, "Flash size..............: %08X bytes", d.TotalSize);
    return DR9_SUCCESS;
}

} // namespace

int ReadProprietaryData(FlashLoaderSession* session, radio::ProprietaryData& data)
{
    uint8_t confirm[kProprietaryDataSize];
    if (const int r = RequestReadProprietaryData(session, confirm))
        return r;
    // Only RequestID 0 is defined, and only it was asked for.
    return radio::parse(confirm, sizeof confirm, data) ? DR9_SUCCESS : DR9_NO_ACKNOWLEDGE;
}

int IdentifyFlash(FlashLoaderSession* session, uint32_t start, const HexImage& hex, FlashInfo& info)
{
    // Leaves the type at FLASH_NOT_IDENTIFIED if a later step fails, with no values kept from an
    // earlier call.
    info = FlashInfo{};
    const TargetProfile* p = FindTargetProfile(session->Options.Target);
    if (!p)
        return DR9_UNSUPPORTED_TARGET;
    switch (p->Memory) {
    case ProgramMemory::InternalFlash:
        IdentifyAsImage(info, FLASH_INTERNAL, start, kFixedSectorSize, hex);
        return DR9_SUCCESS;
    case ProgramMemory::ParallelFlash:
        if (session->Options.FlashMemoryIsRAM) {
            IdentifyAsImage(info, FLASH_RAM, start, kFixedSectorSize, hex);
            return DR9_SUCCESS;
        }
        return IdentifyCfiFlash(session, start, info);
    case ProgramMemory::LoaderFlash:
        return IdentifyLoaderFlash(session, start, hex, info);
    }
    // Reached only if Memory holds a value that has no case above.
    return DR9_UNSUPPORTED_TARGET;
}
