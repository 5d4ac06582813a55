#pragma once

#include "jex.h"
#include "sim/headset/mcu_upgrade.h"
#include "sim/pty/pty_peer.h"
#include "sim/radio/radio_chip.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// A K3916 headset's MCU on the far end of a pty: the device side of Jex.
// Answers 0xB1 with its device information, serves the firmware upgrade (McuUpgrade) and
// restarts as `restart` says; records every good frame it receives.
// Behind the MCU sits the radio module (a RadioChip over a flash): 0xA1 with 0x36 powers it into
// its boot ROM and joins the line to it, until the program's finish frame takes the line back.
// How it answers can be aimed at a command and its n-th occurrence (add_rule).
// Call start() once configured.
class HeadsetPeer : public PtyPeer {
public:
    struct Frame {
        uint8_t cmd;
        std::vector<uint8_t> payload;
        bool operator==(const Frame& o) const { return cmd == o.cmd && payload == o.payload; }
    };

    // What goes back for a received frame. Every kind but Silent and PullCable shapes the
    // usual answer, so a command the headset does not answer gets nothing.
    enum class Answer {
        Normal,      // the usual answer
        Silent,      // no answer
        BadCheck,    // the answer with its check byte spoilt
        Short,       // the answer's payload cut to AnswerRule::size bytes
        Long,        // the answer's payload padded with zeros to AnswerRule::size bytes
        TwoFrames,   // the answer twice, back to back
        Damaged,     // the answer loses its middle byte on the line: the frame never completes
        PullCable,   // the line drops in place of the answer
        OtherCommand,   // the answer carries the next command code
        LoseByte,    // the request loses the byte after its command on the line: the headset never
                     // sees it whole (occurrences counted among the frames begun)
    };

    // Aims an answer at a command and its n-th occurrence, or at every one.
    struct AnswerRule {
        static constexpr int kAnyCommand = -1;
        static constexpr int kEvery = 0;
        int cmd = kAnyCommand;     // a command code, or any command
        int occurrence = kEvery;   // counted from 1 per command code among the good frames received
        Answer answer = Answer::Normal;
        int delay_ms = 0;          // the answer leaves this much later than it would
        size_t size = 0;           // Short and Long: the payload's size
    };

    static constexpr uint8_t CMD_DEVICE_INFO = 0xB1;
    static constexpr uint8_t RADIO_ID = 0x36;   // 0xA1 with this byte hands the line over
    // The radio module's flash unless set_radio() says otherwise.
    static constexpr uint32_t kRadioFlashBase = 0x60000000;
    static constexpr uint32_t kRadioFlashSize = 0x100000;
    static constexpr uint32_t kRadioSectorSize = 4096;
    static constexpr size_t INFO_FIELD = 16;

    explicit HeadsetPeer(McuRestart restart = {});
    ~HeadsetPeer() override;

    // The four NUL-padded 16-byte fields of the 0xB1 answer.
    void set_device_info(const std::string& type, const std::string& mcu_version,
                         const std::string& hw_version, const std::string& radio_version);
    // Rules added later win over earlier ones; a frame that no rule aims at gets the usual answer.
    void add_rule(const AnswerRule& rule);
    // Replaces every rule with one: this answer to every frame.
    void set_answer(Answer mode);
    // Paced, bytes cross at 10 bits per byte at the rate the program set, both ways: a frame
    // counts as received once the line could have carried it, and answers leave at line speed.
    void set_paced(bool on);
    // Sends these bytes now, as they are.
    void send_bytes(const std::vector<uint8_t>& bytes);
    // Sends one device frame now.
    void send_frame(uint8_t cmd, const std::vector<uint8_t>& payload, bool bad_check = false);
    // Every frame with a good check byte received so far, in order.
    std::vector<Frame> received();
    int bad_frames();
    // The baud rate the program has set on the line.
    unsigned line_baud();

    // Runs fn(mcu) on the peer thread and returns its result: configure or inspect the upgrade.
    template <class Fn>
    auto with_mcu(Fn&& fn)
    {
        return ask([&] { return fn(mcu_); });
    }

    // A new radio module: this configuration, a flash of flash_size bytes at flash_base in
    // sectors of kRadioSectorSize counted from flash_base, no images, faults or record.
    void set_radio(const RadioConfig& config, uint32_t flash_base, uint32_t flash_size);
    // Runs fn(chip) on the peer thread and returns its result: add the loaders, set faults,
    // read the record or the flash.
    template <class Fn>
    auto with_radio(Fn&& fn) -> std::invoke_result_t<Fn&, RadioChip&>
    {
        return ask([&] { return fn(*radio_); });
    }
    // Whether the line is joined to the radio module.
    bool radio_joined();

    // The 0xB1 answer payload for these fields.
    static std::vector<uint8_t> device_info_payload(const std::string& type, const std::string& mcu,
                                                    const std::string& hw, const std::string& radio);

protected:
    void on_bytes(const uint8_t* data, size_t size) override;
    void on_tick() override;

private:
    void on_frame(const Frame& frame);
    // The rule for the nth frame of cmd, null when none aims at it.
    const AnswerRule* rule_for(uint8_t cmd, int nth) const;
    // The byte after a frame's command: whether a LoseByte rule takes it.
    bool loses_byte(uint8_t cmd);
    // What the MCU does once its answer has left.
    enum class After { Nothing, Restart, JoinRadio };
    // The usual answer's payload; false for a command the headset does not answer.
    bool usual_answer(const Frame& frame, std::vector<uint8_t>& payload, After& after);
    // The upgrade's commands (headset_upgrade.cpp).
    bool upgrade_answer(const Frame& frame, std::vector<uint8_t>& payload, After& after);
    void restart_mcu();
    // The Jex side of the line.
    void jex_bytes(const uint8_t* data, size_t size);
    // The line's Jex, made at first use: 64 KiB that a thousand idle headsets need not touch.
    Jex& jex();

    // The radio module behind the MCU (headset_radio.cpp).
    // Its line: this peer's while joined, at the module's rate.
    class RadioLink : public RadioLine {
    public:
        explicit RadioLink(HeadsetPeer& peer) : peer_(peer) {}
        void send(const uint8_t* data, size_t size) override;
        void set_rate(unsigned baud) override { rate_ = baud; }
        unsigned host_rate() const override { return peer_.program_baud(); }
        unsigned host_rate_before() const override { return peer_.radio_heard_.baud_before; }
        std::chrono::steady_clock::time_point heard_until() const override;
        void pull_cable() override { peer_.drop_line(); }

    private:
        HeadsetPeer& peer_;
        unsigned rate_ = 0;
    };
    // How bytes for the module were read: when the line had last been found empty before them,
    // and the rate they may have crossed at besides the program's rate now.
    struct Heard {
        int64_t until_ns;
        unsigned baud_before;
    };
    bool radio_answer(const Frame& frame, std::vector<uint8_t>& payload, After& after);
    void join_radio();
    // Bytes that begin to cross the line at start_ns reach the module in slices of about a
    // millisecond, each once the line has carried it.
    void radio_bytes(const uint8_t* data, size_t size, int64_t start_ns);
    // Bytes for the module; the finish frame in them takes the line back.
    void to_radio(const std::vector<uint8_t>& bytes, const Heard& heard);
    void take_line_back();
    // The bytes that go on the line for this answer.
    std::vector<uint8_t> answer_bytes(uint8_t cmd, std::vector<uint8_t> payload, const AnswerRule& rule);
    void transmit_at(int64_t at_ns, std::vector<uint8_t> bytes);
    void transmit(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> pack(uint8_t cmd, const std::vector<uint8_t>& payload, bool bad_check);
    int64_t line_ns(size_t bytes) const;

    // Peer thread only (reach them through call()).
    struct Buffers {
        databuf rx;
        packegebuf tx;
    };
    std::unique_ptr<Jex> jex_;      // none: a fresh one at first use
    std::unique_ptr<Buffers> buf_;
    std::vector<uint8_t> device_info_;
    std::vector<AnswerRule> rules_;
    std::map<uint8_t, int> seen_;   // good frames received, per command code
    std::map<uint8_t, int> begun_;  // frames begun, per command code
    bool command_next_ = false;     // the next byte is a frame's command
    bool lose_next_ = false;        // the next byte is lost
    bool paced_ = false;
    int64_t rx_line_free_ns_ = 0;   // paced: when the line has carried what came so far
    std::vector<Frame> received_;
    int bad_frames_ = 0;
    McuUpgrade mcu_;
    McuRestart restart_;

    RadioLink radio_line_{*this};
    std::unique_ptr<RadioChip> radio_;
    bool joined_ = false;           // the line goes to the radio module
    Heard radio_heard_{0, 0};       // of the bytes the module got last
    int radio_slices_pending_ = 0;  // slices read but not yet handed to the module
    bool finishing_ = false;        // the finish frame that took the line back is being answered
    size_t finish_matched_ = 0;     // bytes of the finish frame seen in a row
};

} // namespace sim
