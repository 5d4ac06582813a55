#include "burst_port.h"
#include "dr9_test_support.h"
#include "faulty_serial_ports.h"

#include "platform/clock.h"
#include "session/errors.h"
#include "platform/serial_port.h"
#include "session/session.h"
#include "sio/sio.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

using namespace dr9test;

namespace {

constexpr unsigned kPort = 3;

class SioTest : public ::testing::Test {
protected:
    void SetUp() override { UsePort(kPort, peer.path()); }
    void TearDown() override
    {
        CloseSIO(&session);
        CloseSessionLog(session);
    }

    void StartLog(uint32_t mail_log_setup, uint32_t raw)
    {
        session.Options.DebugRawDataLogOn = raw;
        OpenSessionLog(session, log_path, mail_log_setup);
    }

    void Open(uint32_t baud = 9600) { ASSERT_TRUE(OpenSIO(&session, kPort, baud)); }

    // Waits until the peer has the first n bytes.
    bool PeerHas(size_t n) { return WaitUntil([&] { return peer.received().size() >= n; }, 3000); }

    TempDir dir;
    const std::string log_path = dir.file("sio.log");
    LinePeer peer;
    FlashLoaderSession session{};
};

TEST_F(SioTest, OpensThePortNamedByTheEnvironmentAt8N1AndTheRate)
{
    Open(19200);
    EXPECT_NE(session.Port, nullptr);
    EXPECT_EQ(peer.baud(), 19200u);

    LinePeer top;
    UsePort(254, top.path());
    FlashLoaderSession other{};
    EXPECT_TRUE(OpenSIO(&other, 254, 9600));
    EXPECT_EQ(top.baud(), 9600u);
    CloseSIO(&other);
    EXPECT_EQ(other.Port, nullptr);
}

TEST_F(SioTest, OpenOnAnOpenPortKeepsItsRate)
{
    Open(19200);
    EXPECT_TRUE(OpenSIO(&session, kPort, 9600));
    EXPECT_EQ(peer.baud(), 19200u);
}

TEST_F(SioTest, PortCanBeOpenedAgainAfterClose)
{
    Open();
    CloseSIO(&session);
    CloseSIO(&session);   // closing a closed port does nothing
    EXPECT_EQ(session.Port, nullptr);
    EXPECT_TRUE(OpenSIO(&session, kPort, 9600));
}

struct RefusedPort {
    const char* name;
    unsigned number;
    const char* device;   // "peer": a working pty; "busy": the fixture's port, already open
};

class RefusedPortTest : public SioTest, public ::testing::WithParamInterface<RefusedPort> {};

TEST_P(RefusedPortTest, DoesNotOpen)
{
    const RefusedPort& c = GetParam();
    const std::string device = c.device;
    if (device == "peer" || device == "busy")
        UsePort(c.number, peer.path());
    else
        UsePort(c.number, device == "missing" ? dir.file("missing") : device);
    FlashLoaderSession holder{};
    if (device == "busy") {
        ASSERT_TRUE(OpenSIO(&holder, c.number, 9600));
    }

    EXPECT_FALSE(OpenSIO(&session, c.number, 9600)) << c.name;
    EXPECT_EQ(session.Port, nullptr);
    CloseSIO(&holder);
}

INSTANTIATE_TEST_SUITE_P(Ports, RefusedPortTest,
                         ::testing::Values(RefusedPort{"port0", 0, "peer"},
                                           RefusedPort{"port255", 255, "peer"},
                                           RefusedPort{"port256", 256, "peer"},
                                           RefusedPort{"missing", 5, "missing"},
                                           RefusedPort{"notatty", 6, "/dev/null"},
                                           RefusedPort{"busy", 9, "busy"}),
                         [](const ::testing::TestParamInfo<RefusedPort>& info) { return std::string(info.param.name); });

TEST_F(SioTest, ARefusedSessionLeavesTheHoldersPortExclusive)
{
    const int watcher = open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);   // before anyone holds it
    ASSERT_GE(watcher, 0);
    Open();
    FlashLoaderSession refused{};
    EXPECT_FALSE(OpenSIO(&refused, kPort, 9600));
    int exclusive = 0;
    ASSERT_EQ(ioctl(watcher, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "other programs may open the holder's port";
    close(watcher);
}

TEST_F(SioTest, SetsAnyIntegerRate)
{
    Open();
    for (uint32_t rate : {22222u, 24074u, 11111u, 1843200u, 115200u}) {
        EXPECT_TRUE(SetSIOBaudrate(&session, rate));
        EXPECT_EQ(peer.baud(), rate);
    }
    EXPECT_FALSE(SetSIOBaudrate(&session, 0));   // rate 0 would hang up the line
    EXPECT_EQ(peer.baud(), 115200u);
}

TEST_F(SioTest, SetPcBaudrateLogsTheNewRateAndPauses)
{
    StartLog(LogOn, 0);
    Open();
    const auto t0 = Clock::now();
    EXPECT_EQ(SetPcBaudrate(&session, 22222), DR9_SUCCESS);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(25));
    EXPECT_EQ(peer.baud(), 22222u);
    EXPECT_EQ(SetPcBaudrate(&session, 0), DR9_BAUDRATE_CHANGE_FAILED);
    EXPECT_EQ(WithoutStamps(ReadFile(log_path)), "\n[STAMP] New Pc Baudrate=22222");
}

TEST_F(SioTest, RtsBootControlCommandsAreNoRates)
{
    Open();
    SetSIORts(&session);   // a pty has no RTS line to raise: the result is the driver's
    EXPECT_EQ(peer.baud(), 9600u);
    SetSIOBaudrate(&session, RTS_BOOT_CTRL_CLEAR);
    EXPECT_EQ(peer.baud(), 9600u);
}

TEST_F(SioTest, WriteDeliversEveryByteOnceAlsoBeyondTheDriversBuffer)
{
    Open();
    std::vector<uint8_t> data(20000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13);
    EXPECT_EQ(SioWrite(&session, uint32_t(data.size()), data.data()), DR9_SUCCESS);
    ASSERT_TRUE(PeerHas(data.size()));
    EXPECT_EQ(peer.received(), data);
}

TEST_F(SioTest, WriteFailsWhenTheLineIsGoneOrNoPortIsOpen)
{
    const uint8_t byte = 0x55;
    EXPECT_EQ(SioWrite(&session, 1, &byte), DR9_PORT_WRITE_FAILED);
    Open();
    peer.pull_cable();
    EXPECT_EQ(SioWrite(&session, 1, &byte), DR9_PORT_WRITE_FAILED);
}

TEST_F(SioTest, ReadTakesWhatHasArrivedWithoutWaiting)
{
    Open();
    uint8_t buffer[8] = {};
    uint32_t count = 99;
    const auto t0 = Clock::now();
    EXPECT_EQ(SioRead(&session, sizeof buffer, &count, buffer), DR9_SUCCESS);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(count, 0u);

    peer.reply({1, 2, 3, 4, 5});
    uint8_t first = 0, received = 0;
    ASSERT_EQ(SioReadByte(&session, &received, &first, 2000), DR9_SUCCESS);
    ASSERT_EQ(received, 1);
    EXPECT_EQ(first, 1);
    std::vector<uint8_t> rest;
    ASSERT_TRUE(WaitUntil([&] {
        SioRead(&session, 3, &count, buffer);
        EXPECT_LE(count, 3u);
        rest.insert(rest.end(), buffer, buffer + count);
        return rest.size() >= 4;
    }, 2000));
    EXPECT_EQ(rest, (std::vector<uint8_t>{2, 3, 4, 5}));
}

TEST_F(SioTest, ReadWithoutPortFindsNothingAndOnAGoneLineSaysSo)
{
    uint8_t buffer[4];
    uint32_t count = 99;
    EXPECT_EQ(SioRead(&session, sizeof buffer, &count, buffer), DR9_SUCCESS);
    EXPECT_EQ(count, 0u);
    Open();
    peer.pull_cable();
    count = 99;
    EXPECT_EQ(SioRead(&session, sizeof buffer, &count, buffer), DR9_PORT_ACCESS_FAILED);
    EXPECT_EQ(count, 0u);
}

TEST_F(SioTest, ReadByteWithTimeOutZeroReadsNothing)
{
    Open();
    peer.reply({0x02, 0x06});   // one push: once 0x02 is readable, so is 0x06
    uint8_t byte = 0, received = 1;
    ASSERT_EQ(SioReadByte(&session, &received, &byte, 2000), DR9_SUCCESS);
    ASSERT_EQ(received, 1);
    const auto t0 = Clock::now();
    EXPECT_EQ(SioReadByte(&session, &received, &byte, 0), DR9_SUCCESS);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(20));
    EXPECT_EQ(received, 0);
    ASSERT_EQ(SioReadByte(&session, &received, &byte, 2000), DR9_SUCCESS);   // the byte is still there
    EXPECT_EQ(received, 1);
    EXPECT_EQ(byte, 0x06);
}

TEST_F(SioTest, ReadByteTakesALateByteAtOnceAndGivesUpAfterTheTimeOut)
{
    Open();
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        peer.reply({0xA5});
    });
    uint8_t byte = 0, received = 0;
    const auto t0 = Clock::now();
    EXPECT_EQ(SioReadByte(&session, &received, &byte, 3000), DR9_SUCCESS);
    const auto took = Clock::now() - t0;
    late.join();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(byte, 0xA5);
    EXPECT_GE(took, std::chrono::milliseconds(50));
    EXPECT_LT(took, std::chrono::milliseconds(1000));

    const auto t1 = Clock::now();
    EXPECT_EQ(SioReadByte(&session, &received, &byte, 100), DR9_SUCCESS);
    EXPECT_EQ(received, 0);
    EXPECT_GE(Clock::now() - t1, std::chrono::milliseconds(99));   // a millisecond tick
    EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(1000));
}

// No byte will ever come: the wait ends at once, without one, as after its time-out.
TEST_F(SioTest, ReadByteOnAGoneLineEndsAtOnce)
{
    Open();
    peer.pull_cable();
    uint8_t byte = 0, received = 1;
    const double cpu0 = ProcessCpuMs();
    const auto t0 = Clock::now();
    EXPECT_EQ(SioReadByte(&session, &received, &byte, 30000), DR9_PORT_ACCESS_FAILED);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(received, 0);
    EXPECT_LT(ProcessCpuMs() - cpu0, 100.0);
}

TEST_F(SioTest, FlushInputDropsWhatIsWaitingAndReturnsQuicklyOnASilentLine)
{
    Open();
    auto t0 = Clock::now();
    EXPECT_EQ(SioFlushInput(&session), DR9_SUCCESS);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(200));

    peer.reply({1, 2, 3, 4, 5, 6, 7, 8});
    uint8_t byte = 0, received = 0;
    ASSERT_EQ(SioReadByte(&session, &received, &byte, 2000), DR9_SUCCESS);
    ASSERT_EQ(received, 1);
    EXPECT_EQ(SioFlushInput(&session), DR9_SUCCESS);
    EXPECT_EQ(SioReadByte(&session, &received, &byte, 50), DR9_SUCCESS);
    EXPECT_EQ(received, 0);
}

TEST_F(SioTest, FlushInputDropsAFullQueueInWholeReads)
{
    Open();
    peer.reply(std::vector<uint8_t>(8000, 0x55));
    SioWaitInput(&session, 1000);
    const auto t0 = Clock::now();
    EXPECT_EQ(SioFlushInput(&session), DR9_SUCCESS);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    uint8_t byte = 0, received = 0;
    EXPECT_EQ(SioReadByte(&session, &received, &byte, 50), DR9_SUCCESS);
    EXPECT_EQ(received, 0);
}

// A device that streams without being asked (the wrong port, a board that prints) must not hold
// a wait that DR9 bounds: each ends within its time however the bytes keep coming.
struct Chatter {
    const char* name;
    sim::StreamPeer::Stream stream;
    std::function<void(FlashLoaderSession*)> wait;
    int max_ms;
};

void PrintTo(const Chatter& c, std::ostream* out)
{
    *out << c.name;
}

class ChatteringLineTest : public ::testing::TestWithParam<Chatter> {};

TEST_P(ChatteringLineTest, EndsTheWaitInItsTime)
{
    const Chatter& c = GetParam();
    ChatteringSession chatter(kPort, c.stream);
    ASSERT_TRUE(chatter.open());

    auto waited = std::async(std::launch::async, [&] {
        const auto t0 = Clock::now();
        c.wait(&chatter.session);
        return Clock::now() - t0;
    });
    // A wait that would never end fails the test rather than holding it: the stream ends then.
    const bool in_time = waited.wait_for(std::chrono::milliseconds(3 * c.max_ms)) == std::future_status::ready;
    chatter.line.stop();
    EXPECT_LT(waited.get(), std::chrono::milliseconds(c.max_ms));
    EXPECT_TRUE(in_time) << "still waiting while the line went on";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ChatteringLineTest,
    ::testing::Values(
        // The flush gives up in seconds; the step after it judges what comes.
        Chatter{"FlushOnRandomBytesAt115200", {11520}, [](FlashLoaderSession* s) { SioFlushInput(s); }, 5000},
        Chatter{"FlushOnRandomBytesAt9600", {960}, [](FlashLoaderSession* s) { SioFlushInput(s); }, 5000},
        Chatter{"AckWaitOnAFloodOfStx", {0, 0x02},
                [](FlashLoaderSession* s) {
                    uint8_t byte = 0;
                    EXPECT_FALSE(SioWaitByteOtherThan(s, 200, 0x02, byte));
                },
                5000}),
    [](const ::testing::TestParamInfo<Chatter>& i) { return std::string(i.param.name); });

// A burst of noise on a port double that never runs dry while it lasts, so that what is tested is
// the flush's own limit, not how a busy machine runs the reader.
class FlushBurstTest : public ::testing::TestWithParam<Burst> {
protected:
    void SetUp() override { ASSERT_TRUE(OpenSIO(&session, kPort, 115200)); }
    void TearDown() override { CloseSIO(&session); }

    BurstPort port{GetParam()};
    FlashLoaderSession session{};
};

// Whole or in chunks as a USB adaptor hands them over, a burst of a second is gone when the flush
// returns: the step after it reads what the device says, not the burst's tail.
TEST_P(FlushBurstTest, RidesOutABurstOfASecond)
{
    EXPECT_EQ(SioFlushInput(&session), DR9_SUCCESS);
    uint8_t byte = 0, received = 0;
    EXPECT_EQ(SioReadByte(&session, &received, &byte, 50), DR9_SUCCESS);
    EXPECT_EQ(received, 0) << "the burst went on after the flush";
}

// Chunks 40 ms apart: what makes the burst was held up, as on a busy machine.
INSTANTIATE_TEST_SUITE_P(Bursts, FlushBurstTest,
                         ::testing::Values(Burst{1000, 0}, Burst{1000, 4}, Burst{1000, 16}, Burst{1000, 40}));

// Runs the wait on a line that never goes quiet and returns how long it took; a wait that goes on
// fails the test rather than holding it: the line goes quiet then.
template <class Wait>
Clock::duration TimeOnANeverQuietLine(BurstPort& port, Wait wait)
{
    auto waited = std::async(std::launch::async, [&] {
        const auto t0 = Clock::now();
        wait();
        return Clock::now() - t0;
    });
    const bool ended = waited.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended)
        port.end();
    EXPECT_TRUE(ended) << "still waiting while the line went on";
    return waited.get();
}

// A line that never goes quiet ends the flush in seconds, for the step after it to judge; a device
// that repeats its ready sign while it waits is as good as quiet to a flush told of the sign.
TEST(FlushNeverQuietTest, GivesUpInSecondsAndAtOnceOnARepeatedSign)
{
    FlashLoaderSession session{};
    {
        BurstPort port({0, 0, -1});
        ASSERT_TRUE(OpenSIO(&session, kPort, 115200));
        EXPECT_LT(TimeOnANeverQuietLine(port, [&] { SioFlushInput(&session); }), std::chrono::seconds(5));
        CloseSIO(&session);
    }
    BurstPort port({0, 0, 0x02});
    ASSERT_TRUE(OpenSIO(&session, kPort, 115200));
    EXPECT_LT(TimeOnANeverQuietLine(port, [&] { SioFlushInput(&session, 0x02); }), std::chrono::seconds(1));
    CloseSIO(&session);
}

// A wait that passes over STX reads what was queued when its time was spent, however late it ran:
// an ACK behind an STX is taken. The bytes come 50 ms apart and each wait returns 500 ms late.
class LateAckTest : public SioTest, public ::testing::WithParamInterface<std::vector<uint8_t>> {};

TEST_P(LateAckTest, TheAckBehindTheSkippedBytesIsTaken)
{
    Open(115200);
    FaultySerialPorts late({0, 0, 0, 500});
    std::thread line([&] {
        for (uint8_t b : GetParam()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            peer.reply({b});
        }
    });
    uint8_t byte = 0;
    const bool got = SioWaitByteOtherThan(&session, 200, 0x02, byte);
    line.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(byte, 0x06);
}

INSTANTIATE_TEST_SUITE_P(Queues, LateAckTest,
                         ::testing::Values(std::vector<uint8_t>{0x06}, std::vector<uint8_t>{0x02, 0x06},
                                           std::vector<uint8_t>{0x02, 0x02, 0x06}));

// What was queued bounds that pass: a flood of STX ends the wait all the same.
TEST(AckWaitNeverQuietTest, AFloodOfTheSkippedByteEndsTheWait)
{
    BurstPort port({0, 0, 0x02});
    FlashLoaderSession session{};
    ASSERT_TRUE(OpenSIO(&session, kPort, 115200));
    uint8_t byte = 0;
    bool got = true;
    EXPECT_LT(TimeOnANeverQuietLine(port, [&] { got = SioWaitByteOtherThan(&session, 200, 0x02, byte); }),
              std::chrono::seconds(2));
    EXPECT_FALSE(got);
    CloseSIO(&session);
}

struct RawLogCase {
    uint32_t mail_log_setup;
    uint32_t raw;
    bool logged;
};

class RawDataLogTest : public SioTest, public ::testing::WithParamInterface<RawLogCase> {};

TEST_P(RawDataLogTest, LogsTrafficOnlyWithLogOnAndRawDataOn)
{
    StartLog(GetParam().mail_log_setup, GetParam().raw);
    Open();
    const uint8_t mail[] = {0x46, 0x01, 0x00, 0x0D, 0xAD, 0xD1};
    ASSERT_EQ(SioWrite(&session, sizeof mail, mail), DR9_SUCCESS);
    peer.reply({0x02});
    uint8_t byte = 0, received = 0;
    ASSERT_EQ(SioReadByte(&session, &received, &byte, 2000), DR9_SUCCESS);
    ASSERT_EQ(received, 1);

    const std::string log = ReadFile(log_path);
    if (!GetParam().logged) {
        EXPECT_EQ(log, "");
        return;
    }
    EXPECT_EQ(WithoutStamps(log), "\n<TX[STAMP] 46 01 00 0D AD D1 >\n<RX[STAMP] 02 >");
}

INSTANTIATE_TEST_SUITE_P(Switches, RawDataLogTest,
                         ::testing::Values(RawLogCase{LogOn, 1, true}, RawLogCase{LogOn, 0, false},
                                           RawLogCase{DontLogLargeData, 1, false}, RawLogCase{0, 0, false}));

TEST_F(SioTest, AWriteTheDriverTakesInPiecesIsCompletedAndLoggedAsOneLine)
{
    FaultySerialPorts ports({128, 0, 0});
    StartLog(LogOn, 1);
    Open();
    std::vector<uint8_t> data(300);
    std::string hex;
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = uint8_t(i);
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", data[i]);
        hex += text;
    }
    ASSERT_EQ(SioWrite(&session, uint32_t(data.size()), data.data()), DR9_SUCCESS);
    EXPECT_EQ(ports.writes(), 3);
    ASSERT_TRUE(PeerHas(data.size()));
    EXPECT_EQ(peer.received(), data);
    EXPECT_EQ(WithoutStamps(ReadFile(log_path)), "\n<TX[STAMP] " + hex + ">");
}

TEST_F(SioTest, AWriteRefusedPartWayFailsAndWhatWentOutStaysOut)
{
    FaultySerialPorts ports({4, 2, 0});
    StartLog(LogOn, 1);
    Open();
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(SioWrite(&session, uint32_t(data.size()), data.data()), DR9_PORT_WRITE_FAILED);
    EXPECT_EQ(ports.writes(), 2);
    ASSERT_TRUE(PeerHas(4));
    EXPECT_EQ(peer.received(), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(ReadFile(log_path), "") << "no TX line for a failed write";
}

TEST(DelayMs, WaitsAtLeastTheTime)
{
    for (uint32_t ms : {0u, 1u, 20u}) {
        const auto t0 = Clock::now();
        DelayMs(ms);
        EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(ms));
    }
}

} // namespace
