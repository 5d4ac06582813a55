/*
 * Turns one mail payload into the text of a log line. The first bytes are copied into a
 * zero-filled head, the primitive code in byte 0 selects the layout, and the fields are parsed
 * from that head. Block data alone is read from the payload itself, limited by both the announced
 * count and the real length. Nothing is kept between calls, so sent and received mails can be
 * decoded in any order.
 */
#include "mail_log.h"

#include "radio/bytes.h"
#include "radio/payloads.h"
#include "radio/primitives.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

using namespace radio;

namespace {

// Declared apart from the definition because GCC does not take the attribute there. It has the
// compiler check the arguments from the third on against the format, the second.
void Add(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

void Add(std::string& text, const char* format, ...)
{
    // One call adds at most 127 characters and cuts the rest, so data of any length has to be
    // added item by item.
    char item[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(item, sizeof item, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, or a negative value on error:
    // 200 appends 127 characters, -1 appends none.
    text.append(item, std::min(size_t(std::max(n, 0)), sizeof item - 1));
}

// The fixed fields of every layout lie in the first bytes of a payload; a mail too short for them
// reads zeros there, and no field is read beyond the mail.
constexpr size_t kHeadSize = 16;

template <class T>
T Fields(const uint8_t* head)
{
    T record{};
    // The length passed is that of the head, not of the mail, so that the fields missing from a
    // short mail come out as zeros.
    parse(head, kHeadSize, record);
    return record;
}

// The data items of a block, as many as Lg announces and the mail holds.
void AddItems(std::string& text, const uint8_t* payload, size_t length, uint16_t lg, size_t item)
{
    // Counts whole items only: 5 bytes of data hold two items of 2 bytes. The comparison keeps the
    // unsigned difference from wrapping on a mail that ends before its data.
    const size_t held = length > kDataOffset ? (length - kDataOffset) / item : 0;
    const size_t count = std::min<size_t>(lg, held);
    // Two digits per byte and a comma: an item of 2 bytes takes 5 characters.
    text.reserve(text.size() + count * (2 * item + 1));
    const uint8_t* p = payload + kDataOffset;
    for (size_t i = 0; i < count; ++i, p += item) {
        if (item == 1)
            Add(text, "%02X,", *p);
        else if (item == 2)
            Add(text, "%04X,", get_le16(p));
        else
            Add(text, "%08X,", get_le32(p));
    }
}

// A MemoryBlock: a read's confirm or a write's request.
void AddBlock(std::string& text, const uint8_t* payload, size_t length, const uint8_t* head, bool leave_out_data)
{
    // Taken from the head, so a mail too short to hold the count shows 0 and no data.
    const uint16_t lg = get_le16(head + kLgOffset);
    Add(text, "Addr=%08X, Lg=%04X, Data=", get_le32(head + kAddrOffset), lg);
    // Address and count are logged even when the data is left out. The width of the items follows
    // from the primitive code in head[0].
    if (leave_out_data)
        text += " .....";
    else
        AddItems(text, payload, length, lg, item_size(head[0]));
}

} // namespace

MailLogLine DecodeMailLog(const uint8_t* payload, size_t length, bool leave_out_large_data)
{
    uint8_t head[kHeadSize] = {};
    std::copy_n(payload, std::min(length, kHeadSize), head);
    const uint8_t code = head[0];
    MailLogLine line{{}, true};
    std::string& text = line.text;
    // Both bounds are excluded, before the code is used to look up a name. The text stays empty,
    // and LogMail reports the code instead.
    if (code == FIRST_PRIMITIVE || code >= LAST_PRIMITIVE) {
        line.known = false;
        return line;
    }
    Add(text, "%s ", primitive_log_name(code));
    // The read requests share one layout, whatever their width, and are done before the switch.
    if (is_read(code)) {
        const ReadRequest r = Fields<ReadRequest>(head);
        Add(text, "Addr=%08X, Lg=%04X ", r.Addr, r.Lg);
        return line;
    }
    // A confirm is one above its request.
    if (is_read(uint8_t(code - 1))) {
        // Read data is shown in full; the option to leave data out does not reach it.
        AddBlock(text, payload, length, head, false);
        return line;
    }
    // There is no default: a code in range without a case would log its name alone and still count
    // as known.
    switch (code) {
    case WRITE_MEM8_REQ: case WRITE_MEM16_REQ: case WRITE_MEM32_REQ: case PROG_FLASH_REQ:
        AddBlock(text, payload, length, head, code == PROG_FLASH_REQ && leave_out_large_data);
        break;
    case FILL_MEM16_REQ: {
        // A fill carries a single value for the whole range, so Lg does not announce items to list
        // here.
        const FillRequest f = Fields<FillRequest>(head);
        Add(text, "Addr=%08X, Lg=%04X, Data=%04X,", f.Addr, f.Lg, f.Value);
        break;
    }
    // The confirms of writes, programming and fills share one layout, with the status after the
    // address and count.
    case WRITE_MEM8_CFM: case WRITE_MEM16_CFM: case WRITE_MEM32_CFM: case PROG_FLASH_CFM:
    case FILL_MEM16_CFM: {
        const WriteCfm c = Fields<WriteCfm>(head);
        Add(text, "Addr=%08X, Lg=%04X, Data=Cfm=%02X ", c.Addr, c.Lg, c.Cfm);
        break;
    }
    // The name says it all; no fields are logged.
    case READ_SW_VERSION_REQ:
        break;
    case READ_SW_VERSION_CFM: {
        const SwVersion v = Fields<SwVersion>(head);
        Add(text, "Version=%d Revision=%d FlashLoaderId=%d ", v.Version, v.Revision, v.FlashLoaderId);
        break;
    }
    case WRITE_CONFIG_REQ: {
        const WriteConfig c = Fields<WriteConfig>(head);
        Add(text, "Config=%08X, FirstProgWord=%08X, SecondProgWord=%08X, OffsetAddr=%08X ", c.Config,
            c.FirstProgWord, c.SecondProgWord, c.OffsetAddr);
        break;
    }
    case CALC_CRC32_REQ: {
        const Crc32Request r = Fields<Crc32Request>(head);
        Add(text, "Addr=%08X, Lg=%04X, ", r.Addr, r.Length);
        break;
    }
    case CALC_CRC32_CFM: {
        const Crc32Cfm c = Fields<Crc32Cfm>(head);
        Add(text, "Addr=%08X, Lg=%04X, Crc32=%08X", c.Addr, c.Length, c.Crc32);
        break;
    }
    case FLASH_ERASE_REQ: {
        const EraseRequest r = Fields<EraseRequest>(head);
        Add(text, "Addr=%08X, EraseCommand=%04X", r.Addr, r.EraseCommand);
        break;
    }
    case FLASH_ERASE_CFM: {
        const EraseCfm c = Fields<EraseCfm>(head);
        Add(text, "Addr=%08X, Cfm=%02X", c.Addr, c.Cfm);
        break;
    }
    case SET_BAUDRATE_REQ:
        // The cast makes the argument match %d whatever the width of the field.
        Add(text, "Baudrate=%d ", int(Fields<BaudrateRequest>(head).Baudrate));
        break;
    // These confirms are logged as a bare status; what they answer shows in the name.
    case WRITE_CONFIG_CFM: case SET_BAUDRATE_CFM: case WRITE_BMC_REG_CFM: case JUMP_TO_ADDR_CFM:
        Add(text, "Cfm=%02X ", Fields<StatusCfm>(head).Cfm);
        break;
    case WRITE_BMC_REG_REQ: {
        const BmcRegRequest r = Fields<BmcRegRequest>(head);
        Add(text, "Register[%08X]=%04X ", r.Register, r.Value);
        break;
    }
    case JUMP_TO_ADDR_REQ:
        Add(text, "JumpToAddress[%08X]", Fields<JumpRequest>(head).Addr);
        break;
    case READ_PROPRIETARY_DATA_REQ:
        Add(text, "RequestID=%02X ", Fields<ProprietaryRequest>(head).RequestID);
        break;
    case READ_PROPRIETARY_DATA_CFM: {
        // Logged straight from the head before the parse, so that the ID is in the text even when
        // the rest cannot be decoded.
        Add(text, "RequestID=%02X ", head[1]);
        ProprietaryData d;
        if (!parse(head, kHeadSize, d)) {   // only RequestID 0 is known
            // The text keeps the name and the ID, and the caller adds its note on the unknown
            // primitive after them.
            line.known = false;
            break;
        }
        Add(text, "MaxFreqSingle=%02X MaxFreqQuad=%02X Manufacturer=%02X ", d.MaxFreqSingle, d.MaxFreqQuad,
            d.Manufacturer);
        Add(text, "DeviceId=%04X TotalSize=%08X SectorSize=%08X ", d.DeviceId, d.TotalSize, d.SectorSize);
        break;
    }
    }
    return line;
}
