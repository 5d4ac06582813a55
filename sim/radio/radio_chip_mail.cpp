// The flash loader's side of the mail link.
#include "sim/radio/radio_chip.h"

#include <cstring>
#include <thread>

namespace sim {

using namespace radio;

namespace {
// The copy of an earlier confirm arrives this long before the answer, so that the host gets it alone.
constexpr auto kAnswerAgainLead = std::chrono::milliseconds(100);
}

void RadioChip::mail_byte(uint8_t b)
{
    // last_rx_ still belongs to the previous byte here, so this is the pause inside the mail; at
    // the default limit, 500 ms counts as stalled and 499 does not.
    const bool stalled = receiver_.in_mail() && idle_ms() >= config_.mail_idle_ms;
    switch (receiver_.feed(b, stalled)) {
    case MAIL_RECEIVED:
        answer_mail();
        break;
    case MAIL_IN_PROGRESS:
        break;
    // Any other result is counted as a bad mail and gets no confirm.
    default:
        ++record_.bad_mails;
        break;
    }
}

// Counts the request even if no fault is listed for it, so a fault with from = 2 and times = 1
// strikes the second request of its primitive alone. The first matching entry wins; the pointer is
// into faults_.mail_faults and lasts only while that vector is unchanged.
const MailFault* RadioChip::mail_fault(uint8_t primitive)
{
    const int occurrence = ++requests_seen_[primitive];
    for (const MailFault& f : faults_.mail_faults)
        if (f.primitive == primitive && f.strikes(occurrence))
            return &f;
    return nullptr;
}

void RadioChip::answer_mail()
{
    const uint8_t* request = receiver_.payload();
    const size_t size = receiver_.length();
    record_.mails.push_back({std::vector<uint8_t>(request, request + size), line_.host_rate()});
    const MailFault* aimed = mail_fault(request[0]);
    if (aimed && aimed->kind == MailFault::Kind::Noise) {
        // Kept as a copy, because the answer goes out from a later on_tick().
        noisy_request_.assign(request, request + size);
        noise_sent_until_ = Clock::now();
        noise_until_ = noise_sent_until_ + std::chrono::milliseconds(faults_.noise_ms);
        return;
    }
    answer(request, size, aimed);
}

void RadioChip::stream_noise()
{
    constexpr int64_t kBitsPerByte = 10;
    const auto now = Clock::now();
    const auto line_time = std::min(now, *noise_until_) - noise_sent_until_;
    const int64_t line_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(line_time).count();
    // Whole bytes only: 5 ms at 115200 baud is 57.6 bytes, so 57 go out.
    const size_t due = size_t(line_ns * int64_t(rate_) / (kBitsPerByte * 1000000000));
    if (due) {
        std::vector<uint8_t> noise(due);
        for (uint8_t& b : noise)
            b = uint8_t(noise_());
        // Advances by the time of the bytes sent, not to now, so the fraction left over counts
        // towards the next tick.
        noise_sent_until_ += std::chrono::nanoseconds(int64_t(due) * kBitsPerByte * 1000000000 / rate_);
        send(noise.data(), noise.size());
    }
    if (now < *noise_until_)
        return;
    // Cleared before on_bytes() below, which would otherwise put the held bytes straight back.
    noise_until_.reset();
    // No aimed fault is passed, as the noise was it; the faults in RadioFaults can still strike
    // this answer.
    answer(noisy_request_.data(), noisy_request_.size(), nullptr);
    std::vector<uint8_t> held;
    // Swapped out because on_bytes() may meet another noise fault and append to held_bytes_ while
    // reading these. A reset taken by the answer has already emptied them.
    held.swap(held_bytes_);
    on_bytes(held.data(), held.size());
}

void RadioChip::answer(const uint8_t* request, size_t size, const MailFault* aimed)
{
    const auto struck = [aimed](MailFault::Kind kind) { return aimed && aimed->kind == kind; };
    if (!answer_again_.empty()) {
        send(answer_again_.data(), answer_again_.size());
        answer_again_.clear();
        std::this_thread::sleep_for(kAnswerAgainLead);
    }
    if (faults_.ignore_request.fire() || struck(MailFault::Kind::Silence))
        return;
    if (struck(MailFault::Kind::CablePulled)) {
        phase_ = RadioPhase::Halted;
        line_.pull_cable();
        return;
    }
    if (faults_.stray_byte.fire()) {
        send_byte(kStrayByte);
        return;
    }

    using Mishap = FlashLoader::Mishap;
    Mishap mishap = Mishap::None;
    // The primitive is tested first, so a request without a status does not use up failed_cfm.
    if (FlashLoader::reports_status(request[0]) && (faults_.failed_cfm.fire() || struck(MailFault::Kind::FailedCfm)))
        mishap = Mishap::FailedCfm;
    else if (struck(MailFault::Kind::LostWord))
        mishap = Mishap::LostWord;
    // The payload starts at offset 3, leaving room for the frame's start; confirm_[3] is therefore
    // the confirm's primitive.
    const FlashLoader::Answer a = flash_loader_.answer(request, size, confirm_.data() + 3, mishap);
    if (a.size == 0)
        return;
    // Changed ahead of frame_mail(), so the content is wrong while the frame itself is well
    // formed.
    if (struck(MailFault::Kind::WrongCrc32) && request[0] == CALC_CRC32_REQ)
        confirm_[3 + 9] ^= 0x01;
    if (faults_.wrong_primitive.fire() || struck(MailFault::Kind::WrongPrimitive))
        confirm_[3] = confirm_[3] == READ_SW_VERSION_CFM ? READ_MEM8_CFM : READ_SW_VERSION_CFM;
    const size_t frame_size = frame_mail(confirm_.data(), uint16_t(a.size));
    // Copied before send_confirm(), which may damage the frame in place.
    if (struck(MailFault::Kind::AnsweredTwice))
        answer_again_.assign(confirm_.begin(), confirm_.begin() + frame_size);
    send_confirm(confirm_.data(), frame_size, struck(MailFault::Kind::DamagedFrame));

    // After sending, so that the confirm still crosses at the old rate.
    if (a.new_rate)
        change_rate(a.new_rate);
    if (a.jumped)
        phase_ = RadioPhase::Halted;
    // Last, so that a reset overrides the rate and the halt set above.
    take_reset();
}

void RadioChip::take_reset()
{
    switch (memory_->take_reset()) {
    case ChipReset::Software:
        start(false);   // always through the boot ROM
        break;
    case ChipReset::PowerOff:
        // Off for a moment; the board's supply brings it back as a power-on reset does.
        phase_ = RadioPhase::Halted;
        // on_tick() restarts the chip when this time has passed.
        power_back_ = Clock::now() + std::chrono::milliseconds(config_.power_off_ms);
        break;
    case ChipReset::None:
        break;
    }
}

void RadioChip::send_confirm(uint8_t* frame, size_t size, bool damaged)
{
    if (faults_.corrupt_crc.fire() || damaged)
        frame[size - 1] ^= 0xFF;
    if (faults_.drop_sent_byte.fire()) {
        // Of 12 bytes, the one at index 6 is lost and 11 go out.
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
