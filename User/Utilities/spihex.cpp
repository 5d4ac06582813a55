/*
 * Turns Intel HEX lines into flash packets and a table of the regions they cover. parse_line
 * checks one line and fills a record; PacketBuilder::take then gathers the data of successive
 * records in one buffer and hands each finished packet to the sink. Records must arrive in file
 * order, because addresses, gaps and CRCs depend on what came before. A region's end and CRC are
 * set only when it closes, so the table is complete only after take returns Done. The first error
 * ends the pass for good.
 */
#include "spihex.h"

#include "radio/crc.h"

#include <algorithm>
#include <cstring>

namespace spihex {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Two hexadecimal characters at p; false when either is no digit.
bool hex_byte(const char* p, uint8_t& out)
{
    const int high = hex_digit(p[0]);
    const int low = hex_digit(p[1]);
    if (high < 0 || low < 0)
        return false;
    // "3A" gives 3 << 4 | 10 = 0x3A.
    out = uint8_t(high << 4 | low);
    return true;
}

constexpr size_t kEndRecordLength = 11;   // ":00000001FF" without a line feed

} // namespace

const char* error_text(Error error)
{
    switch (error) {
    case Error::None: return "";
    case Error::NoColon: return "file err";
    case Error::LineLength: return "str len err : ";
    case Error::HexDigit: return "hex digit err";
    case Error::RecordType: return "p_hex_record_t->type err";
    case Error::Checksum: return "check sum err";
    case Error::SegmentAddress: return "segment address record err";
    case Error::LinearAddressLength: return "linear address record len err";
    case Error::Misplaced: return "record address err";
    case Error::CrossesPacket: return "record crosses packet err";
    case Error::BelowLastEnd: return "packet below last end err";
    case Error::AddressRange: return "packet address range err";
    case Error::TooManyRegions: return "region table full";
    case Error::PacketRefused: return "packet not programmed";
    case Error::NoData: return "no data record err";
    }
    return "";
}

uint8_t check_sum(const uint8_t* bytes, size_t size)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = uint8_t(sum + bytes[i]);
    // For the end record the bytes 0, 0, 0, 1 sum to 1, and the negated sum is 0xFF.
    return uint8_t(-sum);
}

// The record is filled as parsing goes on, so after an error it may hold a mix of old and new
// fields.
Error parse_line(const char* line, size_t length, st_hex_record& record)
{
    if (length < 1 || line[0] != ':')
        return Error::NoColon;
    record.colon = ':';
    if (length < 3)
        return Error::LineLength;
    if (!hex_byte(line + 1, record.count))
        return Error::HexDigit;
    const size_t count = record.count;
    const bool end_without_feed = count == 0 && length == kEndRecordLength;
    // The count limit also protects the 36-byte buffer and record.data below. A count of 16 needs
    // 2 x 16 + 12 = 44 characters.
    const bool with_feed = count <= kMaxData && length == 2 * count + 12 && line[length - 1] == '\n';
    if (!end_without_feed && !with_feed)
        return Error::LineLength;

    // Count, address, type, data: the bytes the checksum covers.
    uint8_t bytes[4 + kMaxData];
    bytes[0] = record.count;
    for (size_t i = 1; i < 4; ++i) {
        if (!hex_byte(line + 1 + 2 * i, bytes[i]))
            return Error::HexDigit;
    }
    record.address = uint16_t(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    if (record.type > START_LINEAR_ADDRESS)
        return Error::RecordType;
    for (size_t i = 4; i < 4 + count; ++i) {
        if (!hex_byte(line + 1 + 2 * i, bytes[i]))
            return Error::HexDigit;
    }
    std::memcpy(record.data, bytes + 4, count);
    // The checksum follows the data: with 16 data bytes it stands at offset 9 + 32 = 41.
    if (!hex_byte(line + 9 + 2 * count, record.checksum))
        return Error::HexDigit;
    return check_sum(bytes, 4 + count) == record.checksum ? Error::None : Error::Checksum;
}

PacketBuilder::PacketBuilder(Sink sink) : sink_(std::move(sink)) {}

PacketBuilder::Status PacketBuilder::take(const st_hex_record& record)
{
    // Later calls repeat the final result and leave packets and regions alone.
    if (finished_)
        return error_ == Error::None ? Status::Done : Status::Failed;
    switch (record.type) {
    case DATA:
        return take_data(record);
    case EXTENDED_LINEAR_ADDRESS:
        return take_linear_address(record);
    case END_OF_FILE:
        return take_end();
    case EXTENDED_SEGMENT_ADDRESS:
        if (record.count != 2 || record.data[0] != 0 || record.data[1] != 0)
            return fail(Error::SegmentAddress);
        return Status::More;
    default:
        return Status::More;   // start addresses mean nothing to a flash
    }
}

PacketBuilder::Status PacketBuilder::take_data(const st_hex_record& record)
{
    const uint32_t count = record.count;
    if (count == 0)
        return Status::More;
    const uint16_t a = record.address;
    // A held packet must be settled first: it is either continued up to this address or sent, and
    // the steps below rely on which.
    if (held_ && !resume_held(upper_ | a))
        return Status::Failed;
    if (!block_started_) {
        block_started_ = true;
        expected_ = a;
    }
    if (a != expected_ && fill_ > 0) {
        // With 16 bytes held and a gap of 16, the record lands at offset 32. A gap of 2032 or more
        // fills the packet, which is sent, and the record then opens a new one. The 16-bit
        // difference makes a step backwards look like a large gap.
        fill(std::min<uint32_t>(kPacketData - fill_, uint16_t(a - expected_)));
        if (fill_ == kPacketData) {
            if (!send_full())
                return Status::Failed;
            new_region_ = true;
        }
    }
    expected_ = uint16_t(a + count);

    const uint32_t address = upper_ | a;
    if (!open_) {
        if (!open_packet(address))
            return Status::Failed;
    } else if (address != packet_address_ + fill_) {
        // While a packet is open, a block running from 0xFFFF on to 0x0000 without a new linear
        // address record meets expected_ but not the 32-bit address, and stops here.
        return fail(Error::Misplaced);
    }
    // Records are not split: 16 bytes at offset 2040 would reach 2056 and are refused.
    if (fill_ + count > kPacketData)
        return fail(Error::CrossesPacket);
    append(record.data, count);
    if (fill_ == kPacketData && !send_full())
        return Status::Failed;
    return Status::More;
}

PacketBuilder::Status PacketBuilder::take_linear_address(const st_hex_record& record)
{
    if (record.count != 2)
        return fail(Error::LinearAddressLength);
    segment_pending_ = true;
    // Whether the open packet goes on depends on the next data record's address, so sending it is
    // put off until then.
    held_ = fill_ > 0;
    // Data bytes 0x08, 0x01 give 0x08010000. The cast before the second shift keeps large values
    // out of signed overflow.
    upper_ = uint32_t(record.data[0] << 8 | record.data[1]) << 16;
    block_started_ = false;
    return Status::More;
}

bool PacketBuilder::resume_held(uint32_t address)
{
    held_ = false;
    const uint32_t next = packet_address_ + fill_;
    // A packet at 0xFC00 holding 0x200 bytes continues at 0xFE00. A block starting at 0x10000 is
    // 0x400 into it, so 0x200 bytes of 0xFF bridge the gap.
    if (address >= next && address - packet_address_ < kPacketData) {
        fill(address - next);
        // The block begins in this packet.
        segment_base_ = packet_address_;
        segment_pending_ = false;
        return true;
    }
    return send_filled();
}

PacketBuilder::Status PacketBuilder::take_end()
{
    if (!any_packet_)
        return fail(Error::NoData);
    // A packet still held here is padded to the full 2048 bytes; one that is merely open goes out
    // short.
    if (held_) {
        held_ = false;
        if (!send_filled())
            return Status::Failed;
    }
    uint32_t end = last_end_;
    if (fill_ > 0) {
        // Packets are counted in 16-bit words, so 31 bytes become 32, or 16 words.
        if (fill_ % 2)
            fill(1);
        if (!send(fill_))
            return Status::Failed;
        end = packet_address_ + fill_;
    }
    close_region(end);
    finished_ = true;
    return Status::Done;
}

bool PacketBuilder::open_packet(uint32_t address)
{
    if (any_packet_ && address < last_end_) {
        fail(Error::BelowLastEnd);
        return false;
    }
    // Keeps the packet's end within 32 bits: 0xFFFFF800 + 0x800 would wrap to 0 and defeat the
    // check against last_end_.
    if (address > UINT32_MAX - kPacketData) {
        fail(Error::AddressRange);
        return false;
    }
    // Must be worked out before segment_base_ changes below. With the previous block's first
    // packet at 0x08000800, a block at 0x08010000 begins a region even if the data is contiguous,
    // since 0x08010800 was expected.
    const bool begins = !any_packet_ || new_region_ || address != last_end_
                        || (segment_pending_ && address != segment_base_ + 0x10000);
    if (segment_pending_) {
        segment_base_ = address;
        segment_pending_ = false;
    }
    new_region_ = false;
    if (begins) {
        if (region_count_ == kMaxRegions) {
            fail(Error::TooManyRegions);
            return false;
        }
        // last_end_ is the right end here because a new packet opens only after the previous one
        // went out full.
        if (region_count_ > 0)
            close_region(last_end_);
        regions_[region_count_++] = st_flash_region{address, 0, 0};
    }
    any_packet_ = true;
    open_ = true;
    packet_address_ = address;
    fill_ = 0;
    return true;
}

bool PacketBuilder::send(uint32_t size)
{
    // The packet points into the builder's own buffer, which the next packet overwrites, so the
    // sink must not keep the pointer.
    const Packet packet{packet_address_, uint16_t(size / 2), data_.data(), size};
    if (!sink_(packet)) {
        fail(Error::PacketRefused);
        return false;
    }
    // Only accepted packets enter the CRC, padding included, so it matches what the sink took.
    crc_ = radio::crc32_update(crc_, data_.data(), size);
    return true;
}

bool PacketBuilder::send_full()
{
    if (!send(kPacketData))
        return false;
    last_end_ = packet_address_ + kPacketData;
    open_ = false;
    fill_ = 0;
    return true;
}

bool PacketBuilder::send_filled()
{
    fill(kPacketData - fill_);
    return send_full();
}

void PacketBuilder::append(const uint8_t* data, uint32_t size)
{
    // Neither this nor fill() checks for room; callers must keep fill_ + size within 2048.
    std::memcpy(data_.data() + fill_, data, size);
    fill_ += size;
}

void PacketBuilder::fill(uint32_t size)
{
    std::memset(data_.data() + fill_, 0xFF, size);
    fill_ += size;
}

void PacketBuilder::close_region(uint32_t end)
{
    // Needs at least one region: open_packet tests the count, and take_end has already refused an
    // image without packets.
    st_flash_region& r = regions_[region_count_ - 1];
    r.end = end;
    r.crc = ~crc_;
    // Each region's CRC starts afresh from the usual CRC-32 initial value.
    crc_ = 0xFFFFFFFF;
}

PacketBuilder::Status PacketBuilder::fail(Error error)
{
    error_ = error;
    finished_ = true;
    return Status::Failed;
}

uint32_t erase_request_count(const st_flash_region& region)
{
    // Also covers a region not yet closed, whose end is still 0, where end - 1 would wrap.
    if (region.end <= region.start)
        return 0;
    // Counts sectors touched, not length: 0x1800 to 0x2800 is 4096 bytes but gives 2 - 1 + 1 = 2.
    return (region.end - 1) / kSectorSize - region.start / kSectorSize + 1;
}

} // namespace spihex
