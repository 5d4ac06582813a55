/*
 * Sends the options' register patch entries to the target one request at a time, and stops at the
 * first that fails. Reads only prove that the target answers, as the values they bring are
 * dropped.
 */
#include "engine.h"

#include "pcmails/pcmails.h"
#include "radio/bytes.h"
#include "radio/payloads.h"
#include "session/errors.h"
#include "session/options.h"
#include "session/session.h"

namespace {

int RunEntry(FlashLoaderSession* session, const PatchCodeEntry& e)
{
    uint8_t data[2];
    switch (e.Operation) {
    case WR16:
        // Only the low 16 bits of Data are sent, low byte first: 0x12345 goes out as 45 23.
        radio::put_le16(data, uint16_t(e.Data));
        return RequestWriteBlock(session, radio::WRITE_MEM16_REQ, e.Address, 1, data);
    case RD16:
        return RequestReadMem16(session, e.Address, 1, data);
    case WR32:
        return RequestWriteMem32(session, e.Address, e.Data);
    case RD32: {
        const uint8_t* confirm = nullptr;
        if (const int r = SendRequest(session, radio::ReadRequest{radio::READ_MEM32_REQ, e.Address, 1}, &confirm,
                                      kMailTimeoutMs))
            return r;
        return confirm[0] == radio::READ_MEM32_CFM ? DR9_SUCCESS : DR9_NO_ACKNOWLEDGE;
    }
    // An operation not listed above counts as done, so the entries after it still run.
    default:
        return DR9_SUCCESS;
    }
}

} // namespace

int RunPatchCode(FlashLoaderSession* session)
{
    const ProgramOptions& o = session->Options;
    for (uint32_t i = 0; i < o.PatchCodeCount; ++i)
        if (const int r = RunEntry(session, o.PatchCode[i]))
            return r;
    return DR9_SUCCESS;
}
