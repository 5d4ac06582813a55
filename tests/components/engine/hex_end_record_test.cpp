// A hex file without its end-of-file record is programmed and verified as it stands, with a
// warning that it may be cut short.
#include "target_run.h"

#include "hex_text.h"
#include "session/errors.h"

#include <gtest/gtest.h>

using namespace dr9test;

namespace {

// Runs one 0x800-byte image through whole sessions, once with and once without the closing record,
// and compares the flash, the texts and the log. Each pass makes its own target on its own port.
// It programs first and then verifies in a second session on the same TargetRun, so the
// verification finds what the first session wrote.
constexpr unsigned kPort = 110;
constexpr uint32_t kAddress = 0x10000;   // in target 9's CFI flash

std::vector<std::string> Warnings(TargetRun& run)
{
    std::vector<std::string> found;
    // rfind from position 0 can match only at the very start, so a text with WARNING further in is
    // left out.
    for (const std::string& text : run.Texts())
        if (text.rfind("WARNING", 0) == 0)
            found.push_back(text);
    return found;
}

TEST(HexEndRecord, AFileWithoutOneIsTakenWithAWarning)
{
    unsigned port = kPort;
    for (const bool end : {true, false}) {
        SCOPED_TRACE(end ? "with its end-of-file record" : "cut after a data line");
        sim::Dr9TargetSetup setup;
        setup.target = 9;
        TargetRun run(port++, setup);
        const std::vector<uint8_t> data = Pattern(0x800, 6);
        const std::string text = HexDataText(kAddress, data) + (end ? HexEndText() : "");
        const std::string hex = run.dir.write("image.hex", text);
        run.options.IntelHexFileName = hex.c_str();
        const std::vector<std::string> warning =
            end ? std::vector<std::string>{} : std::vector<std::string>{"WARNING: " + hex + " has no end-of-file "
                                                                        "record: it may be cut short"};

        ASSERT_EQ(run.Run(), DR9_SUCCESS) << "programmed";
        EXPECT_EQ(run.radio().read_memory(kAddress, data.size()), data);
        // The whole list is compared, so a missing warning fails the test just as a repeated one
        // does.
        EXPECT_EQ(Warnings(run), warning);
        EXPECT_EQ(run.Log().find("has no end-of-file record") != std::string::npos, !end) << "in the log too";

        run.options.OptionalConfig.ResetMode = VERIFY_ONLY_MODE | SW_RESET_MODE;
        ASSERT_EQ(run.Run(), DR9_SUCCESS) << "verified";
        EXPECT_EQ(run.Texts().back(), "VERIFICATION OK");
        EXPECT_EQ(Warnings(run), warning);
    }
}

} // namespace
