#include "sim/pty/pty_peer.h"

#include "pty_client.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Echoes every byte back and counts ticks.
class EchoPeer : public sim::PtyPeer {
public:
    ~EchoPeer() override { stop(); }
    void ticks_every(int ms) { call([&] { set_tick_ms(ms); }); }
    void pace(unsigned baud) { call([&] { set_pace_baud(baud); }); }
    unsigned baud() { unsigned b = 0; call([&] { b = program_baud(); }); return b; }
    std::atomic<int> ticks{0};

protected:
    void on_bytes(const uint8_t* data, size_t size) override { send(data, size); }
    void on_tick() override { ++ticks; }
};

} // namespace

TEST(PtyPeer, EchoesBytesUnchangedThroughTheLine)
{
    EchoPeer peer;
    peer.start();
    const int fd = open_raw(peer.path());
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 3000; ++i)
        sent.push_back(uint8_t(i * 7));   // every byte value, CR/LF and 0x03/0x11 included
    ASSERT_EQ(write(fd, sent.data(), sent.size()), ssize_t(sent.size()));
    EXPECT_EQ(read_exactly(fd, sent.size(), 2000), sent);
    close(fd);
}

TEST(PtyPeer, PacedSendTakesTheLineTimeOfItsRate)
{
    EchoPeer peer;
    peer.start();
    peer.pace(9600);   // 100 bytes take about 104 ms
    const int fd = open_raw(peer.path());
    const std::vector<uint8_t> sent(100, 0x55);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(write(fd, sent.data(), sent.size()), 100);
    EXPECT_EQ(read_exactly(fd, 100, 2000).size(), 100u);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 1000);
    close(fd);
}

TEST(PtyPeer, SeesTheRateTheProgramSetAndTicks)
{
    EchoPeer peer;
    peer.start();
    const int fd = open_raw(peer.path());
    termios t{};
    tcgetattr(fd, &t);
    cfsetspeed(&t, B19200);
    tcsetattr(fd, TCSANOW, &t);
    EXPECT_EQ(peer.baud(), 19200u);

    peer.ticks_every(10);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (peer.ticks < 5 && std::chrono::steady_clock::now() < until)
        usleep(5000);
    EXPECT_GE(peer.ticks.load(), 5);
    close(fd);
}

TEST(PtyPeer, PulledCableGivesHangupToTheProgram)
{
    EchoPeer peer;
    peer.start();
    const int fd = open_raw(peer.path());
    peer.pull_cable();
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    close(fd);
}
