#pragma once

#include "jex.h"
#include "sim/pty/pty_peer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// A K3916 headset's MCU on the far end of a pty: the device side of Jex.
// Answers 0xB1 with its device information; records every good frame it receives.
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
    static constexpr size_t INFO_FIELD = 16;

    HeadsetPeer();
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

    // The 0xB1 answer payload for these fields.
    static std::vector<uint8_t> device_info_payload(const std::string& type, const std::string& mcu,
                                                    const std::string& hw, const std::string& radio);

protected:
    void on_bytes(const uint8_t* data, size_t size) override;

private:
    void on_frame(const Frame& frame);
    const AnswerRule* rule_for(const Frame& frame) const;
    // The usual answer's payload; false for a command the headset does not answer.
    bool usual_answer(const Frame& frame, std::vector<uint8_t>& payload) const;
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
    std::unique_ptr<Jex> jex_;
    std::unique_ptr<Buffers> buf_;
    std::vector<uint8_t> device_info_;
    std::vector<AnswerRule> rules_;
    std::map<uint8_t, int> seen_;   // good frames received, per command code
    bool paced_ = false;
    int64_t rx_line_free_ns_ = 0;   // paced: when the line has carried what came so far
    std::vector<Frame> received_;
    int bad_frames_ = 0;
};

} // namespace sim
