/*
 * Tests the mail framing in both directions. A mail is 0x46, the payload length low byte first,
 * the payload, and its CRC-16 low byte first, five bytes more than the payload. The encoding tests
 * compare whole frames, and the receive table feeds byte strings to a MailReceiver and records
 * which byte produced which status. The last tests keep one receiver over several steps to show
 * what it holds between bytes and what a late byte does to a mail already begun.
 */
#include "radio/mail.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes mail(const Bytes& payload)
{
    // The buffer starts at the largest size the frame can need and is cut to the length
    // encode_mail returns. As that function returns 0 when it refuses, a refused payload would
    // show up as an empty mail.
    Bytes out(payload.size() + radio::kMailOverhead);
    out.resize(radio::encode_mail(payload.data(), payload.size(), out.data(), out.size()));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes patterned(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 13 + 1);
    return b;
}

} // namespace

TEST(MailFrame, EncodesTheKnownMails)
{
    // The CRC of 0D is 0xD1AD, sent as AD D1.
    EXPECT_EQ(mail({0x0D}), (Bytes{0x46, 0x01, 0x00, 0x0D, 0xAD, 0xD1}));
    EXPECT_EQ(mail({0x1F, 0x00}), (Bytes{0x46, 0x02, 0x00, 0x1F, 0x00, 0x4D, 0x13}));
}

TEST(MailFrame, LargestPayloadAndTooSmallBuffers)
{
    const Bytes payload = patterned(radio::kMaxPayload);
    const Bytes m = mail(payload);
    // 2055 payload bytes plus 5 make 2060, and the length 0x0807 appears as 07 08.
    ASSERT_EQ(m.size(), 2060u);
    EXPECT_EQ(m[1], 0x07);
    EXPECT_EQ(m[2], 0x08);

    // One byte less than the frame needs, so the encoder has to return 0.
    Bytes small(radio::kMaxPayload + 4);
    EXPECT_EQ(radio::encode_mail(payload.data(), payload.size(), small.data(), small.size()), 0u);

    // Framing in place, as a caller does with a record laid out like the frame.
    Bytes record(2060, 0);
    // The payload already stands behind the three header bytes; frame_mail adds the header before
    // it and the CRC after it.
    std::copy(payload.begin(), payload.end(), record.begin() + 3);
    EXPECT_EQ(radio::frame_mail(record.data(), radio::kMaxPayload), 2060u);
    EXPECT_EQ(record, m);

    EXPECT_FALSE(radio::valid_payload_length(0));
    EXPECT_TRUE(radio::valid_payload_length(1));
    EXPECT_TRUE(radio::valid_payload_length(2055));
    EXPECT_FALSE(radio::valid_payload_length(2056));
}

namespace {

// One input string with the statuses wanted from it. The byte index matters as much as the status,
// because it shows how early an error is reported.
struct ReceiveCase {
    std::string name;
    radio::ReceiveLimits limits;
    Bytes input;
    // Every status other than MAIL_IN_PROGRESS, with the index of the byte that gave it.
    std::vector<std::pair<size_t, radio::MailStatus>> events;
    Bytes last_payload;   // of the last MAIL_RECEIVED
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class MailReceive : public testing::TestWithParam<ReceiveCase> {};

} // namespace

TEST_P(MailReceive, ReportsEveryMailAndError)
{
    const ReceiveCase& c = GetParam();
    // A single receiver takes the whole input, so a mail after an error also proves that the
    // receiver found its way back.
    radio::MailReceiver rx(c.limits);
    std::vector<std::pair<size_t, radio::MailStatus>> events;
    Bytes last;
    for (size_t i = 0; i < c.input.size(); ++i) {
        const radio::MailStatus s = rx.feed(c.input[i]);
        if (s != radio::MAIL_IN_PROGRESS)
            events.emplace_back(i, s);
        if (s == radio::MAIL_RECEIVED)
            last.assign(rx.payload(), rx.payload() + rx.length());
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(last, c.last_payload);
    // Every input ends with a finished mail or an error, after which the receiver has to be
    // waiting for a new start byte.
    EXPECT_FALSE(rx.in_mail());
}

namespace {

using radio::MAIL_CRC_ERROR;
using radio::MAIL_HEADER_ERROR;
using radio::MAIL_LENGTH_ERROR;
using radio::MAIL_RECEIVED;

const Bytes kVersionReq = {0x0D};
const Bytes kLong = patterned(2055);

Bytes damaged(Bytes m, size_t at)
{
    // One flipped bit is certain to change the CRC, whether it hits the payload or the CRC bytes
    // themselves.
    m[at] ^= 0x01;
    return m;
}

std::vector<ReceiveCase> receive_cases()
{
    // Indexes count from the start of the whole input. In FalseStartWithOversizedLength 0x78 and
    // 0x79 are refused as start bytes, then 46 2C 01 announces 300 bytes, above the limit of 255,
    // and is refused at index 4 with the second length byte. The 6-byte mail behind it therefore
    // ends at index 10. An empty mail depends on the limits: kDr9Limits refuse it at its length,
    // while kUpgradeDevLimits go on to its CRC, which must be 0.
    const Bytes v = mail(kVersionReq);   // 6 bytes
    return {
        {"OneMail", radio::kDr9Limits, v, {{5, MAIL_RECEIVED}}, kVersionReq},
        {"JoinedMails", radio::kDr9Limits, v + mail({0x0E, 1, 2, 3}),
         {{5, MAIL_RECEIVED}, {14, MAIL_RECEIVED}}, {0x0E, 1, 2, 3}},
        {"StrayByteFirst", radio::kDr9Limits, Bytes{0x55} + v, {{0, MAIL_HEADER_ERROR}, {6, MAIL_RECEIVED}},
         kVersionReq},
        {"StrayByteAfter", radio::kDr9Limits, v + Bytes{0x00}, {{5, MAIL_RECEIVED}, {6, MAIL_HEADER_ERROR}},
         kVersionReq},
        {"FalseStartWithOversizedLength", radio::kUpgradeDevLimits, Bytes{0x78, 0x79, 0x46, 0x2C, 0x01} + v,
         {{0, MAIL_HEADER_ERROR}, {1, MAIL_HEADER_ERROR}, {4, MAIL_LENGTH_ERROR}, {10, MAIL_RECEIVED}},
         kVersionReq},
        {"LargestPayload", radio::kDr9Limits, mail(kLong), {{2059, MAIL_RECEIVED}}, kLong},
        {"LengthAboveLargest", radio::kDr9Limits, Bytes{0x46, 0x08, 0x08} + v,
         {{2, MAIL_LENGTH_ERROR}, {8, MAIL_RECEIVED}}, kVersionReq},
        {"UpgradeDevTakes255", radio::kUpgradeDevLimits, mail(patterned(255)), {{259, MAIL_RECEIVED}},
         patterned(255)},
        {"UpgradeDevRefuses256", radio::kUpgradeDevLimits, Bytes{0x46, 0x00, 0x01} + v,
         {{2, MAIL_LENGTH_ERROR}, {8, MAIL_RECEIVED}}, kVersionReq},
        {"DamagedPayload", radio::kDr9Limits, damaged(v, 3) + v, {{5, MAIL_CRC_ERROR}, {11, MAIL_RECEIVED}},
         kVersionReq},
        {"DamagedCrc", radio::kDr9Limits, damaged(v, 5), {{5, MAIL_CRC_ERROR}}, {}},
        {"EmptyMailRefused", radio::kDr9Limits, Bytes{0x46, 0x00, 0x00} + v,
         {{2, MAIL_LENGTH_ERROR}, {8, MAIL_RECEIVED}}, kVersionReq},
        {"EmptyMailWithZeroCrc", radio::kUpgradeDevLimits, Bytes{0x46, 0x00, 0x00, 0x00, 0x00},
         {{4, MAIL_RECEIVED}}, {}},
        {"EmptyMailWithOtherCrc", radio::kUpgradeDevLimits, Bytes{0x46, 0x00, 0x00, 0x12, 0x34},
         {{4, MAIL_CRC_ERROR}}, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, MailReceive, testing::ValuesIn(receive_cases()),
                         [](const testing::TestParamInfo<ReceiveCase>& i) { return i.param.name; });

} // namespace

TEST(MailReceiveAcrossCalls, KeepsAMailThatArrivesInPieces)
{
    radio::MailReceiver rx;
    const Bytes m = mail({0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Seven bytes are the header and the first four of the 13 payload bytes, so the pause falls
    // inside the payload.
    for (size_t i = 0; i < 7; ++i)
        ASSERT_EQ(rx.feed(m[i]), radio::MAIL_IN_PROGRESS);
    EXPECT_TRUE(rx.in_mail());
    for (size_t i = 7; i + 1 < m.size(); ++i)
        ASSERT_EQ(rx.feed(m[i]), radio::MAIL_IN_PROGRESS);
    EXPECT_EQ(rx.feed(m.back()), radio::MAIL_RECEIVED);
    EXPECT_EQ(rx.length(), 13);
    EXPECT_EQ(rx.received_crc(), rx.computed_crc());
}

TEST(MailReceiveAcrossCalls, AnExpiredGapDropsTheMailAndRestartsAtTheLateByte)
{
    const Bytes v = mail(kVersionReq);
    radio::MailReceiver rx;
    // Stops after the header, with the payload byte still due. The second argument of feed then
    // tells the receiver that the allowed gap has expired.
    for (size_t i = 0; i < 3; ++i)
        rx.feed(v[i]);
    // The late byte is the 'F' of the next mail: reported as the gap, and that mail is received.
    EXPECT_EQ(rx.feed(v[0], true), radio::MAIL_BYTE_TIMEOUT_ERROR);
    // The late byte already counted as the start, so feeding goes on with index 1.
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(rx.feed(v[i]), radio::MAIL_IN_PROGRESS);
    EXPECT_EQ(rx.feed(v[5]), radio::MAIL_RECEIVED);

    // A late byte that cannot begin a mail is a header error.
    for (size_t i = 0; i < 4; ++i)
        rx.feed(v[i]);
    EXPECT_EQ(rx.feed(0x33, true), radio::MAIL_HEADER_ERROR);
    EXPECT_FALSE(rx.in_mail());

    // Before a mail begins there is no gap to exceed.
    EXPECT_EQ(rx.feed(0x46, true), radio::MAIL_IN_PROGRESS);
    EXPECT_TRUE(rx.in_mail());
    rx.reset();
    EXPECT_FALSE(rx.in_mail());
}
