// The decoded log line of every kind of mail, and how the mail link writes it.
#include "dr9_test_support.h"

#include "hex_bytes.h"
#include "pcmails/mail_log.h"
#include "pcmails/pcmails.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes one mail at a time through LogMail into a real log file and hands back what the file then
// holds.
class MailLogTest : public ::testing::Test {
protected:
    // Runs before dir is destroyed, so the log is closed by then even if an exception cut Logged
    // short. After a normal Logged call this is a second close of the same session.
    void TearDown() override { CloseSessionLog(session); }

    // Closes the log before reading it, so the file is complete when compared. Stamps and source
    // line numbers vary, so both are replaced by fixed text: expected lines hold [STAMP] and
    // Line=N.
    std::string Logged(const Bytes& payload, uint32_t setup = LogOn)
    {
        OpenSessionLog(session, log_path, setup);
        LogMail(&session, payload.data(), payload.size());
        CloseSessionLog(session);
        return WithoutLineNumbers(WithoutStamps(ReadFile(log_path)));
    }

    TempDir dir;
    // Initialised from dir, so dir must stay declared above it: members are initialised in
    // declaration order.
    const std::string log_path = dir.file("mail.log");
    FlashLoaderSession session{};
};

struct Decoded {
    const char* payload;
    const char* text;
    // With it set, the PROG_FLASH_REQ row expects " ....." for its words, while the
    // WRITE_MEM16_REQ row still expects F00D.
    bool leave_out_large_data;
    // Checked apart from text because an unknown mail can still have some: 20 01 50 68 decodes to
    // its RequestID and yet is not known.
    bool known = true;
};

class DecodeMailLogTest : public ::testing::TestWithParam<Decoded> {};

TEST_P(DecodeMailLogTest, ShowsTheNameAsStoredAndTheFieldsOfItsCode)
{
    const Decoded& c = GetParam();
    const Bytes payload = hex_bytes(c.payload);
    const MailLogLine line = DecodeMailLog(payload.data(), payload.size(), c.leave_out_large_data);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.known, c.known);
}

constexpr bool kAll = false;
constexpr bool kLeaveOut = true;

// Multi-byte fields are stored low byte first: in 01 05 00 00 60 01 00 the code is 01, the address
// 60000005 and the length 0001. CALC_CRC32_REQ has a four-byte length shown with at least four
// digits, so 00 00 03 00 reads 30000 and 00 01 00 00 reads 0100. Test names come from a row's
// position, so a row put in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    EachLayout, DecodeMailLogTest,
    ::testing::Values(
        Decoded{"01 05 00 00 60 01 00", "READ_MEM8_REQ   Addr=60000005, Lg=0001 ", kAll},
        Decoded{"21 00 00 01 00 00 04", "READ_PROG_MEM16_REQ  Addr=00010000, Lg=0400 ", kAll},
        Decoded{"02 05 00 00 60 02 00 AB 0C", "READ_MEM8_CFM   Addr=60000005, Lg=0002, Data=AB,0C,", kAll},
        Decoded{"07 05 00 00 60 01 00 AB", "WRITE_MEM8_REQ  Addr=60000005, Lg=0001, Data=AB,", kAll},
        Decoded{"04 00 00 00 60 02 00 34 12 78 56", "READ_MEM16_CFM  Addr=60000000, Lg=0002, Data=1234,5678,", kAll},
        Decoded{"09 00 00 00 60 01 00 0D F0", "WRITE_MEM16_REQ Addr=60000000, Lg=0001, Data=F00D,", kAll},
        Decoded{"22 00 00 01 00 01 00 CD AB", "READ_PROG_MEM16_CFM  Addr=00010000, Lg=0001, Data=ABCD,", kAll},
        Decoded{"11 00 00 00 60 02 00 34 12 78 56", "PROG_FLASH_REQ  Addr=60000000, Lg=0002, Data=1234,5678,", kAll},
        Decoded{"11 00 00 00 60 02 00 34 12 78 56", "PROG_FLASH_REQ  Addr=60000000, Lg=0002, Data= .....", kLeaveOut},
        Decoded{"09 00 00 00 60 01 00 0D F0", "WRITE_MEM16_REQ Addr=60000000, Lg=0001, Data=F00D,", kLeaveOut},
        Decoded{"06 54 00 FF 00 01 00 78 56 34 12", "READ_MEM32_CFM  Addr=00FF0054, Lg=0001, Data=12345678,", kAll},
        Decoded{"0B 54 00 FF 00 01 00 43 00 00 00", "WRITE_MEM32_REQ Addr=00FF0054, Lg=0001, Data=00000043,", kAll},
        Decoded{"1D 00 00 00 60 00 08 FF FF", "FILL_MEM16_REQ Addr=60000000, Lg=0800, Data=FFFF,", kAll},
        Decoded{"08 05 00 00 60 01 00 01", "WRITE_MEM8_CFM  Addr=60000005, Lg=0001, Data=Cfm=01 ", kAll},
        Decoded{"0A 00 00 00 60 01 00 01", "WRITE_MEM16_CFM Addr=60000000, Lg=0001, Data=Cfm=01 ", kAll},
        Decoded{"0C 54 00 FF 00 01 00 00", "WRITE_MEM32_CFM Addr=00FF0054, Lg=0001, Data=Cfm=00 ", kAll},
        Decoded{"12 00 00 00 60 00 04 01", "PROG_FLASH_CFM  Addr=60000000, Lg=0400, Data=Cfm=01 ", kAll},
        Decoded{"1E 00 00 00 60 00 08 01", "FILL_MEM16_CFM Addr=60000000, Lg=0800, Data=Cfm=01 ", kAll},
        Decoded{"0D", "READ_SW_VERSION_REQ ", kAll},
        Decoded{"0E 03 07 21", "READ_SW_VERSION_CFM Version=3 Revision=7 FlashLoaderId=33 ", kAll},
        Decoded{"0F AA AA 00 00 54 55 00 00 00 00 00 60 03",
                "WRITE_CONFIG_REQ Config=00000003, FirstProgWord=0000AAAA, SecondProgWord=00005554, "
                "OffsetAddr=60000000 ",
                kAll},
        Decoded{"10 01", "WRITE_CONFIG_CFM Cfm=01 ", kAll},
        Decoded{"13 00 00 01 00 00 00 03 00", "CALC_CRC32_REQ  Addr=00010000, Lg=30000, ", kAll},
        Decoded{"13 00 00 01 00 00 01 00 00", "CALC_CRC32_REQ  Addr=00010000, Lg=0100, ", kAll},
        Decoded{"14 00 00 01 00 00 80 00 00 26 39 F4 CB", "CALC_CRC32_CFM  Addr=00010000, Lg=8000, Crc32=CBF43926", kAll},
        Decoded{"15 00 10 00 60 30 00", "FLASH_ERASE_REQ Addr=60001000, EraseCommand=0030", kAll},
        Decoded{"16 00 10 00 60 01", "FLASH_ERASE_CFM Addr=60001000, Cfm=01", kAll},
        Decoded{"17 00 C2 01 00", "SET_BAUDRATE_REQ Baudrate=115200 ", kAll},
        Decoded{"18 01", "SET_BAUDRATE_CFM Cfm=01 ", kAll},
        Decoded{"19 04 50 FF 00 80 00", "WRITE_BMC_REG_REQ Register[00FF5004]=0080 ", kAll},
        Decoded{"1A 00", "WRITE_BMC_REG_CFM Cfm=00 ", kAll},
        Decoded{"1B 00 00 00 60", "JUMP_TO_ADDR_REQ JumpToAddress[60000000]", kAll},
        Decoded{"1C 01", "JUMP_TO_ADDR_CFM Cfm=01 ", kAll},
        Decoded{"1F 00", "READ_PROPRIETARY_DATA_REQ RequestID=00 ", kAll},
        Decoded{"20 00 50 68 C8 14 40 00 00 10 00 00 10 00 00",
                "READ_PROPRIETARY_DATA_CFM RequestID=00 MaxFreqSingle=50 MaxFreqQuad=68 Manufacturer=C8 "
                "DeviceId=4014 TotalSize=00100000 SectorSize=00001000 ",
                kAll},
        Decoded{"20 01 50 68", "READ_PROPRIETARY_DATA_CFM RequestID=01 ", kAll, false},
        Decoded{"00", "", kAll, false},
        Decoded{"23 01", "", kAll, false},
        Decoded{"FF", "", kAll, false},
        Decoded{"", "", kAll, false},
        // A block's data ends with the mail, whatever its Lg says.
        Decoded{"04 00 00 00 60 05 00 34 12 78", "READ_MEM16_CFM  Addr=60000000, Lg=0005, Data=1234,", kAll},
        // Fields beyond a short mail read as 0.
        Decoded{"0E 03", "READ_SW_VERSION_CFM Version=3 Revision=0 FlashLoaderId=0 ", kAll}),
    [](const ::testing::TestParamInfo<Decoded>& i) { return "Mail" + std::to_string(i.index); });

struct Written {
    const char* payload;
    const char* line;   // after the line break and the stamp
};

// MailLogTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class WrittenLineTest : public MailLogTest, public ::testing::WithParamInterface<Written> {};

TEST_P(WrittenLineTest, IsTheDecodedTextAfterItsStampAndAnUnknownPrimitivesMessage)
{
    EXPECT_EQ(Logged(hex_bytes(GetParam().payload)), std::string("\n[STAMP] ") + GetParam().line);
}

// The message follows whatever text was decoded: 20 01 50 68 keeps its RequestID in front, while
// 23 01 has no text and its message comes right after the stamp. The bracketed number is the
// mail's first byte in four digits.
INSTANTIATE_TEST_SUITE_P(
    MailLink, WrittenLineTest,
    ::testing::Values(
        Written{"0E 03 07 21", "READ_SW_VERSION_CFM Version=3 Revision=7 FlashLoaderId=33 "},
        Written{"20 01 50 68", "READ_PROPRIETARY_DATA_CFM RequestID=01 \n## Unknown primitive [0020] ## "
                               "components\\pcmails\\pcmails Line=N"},
        Written{"23 01", "\n## Unknown primitive [0023] ## components\\pcmails\\pcmails Line=N"}));

TEST_F(MailLogTest, AFullProgrammingBlockShowsEveryWord)
{
    // Seven header bytes: code, address, then length 00 04, which is 0x0400 = 1024 words and must
    // match the loop's count.
    Bytes payload = hex_bytes("11 00 00 00 60 00 04");
    std::string expected = "\n[STAMP] PROG_FLASH_REQ  Addr=60000000, Lg=0400, Data=";
    for (unsigned i = 0; i < 1024; ++i) {
        payload.push_back(uint8_t(i));
        // Shift binds tighter than xor, so the high byte runs from A0 to A3 and the words from
        // A000 to A3FF, no two alike. For i = 0x123 the bytes are 23 A1 and the log must show
        // A123, so a lost, repeated or swapped word is seen.
        payload.push_back(uint8_t(i >> 8 ^ 0xA0));
        char word[8];
        std::snprintf(word, sizeof word, "%04X,", (i >> 8 ^ 0xA0) << 8 | (i & 0xFF));
        expected += word;
    }
    EXPECT_EQ(Logged(payload), expected);
}

TEST_F(MailLogTest, NothingWithoutLogOn)
{
    // The argument replaces the default setup, so LogOn is not set and DontLogLargeData by itself
    // must leave nothing to read back.
    EXPECT_EQ(Logged(hex_bytes("0D"), DontLogLargeData), "");
}

} // namespace
