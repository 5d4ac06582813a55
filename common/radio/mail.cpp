/*
 * Frames outgoing mails and takes incoming ones apart byte by byte. encode_mail() checks the
 * sizes, places the payload and leaves the rest to frame_mail(). On the receiving side feed()
 * settles an expired gap and take() steps state_ through the frame, summing the CRC as payload
 * bytes arrive. A finished mail and an error both lead back to Header.
 */
#include "radio/mail.h"

#include "radio/bytes.h"
#include "radio/crc.h"

#include <algorithm>
#include <cstring>

namespace radio {

size_t frame_mail(uint8_t* frame, uint16_t length)
{
    frame[0] = kMailHeader;
    put_le16(frame + 1, length);
    put_le16(frame + 3 + length, crc16(frame + 3, length));
    return length + kMailOverhead;
}

size_t encode_mail(const uint8_t* payload, size_t length, uint8_t* out, size_t capacity)
{
    // The length is tested first, so the sum behind it cannot wrap.
    if (length > 0xFFFF || capacity < length + kMailOverhead)
        return 0;
    // The payload must move before framing, which overwrites out[0] to out[2]; memmove allows the
    // two ranges to overlap.
    std::memmove(out + 3, payload, length);
    return frame_mail(out, uint16_t(length));
}

MailReceiver::MailReceiver(ReceiveLimits limits)
    : limits_(limits)
{
    // buffer_ holds kMaxPayload bytes and the Payload state checks no bound of its own, so a
    // higher limit would write past it.
    limits_.largest_payload = std::min(limits_.largest_payload, kMaxPayload);
}

MailStatus MailReceiver::feed(uint8_t byte, bool gap_expired)
{
    if (!gap_expired || state_ == State::Header)
        return take(byte);
    state_ = State::Header;
    const MailStatus status = take(byte);
    return status == MAIL_HEADER_ERROR ? status : MAIL_BYTE_TIMEOUT_ERROR;
}

size_t MailReceiver::bytes_left() const
{
    constexpr size_t kCrcSize = 2;
    switch (state_) {
    case State::Header:
        return 3;
    case State::LengthLow:
        return 2;
    case State::Payload:
        // With length 10 and 4 bytes stored, 6 + 2 = 8 remain.
        return size_t(length_ - count_) + kCrcSize;
    case State::CrcLow:
        return kCrcSize;
    case State::LengthHigh:
    case State::CrcHigh:
        break;
    }
    return 1;
}

MailStatus MailReceiver::take(uint8_t byte)
{
    switch (state_) {
    case State::Header:
        if (byte != kMailHeader)
            return MAIL_HEADER_ERROR;
        state_ = State::LengthLow;
        return MAIL_IN_PROGRESS;
    case State::LengthLow:
        length_ = byte;
        state_ = State::LengthHigh;
        return MAIL_IN_PROGRESS;
    case State::LengthHigh:
        length_ = uint16_t(length_ | byte << 8);
        if (length_ > limits_.largest_payload || (length_ == 0 && !limits_.empty_payload)) {
            state_ = State::Header;
            return MAIL_LENGTH_ERROR;
        }
        count_ = 0;
        computed_crc_ = 0;
        // An empty mail must skip Payload, which compares count_ with length_ only after storing a
        // byte.
        state_ = length_ == 0 ? State::CrcLow : State::Payload;
        return MAIL_IN_PROGRESS;
    case State::Payload:
        computed_crc_ = crc16_update(computed_crc_, byte);
        buffer_[count_++] = byte;
        if (count_ == length_)
            state_ = State::CrcLow;
        return MAIL_IN_PROGRESS;
    case State::CrcLow:
        received_crc_ = byte;
        state_ = State::CrcHigh;
        return MAIL_IN_PROGRESS;
    case State::CrcHigh:
        received_crc_ = uint16_t(received_crc_ | byte << 8);
        state_ = State::Header;
        return received_crc_ == computed_crc_ ? MAIL_RECEIVED : MAIL_CRC_ERROR;
    }
    return MAIL_IN_PROGRESS;
}

} // namespace radio
