/*
 * Checks both directions of a frame format: packing a command with its payload, and a parser that
 * takes one byte at a time. A frame is two header bytes, the command, the payload length low byte
 * first, the payload and a check byte, the XOR of everything before it. Packer and Parser each
 * wrap a Jex with its output buffer; Parser keeps every result code and a copy of each completed
 * frame for comparison. The parser holds its state between bytes, so a stream must be fed in
 * order. Many expected frames are built by hand, so a mistake shared by both directions still
 * shows.
 */
#include "jex.h"

#include "jex_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Frame {
    uint8_t cmd;
    Bytes payload;
    bool operator==(const Frame& o) const { return cmd == o.cmd && payload == o.payload; }
};

// One parser with its output buffer, fed byte by byte; records every result and frame.
struct Parser {
    explicit Parser(bool host = true) : jex(std::make_unique<Jex>(host)), out(std::make_unique<Out>()) {}

    // cmd and length are new for every byte, so the parser has to deliver them in the very call
    // that returns 2. 1 means go on, 0 that the second header byte has just matched, 3 a bad check
    // byte or a null output.
    int feed(uint8_t byte)
    {
        char cmd = 0;
        unsigned short length = 0;
        const int r = jex->jex_unpack(char(byte), &cmd, &out->data, &length);
        results.push_back(r);
        if (r == 2) {
            const auto* p = reinterpret_cast<const uint8_t*>(out->data);
            // Copied, because the next frame reuses the buffer.
            frames.push_back({uint8_t(cmd), Bytes(p, p + length)});
        }
        return r;
    }
    void feed(const Bytes& bytes)
    {
        for (uint8_t b : bytes)
            feed(b);
    }

    struct Out {
        databuf data;
    };
    std::unique_ptr<Jex> jex;
    std::unique_ptr<Out> out;
    std::vector<int> results;
    std::vector<Frame> frames;
};

struct Packer {
    explicit Packer(bool host) : jex(std::make_unique<Jex>(host)), buf(std::make_unique<Buf>()) {}

    int pack(uint8_t cmd, const uint8_t* payload, unsigned short length)
    {
        return jex->jex_pack(char(cmd), reinterpret_cast<const char*>(payload), length, &buf->frame);
    }
    // A refused pack gives an empty vector, which no valid frame equals, as even an empty payload
    // makes 6 bytes.
    Bytes frame(uint8_t cmd, const Bytes& payload)
    {
        const int n = pack(cmd, payload.data(), static_cast<unsigned short>(payload.size()));
        const auto* p = reinterpret_cast<const uint8_t*>(buf->frame);
        return n < 0 ? Bytes{} : Bytes(p, p + n);
    }

    struct Buf {
        packegebuf frame;
    };
    std::unique_ptr<Jex> jex;
    std::unique_ptr<Buf> buf;
};

} // namespace

TEST(JexPack, WritesHeaderCommandLengthPayloadAndCheck)
{
    struct Case {
        bool host;
        uint8_t cmd;
        Bytes payload;
        Bytes expected;
    };
    // The first check byte is BB ^ DD ^ B1 = D7, the zero length adding nothing. The packer with
    // host false starts with AA, which turns the same frame's check into C6.
    const Case cases[] = {
        {true, 0xB1, {}, {0xBB, 0xDD, 0xB1, 0x00, 0x00, 0xD7}},
        {true, 0xA2, {0x01, 0x02, 0x03}, {0xBB, 0xDD, 0xA2, 0x03, 0x00, 0x01, 0x02, 0x03, 0xC7}},
        {false, 0xB1, {}, {0xAA, 0xDD, 0xB1, 0x00, 0x00, 0xC6}},
    };
    for (const Case& c : cases) {
        Packer p(c.host);
        EXPECT_EQ(p.frame(c.cmd, c.payload), c.expected);
    }

    Packer p(true);
    EXPECT_EQ(p.pack(0xB1, nullptr, 0), 6);   // no payload at all is an empty frame
    const Bytes big(300, 0x11);
    const Bytes frame = p.frame(0x42, big);
    ASSERT_EQ(frame.size(), 306u);
    EXPECT_EQ(frame[3], 0x2C);   // 300, low byte first
    EXPECT_EQ(frame[4], 0x01);
}

TEST(JexPack, RefusesBadArgumentsAndWritesNothing)
{
    Packer p(true);
    // Only 16 bytes exist, so the length 0xFFFF must be refused before the payload is read.
    const Bytes payload(16, 0x33);
    struct Case {
        const char* what;
        const uint8_t* payload;
        unsigned short length;
        bool null_out;
    };
    const Case cases[] = {
        {"length 0xFFFF", payload.data(), 0xFFFF, false},
        {"null payload with a length", nullptr, 1, false},
        {"null output", payload.data(), 16, true},
    };
    for (const Case& c : cases) {
        std::fill(std::begin(p.buf->frame), std::end(p.buf->frame), char(0x7E));
        const char* src = reinterpret_cast<const char*>(c.payload);
        const int r = c.null_out ? p.jex->jex_pack(0x01, src, c.length, nullptr)
                                 : p.jex->jex_pack(0x01, src, c.length, &p.buf->frame);
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_TRUE(std::all_of(std::begin(p.buf->frame), std::end(p.buf->frame),
                                [](char ch) { return ch == char(0x7E); }))
            << c.what;
    }
}

TEST(JexUnpack, ResultOfEveryByte)
{
    const Bytes info = device_frame(0xB1, {0x10, 0x20});
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<int> results;
        std::vector<Frame> frames;
    };
    // In the bad frame the XOR is AA ^ DD ^ 07 ^ 01 ^ 55 = 24, not the 00 sent, hence the 3. The
    // length 0xFFFF gives no error code: the second length byte returns 1 and the next AA starts a
    // header. After a stray AA, another AA still counts as a first header byte.
    const Case cases[] = {
        {"plain frame", info, {1, 0, 1, 1, 1, 1, 1, 2}, {{0xB1, {0x10, 0x20}}}},
        {"repeated first header byte", concat({{0xAA}, info}), {1, 1, 0, 1, 1, 1, 1, 1, 2},
         {{0xB1, {0x10, 0x20}}}},
        {"zero length goes straight to the check byte", device_frame(0x05, {}), {1, 0, 1, 1, 1, 2},
         {{0x05, {}}}},
        {"noise before the header", concat({{0x00, 0xDD, 0xBB, 0xAA, 0x01}, info}),
         {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 2}, {{0xB1, {0x10, 0x20}}}},
        {"the program's own header is noise", concat({{0xBB, 0xDD}, info}),
         {1, 1, 1, 0, 1, 1, 1, 1, 1, 2}, {{0xB1, {0x10, 0x20}}}},
        {"bad check byte, then a good frame",
         concat({{0xAA, 0xDD, 0x07, 0x01, 0x00, 0x55, 0x00}, info}),
         {1, 0, 1, 1, 1, 1, 3, 1, 0, 1, 1, 1, 1, 1, 2}, {{0xB1, {0x10, 0x20}}}},
        {"length 0xFFFF is dropped and the hunt goes on",
         concat({{0xAA, 0xDD, 0x01, 0xFF, 0xFF}, info}),
         {1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 2}, {{0xB1, {0x10, 0x20}}}},
        {"two frames back to back", concat({info, device_frame(0xA3, {0x01})}),
         {1, 0, 1, 1, 1, 1, 1, 2, 1, 0, 1, 1, 1, 1, 2}, {{0xB1, {0x10, 0x20}}, {0xA3, {0x01}}}},
    };
    for (const Case& c : cases) {
        Parser p;
        p.feed(c.stream);
        EXPECT_EQ(p.results, c.results) << c.what;
        EXPECT_EQ(p.frames, c.frames) << c.what;
    }
}

TEST(JexUnpack, DeviceSideExpectsTheProgramsHeader)
{
    Parser device(false);
    device.feed(device_frame(0xB1, {}));   // AA DD is noise to the device
    device.feed({0xBB, 0xDD, 0xB1, 0x00, 0x00, 0xD7});
    EXPECT_EQ(device.frames, (std::vector<Frame>{{0xB1, {}}}));
}

TEST(JexUnpack, NullOutputLeavesTheParserAsItWas)
{
    const Bytes frame = device_frame(0x21, {1, 2, 3, 4});
    // Three pointers at ten cut points. The byte refused with 3 is fed again afterwards, so the
    // call must not have used it up, even when it is the check byte.
    for (int which = 0; which < 3; ++which) {
        for (size_t cut = 0; cut < frame.size(); ++cut) {
            Parser p;
            p.feed(Bytes(frame.begin(), frame.begin() + long(cut)));
            char cmd = 0;
            unsigned short length = 0;
            const char b = char(frame[cut]);
            const int r = which == 0   ? p.jex->jex_unpack(b, nullptr, &p.out->data, &length)
                          : which == 1 ? p.jex->jex_unpack(b, &cmd, nullptr, &length)
                                       : p.jex->jex_unpack(b, &cmd, &p.out->data, nullptr);
            EXPECT_EQ(r, 3) << which << " at " << cut;
            p.feed(Bytes(frame.begin() + long(cut), frame.end()));
            EXPECT_EQ(p.frames, (std::vector<Frame>{{0x21, {1, 2, 3, 4}}})) << which << " at " << cut;
        }
    }
}

TEST(JexUnpack, FramesOfEverySizeRoundTrip)
{
    Packer device(false);
    Parser program;
    std::vector<Frame> sent;
    // 255 and 256 lie on either side of the carry into the high length byte. One parser takes all
    // the sizes, so each frame must leave it ready for the next.
    for (size_t n : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(1026), size_t(JEX_MAX_PAYLOAD)}) {
        Bytes payload(n);
        for (size_t i = 0; i < n; ++i)
            payload[i] = uint8_t(i * 31 + n);
        sent.push_back({uint8_t(n), payload});
        program.feed(device.frame(uint8_t(n), payload));
    }
    EXPECT_EQ(program.frames, sent);
}

// Noise without the first header byte cannot open a frame, so every frame sent between
// noise comes back whole, in order, and nothing else does.
TEST(JexUnpack, RandomFramesBetweenNoiseParseBackWhole)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // A seed repeats its run with the same standard library, so the one in a failure message
        // is enough to reproduce it.
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        Packer device(false);
        Parser program;
        std::vector<Frame> sent;
        for (int f = 0; f < 200; ++f) {
            // 0 to 7 noise bytes. 0xDD is allowed among them, as it means nothing without 0xAA
            // before it.
            for (int n = rng() % 8; n > 0; --n) {
                uint8_t b;
                do
                    b = uint8_t(byte(rng));
                while (b == 0xAA);
                program.feed(b);
            }
            // 0xAA may occur in the payload, up to 1099 bytes long, since the parser counts
            // payload bytes instead of looking for headers there.
            Frame frame{uint8_t(byte(rng)), Bytes(rng() % 1100)};
            for (uint8_t& b : frame.payload)
                b = uint8_t(byte(rng));
            sent.push_back(frame);
            program.feed(device.frame(frame.cmd, frame.payload));
        }
        EXPECT_EQ(program.frames, sent) << "seed " << seed;
        EXPECT_EQ(std::count(program.results.begin(), program.results.end(), 3), 0) << "seed " << seed;
    }
}

// Whatever arrives, no frame is longer than the buffer, and once the longest possible frame
// has drained the parser hunts again and finds the next good frame.
TEST(JexUnpack, ArbitraryBytesNeverOverrunThePayloadBuffer)
{
    const Bytes probe = device_frame(0x5A, {0xC0, 0xFF, 0xEE});
    // Exactly what the longest frame still needs: its whole payload and the check byte.
    const Bytes drain(JEX_MAX_PAYLOAD + 1, 0x00);
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 rng(seed);
        Parser p;
        // Headers and long length bytes are frequent, so huge announced lengths are common.
        const Bytes tokens[] = {{0xAA, 0xDD}, {0xFF, 0xFF}, {0xFE, 0xFF}, {0xAA}, {0xFF}};
        // Landing on the length bytes, FE FF announces 0xFFFE bytes, one below the refused 0xFFFF.
        for (int i = 0; i < 4000; ++i) {
            if (rng() % 2)
                p.feed(uint8_t(rng()));
            else
                p.feed(tokens[rng() % 5]);
        }
        // Covers the worst case, a parser that has just read the longest length. One byte fewer
        // and the probe's 0xAA would be taken as the check byte. Zeros cannot open a frame, so a
        // parser that is done earlier stays hunting.
        p.feed(drain);
        p.feed(probe);
        for (const Frame& f : p.frames)
            EXPECT_LE(f.payload.size(), size_t(JEX_MAX_PAYLOAD)) << "seed " << seed;
        // Stops here when nothing was parsed, because back() on an empty vector is undefined.
        ASSERT_FALSE(p.frames.empty()) << "seed " << seed;
        EXPECT_EQ(p.frames.back(), (Frame{0x5A, {0xC0, 0xFF, 0xEE}})) << "seed " << seed;
    }
}
