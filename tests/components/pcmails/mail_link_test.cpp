// Sending, receiving and retrying mails over a pty.
#include "loader_link.h"
#include "burst_port.h"
#include "faulty_serial_ports.h"

#include "hex_bytes.h"
#include "pcmails/pcmails.h"
#include "platform/clock.h"
#include "radio/mail.h"
#include "session/errors.h"
#include "sio/sio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr unsigned kPort = 31;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Retried {
    const char* name;
    sim::Fault sim::RadioFaults::*fault;
    int gap_ms;
    const char* error;   // the receive error logged; nullptr: none, the first try succeeds
};

class RetryTest : public ::testing::TestWithParam<Retried> {};

TEST_P(RetryTest, ABadConfirmIsRetriedAndTheNextOneTaken)
{
    const Retried& c = GetParam();
    LoaderLink link(kPort);
    ASSERT_TRUE(link.open());
    link.radio.with_chip([&](sim::RadioChip& chip) {
        chip.faults().*c.fault = sim::Fault::once();
        chip.faults().gap_ms = c.gap_ms;
    });

    uint8_t v = 0, r = 0, id = 0;
    EXPECT_EQ(RequestReadSwVersion(&link.session, &v, &r, &id), DR9_SUCCESS);
    EXPECT_EQ((Bytes{v, r, id}), hex_bytes("03 07 21"));

    const size_t tries = c.error ? 2 : 1;
    EXPECT_EQ(link.radio.record().mails.size(), tries);
    const std::string log = link.log();
    EXPECT_EQ(Count(log, "## Retransmit Request ## components\\pcmails\\pcmails Line=N"), tries - 1) << log;
    if (c.error) {
        const std::string error = std::string("\n## RxMail error : ") + c.error + " ## components\\pcmails\\pcmails";
        EXPECT_EQ(Count(log, error), 1u) << log;
    }
    EXPECT_EQ(Count(log, "READ_SW_VERSION_CFM Version=3 Revision=7 FlashLoaderId=33 "), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RetryTest,
    ::testing::Values(Retried{"CorruptCrc", &sim::RadioFaults::corrupt_crc, 0, "MAIL_CRC_ERROR"},
                      // The late half begins with a byte other than 'F': it cannot begin a mail.
                      Retried{"LongGap", &sim::RadioFaults::gap_in_mail, 200, "MAIL_HEADER_ERROR"},
                      Retried{"ShortGap", &sim::RadioFaults::gap_in_mail, 20, nullptr},
                      // Nothing follows the stray byte until the request comes again.
                      Retried{"StrayByteInAChunkOfItsOwn", &sim::RadioFaults::stray_byte, 0, "MAIL_HEADER_ERROR"}),
    [](const ::testing::TestParamInfo<Retried>& i) { return std::string(i.param.name); });

TEST(MailRequestTest, ThreeUnansweredTriesGiveCommunicationFailed)
{
    LoaderLink link(kPort);
    ASSERT_TRUE(link.open());
    link.radio.with_chip([](sim::RadioChip& c) { c.faults().ignore_request = sim::Fault::always(); });

    uint8_t v = 0xEE, r = 0xEE, id = 0xEE;
    const auto t0 = Clock::now();
    EXPECT_EQ(RequestReadSwVersion(&link.session, &v, &r, &id), DR9_COMMUNICATION_FAILED);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(3 * 700 + 2 * 30));
    EXPECT_EQ((Bytes{v, r, id}), Bytes(3, 0xEE));
    EXPECT_EQ(link.radio.record().mails.size(), 3u);
    const std::string once = "\n[STAMP] READ_SW_VERSION_REQ \n## Retransmit Request ## components\\pcmails\\pcmails Line=N";
    EXPECT_EQ(link.log(), once + once + once);
}

TEST(MailRequestTest, AFailedWriteIsLoggedAndRetried)
{
    LoaderLink link(kPort);
    ASSERT_TRUE(link.open());
    link.radio.pull_cable();

    uint8_t v = 0, r = 0, id = 0;
    EXPECT_EQ(RequestReadSwVersion(&link.session, &v, &r, &id), DR9_COMMUNICATION_FAILED);
    const std::string once = "\n[STAMP] READ_SW_VERSION_REQ \n## SendData Error ## components\\pcmails\\pcmails Line=N"
                             "\n## Retransmit Request ## components\\pcmails\\pcmails Line=N";
    EXPECT_EQ(link.log(), once + once + once);
}

// The flash loader sends at its line rate: the largest confirm takes 180 ms to cross at 115200 baud.
sim::RadioConfig PacedLoader()
{
    sim::RadioConfig c = LoaderConfig();
    c.pace = true;
    return c;
}

const Bytes kFirstBlock(Patterned(2 * 1024));

// DR9 is held up each time bytes come, as on a busy machine: the confirm waits in the port and is
// read in pieces 100 ms apart, while on the line it came without a gap.
TEST(HeldUpReceiveTest, AConfirmReadInLatePiecesIsTaken)
{
    LoaderLink link(kPort, LogOn, PacedLoader());
    ASSERT_TRUE(link.open());
    FaultySerialPorts ports({0, 0, 0, 100});

    Bytes data(2 * 1024);
    EXPECT_EQ(RequestReadMem16(&link.session, kFlashBase, 1024, data.data()), DR9_SUCCESS);
    EXPECT_EQ(data, kFirstBlock);
    EXPECT_EQ(link.radio.record().mails.size(), 1u) << link.log();
}

// A confirm broken off early goes on crossing the line for a while: the request is sent again only
// once the line has gone quiet, and its answer is not lost among the old confirm's tail.
TEST(HeldUpReceiveTest, TheResendWaitsForTheTailOfABrokenConfirm)
{
    LoaderLink link(kPort, LogOn, PacedLoader());
    ASSERT_TRUE(link.open());
    link.radio.with_chip([](sim::RadioChip& c) {
        c.faults().gap_in_mail = sim::Fault::once();
        c.faults().gap_ms = 150;
    });

    Bytes data(2 * 1024);
    EXPECT_EQ(RequestReadMem16(&link.session, kFlashBase, 1024, data.data()), DR9_SUCCESS);
    EXPECT_EQ(data, kFirstBlock);
    const std::string log = link.log();
    EXPECT_EQ(link.radio.record().mails.size(), 2u) << log;
    EXPECT_EQ(Count(log, "## Retransmit Request ##"), 1u) << log;
}

// The flash loader streams noise in place of its erase confirm: each try fails at once, and the
// drop before the resend gives up in seconds, not after the erase's time-out of 205 s.
TEST(MailRequestTest, ALoaderThatStreamsFailsTheRequestInSeconds)
{
    LoaderLink link(kPort);
    ASSERT_TRUE(link.open());
    link.radio.with_chip([](sim::RadioChip& c) {
        c.faults().mail_faults = {{radio::FLASH_ERASE_REQ, sim::MailFault::Kind::Noise, 1, 1}};
        c.faults().noise_ms = 600000;
    });

    auto request = std::async(std::launch::async, [&] {
        const auto t0 = Clock::now();
        const int r = RequestFlashErase(&link.session, kFlashBase, 0x30, 205000);
        return std::make_pair(r, Clock::now() - t0);
    });
    // A request that would go on fails the test rather than holding it: the line goes then.
    const bool in_time = request.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!in_time)
        link.radio.pull_cable();
    const auto [result, took] = request.get();
    EXPECT_TRUE(in_time);
    EXPECT_EQ(result, DR9_COMMUNICATION_FAILED);
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(Count(link.log(), "## Retransmit Request ##"), 3u);
}

// READ_SW_VERSION_CFM, which a port double answers with once per request sent after its burst.
const Bytes kVersionConfirm = hex_bytes("46 04 00 0E 03 07 21 DE 56");

// The drop before a resend on a port double that never runs dry while the noise lasts: what is
// tested is the drop's own limit, not how a busy machine runs the reader.
class BurstRequestTest : public ::testing::TestWithParam<Burst> {
protected:
    void SetUp() override { ASSERT_TRUE(OpenSIO(&session, kPort, 115200)); }
    void TearDown() override { CloseSIO(&session); }

    BurstPort port{GetParam(), kVersionConfirm};
    FlashLoaderSession session{};
};

// A burst of a second is ridden out by the drop before the first resend: the second copy is sent
// once the line is quiet again, and answered.
TEST_P(BurstRequestTest, ASecondOfNoiseCostsOneResend)
{
    uint8_t v = 0, r = 0, id = 0;
    EXPECT_EQ(RequestReadSwVersion(&session, &v, &r, &id), DR9_SUCCESS);
    EXPECT_EQ((Bytes{v, r, id}), hex_bytes("03 07 21"));
    EXPECT_EQ(port.writes(), 2);
    EXPECT_EQ(port.writes_after_burst(), 1);
}

INSTANTIATE_TEST_SUITE_P(Bursts, BurstRequestTest, ::testing::Values(Burst{1000, 0}, Burst{1000, 16}),
                         [](const ::testing::TestParamInfo<Burst>& i) {
                             return i.param.chunk_ms ? "InChunks" : "Whole";
                         });

// Noise that never ends fails the request in seconds, whatever its time-out.
TEST(BurstRequestNeverQuietTest, FailsTheRequestInSeconds)
{
    // Once the test ends the noise, a request still going on is answered: an erase takes any mail.
    BurstPort port({0, 0, -1}, kVersionConfirm);
    FlashLoaderSession session{};
    ASSERT_TRUE(OpenSIO(&session, kPort, 115200));
    auto request = std::async(std::launch::async, [&] {
        const auto t0 = Clock::now();
        const int r = RequestFlashErase(&session, kFlashBase, 0x30, 205000);
        return std::make_pair(r, Clock::now() - t0);
    });
    const bool in_time = request.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!in_time)
        port.end();
    const auto [result, took] = request.get();
    EXPECT_TRUE(in_time);
    EXPECT_EQ(result, DR9_COMMUNICATION_FAILED);
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_EQ(port.writes(), 3);
    CloseSIO(&session);
}

// What the target sends is written to the line before the receive starts: it waits in the
// input queue, as a confirm does that arrives while the request is still going out.
class ReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsePort(kPort, peer.path());
        OpenSessionLog(session, log_path, LogOn);
        ASSERT_TRUE(OpenSIO(&session, kPort, 115200));
    }
    void TearDown() override
    {
        CloseSIO(&session);
        CloseSessionLog(session);
    }

    // Sends the bytes as one write and waits until the session's side has them.
    void Send(const Bytes& bytes)
    {
        peer.reply(bytes);
        SioWaitInput(&session, 1000);
    }

    TempDir dir;
    const std::string log_path = dir.file("rx.log");
    LinePeer peer;
    FlashLoaderSession session{};
};

Bytes Mail(const Bytes& payload)
{
    Bytes mail(payload.size() + radio::kMailOverhead);
    mail.resize(radio::encode_mail(payload.data(), payload.size(), mail.data(), mail.size()));
    return mail;
}

Bytes LengthField(uint16_t length)
{
    return {radio::kMailHeader, uint8_t(length), uint8_t(length >> 8)};
}

Bytes Joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kConfirm = hex_bytes("0E 03 07 21");
const Bytes kLargest = [] {
    Bytes p = Patterned(radio::kMaxPayload);
    p[0] = radio::READ_MEM16_CFM;
    return p;
}();

struct Chunk {
    const char* name;
    std::function<Bytes()> bytes;
    radio::MailStatus status;
    const char* logged;   // the error line's name, or nullptr
};

class ChunkTest : public ReceiveTest, public ::testing::WithParamInterface<Chunk> {};

TEST_P(ChunkTest, TheStatusAfterTheLastByteDecides)
{
    const Chunk& c = GetParam();
    Send(c.bytes());
    const uint8_t* mail = nullptr;
    EXPECT_EQ(RxMail(&session, 300, &mail), c.status);
    const std::string log = WithoutStamps(ReadFile(log_path));
    if (c.logged) {
        const std::string error = std::string("\n## RxMail error : ") + c.logged + " ## components\\pcmails\\pcmails Line=";
        EXPECT_EQ(log.rfind(error, 0), 0u) << log;
    } else {
        EXPECT_EQ(log, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkTest,
    ::testing::Values(
        Chunk{"LengthAboveTheLargest", [] { return LengthField(radio::kMaxPayload + 1); }, radio::MAIL_LENGTH_ERROR,
              "MAIL_LENGTH_ERROR"},
        Chunk{"EmptyMail", [] { return LengthField(0); }, radio::MAIL_LENGTH_ERROR,
              "MAIL_LENGTH_ERROR"},
        Chunk{"StrayByteAheadOfTheMail", [] { return Joined({0x00}, Mail(kConfirm)); }, radio::MAIL_RECEIVED, nullptr},
        // Strays are passed over while more waits in the port: a mail behind them costs no resend.
        Chunk{"StraysAheadOfTheMail", [] { return Joined({0x00, 0x15, 0x02, 0x00, 0x02}, Mail(kConfirm)); },
              radio::MAIL_RECEIVED, nullptr},
        Chunk{"StraysAheadOfTheLargestMail", [] { return Joined(Bytes(7, 0x02), Mail(kLargest)); },
              radio::MAIL_RECEIVED, nullptr},
        Chunk{"StraysAlone", [] { return Bytes(6, 0x02); }, radio::MAIL_HEADER_ERROR, "MAIL_HEADER_ERROR"},
        Chunk{"DamagedCrc", [] { Bytes m = Mail(kConfirm); m.back() ^= 1; return m; }, radio::MAIL_CRC_ERROR,
              "MAIL_CRC_ERROR"},
        Chunk{"HalfAMail", [] { return Bytes{radio::kMailHeader, 4, 0, 0x0E}; }, radio::MAIL_IN_PROGRESS, nullptr}),
    [](const ::testing::TestParamInfo<Chunk>& i) { return std::string(i.param.name); });

// What stands behind a complete mail in the port, a stray byte or a boot ROM's STX after a reset's
// confirm, may have come long after it while DR9 was held up: the mail is taken, and the byte is
// left for the next receive.
TEST_F(ReceiveTest, AByteBehindACompleteMailIsLeftForTheNextReceive)
{
    Send(Joined(Mail(kConfirm), {0x00}));
    const uint8_t* mail = nullptr;
    ASSERT_EQ(RxMail(&session, 300, &mail), radio::MAIL_RECEIVED);
    EXPECT_EQ(Bytes(mail, mail + session.Rx.length()), kConfirm);
    EXPECT_EQ(RxMail(&session, 300, &mail), radio::MAIL_HEADER_ERROR);
}

// The bytes the raw-data lines of one direction ("<TX" or "<RX") of a log show.
size_t RawBytesIn(const std::string& log, const std::string& direction)
{
    size_t bytes = 0;
    for (size_t at = log.find("\n" + direction); at != std::string::npos; at = log.find("\n" + direction, at + 1)) {
        const size_t from = log.find("] ", at) + 2;
        const size_t end = log.find('>', from);
        bytes += (end - from) / 3;   // "%02X " each
    }
    return bytes;
}

// A device that streams without pause, faster than the bytes are read: the receive passes over a
// mail's worth of strays at most, then ends with the error they make, long before its time-out.
TEST(ChatteringLineReceiveTest, EndsWithTheErrorWithoutWaitingForItsTimeOut)
{
    ChatteringSession chatter(kPort, {0, 0x00});
    ASSERT_TRUE(chatter.open());
    const uint8_t* mail = nullptr;
    const auto t0 = Clock::now();
    EXPECT_EQ(RxMail(&chatter.session, 5000, &mail), radio::MAIL_HEADER_ERROR);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_LE(RawBytesIn(chatter.log(), "<RX"), radio::kMaxMailSize + 2);
}

TEST_F(ReceiveTest, TheLargestMailIsHandedOutWhole)
{
    Send(Mail(kLargest));
    const uint8_t* mail = nullptr;
    ASSERT_EQ(RxMail(&session, 1000, &mail), radio::MAIL_RECEIVED);
    ASSERT_EQ(session.Rx.length(), radio::kMaxPayload);
    EXPECT_EQ(Bytes(mail, mail + radio::kMaxPayload), kLargest);
}

TEST_F(ReceiveTest, ReceiveEndsAfterItsTimeOut)
{
    const uint8_t* mail = nullptr;
    const auto t0 = Clock::now();
    EXPECT_EQ(RxMail(&session, 150, &mail), radio::MAIL_IN_PROGRESS);
    const auto elapsed = Clock::now() - t0;
    EXPECT_GE(elapsed, std::chrono::milliseconds(149));   // a millisecond tick
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
}

TEST_F(ReceiveTest, ReadMem16RefusesAConfirmShorterThanItsRequest)
{
    Send(Mail(hex_bytes("04 00 00 00 60 02 00 11 22 33")));   // 1.5 of the 2 words asked for
    Bytes data(4, 0xEE);
    EXPECT_EQ(RequestReadMem16(&session, 0x60000000, 2, data.data()), DR9_NO_ACKNOWLEDGE);
    EXPECT_EQ(data, Bytes(4, 0xEE));
    const Bytes request = Mail(hex_bytes("03 00 00 00 60 02 00"));
    EXPECT_TRUE(WaitUntil([&] { return peer.received().size() >= request.size(); }, 2000));
    EXPECT_EQ(peer.received(), request);
}

// The receive state's limit on the test's own clock, moved by hand: a gap is exactly as long as
// the test says, whatever the load.
class RxMailByteTest : public ::testing::Test {
protected:
    void SetUp() override { SetTickSource(Now); }
    void TearDown() override { SetTickSource(nullptr); }

    // Feeds bytes one by one; after is the time that passes before the first of them.
    radio::MailStatus Feed(const Bytes& bytes, uint32_t after_ms = 0)
    {
        now_ms += after_ms;
        const uint8_t* mail = nullptr;
        radio::MailStatus status = radio::MAIL_IN_PROGRESS;
        for (uint8_t b : bytes)
            status = RxMailByte(&s, b, &mail);
        return status;
    }

    // A read finds the line empty, after ms.
    void Quiet(uint32_t after_ms)
    {
        now_ms += after_ms;
        RxMailQuiet(&s);
    }

    // The counter wraps in the first gap inside a mail.
    static inline std::atomic<uint32_t> now_ms{uint32_t(-5040)};
    static uint32_t Now() { return now_ms; }

    FlashLoaderSession s{};
};

TEST_F(RxMailByteTest, ALineQuietFor80MsInsideAMailEndsIt)
{
    const Bytes mail = Mail(kConfirm);
    const Bytes head(mail.begin(), mail.begin() + 3);

    // A gap before the first byte is not limited.
    Quiet(5000);
    EXPECT_EQ(Feed(mail), radio::MAIL_RECEIVED);

    // The late byte is taken as the first of a mail: 'F' begins the next one.
    EXPECT_EQ(Feed(head), radio::MAIL_IN_PROGRESS);
    Quiet(80);
    EXPECT_EQ(Feed({radio::kMailHeader}, 5), radio::MAIL_BYTE_TIMEOUT_ERROR);
    EXPECT_EQ(Feed(Bytes(mail.begin() + 1, mail.end())), radio::MAIL_RECEIVED);

    // Any other late byte cannot begin one.
    EXPECT_EQ(Feed(head), radio::MAIL_IN_PROGRESS);
    Quiet(80);
    EXPECT_EQ(Feed({0x04}), radio::MAIL_HEADER_ERROR);
    EXPECT_EQ(Feed(mail), radio::MAIL_RECEIVED);

    // A shorter quiet is no gap; the deadline moves with every byte.
    EXPECT_EQ(Feed(head), radio::MAIL_IN_PROGRESS);
    Quiet(79);
    EXPECT_EQ(Feed(Bytes(mail.begin() + 3, mail.end() - 2)), radio::MAIL_IN_PROGRESS);
    Quiet(79);
    EXPECT_EQ(Feed(Bytes(mail.end() - 2, mail.end())), radio::MAIL_RECEIVED);
}

// Bytes that waited in the port's queue while the receiver was held up crossed the line in time:
// however late they are handled, they make no gap.
TEST_F(RxMailByteTest, BytesHandledLateWithoutAQuietLineMakeNoGap)
{
    const Bytes mail = Mail(kConfirm);
    EXPECT_EQ(Feed(Bytes(mail.begin(), mail.begin() + 3)), radio::MAIL_IN_PROGRESS);
    Quiet(40);
    EXPECT_EQ(Feed(Bytes(mail.begin() + 3, mail.end()), 500), radio::MAIL_RECEIVED);
}

} // namespace
