// The radio module behind the headset's MCU: handed the line by 0xA1 with 0x36, given back by the
// program's finish frame at whatever rate it comes.
#include "sim/headset/headset_peer.h"

#include "held_up.h"
#include "hex_bytes.h"
#include "pty_client.h"
#include "wait_until.h"

#include "radio/boot.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

class HeadsetRadio : public testing::Test {
protected:
    void SetUp() override
    {
        peer.start();
        fd = open_raw(peer.path());
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { close(fd); }

    void send(const Bytes& bytes) { ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    sim::RadioPhase phase() { return peer.with_radio([](sim::RadioChip& c) { return c.phase(); }); }

    sim::HeadsetPeer peer;
    int fd = -1;
};

const Bytes kHandOver = hex_bytes("BB DD A1 01 00 36 F0");
const Bytes kHandOverAnswer = hex_bytes("AA DD A1 02 00 36 00 E2");
const Bytes kFinish = hex_bytes("BB DD A4 02 00 34 00 F4");
const Bytes kFinishAnswer = hex_bytes("AA DD A4 02 00 34 00 E5");

TEST_F(HeadsetRadio, HandsTheLineOverAndTakesItBackAtTheFinish)
{
    send(kHandOver);
    EXPECT_EQ(read_exactly(fd, kHandOverAnswer.size(), 1000), kHandOverAnswer);
    set_speed(fd, B19200);
    // An STX may have gone out before the change, and reads as another byte: the program passes
    // such bytes by too.
    tcflush(fd, TCIFLUSH);
    EXPECT_EQ(read_exactly(fd, 2, 1000), hex_bytes("02 02")) << "the boot ROM's STX at 19200 baud";
    EXPECT_TRUE(peer.radio_joined());

    // At another rate than the module's, behind bytes that begin like it and split across writes.
    set_speed(fd, B230400);
    send(hex_bytes("BB DD A4 BB DD"));
    send(hex_bytes("A4 02 00 34 00"));
    EXPECT_TRUE(peer.radio_joined()) << "not whole yet";
    tcflush(fd, TCIFLUSH);
    send(hex_bytes("F4"));
    Bytes answer;
    for (Bytes got; (got = read_exactly(fd, 1, 1000)).size() == 1 && answer.size() < 64;) {
        answer.insert(answer.end(), got.begin(), got.end());
        if (answer.size() >= kFinishAnswer.size() &&
            Bytes(answer.end() - long(kFinishAnswer.size()), answer.end()) == kFinishAnswer)
            break;
    }
    ASSERT_GE(answer.size(), kFinishAnswer.size());
    EXPECT_EQ(Bytes(answer.end() - long(kFinishAnswer.size()), answer.end()), kFinishAnswer);
    EXPECT_FALSE(peer.radio_joined());
    EXPECT_EQ(phase(), sim::RadioPhase::BootRom) << "restarted";
    EXPECT_TRUE(read_exactly(fd, 1, 100).empty()) << "the module is off the line";
    EXPECT_EQ(peer.received().back(), (sim::HeadsetPeer::Frame{0xA4, {0x34, 0x00}}));

    // The MCU answers Jex again.
    send(hex_bytes("BB DD B1 00 00 D7"));
    EXPECT_EQ(read_exactly(fd, 5, 1000), hex_bytes("AA DD B1 40 00"));
}

// Paced, the module gets the host's bytes in slices as the line carries them. The headset's thread
// is held up while the host sends on: the rest of an image, and codes before its move to their rate.
// Neither is a stalled download or bytes at a wrong rate. At 1200 baud a byte crosses for longer
// than the module's ticks are apart: they judge the line while the bytes read late still cross.
TEST_F(HeadsetRadio, BytesReadLateCountAsTheyCrossedTheLine)
{
    sim::RadioConfig config;
    config.clock_hz = sim::kClock10M;
    config.boot_base_rate = 1200;
    config.stx_period_ms = 250;   // no STX under way when the header goes out, however late the host is
    config.download_idle_ms = 1000;
    peer.set_radio(config, sim::HeadsetPeer::kRadioFlashBase, sim::HeadsetPeer::kRadioFlashSize);
    const Bytes pre_loader(20, 0x5A);
    peer.with_radio([&](sim::RadioChip& c) { c.add_image(pre_loader, sim::ImageKind::PreLoader); });
    peer.set_paced(true);
    send(kHandOver);
    ASSERT_EQ(read_exactly(fd, kHandOverAnswer.size(), 1000), kHandOverAnswer);
    set_speed(fd, B1200);
    tcflush(fd, TCIFLUSH);
    ASSERT_EQ(read_exactly(fd, 1, 1000), hex_bytes("02"));
    const auto header = *radio::boot_header(pre_loader.size());
    send(Bytes(header.begin(), header.end()));
    ASSERT_EQ(read_exactly(fd, 1, 1000), Bytes{radio::kAck});

    send(Bytes(pre_loader.begin(), pre_loader.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // 83 ms on the line
    {
        HeldUp held(peer);
        send(Bytes(pre_loader.begin() + 10, pre_loader.end()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));   // longer than a stalled download
    }
    ASSERT_EQ(read_exactly(fd, 1, 1000), Bytes{radio::check_byte(pre_loader.data(), pre_loader.size())});
    send({radio::kAck});
    ASSERT_TRUE(WaitUntil([&] { return phase() == sim::RadioPhase::PreLoader; }, 1000));

    send({radio::kBaudChangeRequest});
    ASSERT_EQ(read_exactly(fd, 1, 1000), Bytes{radio::kBaudChangeAnswer});
    const uint8_t code = *radio::baud_code(115200);
    {
        HeldUp held(peer);
        send({code, code, code});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // 25 ms on the line
        set_speed(fd, B115200);
        send({radio::kImageRequest});
    }
    EXPECT_EQ(read_exactly(fd, 1, 1000), Bytes{radio::kImageAnswer});
    EXPECT_EQ(peer.with_radio([](sim::RadioChip& c) { return c.record().bytes_at_wrong_rate; }), 0);
}

TEST_F(HeadsetRadio, ASilentStartHandsNothingOver)
{
    sim::HeadsetPeer::AnswerRule rule;
    rule.cmd = 0xA1;
    rule.answer = sim::HeadsetPeer::Answer::Silent;
    peer.add_rule(rule);
    send(kHandOver);
    EXPECT_TRUE(read_exactly(fd, 1, 300).empty());
    EXPECT_FALSE(peer.radio_joined());
    send(kFinish);
    EXPECT_TRUE(read_exactly(fd, 1, 300).empty()) << "the application does not answer 0xA4";
}

} // namespace
