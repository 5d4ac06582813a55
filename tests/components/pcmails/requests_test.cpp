// The request functions against the simulated flash loader over a pty.
#include "loader_link.h"
#include "faulty_serial_ports.h"

#include "hex_bytes.h"
#include "pcmails/pcmails.h"
#include "radio/crc.h"
#include "radio/payloads.h"
#include "session/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <thread>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;
using Kind = sim::MailFault::Kind;

namespace {

constexpr unsigned kPort = 21;
constexpr uint8_t kUntouched = 0xEE;

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(link.open()); }

    FlashLoaderSession* session() { return &link.session; }
    sim::RadioModule& radio() { return link.radio; }
    std::vector<sim::ReceivedMail> mails() { return radio().record().mails; }
    void fault(sim::Fault sim::RadioFaults::*which, sim::Fault f)
    {
        radio().with_chip([&](sim::RadioChip& c) { c.faults().*which = f; });
    }

    LoaderLink link{kPort};
};

struct RoundTrip {
    const char* name;
    std::function<void(FlashLoaderSession*, sim::RadioModule&)> run;   // calls and checks the outputs
    const char* request;   // the payload the flash loader got
};

class RoundTripTest : public RequestTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, SendsItsPayloadAndTakesTheConfirm)
{
    GetParam().run(session(), radio());
    const auto got = mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, hex_bytes(GetParam().request));
}

const Bytes kSeed = Patterned(kSeedSize);

INSTANTIATE_TEST_SUITE_P(
    EachFunction, RoundTripTest,
    ::testing::Values(
        RoundTrip{"ReadMem8",
                  [](FlashLoaderSession* s, sim::RadioModule&) {
                      uint8_t b = 0;
                      EXPECT_EQ(RequestReadMem8(s, kFlashBase + 5, &b), DR9_SUCCESS);
                      EXPECT_EQ(b, kSeed[5]);
                  },
                  "01 05 00 00 60 01 00"},
        RoundTrip{"ReadMem16",
                  [](FlashLoaderSession* s, sim::RadioModule&) {
                      Bytes data(6);
                      EXPECT_EQ(RequestReadMem16(s, kFlashBase + 2, 3, data.data()), DR9_SUCCESS);
                      EXPECT_EQ(data, Bytes(kSeed.begin() + 2, kSeed.begin() + 8));
                  },
                  "03 02 00 00 60 03 00"},
        RoundTrip{"WriteMem32",
                  [](FlashLoaderSession* s, sim::RadioModule& r) {
                      EXPECT_EQ(RequestWriteMem32(s, kFlashBase + 0x100, 0x12345678), DR9_SUCCESS);
                      EXPECT_EQ(r.read_memory(kFlashBase + 0x100, 4), hex_bytes("78 56 34 12"));
                  },
                  "0B 00 01 00 60 01 00 78 56 34 12"},
        RoundTrip{"WriteBlockMem16",
                  [](FlashLoaderSession* s, sim::RadioModule& r) {
                      const Bytes data = hex_bytes("11 10 22 20");
                      EXPECT_EQ(RequestWriteBlock(s, radio::WRITE_MEM16_REQ, kFlashBase + 0x200, 2, data.data()),
                                DR9_SUCCESS);
                      EXPECT_EQ(r.read_memory(kFlashBase + 0x200, 4), data);
                  },
                  "09 00 02 00 60 02 00 11 10 22 20"},
        RoundTrip{"WriteBlockProgFlash",
                  [](FlashLoaderSession* s, sim::RadioModule& r) {
                      const Bytes data = hex_bytes("34 12 78 56");
                      EXPECT_EQ(RequestWriteBlock(s, radio::PROG_FLASH_REQ, kFlashBase + 0x10000, 2, data.data()),
                                DR9_SUCCESS);
                      EXPECT_EQ(r.read_memory(kFlashBase + 0x10000, 4), data);
                  },
                  "11 00 00 01 60 02 00 34 12 78 56"},
        RoundTrip{"FillMem16",
                  [](FlashLoaderSession* s, sim::RadioModule& r) {
                      EXPECT_EQ(RequestFillMem16(s, kFlashBase + 0x10, 3), DR9_SUCCESS);
                      EXPECT_EQ(r.read_memory(kFlashBase + 0x10, 7), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, kSeed[0x16]}));
                  },
                  "1D 10 00 00 60 03 00 FF FF"},
        RoundTrip{"ReadSwVersion",
                  [](FlashLoaderSession* s, sim::RadioModule&) {
                      uint8_t v = 0, r = 0, id = 0;
                      EXPECT_EQ(RequestReadSwVersion(s, &v, &r, &id), DR9_SUCCESS);
                      EXPECT_EQ((Bytes{v, r, id}), hex_bytes("03 07 21"));
                  },
                  "0D"},
        RoundTrip{"WriteConfig",
                  [](FlashLoaderSession* s, sim::RadioModule&) {
                      EXPECT_EQ(RequestWriteConfig(s, 3, 0x60000000, 0xAAAA, 0x5554), DR9_SUCCESS);
                  },
                  "0F AA AA 00 00 54 55 00 00 00 00 00 60 03"},
        RoundTrip{"WriteBmcReg",
                  [](FlashLoaderSession* s, sim::RadioModule&) {
                      EXPECT_EQ(RequestWriteBmcReg(s, 0xFF5004, 0x0080), DR9_SUCCESS);
                  },
                  "19 04 50 FF 00 80 00"},
        RoundTrip{"CalcCrc32",
                  [](FlashLoaderSession* s, sim::RadioModule&) {
                      uint32_t crc = 0;
                      EXPECT_EQ(RequestCalcCrc32(s, kFlashBase, 0x1000, &crc), DR9_SUCCESS);
                      EXPECT_EQ(crc, radio::crc32(kSeed.data(), 0x1000));
                  },
                  "13 00 00 00 60 00 10 00 00"},
        RoundTrip{"FlashErase",
                  [](FlashLoaderSession* s, sim::RadioModule& r) {
                      EXPECT_EQ(RequestFlashErase(s, kFlashBase + 0x1000, 0x0030, 2000), DR9_SUCCESS);
                      EXPECT_EQ(r.read_memory(kFlashBase + 0x1000, 0x1000), Bytes(0x1000, 0xFF));
                      EXPECT_EQ(r.read_memory(kFlashBase + 0xFFF, 1), Bytes{kSeed[0xFFF]});
                  },
                  "15 00 10 00 60 30 00"},
        RoundTrip{"JumpToAddr",
                  [](FlashLoaderSession* s, sim::RadioModule& r) {
                      EXPECT_EQ(RequestJumpToAddr(s, kFlashBase), DR9_SUCCESS);
                      EXPECT_EQ(r.phase(), sim::RadioPhase::Halted);
                  },
                  "1B 00 00 00 60"},
        RoundTrip{"ReadProprietaryData",
                  [](FlashLoaderSession* s, sim::RadioModule&) {
                      Bytes data(kProprietaryDataSize + 1, kUntouched);
                      EXPECT_EQ(RequestReadProprietaryData(s, data.data()), DR9_SUCCESS);
                      Bytes expected(radio::ProprietaryData::size());
                      radio::build(LoaderConfig().identity.flash, expected.data());
                      expected.push_back(kUntouched);
                      EXPECT_EQ(data, expected);
                  },
                  "1F 00"}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

struct WrongConfirm {
    const char* name;
    sim::Fault sim::RadioFaults::*fault;
    std::function<int(FlashLoaderSession*)> call;   // also checks that outputs stay untouched
    int result;
};

class WrongConfirmTest : public RequestTest, public ::testing::WithParamInterface<WrongConfirm> {};

TEST_P(WrongConfirmTest, IsNotRetried)
{
    fault(GetParam().fault, sim::Fault::once());
    EXPECT_EQ(GetParam().call(session()), GetParam().result);
    EXPECT_EQ(mails().size(), 1u);
}

int ReadMem8(FlashLoaderSession* s)
{
    uint8_t b = kUntouched;
    const int r = RequestReadMem8(s, kFlashBase, &b);
    EXPECT_EQ(b, kUntouched);
    return r;
}

int ReadMem16(FlashLoaderSession* s)
{
    Bytes data(4, kUntouched);
    const int r = RequestReadMem16(s, kFlashBase, 2, data.data());
    EXPECT_EQ(data, Bytes(4, kUntouched));
    return r;
}

int ProgFlash(FlashLoaderSession* s)
{
    const Bytes data(8, 0);
    return RequestWriteBlock(s, radio::PROG_FLASH_REQ, kFlashBase + 0x10000, 4, data.data());
}

int WriteMem16(FlashLoaderSession* s)
{
    const Bytes data(2, 0);
    return RequestWriteBlock(s, radio::WRITE_MEM16_REQ, kFlashBase, 1, data.data());
}

int CalcCrc32(FlashLoaderSession* s)
{
    uint32_t crc = 0xEEEEEEEE;
    const int r = RequestCalcCrc32(s, kFlashBase, 0x100, &crc);
    EXPECT_EQ(crc, 0xEEEEEEEEu);
    return r;
}

int ReadProprietary(FlashLoaderSession* s)
{
    Bytes data(kProprietaryDataSize, kUntouched);
    const int r = RequestReadProprietaryData(s, data.data());
    EXPECT_EQ(data, Bytes(kProprietaryDataSize, kUntouched));
    return r;
}

int ReadSwVersion(FlashLoaderSession* s)
{
    uint8_t v = kUntouched, r = kUntouched, id = kUntouched;
    const int result = RequestReadSwVersion(s, &v, &r, &id);
    EXPECT_EQ((Bytes{v, r, id}), Bytes(3, kUntouched));
    return result;
}

using sim::RadioFaults;

INSTANTIATE_TEST_SUITE_P(
    EachFunction, WrongConfirmTest,
    ::testing::Values(
        WrongConfirm{"ReadMem8OtherCode", &RadioFaults::wrong_primitive, ReadMem8, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"ReadMem16OtherCode", &RadioFaults::wrong_primitive, ReadMem16, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"WriteMem32Failed", &RadioFaults::failed_cfm,
                     [](FlashLoaderSession* s) { return RequestWriteMem32(s, kFlashBase, 1); }, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"ProgFlashFailed", &RadioFaults::failed_cfm, ProgFlash, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"ProgFlashOtherCode", &RadioFaults::wrong_primitive, ProgFlash, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"WriteMem16Failed", &RadioFaults::failed_cfm, WriteMem16, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"FillMem16Failed", &RadioFaults::failed_cfm,
                     [](FlashLoaderSession* s) { return RequestFillMem16(s, kFlashBase, 4); }, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"WriteConfigFailed", &RadioFaults::failed_cfm,
                     [](FlashLoaderSession* s) { return RequestWriteConfig(s, 3, 0, 0, 0); }, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"WriteBmcRegFailed", &RadioFaults::failed_cfm,
                     [](FlashLoaderSession* s) { return RequestWriteBmcReg(s, 0xFF5004, 0x80); }, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"CalcCrc32OtherCode", &RadioFaults::wrong_primitive, CalcCrc32, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"ReadProprietaryDataOtherCode", &RadioFaults::wrong_primitive, ReadProprietary,
                     DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"FlashEraseFailed", &RadioFaults::failed_cfm,
                     [](FlashLoaderSession* s) { return RequestFlashErase(s, kFlashBase, 0x30, 2000); },
                     DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"FlashEraseTakesAnyOtherMail", &RadioFaults::wrong_primitive,
                     [](FlashLoaderSession* s) { return RequestFlashErase(s, kFlashBase, 0x30, 2000); },
                     DR9_SUCCESS},
        WrongConfirm{"JumpToAddrFailed", &RadioFaults::failed_cfm,
                     [](FlashLoaderSession* s) { return RequestJumpToAddr(s, kFlashBase); }, DR9_NO_ACKNOWLEDGE},
        WrongConfirm{"JumpToAddrTakesAnyOtherMail", &RadioFaults::wrong_primitive,
                     [](FlashLoaderSession* s) { return RequestJumpToAddr(s, kFlashBase); }, DR9_SUCCESS},
        WrongConfirm{"ReadSwVersionTakesAnyMailAndKeepsItsOutputs", &RadioFaults::wrong_primitive, ReadSwVersion,
                     DR9_SUCCESS}),
    [](const ::testing::TestParamInfo<WrongConfirm>& i) { return std::string(i.param.name); });

TEST_F(RequestTest, FillMem16SendsPiecesOf2048WordsEachWhereTheLastEnded)
{
    EXPECT_EQ(RequestFillMem16(session(), kFlashBase, 0), DR9_SUCCESS);
    EXPECT_TRUE(mails().empty());

    EXPECT_EQ(RequestFillMem16(session(), kFlashBase, 5000), DR9_SUCCESS);
    const auto got = mails();
    ASSERT_EQ(got.size(), 3u);
    const uint32_t addr[] = {kFlashBase, kFlashBase + 4096, kFlashBase + 8192};
    const uint16_t words[] = {2048, 2048, 904};
    for (size_t i = 0; i < got.size(); ++i) {
        radio::FillRequest fill;
        ASSERT_TRUE(radio::parse(got[i].payload.data(), got[i].payload.size(), fill));
        EXPECT_EQ(fill.Addr, addr[i]);
        EXPECT_EQ(fill.Lg, words[i]);
        EXPECT_EQ(fill.Value, 0xFFFF);
    }
    EXPECT_EQ(radio().read_memory(kFlashBase, 10000), Bytes(10000, 0xFF));
    EXPECT_EQ(radio().read_memory(kFlashBase + 10000, 1), Bytes{kSeed[10000]});
    EXPECT_NE(link.log().find("\n[STAMP] FILL_MEM16_REQ Addr=60000000, Lg=0800, Data=FFFF,"), std::string::npos);
}

TEST_F(RequestTest, FillMem16StopsAtTheFirstFailingPiece)
{
    fault(&RadioFaults::failed_cfm, sim::Fault::once());
    EXPECT_EQ(RequestFillMem16(session(), kFlashBase, 5000), DR9_NO_ACKNOWLEDGE);
    EXPECT_EQ(mails().size(), 1u);
}

TEST_F(RequestTest, ABlockLargerThanAMailIsNotSent)
{
    const Bytes data(2 * 1025, 0);
    EXPECT_EQ(RequestWriteBlock(session(), radio::PROG_FLASH_REQ, kFlashBase, 1025, data.data()),
              DR9_COMMUNICATION_FAILED);
    EXPECT_EQ(RequestWriteBlock(session(), radio::PROG_FLASH_REQ, kFlashBase, 1024, data.data()), DR9_SUCCESS);
    EXPECT_EQ(mails().size(), 1u);
}

size_t Occurrences(const std::string& log, const std::string& line)
{
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++n;
    return n;
}

size_t Retransmissions(const std::string& log)
{
    return Occurrences(log, "## Retransmit Request ##");
}

// A request that went out twice is answered for each copy: the surplus confirm arrives while the
// next request waits. A read's confirm for another address is logged and left, and the wait goes
// on for the request's own.
struct StaleRead {
    const char* name;
    uint8_t request;
    std::function<int(FlashLoaderSession*, uint32_t, Bytes&)> read;   // the data read at an address
};

// A read built here and sent as it is; its data are the confirm's first item.
std::function<int(FlashLoaderSession*, uint32_t, Bytes&)> ReadByMail(uint8_t code)
{
    return [code](FlashLoaderSession* s, uint32_t addr, Bytes& data) -> int {
        const uint8_t* confirm = nullptr;
        if (const int r = SendRequest(s, radio::ReadRequest{code, addr, 1}, &confirm, kMailTimeoutMs))
            return r;
        if (confirm[0] != radio::confirm_of(code))
            return DR9_NO_ACKNOWLEDGE;
        data.assign(confirm + radio::kDataOffset, confirm + radio::kDataOffset + radio::item_size(code));
        return DR9_SUCCESS;
    };
}

class StaleReadTest : public RequestTest, public ::testing::WithParamInterface<StaleRead> {
protected:
    void Aim(std::vector<sim::MailFault> faults)
    {
        radio().with_chip([&](sim::RadioChip& c) { c.faults().mail_faults = faults; });
    }
    // Reads at two addresses; the second read is the one the surplus confirm meets. Returns how
    // often the log shows a confirm skipped.
    size_t ExpectTwoReads()
    {
        Bytes first, second;
        EXPECT_EQ(GetParam().read(session(), kFlashBase + 0x10, first), DR9_SUCCESS);
        EXPECT_EQ(GetParam().read(session(), kFlashBase + 0x20, second), DR9_SUCCESS);
        EXPECT_EQ(first, Bytes(kSeed.begin() + 0x10, kSeed.begin() + 0x10 + first.size()));
        EXPECT_EQ(second, Bytes(kSeed.begin() + 0x20, kSeed.begin() + 0x20 + second.size()));
        // Every copy received as a mail of its own is logged, then skipped.
        const std::string log = link.log();
        const size_t skipped = Occurrences(log, "\n## Stale Confirm Skipped ## components\\pcmails\\pcmails Line=N");
        EXPECT_EQ(skipped + 1, Occurrences(log, "Addr=60000010, Lg=0001, Data=")) << log;
        return skipped;
    }
};

// The copy comes 100 ms ahead of the answer, which is taken within the same wait. (A session held
// up for as long reads both at once and never sees the copy as a mail.)
TEST_P(StaleReadTest, TheConfirmOfAnotherAddressIsNotTaken)
{
    Aim({{GetParam().request, Kind::AnsweredTwice}});
    ExpectTwoReads();
    EXPECT_EQ(Retransmissions(link.log()), 0u);
    EXPECT_EQ(mails().size(), 2u);
}

// Only the copy comes until the request goes out again, whatever the load.
TEST_P(StaleReadTest, WithoutItsOwnConfirmTheRequestIsSentAgain)
{
    Aim({{GetParam().request, Kind::AnsweredTwice}, {GetParam().request, Kind::Silence, 2}});
    EXPECT_EQ(ExpectTwoReads(), 1u);
    EXPECT_EQ(Retransmissions(link.log()), 1u);
    EXPECT_EQ(mails().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    EachRead, StaleReadTest,
    ::testing::Values(StaleRead{"ReadMem8", radio::READ_MEM8_REQ,
                                [](FlashLoaderSession* s, uint32_t addr, Bytes& data) {
                                    data.assign(1, 0);
                                    return RequestReadMem8(s, addr, data.data());
                                }},
                      StaleRead{"ReadMem16", radio::READ_MEM16_REQ,
                                [](FlashLoaderSession* s, uint32_t addr, Bytes& data) {
                                    data.assign(2, 0);
                                    return RequestReadMem16(s, addr, 1, data.data());
                                }},
                      StaleRead{"ReadMem32", radio::READ_MEM32_REQ, ReadByMail(radio::READ_MEM32_REQ)},
                      StaleRead{"ReadProgMem16", radio::READ_PROG_MEM16_REQ, ReadByMail(radio::READ_PROG_MEM16_REQ)}),
    [](const ::testing::TestParamInfo<StaleRead>& i) { return std::string(i.param.name); });

// DR9 is held up past the time-out each time bytes come: the copy and the answer 100 ms behind it
// both wait in the port when the copy is read, and the time is spent by then. The answer came in
// time: it is taken without a resend.
TEST_P(StaleReadTest, TheAnswerBehindASkippedCopyIsTakenAfterTheTimeIsSpent)
{
    Aim({{GetParam().request, Kind::AnsweredTwice}});
    Bytes first, second;
    ASSERT_EQ(GetParam().read(session(), kFlashBase + 0x10, first), DR9_SUCCESS);
    FaultySerialPorts late({0, 0, 0, kMailTimeoutMs + 100});
    EXPECT_EQ(GetParam().read(session(), kFlashBase + 0x20, second), DR9_SUCCESS);
    EXPECT_EQ(second, Bytes(kSeed.begin() + 0x20, kSeed.begin() + 0x20 + second.size()));
    const std::string log = link.log();
    EXPECT_EQ(Occurrences(log, "## Stale Confirm Skipped ##"), 1u) << log;
    EXPECT_EQ(Retransmissions(log), 0u) << log;
}

// A request that went out more than once was answered for each copy: the surplus confirms come
// while the requests after it wait. One of another code, or of the same code and another address,
// is logged and left, and the wait goes on for the request's own. One that a request asked again
// cannot tell from its own answer is taken, and what was owed is then owed by that request: its own
// answer, still to come, is left by the request after it. A request that went out once has no
// surplus: another code's confirm stays no answer.
using Call = std::function<int(FlashLoaderSession*)>;

struct Surplus {
    const char* name;
    std::vector<sim::MailFault> faults;
    std::vector<Call> calls;   // each succeeds but the last
    int result;                // of the last
    size_t skipped;
};

void PrintTo(const Surplus& c, std::ostream* out)
{
    *out << c.name;
}

class SurplusConfirmTest : public RequestTest, public ::testing::WithParamInterface<Surplus> {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        radio().with_chip([&](sim::RadioChip& c) { c.faults().mail_faults = GetParam().faults; });
    }
};

TEST_P(SurplusConfirmTest, IsLeftWhileTheNextRequestWaits)
{
    const Surplus& c = GetParam();
    for (size_t i = 0; i + 1 < c.calls.size(); ++i)
        EXPECT_EQ(c.calls[i](session()), DR9_SUCCESS) << "call " << i;
    EXPECT_EQ(c.calls.back()(session()), c.result);
    const std::string log = link.log();
    EXPECT_EQ(Occurrences(log, "## Stale Confirm Skipped ##"), c.skipped) << log;
}

int EraseSector(FlashLoaderSession* s)
{
    return RequestFlashErase(s, kFlashBase, 0x30, 2000);
}

Call ProgramAt(uint32_t addr)
{
    return [addr](FlashLoaderSession* s) {
        const Bytes words = hex_bytes("11 22 33 44");
        return RequestWriteBlock(s, radio::PROG_FLASH_REQ, addr, 2, words.data());
    };
}

// Reads the word at the address, which must hold what the flash was seeded with.
Call ReadSeedAt(uint32_t offset)
{
    return [offset](FlashLoaderSession* s) {
        Bytes word(2, kUntouched);
        const int r = RequestReadMem16(s, kFlashBase + offset, 1, word.data());
        EXPECT_EQ(word, Bytes(kSeed.begin() + offset, kSeed.begin() + offset + 2)) << "at " << offset;
        return r;
    };
}

Call WriteWordAt(uint32_t addr)
{
    return [addr](FlashLoaderSession* s) {
        const Bytes word = hex_bytes("5A A5");
        return RequestWriteBlock(s, radio::WRITE_MEM16_REQ, addr, 1, word.data());
    };
}

int WriteResetRegister(FlashLoaderSession* s)
{
    return RequestWriteBmcReg(s, 0xFF5004, 0x0080);
}

int Crc32OfTheSeed(FlashLoaderSession* s)
{
    uint32_t crc = 0;
    const int r = RequestCalcCrc32(s, kFlashBase, 0x1000, &crc);
    EXPECT_EQ(crc, radio::crc32(kSeed.data(), 0x1000));
    return r;
}

int SwVersion(FlashLoaderSession* s)
{
    uint8_t v = 0, r = 0, id = 0;
    const int result = RequestReadSwVersion(s, &v, &r, &id);
    EXPECT_EQ((Bytes{v, r, id}), hex_bytes("03 07 21"));
    return result;
}

// Another request, which takes no confirm of another code.
int FlashIdentity(FlashLoaderSession* s)
{
    Bytes data(kProprietaryDataSize);
    return RequestReadProprietaryData(s, data.data());
}

// The request's first copy is answered with a broken confirm, its second twice.
std::vector<sim::MailFault> SentTwice(uint8_t request)
{
    return {{request, Kind::DamagedFrame, 1, 1}, {request, Kind::AnsweredTwice, 2, 1}};
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SurplusConfirmTest,
    ::testing::Values(
        Surplus{"EraseSentTwice", SentTwice(radio::FLASH_ERASE_REQ), {EraseSector, ProgramAt(kFlashBase)},
                DR9_SUCCESS, 1},
        Surplus{"EraseSentOnce", {{radio::FLASH_ERASE_REQ, Kind::AnsweredTwice, 1, 1}},
                {EraseSector, ProgramAt(kFlashBase)}, DR9_NO_ACKNOWLEDGE, 0},
        Surplus{"BlockSentTwice", SentTwice(radio::PROG_FLASH_REQ),
                {ProgramAt(kFlashBase), ProgramAt(kFlashBase + 0x100)}, DR9_SUCCESS, 1},
        // Asked again, the request takes the surplus as its answer; its own is left by the next.
        Surplus{"ReadAskedAgain", SentTwice(radio::READ_MEM16_REQ),
                {ReadSeedAt(0x10), ReadSeedAt(0x10), FlashIdentity}, DR9_SUCCESS, 1},
        Surplus{"WriteAskedAgain", SentTwice(radio::WRITE_MEM16_REQ),
                {WriteWordAt(kFlashBase + 0x2000), WriteWordAt(kFlashBase + 0x2000), FlashIdentity}, DR9_SUCCESS, 1},
        Surplus{"WriteAskedAgainThenElsewhere", SentTwice(radio::WRITE_MEM16_REQ),
                {WriteWordAt(kFlashBase + 0x2000), WriteWordAt(kFlashBase + 0x2000), WriteWordAt(kFlashBase + 0x2100),
                 FlashIdentity},
                DR9_SUCCESS, 1},
        Surplus{"RegisterWriteAskedAgain", SentTwice(radio::WRITE_BMC_REG_REQ),
                {WriteResetRegister, WriteResetRegister, FlashIdentity}, DR9_SUCCESS, 1},
        Surplus{"Crc32AskedAgain", SentTwice(radio::CALC_CRC32_REQ), {Crc32OfTheSeed, Crc32OfTheSeed, FlashIdentity},
                DR9_SUCCESS, 1},
        Surplus{"SwVersionAskedAgain", SentTwice(radio::READ_SW_VERSION_REQ), {SwVersion, SwVersion, FlashIdentity},
                DR9_SUCCESS, 1},
        // A register polled: every poll takes the answer to the one before.
        Surplus{"RegisterPolled", SentTwice(radio::READ_MEM16_REQ),
                {ReadSeedAt(0x10), ReadSeedAt(0x10), ReadSeedAt(0x10), ReadSeedAt(0x10), FlashIdentity}, DR9_SUCCESS,
                1},
        // Asked again, the read is answered twice though it went out once: one confirm more than
        // is owed, which is no answer.
        Surplus{"ReadAskedAgainAnsweredTwice",
                {{radio::READ_MEM16_REQ, Kind::DamagedFrame, 1, 1}, {radio::READ_MEM16_REQ, Kind::AnsweredTwice, 2, 2}},
                {ReadSeedAt(0x10), ReadSeedAt(0x10), FlashIdentity}, DR9_NO_ACKNOWLEDGE, 1},
        // The first copy went unanswered: the confirm owed for it never comes, and the register
        // polled again takes its own answer at once.
        Surplus{"RegisterPolledAfterACopyLeftUnanswered", {{radio::READ_MEM16_REQ, Kind::Silence, 1, 1}},
                {ReadSeedAt(0x10), ReadSeedAt(0x10), FlashIdentity}, DR9_SUCCESS, 0}),
    [](const ::testing::TestParamInfo<Surplus>& i) { return std::string(i.param.name); });

std::function<void(sim::RadioChip&)> Late(int ms)
{
    return [ms](sim::RadioChip& c) {
        c.faults().late_answer = sim::Fault::once();
        c.faults().late_ms = ms;
    };
}

struct Timed {
    const char* name;
    std::function<void(sim::RadioChip&)> fault;
    std::function<int(FlashLoaderSession*)> request;
    int result;
    size_t retransmissions;
    int min_ms;         // the call takes at least this long
    int max_ms;         // and less than this; 0: no bound
    uint32_t FlashLoaderSession::*accumulated;   // a time the call adds to, at least min_ms; null: none
};

int CalcCrc32(FlashLoaderSession* s, uint32_t length)
{
    uint32_t crc = 0;
    return RequestCalcCrc32(s, kFlashBase, length, &crc);
}

// A late confirm just inside the time-out is taken at once; one just outside comes while the retry
// waits and is taken as its confirm. FILL_MEM16_REQ waits 1500 ms, JUMP_TO_ADDR_REQ 5000 ms,
// CALC_CRC32_REQ 5000 ms and 1000 ms more per 64 KiB (the next step is 1000 ms more).
const Timed kTimed[] = {
    {"FillJustInTime", Late(1300), [](FlashLoaderSession* s) { return RequestFillMem16(s, kFlashBase, 16); },
     DR9_SUCCESS, 0, 1300, 0, nullptr},
    {"FillTooLate", Late(1750), [](FlashLoaderSession* s) { return RequestFillMem16(s, kFlashBase, 16); },
     DR9_SUCCESS, 1, 1750, 0, nullptr},
    {"JumpJustInTime", Late(4750), [](FlashLoaderSession* s) { return RequestJumpToAddr(s, kFlashBase); },
     DR9_SUCCESS, 0, 4750, 0, nullptr},
    {"JumpTooLate", Late(5250), [](FlashLoaderSession* s) { return RequestJumpToAddr(s, kFlashBase); },
     DR9_SUCCESS, 1, 5250, 0, nullptr},
    {"Crc32Of0xFFFF", [](sim::RadioChip& c) { c.faults().ignore_request = sim::Fault::once(); },
     [](FlashLoaderSession* s) { return CalcCrc32(s, 0xFFFF); }, DR9_SUCCESS, 1, 5000, 5900,
     &FlashLoaderSession::AccumulatedCrcTime},
    {"Crc32Of0x30000", [](sim::RadioChip& c) { c.faults().ignore_request = sim::Fault::once(); },
     [](FlashLoaderSession* s) { return CalcCrc32(s, 0x30000); }, DR9_SUCCESS, 1, 8000, 8900,
     &FlashLoaderSession::AccumulatedCrcTime},
    // The erase time is added whatever the result.
    {"EraseUnanswered", [](sim::RadioChip& c) { c.faults().ignore_request = sim::Fault::always(); },
     [](FlashLoaderSession* s) { return RequestFlashErase(s, kFlashBase, 0x30, 100); }, DR9_COMMUNICATION_FAILED, 3,
     3 * 100 + 2 * 30, 0, &FlashLoaderSession::AccumulatedEraseTime},
    {"EraseLate", Late(200), [](FlashLoaderSession* s) { return RequestFlashErase(s, kFlashBase, 0x30, 1000); },
     DR9_SUCCESS, 0, 200, 0, &FlashLoaderSession::AccumulatedEraseTime},
    // The cable pulled as the request arrives: every try ends at once, with the time-out's result.
    {"EraseOnAGoneLine",
     [](sim::RadioChip& c) { c.faults().mail_faults.push_back({radio::FLASH_ERASE_REQ, Kind::CablePulled, 1}); },
     [](FlashLoaderSession* s) { return RequestFlashErase(s, kFlashBase, 0x30, 30000); }, DR9_COMMUNICATION_FAILED, 3,
     0, 10000, &FlashLoaderSession::AccumulatedEraseTime},
};

// The waits run side by side, each on a line of its own.
TEST(RequestTimeOutTest, EachRequestWaitsItsOwnTime)
{
    std::vector<std::unique_ptr<LoaderLink>> links;
    for (const Timed& c : kTimed) {
        links.push_back(std::make_unique<LoaderLink>(unsigned(22 + links.size())));
        ASSERT_TRUE(links.back()->open());
        links.back()->radio.with_chip(c.fault);
    }
    std::vector<std::thread> runs;
    for (size_t i = 0; i < links.size(); ++i) {
        runs.emplace_back([&link = *links[i], &c = kTimed[i]] {
            const auto t0 = Clock::now();
            EXPECT_EQ(c.request(&link.session), c.result) << c.name;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            EXPECT_GE(ms, c.min_ms) << c.name;
            if (c.max_ms) {
                EXPECT_LT(ms, c.max_ms) << c.name;
            }
            if (c.accumulated) {
                EXPECT_GE(link.session.*c.accumulated, uint32_t(c.min_ms)) << c.name;
            }
            EXPECT_EQ(Retransmissions(link.log()), c.retransmissions) << c.name;
        });
    }
    for (std::thread& t : runs)
        t.join();
}

} // namespace
