#pragma once

#include <cstddef>
#include <cstdint>

#include "radio/mail.h"
#include "radio/payloads.h"
#include "session/errors.h"

struct FlashLoaderSession;

// The mail link to the flash loader running on the target. Everything runs on the session's
// thread; a received mail is handed out as a pointer into the session's receive buffer and stays
// valid until the next receive of that session.

// The request time-out of most primitives.
constexpr uint32_t kMailTimeoutMs = 700;

// Logs and sends one mail. A payload longer than a mail can carry is not sent.
void TxMail(FlashLoaderSession* session, uint16_t length, const uint8_t* payload);

// Feeds one received byte to the session's receive state. With MAIL_RECEIVED *mail points at the
// payload (its length is session->Rx.length()). A gap inside a mail, seen by RxMailQuiet, ends that
// mail when the next byte comes.
radio::MailStatus RxMailByte(FlashLoaderSession* session, uint8_t byte, const uint8_t** mail);

// A read found the port empty. Inside a mail whose last byte came kDr9MailByteGapMs or more ago
// that is a gap. Bytes that waited in the port's queue while this thread was not running make none:
// only the line's own silence does.
void RxMailQuiet(FlashLoaderSession* session);

// Receives until a mail is complete, an error status arises or timeout_ms have passed
// (MAIL_IN_PROGRESS, also at once when the port is gone). Errors are logged.
radio::MailStatus RxMail(FlashLoaderSession* session, uint32_t timeout_ms, const uint8_t** mail);

// Sends the request and receives its answer, up to three times, 30 ms apart and each after the
// line has gone quiet (what still comes of a broken answer is dropped): 0 with *confirm set
// to whatever mail came, or DR9_COMMUNICATION_FAILED. Does not look at the confirm's code, but
// passes over a surplus confirm (stale_confirm.h): one still owed for an earlier request sent more
// than once that this request can tell from its own answer, or a read's confirm for another address;
// the wait for the answer goes on within the same time-out.
int MailRequest(FlashLoaderSession* session, const uint8_t* payload, uint16_t length,
                const uint8_t** confirm, uint32_t timeout_ms);

// The decoded log line of one mail payload, sent or received. Reads nothing beyond length.
void LogMail(FlashLoaderSession* session, const uint8_t* payload, size_t length);

// Builds the payload of a request record and runs MailRequest with it. A record larger than a
// mail can carry is not sent: DR9_COMMUNICATION_FAILED, as when no confirm comes.
template <class T>
int SendRequest(FlashLoaderSession* session, const T& record, const uint8_t** confirm,
                uint32_t timeout_ms)
{
    uint8_t payload[radio::kMaxPayload];
    if (record.size() > sizeof payload)
        return DR9_COMMUNICATION_FAILED;
    const size_t length = radio::build(record, payload);
    return MailRequest(session, payload, uint16_t(length), confirm, timeout_ms);
}

// A confirm with this code whose Cfm at offset 1 reports success.
bool StatusConfirmed(FlashLoaderSession* session, const uint8_t* confirm, uint8_t code);

// The request functions: 0, DR9_COMMUNICATION_FAILED when no confirm came after three tries, or
// DR9_NO_ACKNOWLEDGE when the confirm is not the expected one or reports failure. Outputs are
// written only on success.

// READ_MEM8_REQ of one byte.
int RequestReadMem8(FlashLoaderSession* session, uint32_t addr, uint8_t* data);
// READ_MEM16_REQ of count words; data receives count * 2 bytes as they travel (little-endian).
int RequestReadMem16(FlashLoaderSession* session, uint32_t addr, uint16_t count, uint8_t* data);
// WRITE_MEM32_REQ of one value.
int RequestWriteMem32(FlashLoaderSession* session, uint32_t addr, uint32_t value);
// WRITE_MEM16_REQ or PROG_FLASH_REQ (code) of count 16-bit words (count * 2 bytes of data).
int RequestWriteBlock(FlashLoaderSession* session, uint8_t code, uint32_t addr, uint16_t count,
                      const uint8_t* data);
// FILL_MEM16_REQ with 0xFFFF over count words, in pieces of at most 2048 words, each piece
// starting where the one before ended. 0 words sends nothing.
int RequestFillMem16(FlashLoaderSession* session, uint32_t addr, uint32_t count);
// READ_SW_VERSION_REQ. Any mail is accepted; only READ_SW_VERSION_CFM sets the outputs.
int RequestReadSwVersion(FlashLoaderSession* session, uint8_t* version, uint8_t* revision,
                         uint8_t* flash_loader_id);
int RequestWriteConfig(FlashLoaderSession* session, uint8_t config, uint32_t offset_addr,
                       uint32_t first_prog_word, uint32_t second_prog_word);
int RequestWriteBmcReg(FlashLoaderSession* session, uint32_t reg, uint16_t value);
// CALC_CRC32_REQ over length bytes; the time spent goes to the session's CRC time.
int RequestCalcCrc32(FlashLoaderSession* session, uint32_t addr, uint32_t length, uint32_t* crc);
// FLASH_ERASE_REQ; a mail other than FLASH_ERASE_CFM is accepted. The time spent goes to the
// session's erase time.
int RequestFlashErase(FlashLoaderSession* session, uint32_t addr, uint16_t erase_command,
                      uint32_t timeout_ms);
// JUMP_TO_ADDR_REQ; a mail other than JUMP_TO_ADDR_CFM is accepted.
int RequestJumpToAddr(FlashLoaderSession* session, uint32_t addr);
// READ_PROPRIETARY_DATA_REQ with RequestID 0; data receives the first 15 bytes of the confirm.
constexpr size_t kProprietaryDataSize = 15;
int RequestReadProprietaryData(FlashLoaderSession* session, uint8_t* data);
