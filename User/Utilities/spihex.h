#pragma once

#include "radio/mail.h"
#include "radio/payloads.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// The radio-module image file (".spihex"): Intel HEX records, one per line, cut into the
// 2048-byte packets that PROG_FLASH_REQ carries and into the regions that are erased and verified.
// Pure: lines in, records out; records in, packets and regions out through a callback.

// One parsed line.
struct st_hex_record {
    uint8_t colon = 0;
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t type = 0;
    uint8_t data[32] = {};
    uint8_t checksum = 0;
};

// Flash programmed as one run: [start, end) and the CRC-32 of its bytes in programming order.
struct st_flash_region {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t crc = 0;
};

namespace spihex {

constexpr size_t kMaxData = sizeof(st_hex_record::data);
// Lines are read into a buffer of this size: at most 99 characters each.
constexpr size_t kLineBuffer = 100;
// A PROG_FLASH_REQ's data: 1024 words.
constexpr uint32_t kPacketData = radio::kMaxPayload - radio::kDataOffset;
constexpr size_t kMaxRegions = 10;
constexpr uint32_t kSectorSize = 4096;

enum RecordType : uint8_t {
    DATA = 0,
    END_OF_FILE = 1,
    EXTENDED_SEGMENT_ADDRESS = 2,
    START_SEGMENT_ADDRESS = 3,
    EXTENDED_LINEAR_ADDRESS = 4,
    START_LINEAR_ADDRESS = 5,
};

// Why a file is refused. The first five come from one line, the others from the records' order.
enum class Error : uint8_t {
    None,
    NoColon,              // the line does not begin with ':'
    LineLength,           // the length does not fit the count, or the line does not end in a line feed
    HexDigit,             // a character that is no hexadecimal digit
    RecordType,           // a type above 5
    Checksum,
    SegmentAddress,       // an extended segment address other than 0, which would move the data
    LinearAddressLength,  // an extended linear address record without exactly two data bytes
    Misplaced,            // a record that would not land behind the open packet's data
    CrossesPacket,        // a record that would not fit the open packet
    BelowLastEnd,         // a packet that would start below the end of the previous one
    AddressRange,         // a packet that would reach past the 32-bit address space
    TooManyRegions,       // an image that would open more regions than the table holds
    PacketRefused,        // the callback could not program a packet
    NoData,               // an end record with no data record before it
};

// The log text of an error.
const char* error_text(Error error);

// The record checksum: the two's complement of the 8-bit sum of the bytes.
uint8_t check_sum(const uint8_t* bytes, size_t size);

// Parses one line as read, its line feed included; length counts up to the first NUL.
// Record lines are 2 x count + 12 characters with the line feed; a count-0 record may also
// stand in 11 characters without it (the end of the file).
Error parse_line(const char* line, size_t length, st_hex_record& record);

// One PROG_FLASH_REQ's worth of data: 2048 bytes, or the image's last packet (an even count).
struct Packet {
    uint32_t address;
    uint16_t words;
    const uint8_t* data;
    uint32_t size;
};

// Takes the records of a file in order and cuts them into packets and regions.
// A packet is sent when it is full, when a gap fills it with 0xFF, and at the end record. A
// linear address record holds a packet that has data: when the next block's first record lands
// in it (an image running on across a 64 KiB boundary), the packet goes on, any gap filled with
// 0xFF; otherwise it is filled with 0xFF and sent. A region begins with the first packet, after a gap
// that filled a packet, with a new block whose packet is not exactly 0x10000 above the previous
// block's first, and with any packet that does not start where the previous one ended, so no
// region holds bytes that were never sent.
class PacketBuilder {
public:
    // Called with each packet in order; false stops the pass (PacketRefused).
    using Sink = std::function<bool(const Packet&)>;

    enum class Status { More, Done, Failed };

    explicit PacketBuilder(Sink sink);

    // More while records are wanted; Done after the end record; Failed with error() set.
    // Neither Done nor Failed takes further records.
    Status take(const st_hex_record& record);

    Error error() const { return error_; }
    const st_flash_region* regions() const { return regions_.data(); }
    uint32_t region_count() const { return region_count_; }
    // The running CRC-32 of the open region (0xFFFFFFFF when it closed).
    uint32_t running_crc() const { return crc_; }

private:
    Status take_data(const st_hex_record& record);
    Status take_linear_address(const st_hex_record& record);
    Status take_end();
    // The first data record of a block meets the packet held open across its linear address record.
    bool resume_held(uint32_t address);
    bool open_packet(uint32_t address);
    bool send(uint32_t size);
    bool send_full();
    // The open packet completed with 0xFF and sent.
    bool send_filled();
    void append(const uint8_t* data, uint32_t size);
    void fill(uint32_t size);
    void close_region(uint32_t end);
    Status fail(Error error);

    Sink sink_;
    Error error_ = Error::None;
    bool finished_ = false;

    uint32_t upper_ = 0;             // bits 31 to 16, from the latest linear address record
    bool block_started_ = false;     // a data record came since that record
    uint16_t expected_ = 0;          // where the next data record of the block should be
    bool new_region_ = false;        // a gap filled the last packet
    bool segment_pending_ = false;   // a linear address record came; the next packet opens the block
    uint32_t segment_base_ = 0;      // the first packet of the previous block
    bool any_packet_ = false;
    uint32_t last_end_ = 0;          // behind the last full packet sent

    bool open_ = false;
    bool held_ = false;              // the open packet waits for the next block's first record
    uint32_t packet_address_ = 0;
    uint32_t fill_ = 0;              // data bytes in the open packet
    std::array<uint8_t, kPacketData> data_{};

    uint32_t crc_ = 0xFFFFFFFF;
    uint32_t region_count_ = 0;
    std::array<st_flash_region, kMaxRegions> regions_{};
};

// FLASH_ERASE_REQ mails for a region: one per 4096-byte sector from start to end - 1, at
// start + k x 4096 (not rounded down), so an unaligned region gets its last sector too.
uint32_t erase_request_count(const st_flash_region& region);

} // namespace spihex
