/*
 * Plays the MCU's half of a firmware transfer as a two-state machine: on_frame() sends each
 * command to the handler of the current mode, and a reply with restart set goes with a change of
 * that mode. In the boot loader a transfer runs 0xA1, 0xA2, repeated 0xA3, then 0xA4, with
 * started_ and sized_ holding how far it has come. A wrong payload there is recorded as text, and
 * the frame is still answered with ok.
 */
#include "sim/headset/mcu_upgrade.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace sim {

namespace {

// The answers carry the MCU's id and an "ok" byte; the program does not look at them.
const std::vector<uint8_t> kOk = {McuUpgrade::MCU_ID, 0x00};
// Compared with the first eight bytes of 0xA2's payload, closing zero included; the size follows
// at byte 8.
const uint8_t kName[] = {McuUpgrade::MCU_ID, 'p', 'p', '.', 'b', 'i', 'n', 0x00};

std::string hex(unsigned v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

} // namespace

McuUpgrade::Reply McuUpgrade::on_frame(uint8_t cmd, const std::vector<uint8_t>& payload)
{
    return mode_ == Mode::Application ? application(cmd, payload) : boot_loader(cmd, payload);
}

McuUpgrade::Reply McuUpgrade::application(uint8_t cmd, const std::vector<uint8_t>& payload)
{
    Reply reply;
    if (cmd != CMD_START) {
        // 0xA2 to 0xA4 make sense only after the restart, so they are recorded; another command
        // goes unanswered without a record.
        if (cmd >= CMD_FILE_SIZE && cmd <= CMD_FINISH)
            deviation(cmd, "sent to the application");
        return reply;   // the application knows nothing else of the upgrade
    }
    if (payload != std::vector<uint8_t>{MCU_ID}) {
        deviation(cmd, "payload is not 34");
        return reply;
    }
    reply = {true, kOk, true};
    mode_ = Mode::BootLoader;
    // The boot loader wants an 0xA1 of its own, so the one that caused the restart does not count
    // as started.
    started_ = sized_ = false;
    return reply;
}

McuUpgrade::Reply McuUpgrade::boot_loader(uint8_t cmd, const std::vector<uint8_t>& payload)
{
    Reply reply{true, kOk, false};
    switch (cmd) {
    case CMD_START:
        if (payload != std::vector<uint8_t>{MCU_ID})
            deviation(cmd, "payload is not 34");
        // A new attempt starts over.
        started_ = true;
        // Packets are dropped until a new 0xA2; the old image stays readable until then.
        sized_ = false;
        break;
    case CMD_FILE_SIZE:
        file_size(payload);
        break;
    case CMD_FILE_PACK:
        file_pack(payload);
        break;
    case CMD_FINISH:
        finish(payload);
        // Restarts whether or not finish() accepted the image.
        reply.restart = true;
        mode_ = Mode::Application;
        break;
    default:
        deviation(cmd, "unknown to the boot loader");
        reply.answer = false;
        break;
    }
    return reply;
}

void McuUpgrade::file_size(const std::vector<uint8_t>& payload)
{
    if (!started_)
        deviation(CMD_FILE_SIZE, "out of order");
    // Returns before any state changes, and keeps the reads up to payload[11] in range.
    if (payload.size() != 12) {
        deviation(CMD_FILE_SIZE, "payload of " + std::to_string(payload.size()) + " bytes");
        return;
    }
    if (!std::equal(std::begin(kName), std::end(kName), payload.begin()))
        deviation(CMD_FILE_SIZE, "wrong name bytes");
    // Big-endian: 00 01 02 03 gives 0x00010203, 66051 bytes.
    size_ = uint32_t(payload[8]) << 24 | uint32_t(payload[9]) << 16 | uint32_t(payload[10]) << 8 | payload[11];
    if (size_ == 0)
        deviation(CMD_FILE_SIZE, "size 0");
    image_.clear();
    complete_ = false;
    next_number_ = 1;
    sized_ = true;
}

void McuUpgrade::file_pack(const std::vector<uint8_t>& payload)
{
    if (!sized_) {
        deviation(CMD_FILE_PACK, "out of order");
        return;
    }
    if (payload.size() != 2 + PACK_DATA) {
        deviation(CMD_FILE_PACK, "payload of " + std::to_string(payload.size()) + " bytes");
        return;
    }
    if (payload[0] != MCU_ID)
        deviation(CMD_FILE_PACK, "first byte " + hex(payload[0]));
    if (payload[1] != next_number_)
        deviation(CMD_FILE_PACK, "packet number " + std::to_string(payload[1]) + ", expected " +
                                     std::to_string(next_number_));
    // Follows the number received, not the one expected, so a single gap is recorded once: 4 in
    // place of 3 makes 5 the next. After 255 it wraps to 0.
    next_number_ = uint8_t(payload[1] + 1);
    if (image_.size() >= size_) {
        deviation(CMD_FILE_PACK, "packet beyond the announced size");
        return;
    }
    // With 1500 bytes announced, the second packet gives 476 and its other 548 bytes are checked
    // as fill. The test above keeps the subtraction from wrapping.
    const size_t n = std::min<size_t>(PACK_DATA, size_ - image_.size());
    const auto data = payload.begin() + 2;
    image_.insert(image_.end(), data, data + long(n));
    if (!std::all_of(data + long(n), payload.end(), [](uint8_t b) { return b == 0xFF; }))
        deviation(CMD_FILE_PACK, "fill is not FF");
}

void McuUpgrade::finish(const std::vector<uint8_t>& payload)
{
    if (payload != std::vector<uint8_t>{MCU_ID, 0x00})
        deviation(CMD_FINISH, "payload is not 34 00");
    if (!sized_) {
        deviation(CMD_FINISH, "out of order");
        return;
    }
    // file_pack() never lets the image grow past size_, so a difference means bytes are missing.
    if (image_.size() != size_) {
        deviation(CMD_FINISH, "after " + std::to_string(image_.size()) + " of " + std::to_string(size_) + " bytes");
        return;
    }
    complete_ = true;
    write_image_file();
}

void McuUpgrade::deviation(uint8_t cmd, const std::string& what)
{
    deviations_.push_back(hex(cmd) + " " + what);
}

void McuUpgrade::write_image_file()
{
    if (image_file_.empty())
        return;
    std::ofstream out(image_file_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image_.data()), std::streamsize(image_.size()));
    // A failed open also leaves the stream in a failed state, so it is caught here too.
    if (!out)
        deviation(CMD_FINISH, "image file " + image_file_ + " not written");
}

} // namespace sim
