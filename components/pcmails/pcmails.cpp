#include "pcmails.h"

#include "mail_log.h"
#include "stale_confirm.h"

#include "platform/clock.h"
#include "radio/payloads.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "session/log.h"
#include "session/session.h"
#include "sio/sio.h"

#include <algorithm>

using namespace radio;

namespace {

const char* const kSource = "components\\pcmails\\pcmails";

constexpr uint32_t kRetransmitPauseMs = 30;

// The tick counter wraps after 49.7 days; a deadline is compared by the difference.
bool Reached(uint32_t now, uint32_t deadline)
{
    return int32_t(now - deadline) >= 0;
}

void UnknownPrimitive(FlashLoaderSession* session, uint8_t code)
{
    LogPrintf(session, "\n## Unknown primitive [%04X] ## %s Line=%u", code, kSource, __LINE__);
}

} // namespace

void TxMail(FlashLoaderSession* session, uint16_t length, const uint8_t* payload)
{
    uint8_t frame[kMaxMailSize];
    // Nothing longer is built; what does not fit is not sent, and the receive runs into its time-out.
    if (length > kMaxPayload)
        return;
    LogMail(session, payload, length);
    const size_t size = encode_mail(payload, length, frame, sizeof frame);
    if (SioWrite(session, uint32_t(size), frame) != DR9_SUCCESS)
        LogPrintf(session, "\n## SendData Error ## %s Line=%u", kSource, __LINE__);
}

MailStatus RxMailByte(FlashLoaderSession* session, uint8_t byte, const uint8_t** mail)
{
    const bool gap = session->Rx.in_mail() && session->RxGap;
    session->RxGap = false;
    const MailStatus status = session->Rx.feed(byte, gap);
    if (session->Rx.in_mail())
        session->RxDeadline = TickMs() + kDr9MailByteGapMs;
    if (status == MAIL_RECEIVED)
        *mail = session->Rx.payload();
    return status;
}

void RxMailQuiet(FlashLoaderSession* session)
{
    if (session->Rx.in_mail() && Reached(TickMs(), session->RxDeadline))
        session->RxGap = true;
}

MailStatus RxMail(FlashLoaderSession* session, uint32_t timeout_ms, const uint8_t** mail)
{
    uint8_t chunk[kMaxMailSize];
    MailStatus status = MAIL_IN_PROGRESS;
    const uint32_t start = TickMs();
    size_t received = 0;
    // Reads before it waits, and after every wait: what came while this thread was not running is
    // taken before the time-out is reported.
    for (;;) {
        // Nothing behind the mail is read with it: a mail that came whole is taken, whatever came
        // after it while this thread was not running.
        const uint32_t wanted = uint32_t(std::min(sizeof chunk, session->Rx.bytes_left()));
        uint32_t count = 0;
        // A gone port brings nothing more: the receive ends now, as at its time-out.
        if (SioRead(session, wanted, &count, chunk) != DR9_SUCCESS)
            break;
        if (!count)
            RxMailQuiet(session);
        // Every byte of a chunk is fed; the status after the last one decides. An empty read keeps
        // the status of the read before.
        for (uint32_t i = 0; i < count; ++i)
            status = RxMailByte(session, chunk[i], mail);
        received += count;
        if (status == MAIL_RECEIVED)
            break;
        const bool more = count == wanted;   // the read took all it asked for: more may wait
        const uint32_t elapsed = TickMs() - start;
        const bool spent = elapsed >= timeout_ms;
        if (status != MAIL_IN_PROGRESS) {
            // What waits in the port decides before an error does, so strays ahead of a mail there
            // cost no resend; a mail's worth at most, so a line that brings them faster than they
            // are read ends the receive too.
            if (more && !spent && received < kMaxMailSize)
                continue;
            break;
        }
        // Once the time is spent only the mail begun is completed from what waits.
        if (more && (!spent || session->Rx.in_mail()))
            continue;
        if (spent)
            break;
        uint32_t wait_ms = timeout_ms - elapsed;
        // Inside a mail the wait ends at the next byte's deadline, so that a quiet line is seen.
        if (session->Rx.in_mail() && !session->RxGap)
            wait_ms = std::min(wait_ms, uint32_t(std::max(int32_t(session->RxDeadline - TickMs()), 0)));
        // Blocks until bytes come rather than yielding in a loop: the same latency, no busy core.
        SioWaitInput(session, wait_ms);
    }
    switch (status) {
    case MAIL_IN_PROGRESS:
    case MAIL_RECEIVED:
        break;
    case MAIL_HEADER_ERROR:
        LogPrintf(session, "\n## RxMail error : MAIL_HEADER_ERROR ## %s Line=%u", kSource, __LINE__);
        break;
    case MAIL_LENGTH_ERROR:
        LogPrintf(session, "\n## RxMail error : MAIL_LENGTH_ERROR ## %s Line=%u", kSource, __LINE__);
        break;
    case MAIL_CRC_ERROR:
        LogPrintf(session, "\n## RxMail error : MAIL_CRC_ERROR ## %s Line=%u", kSource, __LINE__);
        break;
    case MAIL_BYTE_TIMEOUT_ERROR:
        LogPrintf(session, "\n## RxMail error : MAIL_BYTE_TIMEOUT_ERROR ## %s Line=%u", kSource, __LINE__);
        break;
    default:
        LogPrintf(session, "\n## RxMail error : MailStatus (%02X)???? ## %s Line=%u", status, kSource, __LINE__);
        break;
    }
    return status;
}

namespace {

// Receives the answer to the request within the time-out: a surplus confirm of an earlier request
// is logged (and, owed, counted off) and the wait goes on, taking what has come also when the time
// is spent.
// MAIL_IN_PROGRESS when the time-out passed.
MailStatus RxAnswer(FlashLoaderSession* session, const SentRequest& request, const uint8_t** mail,
                    uint32_t timeout_ms)
{
    const uint32_t start = TickMs();
    for (;;) {
        const uint32_t elapsed = TickMs() - start;
        const MailStatus status = RxMail(session, elapsed < timeout_ms ? timeout_ms - elapsed : 0, mail);
        if (status != MAIL_RECEIVED)
            return status;
        LogMail(session, *mail, session->Rx.length());
        const Surplus surplus = SurplusConfirm(request, session->Owed, *mail, session->Rx.length());
        if (surplus == Surplus::None)
            return MAIL_RECEIVED;
        if (surplus == Surplus::Owed)
            --session->Owed.count;
        LogPrintf(session, "\n## Stale Confirm Skipped ## %s Line=%u", kSource, __LINE__);
    }
}

// Drops the rest of a broken answer until the line has stayed quiet for a byte gap, and the mail
// it began: its tail must not spoil the next try. A burst of noise is waited out; a line that never
// goes quiet is given up on after the drop's limit, and the next try judges what comes.
void DropBrokenAnswer(FlashLoaderSession* session)
{
    SioDropUntilQuiet(session, kDr9MailByteGapMs);
    session->Rx.reset();
    session->RxGap = false;
}

} // namespace

int MailRequest(FlashLoaderSession* session, const uint8_t* payload, uint16_t length,
                const uint8_t** confirm, uint32_t timeout_ms)
{
    const SentRequest sent = SentRequestOf(payload, length);
    int copies = 0;
    for (;;) {
        TxMail(session, length, payload);
        ++copies;
        const uint8_t* mail = nullptr;
        if (RxAnswer(session, sent, &mail, timeout_ms) == MAIL_RECEIVED) {
            session->Owed = OwedAfter(session->Owed, sent, copies, true);
            *confirm = mail;
            return DR9_SUCCESS;
        }
        LogPrintf(session, "\n## Retransmit Request ## %s Line=%u", kSource, __LINE__);
        if (copies == kRequestTries) {
            session->Owed = OwedAfter(session->Owed, sent, copies, false);
            return DR9_COMMUNICATION_FAILED;
        }
        DelayMs(kRetransmitPauseMs);
        DropBrokenAnswer(session);
    }
}

void LogMail(FlashLoaderSession* session, const uint8_t* payload, size_t length)
{
    const uint32_t setup = session->Options.MailLogSetup;
    if (!(setup & LogOn))
        return;
    const MailLogLine line = DecodeMailLog(payload, length, setup & DontLogLargeData);
    LogPrintf(session, "\n");
    LogStamp(session);
    // A programming block's words are more than LogPrintf takes at once.
    constexpr size_t kPiece = 511;
    for (size_t at = 0; at < line.text.size(); at += kPiece)
        LogPrintf(session, "%.*s", int(std::min(kPiece, line.text.size() - at)), line.text.data() + at);
    if (!line.known)
        UnknownPrimitive(session, length ? payload[0] : uint8_t(FIRST_PRIMITIVE));
}
