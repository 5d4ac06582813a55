#include "sim/pty/pty_peer.h"

#include "pty_client.h"
#include "wait_until.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

// Echoes every byte back and counts ticks.
class EchoPeer : public sim::PtyPeer {
public:
    explicit EchoPeer(bool stable_path = false)
    {
        if (stable_path)
            use_stable_path();
    }
    ~EchoPeer() override { stop(); }
    void ticks_every(int ms) { call([&] { set_tick_ms(ms); }); }
    void pace(unsigned baud) { call([&] { set_pace_baud(baud); }); }
    void deaf_for(int ms) { call([&] { go_deaf(ms); }); }
    unsigned baud() { unsigned b = 0; call([&] { b = program_baud(); }); return b; }
    std::atomic<int> ticks{0};

    // Peer thread only: gives an action due this many ms after from_ns that records its tag in ran.
    void give_at(int64_t from_ns, int64_t in_ms, int tag) { run_at(from_ns + in_ms * 1000000, record(tag)); }
    void give_in_order(int64_t from_ns, int64_t in_ms, int tag)
    {
        run_in_order(from_ns + in_ms * 1000000, record(tag));
    }
    std::vector<int> ran;   // peer thread only

protected:
    void on_bytes(const uint8_t* data, size_t size) override { send(data, size); }
    void on_tick() override { ++ticks; }

private:
    std::function<void()> record(int tag)
    {
        return [this, tag] { ran.push_back(tag); };
    }
};

// Answers any byte with a block that takes kSendMs to cross its 9600-baud line: the peer is busy
// sending all that time, as a target sending a read back.
constexpr int kSendMs = 3000;

class SlowSender : public sim::PtyPeer {
public:
    SlowSender() { set_pace_baud(9600); }
    ~SlowSender() override { stop(); }

protected:
    void on_bytes(const uint8_t*, size_t) override { send(std::vector<uint8_t>(kSendMs * 960 / 1000, 0x5A)); }
};

int64_t ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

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
    set_speed(fd, B19200);
    EXPECT_EQ(peer.baud(), 19200u);

    peer.ticks_every(10);
    WaitUntil([&] { return peer.ticks >= 5; }, 5000);   // five ticks of 10 ms, however late a busy machine brings them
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

TEST(PtyPeer, ADeafPeerLosesWhatComesMeanwhile)
{
    EchoPeer peer;
    peer.start();
    const int fd = open_raw(peer.path());
    peer.deaf_for(200);
    const uint8_t lost[] = {1, 2, 3};
    ASSERT_EQ(write(fd, lost, sizeof lost), 3);
    EXPECT_TRUE(read_exactly(fd, 1, 100).empty());
    usleep(200000);
    const uint8_t heard[] = {4, 5};
    ASSERT_EQ(write(fd, heard, sizeof heard), 2);
    EXPECT_EQ(read_exactly(fd, 2, 2000), (std::vector<uint8_t>{4, 5}));
    close(fd);
}

// A peer thread held up by the system finds actions overdue; one given now, due after them,
// must still follow them, as the bytes of a chunk must follow the chunk before.
TEST(PtyPeer, AnActionGivenLateNeverOvertakesOneThatWaits)
{
    EchoPeer peer;
    peer.start();
    peer.call([&] {
        // One time for all: a thread held up between the calls must not move their order.
        const int64_t now = sim::PtyPeer::now_ns();
        peer.give_at(now, -3, 1);         // overdue, not run yet
        peer.give_in_order(now, -2, 2);   // due after it
        peer.give_in_order(now, -4, 0);   // due before it: nothing to wait for
        peer.give_at(now, 50, 4);
        peer.give_in_order(now, -1, 3);
    });
    EXPECT_TRUE(WaitUntil([&] { return peer.ask([&] { return peer.ran.size(); }) == 5; }, 2000));
    EXPECT_EQ(peer.ask([&] { return peer.ran; }), (std::vector<int>{0, 1, 2, 3, 4}));

    // Nothing waits: a due action runs at once.
    EXPECT_EQ(peer.ask([&] {
        peer.give_in_order(sim::PtyPeer::now_ns(), -1, 5);
        return peer.ran.back();
    }), 5);
}

TEST(PtyPeer, AReplugDropsTheLineAndBringsAFreshOneBackAtTheSamePath)
{
    EchoPeer peer(true);
    peer.start();
    const std::string path = peer.path();
    const int fd = open_raw(path);
    // What was sent before the replug still reaches the program.
    const uint8_t before[] = {7, 8, 9};
    ASSERT_EQ(write(fd, before, sizeof before), 3);
    EXPECT_EQ(read_exactly(fd, 3, 2000), (std::vector<uint8_t>{7, 8, 9}));
    const auto t0 = std::chrono::steady_clock::now();
    peer.unplug_for(300);

    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    close(fd);
    EXPECT_LT(open_raw(path), 0);

    int again = -1;
    WaitUntil([&] { return (again = open_raw(path)) >= 0; }, 3000);
    ASSERT_GE(again, 0);
    EXPECT_GE(ms_since(t0), 290);
    const uint8_t after[] = {1, 2};
    ASSERT_EQ(write(again, after, sizeof after), 2);
    EXPECT_EQ(read_exactly(again, 2, 2000), (std::vector<uint8_t>{1, 2}));
    close(again);
}

TEST(PtyPeer, AnUnplugWithoutATimeIsOverWhenPluggedBack)
{
    EchoPeer peer(true);
    peer.start();
    const std::string path = peer.path();
    const int fd = open_raw(path);
    peer.unplug();   // the path is gone when it returns

    EXPECT_LT(open_raw(path), 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    close(fd);

    peer.plug_back();
    const int again = open_raw(path);
    ASSERT_GE(again, 0);
    const uint8_t after[] = {1, 2};
    ASSERT_EQ(write(again, after, sizeof after), 2);
    EXPECT_EQ(read_exactly(again, 2, 2000), (std::vector<uint8_t>{1, 2}));
    close(again);
}

// A real port forgets its exclusive mode at its holder's last close, however busy the device
// behind it is: a program started next opens it.
TEST(PtyPeer, TheLastCloseDropsTheExclusiveModeWhileThePeerSends)
{
    SlowSender peer;
    peer.start();
    const int fd = open_raw(peer.path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
    const uint8_t ask = 1;
    ASSERT_EQ(write(fd, &ask, 1), 1);
    ASSERT_EQ(read_exactly(fd, 1, 2000).size(), 1u) << "the send has not begun";
    close(fd);
    EXPECT_TRUE(WaitUntil([&] { return !held_exclusively(peer.path()); }, kSendMs / 2));
}

// Closing one of its descriptors leaves the mode to the program that still holds the port on
// another; its last close drops it.
TEST(PtyPeer, TheExclusiveModeStaysWhileTheProgramStillHoldsThePort)
{
    EchoPeer peer;
    peer.start();
    const int held = open_raw(peer.path());
    const int other = open_raw(peer.path());
    ASSERT_GE(held, 0);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
    close(other);
    // The peer looks at the port after each close, the looks' own ones too, and again for a while:
    // no look in that time finds the mode gone.
    int gone = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
         std::chrono::steady_clock::now() < until;)
        gone += !held_exclusively(peer.path());
    EXPECT_EQ(gone, 0);
    close(held);
    EXPECT_TRUE(WaitUntil([&] { return !held_exclusively(peer.path()); }, 2000));
}
