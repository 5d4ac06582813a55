// The radio module behind the headset's MCU: handed the line by 0xA1 with 0x36, until the
// program's finish frame comes at whatever rate the line has then.
#include "sim/headset/headset_peer.h"

#include "sim/radio/target_memory.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

// 0xA4 with 0x34 0x00, as the program frames it: it ends the radio part.
constexpr uint8_t kFinishFrame[] = {0xBB, 0xDD, 0xA4, 0x02, 0x00, 0x34, 0x00, 0xF4};
constexpr uint8_t CMD_START = 0xA1;
constexpr uint8_t CMD_FINISH = 0xA4;
constexpr int kRadioTickMs = 5;
constexpr int64_t kNsPerMs = 1000000;

} // namespace

void HeadsetPeer::RadioLink::send(const uint8_t* data, size_t size)
{
    if (!peer_.joined_)
        return;   // a module off the line talks to nobody
    peer_.set_pace_baud(peer_.paced_ ? rate_ : 0);
    peer_.send(data, size);
}

void HeadsetPeer::set_radio(const RadioConfig& config, uint32_t flash_base, uint32_t flash_size)
{
    call([&] {
        joined_ = false;
        radio_ = std::make_unique<RadioChip>(radio_line_, config,
                                             std::make_unique<FlatFlash>(flash_base, flash_size, kRadioSectorSize));
    });
}

bool HeadsetPeer::radio_joined()
{
    return ask([this] { return joined_; });
}

bool HeadsetPeer::radio_answer(const Frame& frame, std::vector<uint8_t>& payload, After& after)
{
    if (frame.cmd == CMD_START && frame.payload == std::vector<uint8_t>{RADIO_ID}
        && mcu_.mode() == McuUpgrade::Mode::Application) {
        payload = {RADIO_ID, 0x00};
        after = After::JoinRadio;
        return true;
    }
    if (frame.cmd == CMD_FINISH && finishing_) {
        payload = {McuUpgrade::MCU_ID, 0x00};
        return true;
    }
    return false;
}

void HeadsetPeer::join_radio()
{
    joined_ = true;
    finish_matched_ = 0;
    radio_->power_on();
    set_tick_ms(kRadioTickMs);
}

void HeadsetPeer::on_tick()
{
    if (joined_)
        radio_->on_tick();
}

std::chrono::steady_clock::time_point HeadsetPeer::RadioLink::heard_until() const
{
    // While slices read earlier still cross, the line has not been silent since the last one.
    return steady_time(peer_.radio_slices_pending_ > 0 ? peer_.radio_heard_.until_ns : peer_.heard_until_ns());
}

void HeadsetPeer::radio_bytes(const uint8_t* data, size_t size, int64_t start_ns)
{
    const Heard heard{heard_until_ns(), program_baud_before_read()};
    const int64_t per_byte = line_ns(1);
    if (per_byte == 0) {
        to_radio(std::vector<uint8_t>(data, data + size), heard);
        return;
    }
    // A module that waits for a download's next byte must not see a whole chunk arrive late at once.
    const size_t slice = size_t(std::max<int64_t>(1, kNsPerMs / per_byte));
    int64_t at = start_ns;
    for (size_t done = 0; done < size; done += slice) {
        const size_t n = std::min(slice, size - done);
        at += int64_t(n) * per_byte;
        ++radio_slices_pending_;
        run_in_order(at, [this, heard, bytes = std::vector<uint8_t>(data + done, data + done + n)] {
            to_radio(bytes, heard);
            --radio_slices_pending_;
        });
    }
}

void HeadsetPeer::to_radio(const std::vector<uint8_t>& bytes, const Heard& heard)
{
    radio_heard_ = heard;
    if (!joined_) {
        jex_bytes(bytes.data(), bytes.size());
        return;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Matched byte by byte, so that image bytes resembling its start cannot hide it.
        if (bytes[i] == kFinishFrame[finish_matched_])
            ++finish_matched_;
        else
            finish_matched_ = bytes[i] == kFinishFrame[0] ? 1 : 0;
        if (finish_matched_ < std::size(kFinishFrame))
            continue;
        radio_->on_bytes(bytes.data(), i + 1);
        take_line_back();
        jex_bytes(bytes.data() + i + 1, bytes.size() - i - 1);
        return;
    }
    radio_->on_bytes(bytes.data(), bytes.size());
}

void HeadsetPeer::take_line_back()
{
    joined_ = false;
    set_tick_ms(0);
    radio_->power_on();   // the module restarts, off the line
    jex_.reset();
    command_next_ = lose_next_ = false;
    finishing_ = true;
    const auto* p = kFinishFrame + 5;
    on_frame(Frame{CMD_FINISH, std::vector<uint8_t>(p, p + 2)});
    finishing_ = false;
}

} // namespace sim
