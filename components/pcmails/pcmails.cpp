#include "pcmails.h"

#include "platform/clock.h"
#include "radio/bytes.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "session/log.h"
#include "session/session.h"
#include "sio/sio.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace radio;

namespace {

const char* const kSource = "components\\pcmails\\pcmails";

constexpr int kTries = 3;
constexpr uint32_t kRetransmitPauseMs = 30;

// The tick counter wraps after 49.7 days; a deadline is compared by the difference.
bool Reached(uint32_t now, uint32_t deadline)
{
    return int32_t(now - deadline) >= 0;
}

// Collects the pieces of one log line and hands them to LogPrintf in texts it takes whole.
class LogText {
public:
    explicit LogText(FlashLoaderSession* session) : session_(session) {}
    ~LogText() { flush(); }

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char item[128];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(item, sizeof item, format, args);
        va_end(args);
        const size_t size = std::min(size_t(std::max(n, 0)), sizeof item - 1);
        if (used_ + size >= sizeof text_)
            flush();
        std::memcpy(text_ + used_, item, size + 1);
        used_ += size;
    }

    void flush()
    {
        if (used_)
            LogPrintf(session_, "%s", text_);
        used_ = 0;
    }

private:
    FlashLoaderSession* session_;
    char text_[512];   // LogPrintf's limit
    size_t used_ = 0;
};

// The fixed fields of every layout lie in the first bytes of a payload; a mail too short for them
// reads zeros there, and no field is read beyond the mail.
constexpr size_t kHeadSize = 16;

template <class T>
T Fields(const uint8_t* head)
{
    T record{};
    parse(head, kHeadSize, record);
    return record;
}

void UnknownPrimitive(FlashLoaderSession* session, uint8_t code)
{
    LogPrintf(session, "\n## Unknown primitive [%04X] ## %s Line=%u", code, kSource, __LINE__);
}

// The data items of a block, as many as Lg announces and the mail holds.
void LogItems(LogText& text, const uint8_t* payload, size_t length, uint16_t lg, size_t item)
{
    const size_t held = length > kDataOffset ? (length - kDataOffset) / item : 0;
    const uint8_t* p = payload + kDataOffset;
    for (size_t i = 0; i < std::min<size_t>(lg, held); ++i, p += item) {
        if (item == 1)
            text.add("%02X,", *p);
        else if (item == 2)
            text.add("%04X,", get_le16(p));
        else
            text.add("%08X,", get_le32(p));
    }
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
    const uint32_t now = TickMs();
    const bool gap = session->Rx.in_mail() && Reached(now, session->RxDeadline);
    const MailStatus status = session->Rx.feed(byte, gap);
    if (session->Rx.in_mail())
        session->RxDeadline = now + kDr9MailByteGapMs;
    if (status == MAIL_RECEIVED)
        *mail = session->Rx.payload();
    return status;
}

MailStatus RxMail(FlashLoaderSession* session, uint32_t timeout_ms, const uint8_t** mail)
{
    uint8_t chunk[kMaxMailSize];
    MailStatus status = MAIL_IN_PROGRESS;
    const uint32_t start = TickMs();
    for (uint32_t elapsed = 0; status == MAIL_IN_PROGRESS && elapsed < timeout_ms;
         elapsed = TickMs() - start) {
        // Blocks until bytes come rather than yielding in a loop: the same latency, no busy core.
        SioWaitInput(session, timeout_ms - elapsed);
        uint32_t count = 0;
        SioRead(session, sizeof chunk, &count, chunk);
        // Every byte of a chunk is fed; the status after the last one decides.
        for (uint32_t i = 0; i < count; ++i)
            status = RxMailByte(session, chunk[i], mail);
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

int MailRequest(FlashLoaderSession* session, const uint8_t* payload, uint16_t length,
                const uint8_t** confirm, uint32_t timeout_ms)
{
    for (int tries = 1;; ++tries) {
        TxMail(session, length, payload);
        const uint8_t* mail = nullptr;
        if (RxMail(session, timeout_ms, &mail) == MAIL_RECEIVED) {
            LogMail(session, mail, session->Rx.length());
            *confirm = mail;
            return DR9_SUCCESS;
        }
        LogPrintf(session, "\n## Retransmit Request ## %s Line=%u", kSource, __LINE__);
        if (tries == kTries)
            return DR9_COMMUNICATION_FAILED;
        DelayMs(kRetransmitPauseMs);
    }
}

void LogMail(FlashLoaderSession* session, const uint8_t* payload, size_t length)
{
    const uint32_t setup = session->Options.MailLogSetup;
    if (!(setup & LogOn))
        return;
    uint8_t head[kHeadSize] = {};
    std::copy_n(payload, std::min(length, kHeadSize), head);
    const uint8_t code = head[0];

    LogPrintf(session, "\n");
    LogStamp(session);
    if (code == FIRST_PRIMITIVE || code >= LAST_PRIMITIVE) {
        UnknownPrimitive(session, code);
        return;
    }
    LogText text(session);
    text.add("%s ", primitive_log_name(code));
    const uint32_t addr = get_le32(head + kAddrOffset);
    const uint16_t lg = get_le16(head + kLgOffset);
    switch (code) {
    case READ_MEM8_REQ: case READ_MEM16_REQ: case READ_MEM32_REQ: case READ_PROG_MEM16_REQ:
        text.add("Addr=%08X, Lg=%04X ", addr, lg);
        break;
    case READ_MEM8_CFM: case WRITE_MEM8_REQ: case READ_MEM16_CFM: case WRITE_MEM16_REQ:
    case READ_MEM32_CFM: case WRITE_MEM32_REQ: case READ_PROG_MEM16_CFM: case PROG_FLASH_REQ:
        text.add("Addr=%08X, Lg=%04X, Data=", addr, lg);
        if (code == PROG_FLASH_REQ && (setup & DontLogLargeData))
            text.add(" .....");
        else
            LogItems(text, payload, length, lg, item_size(code));
        break;
    case FILL_MEM16_REQ: {
        const FillRequest f = Fields<FillRequest>(head);
        text.add("Addr=%08X, Lg=%04X, Data=%04X,", f.Addr, f.Lg, f.Value);
        break;
    }
    case WRITE_MEM8_CFM: case WRITE_MEM16_CFM: case WRITE_MEM32_CFM: case PROG_FLASH_CFM:
    case FILL_MEM16_CFM: {
        const WriteCfm c = Fields<WriteCfm>(head);
        text.add("Addr=%08X, Lg=%04X, Data=Cfm=%02X ", c.Addr, c.Lg, c.Cfm);
        break;
    }
    case READ_SW_VERSION_REQ:
        break;
    case READ_SW_VERSION_CFM: {
        const SwVersion v = Fields<SwVersion>(head);
        text.add("Version=%d Revision=%d FlashLoaderId=%d ", v.Version, v.Revision, v.FlashLoaderId);
        break;
    }
    case WRITE_CONFIG_REQ: {
        const WriteConfig c = Fields<WriteConfig>(head);
        text.add("Config=%08X, FirstProgWord=%08X, SecondProgWord=%08X, OffsetAddr=%08X ",
                 c.Config, c.FirstProgWord, c.SecondProgWord, c.OffsetAddr);
        break;
    }
    case CALC_CRC32_REQ: {
        const Crc32Request r = Fields<Crc32Request>(head);
        text.add("Addr=%08X, Lg=%04X, ", r.Addr, r.Length);
        break;
    }
    case CALC_CRC32_CFM: {
        const Crc32Cfm c = Fields<Crc32Cfm>(head);
        text.add("Addr=%08X, Lg=%04X, Crc32=%08X", c.Addr, c.Length, c.Crc32);
        break;
    }
    case FLASH_ERASE_REQ: {
        const EraseRequest r = Fields<EraseRequest>(head);
        text.add("Addr=%08X, EraseCommand=%04X", r.Addr, r.EraseCommand);
        break;
    }
    case FLASH_ERASE_CFM: {
        const EraseCfm c = Fields<EraseCfm>(head);
        text.add("Addr=%08X, Cfm=%02X", c.Addr, c.Cfm);
        break;
    }
    case SET_BAUDRATE_REQ:
        text.add("Baudrate=%d ", int(Fields<BaudrateRequest>(head).Baudrate));
        break;
    case WRITE_CONFIG_CFM: case SET_BAUDRATE_CFM: case WRITE_BMC_REG_CFM: case JUMP_TO_ADDR_CFM:
        text.add("Cfm=%02X ", Fields<StatusCfm>(head).Cfm);
        break;
    case WRITE_BMC_REG_REQ: {
        const BmcRegRequest r = Fields<BmcRegRequest>(head);
        text.add("Register[%08X]=%04X ", r.Register, r.Value);
        break;
    }
    case JUMP_TO_ADDR_REQ:
        text.add("JumpToAddress[%08X]", Fields<JumpRequest>(head).Addr);
        break;
    case READ_PROPRIETARY_DATA_REQ:
        text.add("RequestID=%02X ", Fields<ProprietaryRequest>(head).RequestID);
        break;
    case READ_PROPRIETARY_DATA_CFM: {
        text.add("RequestID=%02X ", head[1]);
        ProprietaryData d;
        if (!parse(head, kHeadSize, d)) {   // only RequestID 0 is known
            text.flush();
            UnknownPrimitive(session, code);
            break;
        }
        text.add("MaxFreqSingle=%02X ", d.MaxFreqSingle);
        text.add("MaxFreqQuad=%02X ", d.MaxFreqQuad);
        text.add("Manufacturer=%02X ", d.Manufacturer);
        text.add("DeviceId=%04X ", d.DeviceId);
        text.add("TotalSize=%08X ", d.TotalSize);
        text.add("SectorSize=%08X ", d.SectorSize);
        break;
    }
    }
}
