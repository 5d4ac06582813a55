#include "hexfile/hexfile.h"
#include "hexfile/hexrecord.h"
#include "session/errors.h"

#include "hex_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Random edits of valid files: the loader must end every one with a code, never crash and never
// touch memory outside the image, the map or the token (the ASan build runs this too).

// Calls fn(begin, length) for every whitespace-separated token of `text`, in order.
template <typename Fn>
void ForEachToken(const std::string& text, Fn fn)
{
    size_t i = 0;
    for (;;) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == text.size())
            return;
        const size_t begin = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        fn(begin, i - begin);
    }
}

class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    uint32_t Below(uint32_t n) { return rng_() % n; }

    std::string Mutate(std::string text)
    {
        const uint32_t edits = 1 + Below(3);
        for (uint32_t i = 0; i < edits; ++i)
            Edit(text);
        if (Below(2))
            RefitChecksums(text);
        return text;
    }

private:
    char RandomChar()
    {
        static const char kInteresting[] = "0123456789ABCDEFabcdefG: \n\r\t";
        if (Below(4) == 0)
            return static_cast<char>(Below(256));
        return kInteresting[Below(sizeof kInteresting - 1)];
    }

    void Edit(std::string& text)
    {
        const size_t at = text.empty() ? 0 : Below(static_cast<uint32_t>(text.size()));
        switch (Below(6)) {
        case 0: // flip
            if (!text.empty())
                text[at] = RandomChar();
            break;
        case 1: // insert
            text.insert(text.begin() + at, RandomChar());
            break;
        case 2: // delete
            if (!text.empty())
                text.erase(at, 1);
            break;
        case 3: { // a record's byte count or address digits
            const size_t colon = text.find(':', at);
            if (colon != std::string::npos && colon + 3 <= text.size()) {
                static const char kHex[] = "0123456789ABCDEF";
                const size_t digit = colon + 1 + Below(6);
                if (digit < text.size())
                    text[digit] = kHex[Below(16)];
            }
            break;
        }
        case 4: // truncate
            text.resize(at);
            break;
        default: // a run of digits, sometimes past the token limit
            text.insert(at, std::string(Below(2) ? Below(16) : 1000 + Below(100), "0F"[Below(2)]));
            break;
        }
    }

    // Makes every token that starts with a colon pass its checksum again, so edits reach past it.
    static void RefitChecksums(std::string& text)
    {
        ForEachToken(text, [&](size_t begin, size_t length) {
            if (length < 3 || text[begin] != ':')
                return;
            const size_t pairs = (length - 1) / 2;
            uint32_t sum = 0;
            for (size_t p = 0; p + 1 < pairs; ++p)
                sum += HexDigitsValue(&text[begin + 1 + 2 * p], 2);
            char last[3];
            std::snprintf(last, sizeof last, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
            text.replace(begin + 1 + 2 * (pairs - 1), 2, last, 2);
        });
    }

    std::mt19937 rng_;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

std::vector<std::string> BaseFiles()
{
    return {
        HexDataText(0x1000, Pattern(96, 1), 16) + HexRecordText(3, 0, {0, 0, 0x10, 0}) +
            HexRecordText(2, 0, {0x20, 0x00}) + HexRecordText(0, 0x10, Pattern(9, 2)) +
            HexRecordText(5, 0, {0, 0, 0x80, 0}) + HexEndText(),
        HexDataText(0xFFFFFF40, Pattern(192, 3)) + HexEndText(),
        HexDataText(0x7FFF0, Pattern(64, 4), 8),
    };
}

// What the loader handed out is consistent: data at both ends, pads 0xFF and clear, no bit past Size.
void CheckLoaded(const HexImage& hex)
{
    ASSERT_GT(hex.Size, 0u);
    auto inUse = [&](size_t k) { return hex.InUse[k / 8] >> (k % 8) & 1; };
    ASSERT_TRUE(inUse(0));
    ASSERT_TRUE(inUse(hex.Size - 1));
    for (size_t k = 0; k < hex.Size; ++k) {
        if (!inUse(k)) {
            ASSERT_EQ(hex.Image[k], 0xFF) << k;
        }
    }
    for (size_t k = hex.Size; k < hex.Size + 3u; ++k)
        ASSERT_EQ(hex.Image[k], 0xFF) << k;
    for (size_t k = hex.Size; k < ((hex.Size + 3u) / 8 + 1) * 8; ++k)
        ASSERT_FALSE(inUse(k)) << k;
}

// Every token decoded from a heap copy of exactly its length.
void DecodeEveryToken(const std::string& text)
{
    ForEachToken(text, [&](size_t begin, size_t length) {
        std::unique_ptr<char[]> token(new char[length]);
        std::memcpy(token.get(), &text[begin], length);
        HexRecord record;
        const int code = DecodeHexRecord(token.get(), length, record);
        ASSERT_TRUE(code == DR9_SUCCESS || code == DR9_HEX_SYNTAX || code == DR9_HEX_CHECKSUM ||
                    code == DR9_HEX_UNKNOWN_RECORD) << code;
        if (code == DR9_SUCCESS) {
            ASSERT_LE(record.data + 2 * record.count, token.get() + length);
        }
    });
}

TEST(HexFileFuzz, MutatedFilesNeverCrashOrOverrun)
{
    constexpr int kIterations = 3000;
    constexpr uint64_t kLargestLoad = 16u << 20; // larger spans are measured, not allocated
    TempDir folder;
    Mutator mutator(0x3916);
    const std::vector<std::string> bases = BaseFiles();
    int loaded = 0;
    for (int n = 0; n < kIterations; ++n) {
        const std::string text = mutator.Mutate(bases[n % bases.size()]);
        const std::string file = folder.write("fuzz.hex", text);
        SCOPED_TRACE("iteration " + std::to_string(n));

        DecodeEveryToken(text);

        uint32_t lowest;
        uint64_t end;
        const int measured = ParseIntelHexFile(file.c_str(), nullptr, nullptr, 0, 0, lowest, end);
        if (measured == DR9_SUCCESS && end > lowest && end - lowest > kLargestLoad)
            continue;

        HexImage hex;
        const int code = LoadIntelHexFile(file.c_str(), hex);
        // The file does not change between the passes, so the fill never fails.
        ASSERT_TRUE(code == DR9_SUCCESS || code == DR9_HEX_SIZE_FAILED) << code;
        ASSERT_EQ(code == DR9_SUCCESS, measured == DR9_SUCCESS && end > lowest);
        if (code == DR9_SUCCESS) {
            ++loaded;
            ASSERT_EQ(hex.Start, lowest);
            CheckLoaded(hex);
        }

        // A small image at a random base near the data: records land inside, across and outside it.
        const uint32_t capacity = mutator.Below(64);
        const uint32_t base = (measured == DR9_SUCCESS ? lowest : 0) + mutator.Below(64) - 16;
        std::vector<uint8_t> image(capacity);
        std::vector<uint8_t> map(capacity / 8 + 1);
        uint64_t highest;
        const int filled = ParseIntelHexFile(file.c_str(), image.data(), map.data(), capacity, base, lowest, highest);
        ASSERT_TRUE(filled == DR9_SUCCESS || filled == measured || filled == DR9_HEX_OVERFLOW_END ||
                    filled == DR9_HEX_OVERFLOW_START) << filled;
    }
    // The edits must leave enough files loadable for the image checks to mean something.
    EXPECT_GT(loaded, kIterations / 10);
}

} // namespace
