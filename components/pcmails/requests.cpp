// One request function per primitive: payload, time-out and confirm check.
#include "pcmails.h"

#include "platform/clock.h"
#include "radio/bytes.h"
#include "session/errors.h"
#include "session/session.h"

#include <algorithm>
#include <cstring>

using namespace radio;

namespace {

// This limit covers one piece of a fill, not the whole range.
constexpr uint32_t kFillTimeoutMs = 1500;
constexpr uint32_t kJumpTimeoutMs = 5000;
// 2048 words are 4096 bytes of target memory, and the number fits the request's 16-bit count.
constexpr uint32_t kFillPieceWords = 2048;
constexpr uint16_t kFillValue = 0xFFFF;

// The confirm as a record of its layout; false when it is another mail or too short for it.
template <class T>
bool ReadConfirm(FlashLoaderSession* session, const uint8_t* confirm, T& record)
{
    // The length is that of the session's latest mail, so the check has to come before anything
    // else is received.
    return parse(confirm, session->Rx.length(), record);
}

// A confirm with this code that holds at least size bytes.
bool Carries(FlashLoaderSession* session, const uint8_t* confirm, uint8_t code, size_t size)
{
    return confirm[0] == code && session->Rx.length() >= size;
}

// A block write's confirm with this code whose Cfm at offset 7 reports success.
bool WriteConfirmed(FlashLoaderSession* session, const uint8_t* confirm, uint8_t code)
{
    WriteCfm c;
    // The parse comes first: the fields of c mean something only once it has succeeded.
    return ReadConfirm(session, confirm, c) && c.Primitive == code && c.Cfm == kCfmDone;
}

int Accepted(bool accepted)
{
    return accepted ? DR9_SUCCESS : DR9_NO_ACKNOWLEDGE;
}

uint32_t CalcCrc32TimeoutMs(uint32_t length)
{
    // Five seconds plus one for each full 64 KiB: 1 MiB gives (16 + 5) * 1000 = 21000 ms. Even the
    // largest length gives 65540000, which fits 32 bits.
    return (length / 65536 + 5) * 1000;
}

} // namespace

bool StatusConfirmed(FlashLoaderSession* session, const uint8_t* confirm, uint8_t code)
{
    // This layout has its Cfm right behind the code, so it cannot stand in for WriteCfm, or the
    // other way round.
    StatusCfm c;
    return ReadConfirm(session, confirm, c) && c.Primitive == code && c.Cfm == kCfmDone;
}

int RequestReadMem8(FlashLoaderSession* session, uint32_t addr, uint8_t* data)
{
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, ReadRequest{READ_MEM8_REQ, addr, 1}, &confirm, kMailTimeoutMs))
        return r;
    // The length is checked before the data byte is read, as a short mail could still hold an
    // older mail's bytes there.
    if (!Carries(session, confirm, READ_MEM8_CFM, kDataOffset + 1))
        return DR9_NO_ACKNOWLEDGE;
    *data = confirm[kDataOffset];
    return DR9_SUCCESS;
}

int RequestReadMem16(FlashLoaderSession* session, uint32_t addr, uint16_t count, uint8_t* data)
{
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, ReadRequest{READ_MEM16_REQ, addr, count}, &confirm, kMailTimeoutMs))
        return r;
    // The count is the request's own; the confirm only has to hold that many words.
    const size_t size = size_t(count) * 2;
    // A confirm shorter than the request asked for is refused whole, so data never receives part
    // of a block.
    if (!Carries(session, confirm, READ_MEM16_CFM, kDataOffset + size))
        return DR9_NO_ACKNOWLEDGE;
    // Copied out because confirm points into the receive buffer, which the next receive reuses.
    std::memcpy(data, confirm + kDataOffset, size);
    return DR9_SUCCESS;
}

int RequestWriteMem32(FlashLoaderSession* session, uint32_t addr, uint32_t value)
{
    uint8_t data[4];
    // The value travels low byte first: 0x12345678 goes out as 78 56 34 12. The count of 1 in the
    // request below stands for one 32-bit word, not for bytes.
    put_le32(data, value);
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, MemoryBlock{WRITE_MEM32_REQ, addr, 1, data}, &confirm, kMailTimeoutMs))
        return r;
    return Accepted(WriteConfirmed(session, confirm, WRITE_MEM32_CFM));
}

int RequestWriteBlock(FlashLoaderSession* session, uint8_t code, uint32_t addr, uint16_t count,
                      const uint8_t* data)
{
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, MemoryBlock{code, addr, count, data}, &confirm, kMailTimeoutMs))
        return r;
    // The expected confirm is derived from the request code, so one function serves both kinds of
    // block write.
    return Accepted(WriteConfirmed(session, confirm, confirm_of(code)));
}

int RequestFillMem16(FlashLoaderSession* session, uint32_t addr, uint32_t count)
{
    for (uint32_t done = 0; done < count;) {
        // Taking the minimum before narrowing keeps the piece within 16 bits. A count of 5000 goes
        // out as 2048, 2048 and 904 words.
        const uint16_t piece = uint16_t(std::min(count - done, kFillPieceWords));
        // done counts words and addresses count bytes, hence the doubling: those three pieces
        // start at addr, addr + 4096 and addr + 8192.
        const FillRequest fill{addr + done * 2, piece, kFillValue};
        const uint8_t* confirm = nullptr;
        if (const int r = SendRequest(session, fill, &confirm, kFillTimeoutMs))
            return r;
        // A failure ends the fill here. Pieces confirmed earlier stay filled, and the caller is
        // not told how many there were.
        if (!WriteConfirmed(session, confirm, FILL_MEM16_CFM))
            return DR9_NO_ACKNOWLEDGE;
        done += piece;
    }
    return DR9_SUCCESS;
}

int RequestReadSwVersion(FlashLoaderSession* session, uint8_t* version, uint8_t* revision,
                         uint8_t* flash_loader_id)
{
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, SwVersionRequest{}, &confirm, kMailTimeoutMs))
        return r;
    SwVersion v;
    // With another mail, or one too short, the outputs keep their old values and the result is
    // still success, so a caller has to preset them to tell the difference.
    if (ReadConfirm(session, confirm, v)) {
        *version = v.Version;
        *revision = v.Revision;
        *flash_loader_id = v.FlashLoaderId;
    }
    return DR9_SUCCESS;
}

int RequestWriteConfig(FlashLoaderSession* session, uint8_t config, uint32_t offset_addr,
                       uint32_t first_prog_word, uint32_t second_prog_word)
{
    // The record takes its fields in another order than the parameters: both program words, then
    // the offset address, then the config.
    const WriteConfig request{first_prog_word, second_prog_word, offset_addr, config};
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, request, &confirm, kMailTimeoutMs))
        return r;
    return Accepted(StatusConfirmed(session, confirm, WRITE_CONFIG_CFM));
}

int RequestWriteBmcReg(FlashLoaderSession* session, uint32_t reg, uint16_t value)
{
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, BmcRegRequest{reg, value}, &confirm, kMailTimeoutMs))
        return r;
    return Accepted(StatusConfirmed(session, confirm, WRITE_BMC_REG_CFM));
}

int RequestCalcCrc32(FlashLoaderSession* session, uint32_t addr, uint32_t length, uint32_t* crc)
{
    const uint8_t* confirm = nullptr;
    session->CrcStartTick = TickMs();
    const int r = SendRequest(session, Crc32Request{addr, length}, &confirm, CalcCrc32TimeoutMs(length));
    // Added before the result is looked at, so failed requests and their repeats count towards the
    // time too.
    session->AccumulatedCrcTime += TickMs() - session->CrcStartTick;
    if (r)
        return r;
    Crc32Cfm c;
    // No status field is checked here: a confirm that parses is taken as success.
    if (!ReadConfirm(session, confirm, c))
        return DR9_NO_ACKNOWLEDGE;
    *crc = c.Crc32;
    return DR9_SUCCESS;
}

int RequestFlashErase(FlashLoaderSession* session, uint32_t addr, uint16_t erase_command,
                      uint32_t timeout_ms)
{
    const uint8_t* confirm = nullptr;
    session->EraseStartTick = TickMs();
    const int r = SendRequest(session, EraseRequest{addr, erase_command}, &confirm, timeout_ms);
    session->AccumulatedEraseTime += TickMs() - session->EraseStartTick;
    // r is tested first because confirm is set only when r is 0. For a mail of another kind r is
    // therefore 0, and returning it reports success.
    if (r || confirm[0] != FLASH_ERASE_CFM)
        return r;
    EraseCfm c;
    // Once the code is FLASH_ERASE_CFM, a mail too short or a Cfm other than kCfmDone gives
    // DR9_NO_ACKNOWLEDGE.
    return Accepted(ReadConfirm(session, confirm, c) && c.Cfm == kCfmDone);
}

int RequestJumpToAddr(FlashLoaderSession* session, uint32_t addr)
{
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, JumpRequest{addr}, &confirm, kJumpTimeoutMs))
        return r;
    if (confirm[0] != JUMP_TO_ADDR_CFM)
        return DR9_SUCCESS;
    // The code is known to match by now, so the length and the Cfm decide.
    return Accepted(StatusConfirmed(session, confirm, JUMP_TO_ADDR_CFM));
}

int RequestReadProprietaryData(FlashLoaderSession* session, uint8_t* data)
{
    const uint8_t* confirm = nullptr;
    if (const int r = SendRequest(session, ProprietaryRequest{0}, &confirm, kMailTimeoutMs))
        return r;
    if (!Carries(session, confirm, READ_PROPRIETARY_DATA_CFM, kProprietaryDataSize))
        return DR9_NO_ACKNOWLEDGE;
    // The copy starts at the confirm's first byte, not at kDataOffset as in the memory reads, so
    // data[0] is the primitive code.
    std::memcpy(data, confirm, kProprietaryDataSize);
    return DR9_SUCCESS;
}
