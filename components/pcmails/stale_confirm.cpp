#include "stale_confirm.h"

#include "radio/bytes.h"
#include "radio/payloads.h"
#include "radio/primitives.h"
#include "session/session.h"

#include <algorithm>

using namespace radio;

namespace {

constexpr size_t kAddrEnd = kAddrOffset + 4;

bool SameKind(const SentRequest& a, const SentRequest& b)
{
    return a.code == b.code && a.addressed == b.addressed && (!a.addressed || a.addr == b.addr);
}

bool CarriesAddress(const uint8_t* mail, size_t length, uint32_t addr)
{
    return length >= kAddrEnd && get_le32(mail + kAddrOffset) == addr;
}

bool IsOwed(const OwedConfirms& owed, const uint8_t* mail, size_t length)
{
    const SentRequest& kind = owed.kind;
    return owed.count > 0 && mail[0] == confirm_of(kind.code)
        && (!kind.addressed || CarriesAddress(mail, length, kind.addr));
}

} // namespace

SentRequest SentRequestOf(const uint8_t* payload, uint16_t length)
{
    SentRequest r{payload[0], false, 0};
    if (echoes_address(r.code) && length >= kAddrEnd) {
        r.addressed = true;
        r.addr = get_le32(payload + kAddrOffset);
    }
    return r;
}

Surplus SurplusConfirm(const SentRequest& request, const OwedConfirms& owed, const uint8_t* mail, size_t length)
{
    const bool own_code = mail[0] == confirm_of(request.code);
    // Its own answer first: an owed confirm just like it is taken too. Skipped, and the owed one
    // never coming (its copy went unanswered), it would cost a time-out and a resend, whose copy
    // would be owed in turn by every request asked again.
    if (own_code && (!request.addressed || length < kAddrEnd || CarriesAddress(mail, length, request.addr)))
        return Surplus::None;
    if (IsOwed(owed, mail, length))
        return Surplus::Owed;
    return own_code && is_read(request.code) ? Surplus::OtherRead : Surplus::None;
}

OwedConfirms OwedAfter(const OwedConfirms& owed, const SentRequest& request, int copies, bool answered)
{
    const int carried = SameKind(owed.kind, request) ? owed.count : 0;
    return {request, std::min(kRequestTries, carried + copies - int(answered))};
}
