#pragma once

#include "radio/mail.h"
#include "radio/payloads.h"
#include "sim/radio/target_memory.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

// What a flash loader reports about itself.
struct FlashLoaderIdentity {
    radio::SwVersion version{1, 0, 0};
    radio::ProprietaryData flash{0, 0x50, 0x68, 0xC8, 0x4014, 0x100000, 0x1000};
};

// The flash loader's answers: one request payload in, its confirm payload out, over a memory.
class FlashLoader {
public:
    struct Answer {
        size_t size = 0;          // 0: no confirm (unknown, malformed or unanswerable request)
        uint32_t new_rate = 0;    // SET_BAUDRATE: the line moves to it after the confirm
        bool jumped = false;      // JUMP_TO_ADDR: the flash loader stops after the confirm
    };

    // What goes wrong with one request.
    enum class Mishap {
        None,
        FailedCfm,   // failure reported (Cfm 0) and nothing done; only for requests with a status
        LostWord,    // the first word of a block write does not stick; the confirm reports success
    };

    FlashLoader(TargetMemory& memory, const FlashLoaderIdentity& identity);

    Answer answer(const uint8_t* request, size_t size, uint8_t* confirm, Mishap mishap = Mishap::None);

    // Requests whose confirm carries a Cfm status.
    static bool reports_status(uint8_t request);
    // Whether the mishap can change the answer to the request: a failed Cfm only where the confirm
    // carries a status, a lost word only in a block write.
    static bool mishap_touches(uint8_t request, Mishap mishap);

private:
    size_t read(const radio::ReadRequest& r, uint8_t* confirm);
    size_t write(radio::MemoryBlock r, Mishap mishap, uint8_t* confirm);
    size_t fill(const radio::FillRequest& r, bool fail, uint8_t* confirm);
    uint32_t crc32(uint32_t addr, uint32_t length);

    TargetMemory& memory_;
    const FlashLoaderIdentity& identity_;
    std::array<uint8_t, radio::kMaxPayload> scratch_{};
};

} // namespace sim
