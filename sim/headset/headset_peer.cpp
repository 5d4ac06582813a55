/*
 * Plays the device end of a Jex serial line: bytes that arrive in on_bytes() are unpacked into
 * frames, or go to the radio module while the line is joined to it. A good frame is recorded,
 * matched against the answer rules, given a payload by usual_answer(), shaped and packed by
 * answer_bytes() and scheduled with transmit_at(). This state belongs to the peer thread, so the
 * public setters and getters reach it through call(). With pacing on, rx_line_free_ns_ carries the
 * line's occupancy from one read to the next.
 */
#include "sim/headset/headset_peer.h"

#include <algorithm>

namespace sim {

namespace {
constexpr int64_t kNsPerMs = 1000000;
} // namespace

HeadsetPeer::HeadsetPeer(McuRestart restart)
    : buf_(new Buffers),   // not zeroed: a thousand headsets would touch their pages at start
      device_info_(device_info_payload("k3916-BS", "V1.0.0.1", "HW-A", "V2.0.0.3")),
      restart_(restart)
{
    if (restart_.drop_line)
        use_stable_path();
    set_radio({}, kRadioFlashBase, kRadioFlashSize);
}

HeadsetPeer::~HeadsetPeer()
{
    // The peer thread calls overrides and uses members of this class, so it has to end before they
    // are destroyed; the base destructor would come too late.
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

void HeadsetPeer::add_rule(const AnswerRule& rule)
{
    call([&] { rules_.push_back(rule); });
}

void HeadsetPeer::set_answer(Answer mode)
{
    AnswerRule rule;
    rule.answer = mode;
    call([&] { rules_.assign(1, rule); });
}

void HeadsetPeer::set_paced(bool on)
{
    call([&] { paced_ = on; });
}

void HeadsetPeer::send_bytes(const std::vector<uint8_t>& bytes)
{
    call([&] { transmit(bytes); });
}

void HeadsetPeer::send_frame(uint8_t cmd, const std::vector<uint8_t>& payload, bool bad_check)
{
    call([&] { transmit(pack(cmd, payload, bad_check)); });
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

int64_t HeadsetPeer::line_ns(size_t bytes) const
{
    // Ten bits per byte: 96 bytes at 9600 baud take 100,000,000 ns. Without pacing, or at a baud
    // of 0, the line takes no time.
    const unsigned baud = program_baud();
    return paced_ && baud ? int64_t(bytes) * 10 * 1000000000 / baud : 0;
}

void HeadsetPeer::on_bytes(const uint8_t* data, size_t size)
{
    const int64_t start = std::max(now_ns(), rx_line_free_ns_);
    rx_line_free_ns_ = start + line_ns(size);
    if (joined_)
        radio_bytes(data, size, start);
    else
        jex_bytes(data, size);
}

Jex& HeadsetPeer::jex()
{
    if (!jex_)
        jex_ = std::make_unique<Jex>(false);
    return *jex_;
}

void HeadsetPeer::jex_bytes(const uint8_t* data, size_t size)
{
    char cmd = 0;
    unsigned short length = 0;
    for (size_t i = 0; i < size; ++i) {
        if (lose_next_) {
            lose_next_ = false;
            continue;
        }
        // The command byte itself still reaches the unpacker; the one after it is skipped. Both
        // flags are members, so a frame split across two reads is handled the same way.
        if (command_next_ && loses_byte(data[i]))
            lose_next_ = true;
        const int result = jex().jex_unpack(char(data[i]), &cmd, &buf_->rx, &length);
        command_next_ = result == 0;
        if (result == 3) {
            ++bad_frames_;
        } else if (result == 2) {
            const auto* p = reinterpret_cast<const uint8_t*>(buf_->rx);
            on_frame(Frame{uint8_t(cmd), std::vector<uint8_t>(p, p + length)});
            if (deaf())
                break;   // restarted: the rest is lost
        }
    }
}

bool HeadsetPeer::loses_byte(uint8_t cmd)
{
    const AnswerRule* rule = rule_for(cmd, ++begun_[cmd]);
    return rule && rule->answer == Answer::LoseByte;
}

const HeadsetPeer::AnswerRule* HeadsetPeer::rule_for(uint8_t cmd, int nth) const
{
    // Newest first, so a broad rule added after a narrow one hides it. The pointer goes into
    // rules_ and holds only until the rules change.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if ((it->cmd == AnswerRule::kAnyCommand || it->cmd == cmd) &&
            (it->occurrence == AnswerRule::kEvery || it->occurrence == nth))
            return &*it;
    }
    return nullptr;
}

void HeadsetPeer::on_frame(const Frame& frame)
{
    received_.push_back(frame);
    ++seen_[frame.cmd];
    static const AnswerRule usual;
    // Counts good frames, where loses_byte() counts begun ones. With a LoseByte rule for
    // occurrence 1, a retry that arrives whole is begun as 2 but seen as 1, so the rule matches
    // here too and answer_bytes() sends the usual answer.
    const AnswerRule* found = rule_for(frame.cmd, seen_.at(frame.cmd));
    const AnswerRule& rule = found ? *found : usual;

    // The answer leaves once the request has crossed the line, and the rule's delay later.
    const int64_t at = (paced_ ? rx_line_free_ns_ : now_ns()) + rule.delay_ms * kNsPerMs;
    if (rule.answer == Answer::PullCable) {
        run_at(at, [this] { drop_line(); });
        return;
    }
    std::vector<uint8_t> payload;
    After after = After::Nothing;
    // The order of the tests matters: a Silent rule skips usual_answer() altogether, so neither
    // the radio nor the upgrade handler sees the request, and no restart or join follows.
    if (rule.answer == Answer::Silent || !usual_answer(frame, payload, after))
        return;
    transmit_at(at, answer_bytes(frame.cmd, std::move(payload), rule));
    if (after == After::Restart)
        run_in_order(at, [this] { restart_mcu(); });
    else if (after == After::JoinRadio)
        run_in_order(at, [this] { join_radio(); });
}

bool HeadsetPeer::usual_answer(const Frame& frame, std::vector<uint8_t>& payload, After& after)
{
    if (frame.cmd == CMD_DEVICE_INFO) {
        payload = device_info_;
        return true;
    }
    return radio_answer(frame, payload, after) || upgrade_answer(frame, payload, after);
}

std::vector<uint8_t> HeadsetPeer::answer_bytes(uint8_t cmd, std::vector<uint8_t> payload, const AnswerRule& rule)
{
    // Short never lengthens and Long never cuts: with size 10, the 64-byte device information
    // becomes 10 bytes or stays at 64.
    if (rule.answer == Answer::Short || rule.answer == Answer::Long)
        payload.resize(rule.answer == Answer::Short ? std::min(rule.size, payload.size())
                                                    : std::max(rule.size, payload.size()));
    const uint8_t answered = rule.answer == Answer::OtherCommand ? uint8_t(cmd + 1) : cmd;
    std::vector<uint8_t> bytes = pack(answered, payload, rule.answer == Answer::BadCheck);
    if (rule.answer == Answer::TwoFrames)
        bytes.insert(bytes.end(), bytes.begin(), bytes.end());
    else if (rule.answer == Answer::Damaged && !bytes.empty())
        bytes.erase(bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    return bytes;
}

std::vector<uint8_t> HeadsetPeer::pack(uint8_t cmd, const std::vector<uint8_t>& payload, bool bad_check)
{
    // An empty result means that no frame could be packed, as happens when a Long rule's size is
    // above JEX_MAX_PAYLOAD.
    if (payload.size() > size_t(JEX_MAX_PAYLOAD))
        return {};
    const int size = jex().jex_pack(char(cmd), reinterpret_cast<const char*>(payload.data()),
                                   static_cast<unsigned short>(payload.size()), &buf_->tx);
    if (size < 0)
        return {};
    if (bad_check)
        buf_->tx[size - 1] ^= 0x5A;
    const auto* p = reinterpret_cast<const uint8_t*>(buf_->tx);
    return std::vector<uint8_t>(p, p + size);
}

void HeadsetPeer::transmit_at(int64_t at_ns, std::vector<uint8_t> bytes)
{
    run_in_order(at_ns, [this, bytes = std::move(bytes)] { transmit(bytes); });
}

void HeadsetPeer::transmit(const std::vector<uint8_t>& bytes)
{
    // The baud is read at sending time, so an answer delayed past a rate change leaves at the new
    // rate.
    set_pace_baud(paced_ ? program_baud() : 0);
    send(bytes);
}

} // namespace sim
