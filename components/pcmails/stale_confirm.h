#pragma once

#include <cstddef>
#include <cstdint>

struct OwedConfirms;
struct SentRequest;

// A request sent again may be answered for each copy, so confirms can come for requests that have
// had their answer already. These tell such a surplus confirm from the answer awaited and keep
// count of the confirms still owed.

// A request goes out this often at most.
constexpr int kRequestTries = 3;

// The request as it goes out. The payload holds at least its code.
SentRequest SentRequestOf(const uint8_t* payload, uint16_t length);

// What a received mail is to the request under way.
enum class Surplus {
    None,        // its answer, or an owed confirm it cannot tell from its answer (same code and address)
    Owed,        // an owed confirm of another code or another address: one fewer is owed
    OtherRead,   // a read's confirm for another address, owed by none known
};
Surplus SurplusConfirm(const SentRequest& request, const OwedConfirms& owed, const uint8_t* mail, size_t length);

// What is owed once the request has gone out copies times, answered or not. An answer that it could
// not tell from an owed confirm may have been that confirm, with its own still to come: what was
// owed is owed by it. Confirms owed by others came ahead of its answer, as the flash loader answers
// in turn, or never come. No more than one request's copies are owed.
OwedConfirms OwedAfter(const OwedConfirms& owed, const SentRequest& request, int copies, bool answered);
