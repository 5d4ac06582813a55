#include "stale_confirm.h"

#include "radio/bytes.h"
#include "radio/payloads.h"
#include "radio/primitives.h"
#include "session/session.h"

using namespace radio;

namespace {

constexpr size_t kAddrEnd = kAddrOffset + 4;

} // namespace

SentRequest SentRequestOf(const uint8_t* payload, uint16_t length)
{
    SentRequest r{payload[0], false, 0, 0};
    if (echoes_address(r.code) && length >= kAddrEnd) {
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
    return is_read(request.code) || (resent_before && before.addressed && addr == before.addr);
}
