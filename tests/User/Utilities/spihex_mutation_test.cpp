#include "spihex_pass.h"

#include "hex_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

// Valid files edited at random: every one is read to an end, refused with a named error, or
// found without its end record; none crashes or reads outside its line (the ASan build runs this).

class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return rng_() % n; }

    std::string valid_file()
    {
        std::vector<HexSegment> segments;
        uint32_t at = below(4) * 0x8000 + below(4) * 0x20;
        for (uint32_t n = 1 + below(4); n > 0; --n) {
            const size_t size = 1 + below(3000);
            segments.push_back({at, PatternBytes(size, rng_())});
            at += uint32_t(size) + below(3) * 0x900;
        }
        return SpihexText(segments, below(2) ? 32 : 16);
    }

    std::string mutate(std::string text)
    {
        for (uint32_t edits = 1 + below(3); edits > 0; --edits)
            edit(text);
        return text;
    }

private:
    char random_char()
    {
        static const char kInteresting[] = "0123456789ABCDEFabcdefG:\n\r\0";
        if (below(4) == 0)
            return char(below(256));
        return kInteresting[below(sizeof kInteresting - 1)];
    }

    void edit(std::string& text)
    {
        if (text.empty())
            return;
        const size_t at = below(uint32_t(text.size()));
        switch (below(5)) {
        case 0:
            text[at] = random_char();
            break;
        case 1:
            text.insert(text.begin() + long(at), random_char());
            break;
        case 2:
            text.erase(at, 1 + below(3));
            break;
        case 3:
            text.resize(at);
            break;
        default: {   // a line again, right after itself
            const size_t begin = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
            const size_t end = text.find('\n', begin);
            const std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
            text.insert(begin, line);
            break;
        }
        }
    }

    std::mt19937 rng_;
};

TEST(SpihexMutation, EveryEditedFileEndsCleanly)
{
    Mutator m(20240611);
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = m.mutate(m.valid_file());
        const SpihexPass pass = RunSpihexPass(text);
        if (pass.ok()) {
            ASSERT_EQ(SpihexPassFlaw(pass), "") << text;
            ASSERT_LE(pass.regions.size(), spihex::kMaxRegions);
            continue;
        }
        ++refused;
        if (!pass.no_end) {
            ASSERT_STRNE(spihex::error_text(pass.error), "") << text;
        }
    }
    // Most edits break a line; a run that refused nothing did not edit.
    EXPECT_GT(refused, 1000);
}

TEST(SpihexMutation, LinesReadOnlyTheirOwnBytes)
{
    Mutator m(7);
    for (int i = 0; i < 300; ++i) {
        for (const std::string& line : SpihexLines(m.mutate(m.valid_file()))) {
            // Exactly the line's bytes, no terminator: a read past them is caught.
            const std::unique_ptr<char[]> copy(new char[line.size()]);
            std::copy(line.begin(), line.end(), copy.get());
            st_hex_record record;
            const spihex::Error e = spihex::parse_line(copy.get(), line.size(), record);
            if (e == spihex::Error::None) {
                ASSERT_LE(record.count, spihex::kMaxData);
            }
        }
    }
}

} // namespace
