#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace radio {

// Mail frame: 'F', payload length (16-bit little-endian), payload, CRC-16 of the payload
// (low byte first). Payload byte 0 is the primitive code.
constexpr uint8_t kMailHeader = 'F';
constexpr size_t kMailOverhead = 5;
constexpr uint16_t kMaxPayload = 2055;   // a PROG_FLASH_REQ of 1024 words
constexpr size_t kMaxMailSize = kMaxPayload + kMailOverhead;

// The frame's length range, 1 to kMaxPayload.
constexpr bool valid_payload_length(size_t length) { return length >= 1 && length <= kMaxPayload; }

// Frames in place: the payload already stands at frame + 3; writes the header, the length
// and the CRC behind the payload. Returns the mail size, length + 5.
size_t frame_mail(uint8_t* frame, uint16_t length);

// Frames a payload into out (out + 3 may be the payload itself). Returns the mail size, or 0
// when the mail does not fit capacity or the length does not fit its 16-bit field.
size_t encode_mail(const uint8_t* payload, size_t length, uint8_t* out, size_t capacity);

// Result of one received byte.
enum MailStatus : uint8_t {
    MAIL_IN_PROGRESS = 0,
    MAIL_RECEIVED = 1,
    MAIL_HEADER_ERROR = 2,        // a byte other than 'F' where a mail should begin
    MAIL_LENGTH_ERROR = 3,        // a length field the receiver does not take
    MAIL_CRC_ERROR = 4,
    MAIL_BYTE_TIMEOUT_ERROR = 5,  // the caller reported a gap inside a mail
};

// What a receiver takes. Hosts differ: the upgrade program keeps payloads below 256 bytes
// and takes an empty mail (whose CRC must be 0); DR9 takes the frame's full range and
// refuses an empty one, which would leave no primitive code to look at.
struct ReceiveLimits {
    uint16_t largest_payload;
    bool empty_payload;
};
constexpr ReceiveLimits kUpgradeDevLimits{255, true};
constexpr ReceiveLimits kDr9Limits{kMaxPayload, false};
// DR9 ends a mail whose next byte comes this late; the upgrade program sets no limit.
constexpr int kDr9MailByteGapMs = 80;

// Byte-wise mail receiver with no clock: a caller that limits the gap between two bytes of a
// mail times it itself (only while in_mail()) and passes gap_expired with the late byte.
class MailReceiver {
public:
    explicit MailReceiver(ReceiveLimits limits = kDr9Limits);

    // MAIL_RECEIVED: payload() and length() hold the mail until the next feed.
    // Errors drop the mail and wait for 'F' again. A byte after an expired gap drops the
    // mail so far and is taken as a new first byte: with 'F' the result is
    // MAIL_BYTE_TIMEOUT_ERROR, with another byte MAIL_HEADER_ERROR.
    MailStatus feed(uint8_t byte, bool gap_expired = false);

    // Between the 'F' and the last CRC byte of a mail.
    bool in_mail() const { return state_ != State::Header; }
    // How many more bytes the mail begun can take, counted from its next byte; before a mail, its
    // 'F' and length field. A reader that takes no more leaves what comes behind a mail unread.
    size_t bytes_left() const;
    void reset() { state_ = State::Header; }

    const uint8_t* payload() const { return buffer_.data(); }
    uint16_t length() const { return length_; }
    uint16_t received_crc() const { return received_crc_; }
    uint16_t computed_crc() const { return computed_crc_; }

private:
    enum class State : uint8_t { Header, LengthLow, LengthHigh, Payload, CrcLow, CrcHigh };

    MailStatus take(uint8_t byte);

    ReceiveLimits limits_;
    State state_ = State::Header;
    uint16_t length_ = 0;
    uint16_t count_ = 0;
    uint16_t received_crc_ = 0;
    uint16_t computed_crc_ = 0;
    std::array<uint8_t, kMaxPayload> buffer_{};
};

} // namespace radio
