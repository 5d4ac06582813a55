/*
 * Prepares a running flash loader for one address range. The target's profile decides what is
 * sent: the chip's identification is logged first, then the configuration request goes out, and a
 * profile with SetsAddressBits adds two bus register writes. The first step that fails ends the
 * sequence, and its code is returned.
 */
#include "target_setup.h"

#include "pcmails/pcmails.h"
#include "session/errors.h"
#include "session/session.h"

namespace {

// Target 5's external bus: address decoding and the chip select's base.
constexpr uint32_t kAddressBitsRegister = 0xFF0054;
constexpr uint32_t kAddressBitsBase = 0x40;
constexpr uint32_t kChipSelectBaseRegister = 0xFF0014;
constexpr uint32_t kChipSelectBaseMask = 0xFFFF0000;

constexpr uint32_t kLowestAddressBits = 15;
constexpr uint32_t kMostBitsCounted = 16;

} // namespace

uint32_t AddressBitsBeyond15(uint32_t start, uint32_t size)
{
    const uint64_t end = uint32_t(start + size);
    // The comparison is strict, so an end on a power of two takes one more bit: 0x7FFFF gives 4
    // and 0x80000 gives 5. Ends from 0x80000000 on leave the loop and give 17.
    for (uint32_t k = 1; k <= kMostBitsCounted; ++k)
        if (end < (uint64_t{1} << (kLowestAddressBits + k)))
            return k;
    return kMostBitsCounted + 1;
}

int ConfigureTarget(FlashLoaderSession* session, uint32_t start, uint32_t size)
{
    const TargetProfile* p = FindTargetProfile(session->Options.Target);
    if (!p)
        return DR9_UNSUPPORTED_TARGET;
    if (const int r = LogChipIdentity(session, p->Family))
        return r;
    const uint32_t offset = p->OffsetIsStart ? start : p->OffsetAddr;
    if (const int r = RequestWriteConfig(session, p->Config, offset, p->FirstProgWord, p->SecondProgWord))
        return r;
    if (!p->SetsAddressBits)
        return DR9_SUCCESS;
    if (const int r = RequestWriteMem32(session, kAddressBitsRegister, kAddressBitsBase + AddressBitsBeyond15(start, size)))
        return r;
    // The base keeps the upper 16 bits of the start address: 0x123456 is written as 0x120000.
    return RequestWriteMem32(session, kChipSelectBaseRegister, start & kChipSelectBaseMask);
}
