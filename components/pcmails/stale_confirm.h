#pragma once

#include <cstddef>
#include <cstdint>

struct SentRequest;

// A request sent again may be answered for each copy, so a confirm can come for a request that
// has had its answer already. These tell such a surplus confirm from the answer awaited.

// The request as it goes out, not yet sent (copies 0). The payload holds at least its code.
SentRequest SentRequestOf(const uint8_t* payload, uint16_t length);

// Whether the mail answers an earlier request rather than this one: a read's confirm for another
// address, or a confirm of the request sent just before, once that went out more than once (of
// the same primitive, told apart by the address it carries).
bool StaleConfirm(const SentRequest& request, const SentRequest& before, const uint8_t* mail, size_t length);
