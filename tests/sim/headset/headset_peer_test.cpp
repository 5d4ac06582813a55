#include "sim/headset/headset_peer.h"

#include "jex_bytes.h"
#include "pty_client.h"
#include "wait_until.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using Answer = sim::HeadsetPeer::Answer;
using Rule = sim::HeadsetPeer::AnswerRule;
using Clock = std::chrono::steady_clock;

const Bytes kRequest = {0xBB, 0xDD, 0xB1, 0x00, 0x00, 0xD7};

// What came back for requests, as the program's parser sees it.
struct Reply {
    std::vector<sim::HeadsetPeer::Frame> frames;
    int bad_frames = 0;
    size_t bytes = 0;
    bool hung_up = false;
};

// The program's end of the line: a raw fd and the program's Jex parser.
class Line {
public:
    explicit Line(const std::string& path, speed_t speed = B115200) : fd_(open_raw(path, speed)) {}
    ~Line() { close(fd_); }

    void send(const Bytes& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Everything that comes until the line stays quiet for quiet_ms, or until `frames` good frames came.
    Reply collect(int quiet_ms = 150, size_t frames = SIZE_MAX)
    {
        Reply r;
        while (r.frames.size() < frames) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, quiet_ms) <= 0)
                break;
            uint8_t buf[512];
            const ssize_t got = read(fd_, buf, sizeof buf);
            if (got <= 0) {
                r.hung_up = true;
                break;
            }
            r.bytes += size_t(got);
            for (ssize_t i = 0; i < got; ++i) {
                char cmd = 0;
                unsigned short length = 0;
                const int result = jex_->jex_unpack(char(buf[i]), &cmd, &rx_->buf, &length);
                if (result == 3)
                    ++r.bad_frames;
                else if (result == 2)
                    r.frames.push_back({uint8_t(cmd), Bytes(rx_->buf, rx_->buf + length)});
            }
        }
        return r;
    }

private:
    struct Rx {
        databuf buf;
    };
    int fd_;
    std::unique_ptr<Jex> jex_ = std::make_unique<Jex>(true);
    std::unique_ptr<Rx> rx_ = std::make_unique<Rx>();
};

class HeadsetPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer.set_device_info("k3916-PU", "V1.2.3.4", "HW-B", "V5.6.7.8");
        peer.start();
    }

    Bytes info() const { return sim::HeadsetPeer::device_info_payload("k3916-PU", "V1.2.3.4", "HW-B", "V5.6.7.8"); }

    sim::HeadsetPeer peer;
};

TEST_F(HeadsetPeerTest, EachAnswerKindShapesTheDeviceInformation)
{
    const Bytes full = info();
    Bytes padded = full;
    padded.resize(1000, 0);
    const Bytes cut(full.begin(), full.begin() + 20);

    struct Case {
        const char* name;
        Answer answer;
        size_t size;
        std::vector<Bytes> payloads;   // the good frames that come back
        int bad_frames;
        size_t bytes;
        bool hung_up;
        uint8_t answered = 0xB1;   // the good frames' command
    };
    const Case cases[] = {
        {"normal", Answer::Normal, 0, {full}, 0, 70, false},
        {"silent", Answer::Silent, 0, {}, 0, 0, false},
        {"bad check", Answer::BadCheck, 0, {}, 1, 70, false},
        {"short", Answer::Short, 20, {cut}, 0, 26, false},
        {"long", Answer::Long, 1000, {padded}, 0, 1006, false},
        {"two frames", Answer::TwoFrames, 0, {full, full}, 0, 140, false},
        {"damaged", Answer::Damaged, 0, {}, 0, 69, false},
        {"pulled cable", Answer::PullCable, 0, {}, 0, 0, true},
        {"another command", Answer::OtherCommand, 0, {full}, 0, 70, false, 0xB2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::HeadsetPeer headset;
        headset.set_device_info("k3916-PU", "V1.2.3.4", "HW-B", "V5.6.7.8");
        Rule rule;
        rule.answer = c.answer;
        rule.size = c.size;
        headset.add_rule(rule);
        headset.start();
        Line line(headset.path());
        line.send(kRequest);
        const Reply r = line.collect();
        std::vector<Bytes> payloads;
        for (const auto& f : r.frames) {
            EXPECT_EQ(f.cmd, c.answered);
            payloads.push_back(f.payload);
        }
        EXPECT_EQ(payloads, c.payloads);
        EXPECT_EQ(r.bad_frames, c.bad_frames);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(r.hung_up, c.hung_up);
        EXPECT_EQ(headset.received().size(), 1u) << "the request is recorded whatever the answer";
    }
}

TEST_F(HeadsetPeerTest, RulesAimAtOneOccurrenceOfOneCommandAndLaterRulesWin)
{
    peer.set_answer(Answer::Silent);
    Rule second;
    second.cmd = 0xB1;
    second.occurrence = 2;
    peer.add_rule(second);   // the second request alone is answered
    Rule other;
    other.cmd = 0xA1;
    other.answer = Answer::PullCable;
    peer.add_rule(other);    // aimed at another command: never fires here

    Line line(peer.path());
    std::vector<size_t> answered;
    for (int i = 0; i < 3; ++i) {
        line.send(kRequest);
        answered.push_back(line.collect().frames.size());
    }
    EXPECT_EQ(answered, (std::vector<size_t>{0, 1, 0}));
}

TEST_F(HeadsetPeerTest, ALostByteSpoilsTheRequestItIsAimedAt)
{
    Rule lose;
    lose.cmd = 0xB1;
    lose.occurrence = 2;
    lose.answer = Answer::LoseByte;
    peer.add_rule(lose);
    Line line(peer.path());
    line.send(kRequest);
    EXPECT_EQ(line.collect().frames.size(), 1u);
    // The byte after the command goes: the length the headset reads is wrong and it waits on.
    line.send(kRequest);
    EXPECT_TRUE(line.collect().frames.empty());
    EXPECT_EQ(peer.received().size(), 1u);
}

TEST_F(HeadsetPeerTest, AnUpgradeRestartsTheMcuTwiceAndItReportsTheNewVersion)
{
    sim::HeadsetPeer headset(sim::McuRestart{false, 200});
    headset.with_mcu([](sim::McuUpgrade& m) { m.set_new_version("V9.9.9.9"); });
    headset.start();
    Line line(headset.path());
    Bytes packet(1026, 0xFF);
    packet[0] = 0x34;
    packet[1] = 1;
    packet[2] = 0x5A;
    const struct {
        uint8_t cmd;
        Bytes payload;
        bool restarts;
    } steps[] = {{0xA1, {0x34}, true},
                 {0xA1, {0x34}, false},
                 {0xA2, {0x34, 'p', 'p', '.', 'b', 'i', 'n', 0, 0, 0, 0, 1}, false},
                 {0xA3, packet, false},
                 {0xA4, {0x34, 0x00}, true}};
    for (const auto& [cmd, payload, restarts] : steps) {
        line.send(program_frame(cmd, payload));
        const Reply r = line.collect(1000, 1);
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0].cmd, cmd);
        if (restarts) {
            // Restarting: what comes meanwhile is lost.
            line.send(kRequest);
            EXPECT_TRUE(line.collect(300).frames.empty());
        }
    }
    line.send(kRequest);
    const Reply info = line.collect(1000, 1);
    ASSERT_EQ(info.frames.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.frames[0].payload.data()) + 16), "V9.9.9.9");
    EXPECT_EQ(headset.with_mcu([](sim::McuUpgrade& m) { return m.image(); }), Bytes{0x5A});
    EXPECT_EQ(headset.with_mcu([](sim::McuUpgrade& m) { return m.deviations(); }), std::vector<std::string>{});
}

// Restarts that drop the line, one after another: how many answers before them did not arrive,
// or -1 when the line did not drop or come back.
int answers_lost(sim::HeadsetPeer& headset, int restarts)
{
    // The application's start and the boot loader's finish each restart the MCU, whatever came
    // before them.
    const Bytes restarting[] = {program_frame(0xA1, {0x34}), program_frame(0xA4, {0x34, 0x00})};
    const std::string path = headset.path();
    int lost = 0;
    for (int i = 0; i < restarts; ++i) {
        if (!WaitUntil([&] { return access(path.c_str(), F_OK) == 0; }, 5000))
            return -1;
        Line line(path);
        line.send(restarting[i % 2]);
        const Reply r = line.collect(5000);
        if (!r.hung_up)
            return -1;
        lost += r.frames.size() != 1;
    }
    return lost;
}

// A restart that drops the line waits until the program has read the answer before it, however
// late a busy machine's kernel hands the answer on to the line, and takes the path away before the
// program finds the line dropped: opened again at once, it must not lead to a pty of another line.
// Headsets restarting side by side keep the kernel busy and their pty numbers in turn.
TEST_F(HeadsetPeerTest, EveryAnswerBeforeARestartThatDropsTheLineArrives)
{
    constexpr int kHeadsets = 16;
    constexpr int kRestarts = 50;
    std::vector<std::unique_ptr<sim::HeadsetPeer>> headsets;
    std::vector<std::future<int>> lost;
    for (int i = 0; i < kHeadsets; ++i) {
        headsets.push_back(std::make_unique<sim::HeadsetPeer>(sim::McuRestart{true, 0}));
        headsets.back()->start();
        lost.push_back(std::async(std::launch::async, answers_lost, std::ref(*headsets.back()), kRestarts));
    }
    for (int i = 0; i < kHeadsets; ++i)
        EXPECT_EQ(lost[i].get(), 0) << "headset " << i << " of " << kRestarts << " restarts";
}

TEST_F(HeadsetPeerTest, DelayedAnswerLeavesNoEarlierAndTheLineStaysServed)
{
    Rule late;
    late.delay_ms = 300;
    late.occurrence = 1;
    peer.add_rule(late);
    Line line(peer.path());

    const auto t0 = Clock::now();
    line.send(kRequest);
    line.send(kRequest);   // the second gets the usual prompt answer meanwhile
    Reply first = line.collect(100);
    EXPECT_EQ(first.frames.size(), 1u);
    EXPECT_EQ(peer.received().size(), 2u) << "a pending answer does not block the peer";
    Reply second = line.collect(1000, 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(second.frames.size(), 1u);
    EXPECT_GE(ms, 300);
}

TEST_F(HeadsetPeerTest, PacedRequestAndAnswerTakeTheirLineTime)
{
    // 6 request bytes and 70 answer bytes at 9600: 79 ms on a real line.
    peer.set_paced(true);
    const int fd = open_raw(peer.path(), B9600);
    const auto t0 = Clock::now();
    ASSERT_EQ(write(fd, kRequest.data(), kRequest.size()), 6);
    EXPECT_EQ(read_exactly(fd, 70, 2000).size(), 70u);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 78);
    EXPECT_LT(ms, 400);
    close(fd);
}

} // namespace
