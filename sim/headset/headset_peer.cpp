#include "sim/headset/headset_peer.h"

#include <algorithm>

namespace sim {

HeadsetPeer::HeadsetPeer(McuRestart restart)
    : jex_(std::make_unique<Jex>(false)),
      buf_(std::make_unique<Buffers>()),
      device_info_(device_info_payload("k3916-BS", "V1.0.0.1", "HW-A", "V2.0.0.3")),
      restart_(restart)
{
    if (restart_.drop_line)
        use_stable_path();
}

HeadsetPeer::~HeadsetPeer()
{
    stop();
}

std::vector<uint8_t> HeadsetPeer::device_info_payload(const std::string& type, const std::string& mcu,
                                                      const std::string& hw, const std::string& radio)
{
    std::vector<uint8_t> out(4 * INFO_FIELD, 0);
    size_t at = 0;
    for (const std::string* field : {&type, &mcu, &hw, &radio}) {
        std::copy_n(field->begin(), std::min(field->size(), INFO_FIELD), out.begin() + at);
        at += INFO_FIELD;
    }
    return out;
}

void HeadsetPeer::set_device_info(const std::string& type, const std::string& mcu_version,
                                  const std::string& hw_version, const std::string& radio_version)
{
    auto info = device_info_payload(type, mcu_version, hw_version, radio_version);
    call([&] { device_info_ = std::move(info); });
}

void HeadsetPeer::set_answer(Answer mode)
{
    call([&] { answer_ = mode; });
}

void HeadsetPeer::send_bytes(const std::vector<uint8_t>& bytes)
{
    call([&] { send(bytes); });
}

void HeadsetPeer::send_frame(uint8_t cmd, const std::vector<uint8_t>& payload, bool bad_check)
{
    call([&] { transmit(cmd, payload, bad_check); });
}

std::vector<HeadsetPeer::Frame> HeadsetPeer::received()
{
    std::vector<Frame> out;
    call([&] { out = received_; });
    return out;
}

int HeadsetPeer::bad_frames()
{
    int n = 0;
    call([&] { n = bad_frames_; });
    return n;
}

unsigned HeadsetPeer::line_baud()
{
    unsigned baud = 0;
    call([&] { baud = program_baud(); });
    return baud;
}

void HeadsetPeer::set_pacing(bool on)
{
    call([&] { set_pace_program_rate(on); });
}

void HeadsetPeer::on_bytes(const uint8_t* data, size_t size)
{
    char cmd = 0;
    unsigned short length = 0;
    // A restart makes the MCU deaf to the rest of the chunk.
    for (size_t i = 0; i < size && !deaf(); ++i) {
        const int result = jex_->jex_unpack(char(data[i]), &cmd, &buf_->rx, &length);
        if (result == 3) {
            ++bad_frames_;
        } else if (result == 2) {
            const auto* p = reinterpret_cast<const uint8_t*>(buf_->rx);
            on_frame(Frame{uint8_t(cmd), std::vector<uint8_t>(p, p + length)});
        }
    }
}

void HeadsetPeer::on_frame(const Frame& frame)
{
    received_.push_back(frame);
    if (answer_ != Answer::Silent)
        answer(frame);
}

void HeadsetPeer::answer(const Frame& frame)
{
    switch (frame.cmd) {
    case CMD_DEVICE_INFO:
        transmit(frame.cmd, device_info_, answer_ == Answer::BadCheck);
        break;
    default:
        serve_upgrade(frame);
        break;
    }
}

void HeadsetPeer::transmit(uint8_t cmd, const std::vector<uint8_t>& payload, bool bad_check)
{
    if (payload.size() > size_t(JEX_MAX_PAYLOAD))
        return;
    const int size = jex_->jex_pack(char(cmd), reinterpret_cast<const char*>(payload.data()),
                                   static_cast<unsigned short>(payload.size()), &buf_->tx);
    if (size < 0)
        return;
    if (bad_check)
        buf_->tx[size - 1] ^= 0x5A;
    send(reinterpret_cast<const uint8_t*>(buf_->tx), size_t(size));
}

} // namespace sim
