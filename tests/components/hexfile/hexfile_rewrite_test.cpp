/*
 * Checks that the loader fails, and hands out no image, when the file changes between its
 * measuring and filling passes. The fopen wrapper runs a hook before each open, and the test's
 * hook rewrites the file just ahead of the second one.
 */
#include "hexfile/hexfile.h"
#include "session/errors.h"

#include "hex_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

// This test links with fopen wrapped, so it can rewrite the hex file between the loader's passes.
extern "C" FILE* __real_fopen(const char* name, const char* mode);

namespace {
std::function<void()> beforeOpen;
}

extern "C" FILE* __wrap_fopen(const char* name, const char* mode)
{
    if (beforeOpen)
        beforeOpen();
    return __real_fopen(name, mode);
}

namespace {

struct RewriteCase {
    const char* name;
    std::string filled; // what the file holds when the filling pass opens it
};

TEST(HexFileRewrite, AFileChangedBetweenThePassesFailsWhileFilling)
{
    TempDir folder;
    const std::string measured = HexRecordText(0, 0x100, {1, 2, 3, 4}) + HexEndText();
    // The measured span is 0x100 to 0x103. Each replacement reaches outside it, leaves one of its
    // ends without data, or, in the last case, has a bad checksum: FF where FE would fit.
    const RewriteCase cases[] = {
        {"grown past the end", HexRecordText(0, 0x100, {1, 2, 3, 4, 5, 6, 7, 8}) + HexEndText()},
        {"grown below the start", HexRecordText(0, 0x0F0, {1}) + HexRecordText(0, 0x100, {1, 2, 3, 4})},
        {"emptied", ""},
        {"shrunk at the end", HexRecordText(0, 0x100, {1, 2})},
        {"shrunk at the start", HexRecordText(0, 0x102, {3, 4})},
        {"broken", HexRecordText(0, 0x100, {1, 2, 3, 4}) + ":0100000001FF\n"},
    };
    for (const RewriteCase& c : cases) {
        const std::string file = folder.write("rewritten.hex", measured);
        int opens = 0;
        beforeOpen = [&] {
            if (++opens == 2)
                folder.write("rewritten.hex", c.filled);
        };
        HexImage hex;
        EXPECT_EQ(LoadIntelHexFile(file.c_str(), hex), DR9_HEX_READ_FAILED) << c.name;
        // The hook holds references to this iteration's locals, so it must be cleared before they
        // go away.
        beforeOpen = nullptr;
        EXPECT_EQ(opens, 2) << c.name;
        EXPECT_FALSE(hex.Image) << c.name;
        EXPECT_FALSE(hex.InUse) << c.name;
    }
}

} // namespace
