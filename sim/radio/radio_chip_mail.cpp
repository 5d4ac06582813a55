// The flash loader's side of the mail link.
#include "sim/radio/radio_chip.h"

#include <cstring>
#include <thread>

namespace sim {

using namespace radio;

void RadioChip::mail_byte(uint8_t b)
{
    const bool stalled = receiver_.in_mail() && idle_ms() >= config_.mail_idle_ms;
    switch (receiver_.feed(b, stalled)) {
    case MAIL_RECEIVED:
        answer_mail();
        break;
    case MAIL_IN_PROGRESS:
        break;
    default:
        ++record_.bad_mails;
        break;
    }
}

void RadioChip::answer_mail()
{
    const uint8_t* request = receiver_.payload();
    const size_t size = receiver_.length();
    record_.mails.push_back({std::vector<uint8_t>(request, request + size), line_.host_rate()});
    const AimedFault* aimed = aimed_fault(request[0]);
    const auto is = [aimed](AimedFault::Kind kind) { return aimed && aimed->kind == kind; };
    if (is(AimedFault::PullCable)) {
        line_.pull_cable();
        return;
    }
    if (faults_.ignore_request.fire() || is(AimedFault::Ignore))
        return;
    if (faults_.stray_byte.fire()) {
        send_byte(kStrayByte);
        return;
    }

    const bool fail = FlashLoader::reports_status(request[0])
                      && (faults_.failed_cfm.fire() || is(AimedFault::FailedCfm));
    if (is(AimedFault::SpoilBit) && request[0] == PROG_FLASH_REQ && size > kDataOffset) {
        std::memcpy(spoilt_.data(), request, size);
        spoilt_[kDataOffset] ^= 0x01;
        request = spoilt_.data();
    }
    const FlashLoader::Answer a = flash_loader_.answer(request, size, confirm_.data() + 3, fail);
    if (a.size == 0)
        return;
    if (is(AimedFault::WrongCrc32) && request[0] == CALC_CRC32_REQ)
        confirm_[3 + 9] ^= 0x01;
    if (faults_.wrong_primitive.fire() || is(AimedFault::WrongPrimitive))
        confirm_[3] = confirm_[3] == READ_SW_VERSION_CFM ? READ_MEM8_CFM : READ_SW_VERSION_CFM;
    send_confirm(confirm_.data(), frame_mail(confirm_.data(), uint16_t(a.size)), is(AimedFault::CorruptCrc));

    if (a.new_rate)
        change_rate(a.new_rate);
    if (a.jumped)
        phase_ = RadioPhase::Halted;
}

const AimedFault* RadioChip::aimed_fault(uint8_t request)
{
    const int seen = ++requests_seen_[request];
    for (const AimedFault& f : faults_.aimed) {
        if (f.request == request && (f.occurrence == AimedFault::kEvery || f.occurrence == seen))
            return &f;
    }
    return nullptr;
}

void RadioChip::send_confirm(uint8_t* frame, size_t size, bool corrupt_crc)
{
    if (faults_.corrupt_crc.fire() || corrupt_crc)
        frame[size - 1] ^= 0xFF;
    if (faults_.drop_sent_byte.fire()) {
        const size_t at = size / 2;
        std::memmove(frame + at, frame + at + 1, size - at - 1);
        --size;
    }
    wait_when_late();
    if (faults_.gap_in_mail.fire()) {
        const size_t half = size / 2;
        send(frame, half);
        std::this_thread::sleep_for(std::chrono::milliseconds(faults_.gap_ms));
        send(frame + half, size - half);
        return;
    }
    send(frame, size);
}

} // namespace sim
