#include "stale_confirm.h"

#include "radio/bytes.h"
#include "radio/payloads.h"
#include "radio/primitives.h"
#include "session/session.h"

using namespace radio;

namespace {

constexpr size_t kAddrEnd = kAddrOffset + 4;

bool IsRead(uint8_t code)
{
    switch (code) {
    case READ_MEM8_REQ: case READ_MEM16_REQ: case READ_MEM32_REQ: case READ_PROG_MEM16_REQ:
        return true;
    default:
        return false;
    }
}

// Requests that carry an address which their confirm carries back.
bool EchoesAddress(uint8_t code)
{
    switch (code) {
    case WRITE_MEM8_REQ: case WRITE_MEM16_REQ: case WRITE_MEM32_REQ: case PROG_FLASH_REQ:
    case CALC_CRC32_REQ: case FLASH_ERASE_REQ: case FILL_MEM16_REQ:
        return true;
    default:
        return IsRead(code);
    }
}

} // namespace

SentRequest SentRequestOf(const uint8_t* payload, uint16_t length)
{
    SentRequest r{payload[0], false, 0, 0};
    if (EchoesAddress(r.code) && length >= kAddrEnd) {
        r.addressed = true;
        r.addr = get_le32(payload + kAddrOffset);
    }
    return r;
}

bool StaleConfirm(const SentRequest& request, const SentRequest& before, const uint8_t* mail, size_t length)
{
    const uint8_t code = mail[0];
    const bool resent_before = before.copies > 1 && code == confirm_of(before.code);
    if (code != confirm_of(request.code))
        return resent_before;
    if (!request.addressed || length < kAddrEnd)
        return false;
    const uint32_t addr = get_le32(mail + kAddrOffset);
    if (addr == request.addr)
        return false;
    return IsRead(request.code) || (resent_before && before.addressed && addr == before.addr);
}
