// The boot ROM and the pre-loader's second stage.
#include "sim/radio/radio_chip.h"

#include "radio/boot.h"

#include <algorithm>

namespace sim {

using namespace radio;

// Takes one byte of the boot ROM's download: SOH, length, image, final ACK. Bytes other than SOH
// are ignored while it waits for a start.
void RadioChip::boot_byte(uint8_t b)
{
    switch (step_) {
    case Step::WaitSoh:
        if (b == kSoh)
            step_ = Step::BootLengthLow;
        break;
    case Step::BootLengthLow:
        length_ = b;
        step_ = Step::BootLengthHigh;
        break;
    case Step::BootLengthHigh:
        // Low byte first: 0x34 then 0x12 gives 0x1234.
        length_ = uint16_t(length_ | b << 8);
        if (faults_.no_ack.fire()) {
            // The rest of the download is ignored here; abandon_stalled_download() leaves this
            // step after download_idle_ms of silence.
            step_ = Step::Swallow;
            break;
        }
        send_byte(faults_.wrong_ack.fire() ? kWrongAck : kAck);
        // Must be set before begin_image(): with length 0 that call answers at once, reads step_
        // to tell the two layers apart and moves it on.
        step_ = Step::BootImage;
        begin_image(length_);
        break;
    case Step::BootImage:
        take_image_byte(b);
        break;
    case Step::WaitFinalAck:
        if (b == kAck) {
            run_image(image_);
        } else {
            // Without the ACK the image is not started, and STX is due again on the next tick.
            step_ = Step::WaitSoh;
            next_stx_ = Clock::now();
        }
        break;
    default:
        break;   // Swallow: until the line goes quiet
    }
}

void RadioChip::stage_byte(uint8_t b)
{
    // Worked out first so that only a byte that would be answered uses up the fault's count. The
    // step stays, and the host can send the same request again.
    const bool handshake = (step_ == Step::WaitBaudRequest && b == kBaudChangeRequest)
        || (step_ == Step::WaitImageRequest && b == kImageRequest);
    if (handshake && faults_.unanswered_handshake.fire())
        return;
    switch (step_) {
    case Step::WaitBaudRequest:
        if (b == kBaudChangeRequest) {
            send_byte(kBaudChangeAnswer);
            code_count_ = 0;
            step_ = Step::BaudCodes;
        }
        break;
    case Step::BaudCodes: {
        record_.baud_codes.push_back(b);
        // code_count_ was cleared when the baud request was answered, which keeps the index inside
        // the three entries of codes_.
        codes_[code_count_++] = b;
        if (code_count_ < kBaudCodeRepeats)
            break;
        const auto rate = baud_rate_of_code(codes_[0]);
        const bool same = std::all_of(codes_.begin(), codes_.end(), [&](uint8_t c) { return c == codes_[0]; });
        if (rate && same) {
            // The answer to the request went out at the old rate; from here the host must be
            // within 2 % of the new one, and no byte confirms the change.
            change_rate(*rate);
            step_ = Step::WaitImageRequest;
        } else {
            step_ = Step::WaitBaudRequest;   // not understood: the rate stays
        }
        break;
    }
    case Step::WaitImageRequest:
        if (b == kImageRequest) {
            record_.host_rate_at_image_request.push_back(line_.host_rate());
            send_byte(kImageAnswer);
            step_ = Step::StageLengthHigh;
        }
        break;
    case Step::StageLengthHigh:
        // High byte first, the reverse of the boot ROM: 0x12 then 0x34 gives 0x1234.
        length_ = uint16_t(b << 8);
        step_ = Step::StageLengthLow;
        break;
    case Step::StageLengthLow:
        length_ = uint16_t(length_ | b);
        step_ = Step::StageImage;
        begin_image(length_);
        break;
    case Step::StageImage:
        take_image_byte(b);
        break;
    default:
        break;
    }
}

void RadioChip::begin_image(uint16_t length)
{
    image_.clear();
    image_.reserve(length);
    // No image byte will follow to trigger the check byte, so an empty image is complete here.
    if (length == 0)
        answer_check_byte();
}

void RadioChip::take_image_byte(uint8_t b)
{
    image_.push_back(b);
    if (image_.size() == length_)
        answer_check_byte();
}

// Ends an image in either layer. It is recorded before the faults are tried, so a withheld or
// wrong check byte does not keep it out of the record or stop the steps that follow.
void RadioChip::answer_check_byte()
{
    const bool boot = step_ == Step::BootImage;
    (boot ? record_.boot_images : record_.second_stage_images).push_back(image_);
    if (!faults_.withheld_check_byte.fire()) {
        wait_when_late();
        const uint8_t check = check_byte(image_.data(), image_.size());
        send_byte(faults_.wrong_check_byte.fire() ? uint8_t(check ^ 0xFF) : check);
    }
    if (boot)
        step_ = Step::WaitFinalAck;
    else
        run_image(image_);   // no final ACK in the second stage
}

void RadioChip::send_stx_when_due()
{
    if (Clock::now() < next_stx_)
        return;
    // A scripted byte is consumed even if the silent fault or a rate mismatch keeps it from
    // reaching the host intact.
    std::vector<uint8_t>& script = faults_.stx_script;
    if (!script.empty()) {
        const uint8_t b = script.front();
        script.erase(script.begin());
        send_byte(b);
    } else if (!faults_.quiet_after_script) {
        send_byte(kStx);
    }
    // From when it has gone out: a chip held up before sending still keeps the period.
    next_stx_ = Clock::now() + std::chrono::milliseconds(config_.stx_period_ms);
}

// Called on every tick; the steps that merely wait for a request fall to the default and stay.
// Each layer returns to its own starting point, so a stalled second stage does not go back to the
// boot ROM.
void RadioChip::abandon_stalled_download()
{
    if (idle_ms() < config_.download_idle_ms)
        return;
    switch (step_) {
    case Step::BootLengthLow: case Step::BootLengthHigh: case Step::BootImage:
    case Step::WaitFinalAck: case Step::Swallow:
        step_ = Step::WaitSoh;
        next_stx_ = Clock::now();
        break;
    case Step::BaudCodes:
        step_ = Step::WaitBaudRequest;
        break;
    // The agreed rate is kept, so the host repeats only the image request, not the baud exchange.
    case Step::StageLengthHigh: case Step::StageLengthLow: case Step::StageImage:
        step_ = Step::WaitImageRequest;
        break;
    default:
        break;
    }
}

} // namespace sim
