/*
 * Feeds random option texts, arguments and option files to the command line reader and checks that
 * the pointers it leaves in the record stay within the settings' buffers. RandomText glues option
 * fragments, stray bytes and long runs together; one test hands the result straight to
 * ParseOptions, the other goes through ReadCommandLine with some of it in files. The seeds are
 * fixed, so a run can be repeated.
 */
#include "cmdline/command_line.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Random texts and option files: the reading must end every one with a result, never crash and
// never read or write outside its texts and buffers (the ASan build runs this too).

class RandomText {
public:
    explicit RandomText(uint32_t seed) : rng_(seed) {}

    uint32_t Below(uint32_t n) { return rng_() % n; }

    // About one piece in eight is a random byte, NUL included, and one in eight a run of up to
    // 1499 equal letters; the rest are fragments that get past the option names to the values.
    std::string Make(size_t pieces)
    {
        static const char* const kPieces[] = {
            "/", "=", "/I=", "/VERIFY=", "/READ=(", "/P=", "WR32(", "WR16(", "RD16(", "RD32(", ",", ")", "(",
            "/C=", "/B=", "/F=", "/T=", "/US=", "/DUMP=", "/RAM=", "/DEBUG=", "/BUSMON=", "/RTSBOOTCTRL=",
            "/RESETMODE=", "/STARTADDRESS=", "0X", "-", "+", "FF", "12", "4294967295", "99999999999", " ",
            "\t", "#", ";", "*", "\r", "\\", "@", "a", "/UNKNOWNOPTIONNAMEOFMANYLETTERS=",
        };
        std::string text;
        for (size_t i = 0; i < pieces; ++i) {
            switch (Below(8)) {
            case 0:
                text += char(Below(256));
                break;
            case 1:
                text.append(Below(1500), char('A' + Below(26)));   // long values
                break;
            default:
                text += kPieces[Below(sizeof kPieces / sizeof *kPieces)];
                break;
            }
        }
        return text;
    }

private:
    std::mt19937 rng_;
};

// Whatever the result, the record's texts lie whole inside the buffers they point into.
void ExpectSoundRecord(const ProgramOptions& record, const CommandLineSettings& settings)
{
    auto inside = [](const char* text, const char* buffer, size_t size) {
        // The size is worked out only once the pointer is known to be inside; the NUL must come
        // before the buffer's end.
        return text >= buffer && text < buffer + size && std::memchr(text, '\0', size_t(buffer + size - text));
    };
    const char* hex = record.IntelHexFileName;
    // Empty is let off, as the default text lies outside the settings.
    EXPECT_TRUE(hex[0] == '\0' || inside(hex, settings.IntelHexFileName, sizeof settings.IntelHexFileName));
    const char* read_back = record.ReadBackBinFileName;
    // Null means no name was given, and Dump.bin is the name /DUMP gives, which need not lie in
    // the buffer.
    if (read_back && std::strcmp(read_back, "Dump.bin") != 0) {
        EXPECT_TRUE(inside(read_back, settings.ReadBackBinFileName, sizeof settings.ReadBackBinFileName));
    }
    if (record.PatchCodeCount) {
        EXPECT_EQ(record.PatchCode, settings.PatchCode.data());
    }
}

ProgramOptions Defaults()
{
    ProgramOptions record{};
    record.Comport = -1;
    // Must not be null, since ExpectSoundRecord reads its first character.
    record.IntelHexFileName = "";
    return record;
}

TEST(CommandLineFuzz, RandomTextsEndWithAResult)
{
    RandomText random(16);
    for (int i = 0; i < 3000; ++i) {
        ProgramOptions record = Defaults();
        CommandLineSettings settings;
        const std::string text = random.Make(1 + random.Below(40));
        testing::internal::CaptureStdout();
        ParseOptions(text, record, settings);
        testing::internal::GetCapturedStdout();
        ExpectSoundRecord(record, settings);
    }
}

TEST(CommandLineFuzz, RandomArgumentsAndOptionFilesEndWithAResult)
{
    RandomText random(1608);
    TempDir dir;
    for (int i = 0; i < 400; ++i) {
        std::vector<std::string> args{"DR9"};
        const uint32_t count = 1 + random.Below(5);
        for (uint32_t a = 0; a < count; ++a) {
            // About one argument in three is an option file, named by the argument's place, so
            // later rounds write over earlier files.
            if (random.Below(3) == 0) {
                std::string file;
                const uint32_t lines = random.Below(8);
                // Lines have up to 12 pieces, or up to 200 about one time in ten.
                for (uint32_t l = 0; l < lines; ++l)
                    file += random.Make(1 + random.Below(random.Below(10) == 0 ? 200 : 12)) + "\n";
                args.push_back("@" + dir.write("o" + std::to_string(a) + ".cfg", file));
            } else {
                args.push_back(random.Make(1 + random.Below(12)));
            }
        }
        // Points into args, which must not grow from here on.
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        ProgramOptions record = Defaults();
        CommandLineSettings settings;
        testing::internal::CaptureStdout();
        const int result = ReadCommandLine(int(argv.size()), argv.data(), record, settings);
        testing::internal::GetCapturedStdout();
        // A failed reading only has to return; its record is not looked at.
        if (result == 0)
            ExpectSoundRecord(record, settings);
    }
}

} // namespace
