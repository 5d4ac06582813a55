// The internal flash of target 4, driven through its flash control register.
#include "flash.h"

#include "pcmails/pcmails.h"
#include "platform/clock.h"
#include "radio/bytes.h"
#include "radio/primitives.h"
#include "radio/target_flash.h"
#include "session/errors.h"
#include "session/session.h"

using namespace radio::internal_flash;

namespace {

// Applies to each wait separately, so one block erase with its four waits can take longer in
// total.
constexpr uint32_t kControlTimeoutMs = 5000;

// A 32-bit write, then the wait for the bits it sets.
int WriteAndWait(FlashLoaderSession* session, uint32_t address, uint32_t value, uint16_t bits)
{
    if (const int r = RequestWriteMem32(session, address, value))
        return r;
    return WaitFlashControl(session, kControlRegister, bits);
}

} // namespace

// The register is read at least once, and the time is looked at only when bits are still set, so a
// late read that finds them clear still succeeds.
int WaitFlashControl(FlashLoaderSession* session, uint32_t reg, uint16_t bits)
{
    const uint32_t start = TickMs();
    for (;;) {
        uint8_t data[2];
        if (const int r = RequestReadMem16(session, reg, 1, data))
            return r;
        if ((radio::get_le16(data) & bits) == 0)
            return DR9_SUCCESS;
        if (TickMs() - start >= kControlTimeoutMs)
            return DR9_FLASH_CONTROL_TIMEOUT;
    }
}

// The order is fixed: select the operation in the control register, write the two unlock values,
// then the erase value at the address itself. The unlock addresses belong to the bank that holds
// the address, hence bank_of.
int EraseInternalBlock(FlashLoaderSession* session, uint32_t address, uint16_t command)
{
    const uint32_t bank = bank_of(address);
    if (const int r = WriteFlashControl(session, command))
        return r;
    if (const int r = WriteAndWait(session, bank + kUnlockOffset1, kUnlockValue1, kUnlockBusy))
        return r;
    if (const int r = WriteAndWait(session, bank + kUnlockOffset2, kUnlockValue2, kUnlockBusy))
        return r;
    if (const int r = WriteAndWait(session, address, kEraseValue, kUnlockBusy))
        return r;
    // kUnlockBusy covers only the single writes; the erase is over when kArrayBusy clears, and
    // only then may the register go back to idle.
    if (const int r = WaitFlashControl(session, kControlRegister, kArrayBusy))
        return r;
    return WriteFlashControl(session, kIdle);
}

// Takes the start from the session options, so HexFileStartAddress must be set before programming,
// as ProgramHexFile does.
int WriteInfoBlock(FlashLoaderSession* session)
{
    const uint32_t start = session->Options.HexFileStartAddress;
    if (const int r = WaitFlashControl(session, kControlRegister, kArrayBusy))
        return r;
    if (const int r = WriteFlashControl(session, kIdle))
        return r;
    if (const int r = WriteFlashControl(session, kInfoProgram))
        return r;
    if (const int r = RequestWriteMem32(session, kInfoWord1Address, kInfoWord1))
        return r;
    // A program at the bank's start needs no start address in the block.
    if (start != kBank0) {
        // The write before this must have finished before the next one is sent; the same wait
        // stands between the later writes.
        if (const int r = WaitFlashControl(session, kControlRegister, kInfoBusy))
            return r;
        if (const int r = RequestWriteMem32(session, kInfoWord2Address, kInfoWord2))
            return r;
        if (const int r = WaitFlashControl(session, kControlRegister, kInfoBusy))
            return r;
        // The address is stored without its low 8 bits: 0x00120400 becomes 0x1204. Nothing is
        // lost, since CheckGeometry has required a multiple of the 1024-byte sector.
        if (const int r = RequestWriteMem32(session, kInfoStartAddress, start >> 8))
            return r;
    }
    // Covers the last write of either path, with or without a start address.
    if (const int r = WaitFlashControl(session, kControlRegister, kInfoBusy))
        return r;
    if (const int r = WaitFlashControl(session, kControlRegister, kArrayBusy))
        return r;
    return WriteFlashControl(session, kIdle);
}

// Sends one 16-bit word, low byte first, and does not wait for its effect; callers that need the
// flash to be ready call WaitFlashControl.
int WriteFlashControl(FlashLoaderSession* session, uint16_t value)
{
    uint8_t data[2];
    radio::put_le16(data, value);
    return RequestWriteBlock(session, radio::WRITE_MEM16_REQ, kControlRegister, 1, data);
}
