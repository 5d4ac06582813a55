/*
 * Turns a request to erase a sector or the whole chip into the steps that the identified flash
 * type needs. The internal flash is erased block by block through its control register, while CFI
 * and loader-served flash take one erase request with the command stored at identification.
 * FlashInfo must therefore have been filled by IdentifyFlash first.
 */
#include "flash.h"

#include "pcmails/pcmails.h"
#include "radio/target_flash.h"
#include "session/errors.h"

using namespace radio::internal_flash;

namespace {

constexpr uint32_t kSectorEraseTimeoutMs = 5000;
// Handed to RequestFlashErase as its time limit, 41 times that of a sector.
constexpr uint32_t kChipEraseTimeoutMs = 205000;

// The internal flash's banks beyond the first, as offsets from the image start.
constexpr uint32_t kSecondBankOffset = 0x40000;
constexpr uint32_t kThirdBankOffset = 0x80000;
// Above the third bank's start a sector is erased once more this far on.
constexpr uint32_t kSecondHalfOffset = 0x200;

// The bank decides the command: low below kBank1, high from there on. The extra erase lands 512
// bytes on, halfway into the 1024-byte sectors that IdentifyFlash sets for internal flash.
int EraseInternalSector(FlashLoaderSession* session, uint32_t address)
{
    if (address < kBank1)
        return EraseInternalBlock(session, address, kBlockEraseLow);
    if (const int r = EraseInternalBlock(session, address, kBlockEraseHigh))
        return r;
    return address > kBank2 ? EraseInternalBlock(session, address + kSecondHalfOffset, kBlockEraseHigh) : DR9_SUCCESS;
}

// The size is that of the image, so only banks it reaches are erased. 0x40000 bytes erase the
// first bank alone, 0x60000 the first two and 0x90000 all three.
int EraseInternalChip(FlashLoaderSession* session, uint32_t start, uint32_t size)
{
    if (const int r = EraseInternalBlock(session, start, kBankEraseLow))
        return r;
    if (size > kSecondBankOffset)
        if (const int r = EraseInternalBlock(session, start + kSecondBankOffset, kBankEraseHigh))
            return r;
    if (size > kThirdBankOffset)
        return EraseInternalBlock(session, start + kThirdBankOffset, kBankEraseHigh);
    return DR9_SUCCESS;
}

} // namespace

int EraseSector(FlashLoaderSession* session, uint32_t address, const FlashInfo& info)
{
    switch (info.FlashType) {
    case FLASH_INTERNAL:
        return EraseInternalSector(session, address);
    case FLASH_CFI:
    case FLASH_LOADER_SERVED:
        return RequestFlashErase(session, address, info.EraseCommand, kSectorEraseTimeoutMs);
    case FLASH_RAM:
        // The fill counts words; a sector's byte count is passed as it stands.
        return RequestFillMem16(session, address, info.MinSectorSize);
    default:
        return DR9_UNSUPPORTED_FLASH;
    }
}

int EraseChip(FlashLoaderSession* session, uint32_t start, const FlashInfo& info)
{
    switch (info.FlashType) {
    case FLASH_NOT_IDENTIFIED:
        return DR9_UNSUPPORTED_FLASH;
    case FLASH_INTERNAL:
        return EraseInternalChip(session, start, info.FlashSize);
    case FLASH_CFI:
    case FLASH_LOADER_SERVED:
        return RequestFlashErase(session, start, info.ChipEraseCommand, kChipEraseTimeoutMs);
    case FLASH_RAM:
        return RequestFillMem16(session, start, info.FlashSize);
    default:
        return DR9_SUCCESS;
    }
}
