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
    if (faults_.ignore_request.fire())
        return;
    if (faults_.stray_byte.fire()) {
        send_byte(kStrayByte);
        return;
    }

    const bool fail = FlashLoader::reports_status(request[0]) && faults_.failed_cfm.fire();
    const FlashLoader::Answer a = flash_loader_.answer(request, size, confirm_.data() + 3, fail);
    if (a.size == 0)
        return;
    if (faults_.wrong_primitive.fire())
        confirm_[3] = confirm_[3] == READ_SW_VERSION_CFM ? READ_MEM8_CFM : READ_SW_VERSION_CFM;
    send_confirm(confirm_.data(), frame_mail(confirm_.data(), uint16_t(a.size)));

    if (a.new_rate)
        change_rate(a.new_rate);
    if (a.jumped)
        phase_ = RadioPhase::Halted;
}

void RadioChip::send_confirm(uint8_t* frame, size_t size)
{
    if (faults_.corrupt_crc.fire())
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
