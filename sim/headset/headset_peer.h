#pragma once

#include "jex.h"
#include "sim/headset/mcu_upgrade.h"
#include "sim/pty/pty_peer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace sim {

// A K3916 headset's MCU on the far end of a pty: the device side of Jex.
// Answers 0xB1 with its device information, serves the firmware upgrade (McuUpgrade) and
// restarts as `restart` says; records every good frame it receives. Call start() once configured.
class HeadsetPeer : public PtyPeer {
public:
    struct Frame {
        uint8_t cmd;
        std::vector<uint8_t> payload;
        bool operator==(const Frame& o) const { return cmd == o.cmd && payload == o.payload; }
    };

    enum class Answer {
        Normal,     // answer every known command
        Silent,     // answer nothing
        BadCheck,   // answer with the check byte of every frame spoilt
    };

    static constexpr uint8_t CMD_DEVICE_INFO = 0xB1;
    static constexpr size_t INFO_FIELD = 16;

    explicit HeadsetPeer(McuRestart restart = {});
    ~HeadsetPeer() override;

    // The four NUL-padded 16-byte fields of the 0xB1 answer.
    void set_device_info(const std::string& type, const std::string& mcu_version,
                         const std::string& hw_version, const std::string& radio_version);
    void set_answer(Answer mode);
    // Sends these bytes now, as they are.
    void send_bytes(const std::vector<uint8_t>& bytes);
    // Sends one device frame now.
    void send_frame(uint8_t cmd, const std::vector<uint8_t>& payload, bool bad_check = false);
    // Every frame with a good check byte received so far, in order.
    std::vector<Frame> received();
    int bad_frames();
    // The baud rate the program has set on the line.
    unsigned line_baud();
    // Bytes cross at 10 bits per byte at the program's rate, both ways.
    void set_pacing(bool on);

    // Runs fn(mcu) on the peer thread and returns its result: configure or inspect the upgrade.
    template <class Fn>
    auto with_mcu(Fn&& fn) -> std::invoke_result_t<Fn&, McuUpgrade&>
    {
        using R = std::invoke_result_t<Fn&, McuUpgrade&>;
        if constexpr (std::is_void_v<R>) {
            call([&] { fn(mcu_); });
        } else {
            R result{};
            call([&] { result = fn(mcu_); });
            return result;
        }
    }

    // The 0xB1 answer payload for these fields.
    static std::vector<uint8_t> device_info_payload(const std::string& type, const std::string& mcu,
                                                    const std::string& hw, const std::string& radio);

protected:
    void on_bytes(const uint8_t* data, size_t size) override;

private:
    void on_frame(const Frame& frame);
    void answer(const Frame& frame);
    void transmit(uint8_t cmd, const std::vector<uint8_t>& payload, bool bad_check);
    // The upgrade's commands (headset_upgrade.cpp).
    void serve_upgrade(const Frame& frame);
    void restart_mcu();

    // Peer thread only (reach them through call()).
    struct Buffers {
        databuf rx;
        packegebuf tx;
    };
    std::unique_ptr<Jex> jex_;
    std::unique_ptr<Buffers> buf_;
    std::vector<uint8_t> device_info_;
    Answer answer_ = Answer::Normal;
    std::vector<Frame> received_;
    int bad_frames_ = 0;
    McuUpgrade mcu_;
    McuRestart restart_;
};

} // namespace sim
