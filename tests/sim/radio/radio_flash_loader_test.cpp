/*
 * Runs a simulated radio module's flash loader through its mail protocol and compares the
 * confirms, byte for byte, with expected payloads. The shared fixture takes the module through
 * both boot stages before each of its tests, so a test starts with the loader answering at 230400
 * baud. Requests go out either as hex text or as structs built into payloads, and results are
 * checked twice where it matters: in the confirm and in the module's own memory. Fault tests arm a
 * fault inside the chip first, then send mail and watch what reaches the host. The last tests need
 * no boot: they start the chip directly in its flash loader.
 */
#include "bare_line.h"
#include "held_up.h"
#include "radio_host.h"

#include "radio/crc.h"
#include "radio/payloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

using namespace radio_test;
using sim::Fault;
using sim::RadioChip;
using sim::RadioPhase;

namespace {

// First address of the simulated flash. Payloads carry addresses low byte first, so it appears in
// the hex texts as 00 00 00 60; with the 0x100000 bytes set in config() the last valid address is
// 0x600FFFFF.
constexpr uint32_t kBase = 0x60000000;

// A radio module whose flash loader runs at 230400 baud after the full boot.
class FlashLoaderTest : public testing::Test {
protected:
    // The order is fixed: the second stage talks to the pre-loader that the first boot leaves
    // running. A failed ASSERT here keeps the test body from running against a module that is in
    // some other phase.
    void SetUp() override
    {
        ASSERT_TRUE(f.boot(f.pre_loader, RadioPhase::PreLoader));
        ASSERT_TRUE(f.second_stage(230400));
    }

    // Static because it runs in the initializer of f, while the test object is still being
    // constructed. The values come back in confirms: the version as 03 07 21, and the flash id
    // 0x4017 as 17 40.
    static sim::RadioConfig config()
    {
        sim::RadioConfig c;
        c.identity.version = {3, 7, 0x21};
        c.identity.flash = {0, 0x50, 0x68, 0xC8, 0x4017, 0x00100000, 0x1000};
        return c;
    }

    // Serializes a request struct into a buffer of exactly r.size() bytes, then sends it like a
    // hand-written payload. An empty result means that no whole confirm came.
    template <class T>
    std::optional<Bytes> request(const T& r)
    {
        Bytes payload(r.size());
        radio::build(r, payload.data());
        return f.request(payload);
    }

    // The count on the wire is in 16-bit words, so data must have an even size: four bytes go out
    // as a count of 2. The block points into data, which has to live until the request is built.
    std::optional<Bytes> program(uint32_t addr, const Bytes& data)
    {
        return request(radio::MemoryBlock{radio::PROG_FLASH_REQ, addr, uint16_t(data.size() / 2), data.data()});
    }

    RadioFixture f{config()};
};

// One row of a request table. Both texts are bare payloads, since the frame around them is added
// and removed by the fixture.
struct Exchange {
    const char* request;
    const char* confirm;   // nullptr: no confirm comes
};

} // namespace

TEST_F(FlashLoaderTest, AnswersEveryRequestOverTheMemory)
{
    // The rows run in order on one flash and lean on each other. The 0B row puts 78 56 34 12 at
    // 0x60000100 and the 07 row puts AA 55 at 0x60000104, so the three bytes read from 0x60000103
    // are 12 AA 55. The 1D row fills three words, and the read of four words after it shows FF FF
    // in the last, still erased.
    const Exchange exchanges[] = {
        {"0D", "0E 03 07 21"},
        {"0F 00 00 00 00 00 00 00 00 00 00 00 60 03", "10 01"},
        {"1F 00", "20 00 50 68 C8 17 40 00 00 10 00 00 10 00 00"},
        {"1F 01", nullptr},
        {"0B 00 01 00 60 01 00 78 56 34 12", "0C 00 01 00 60 01 00 01"},
        {"05 00 01 00 60 01 00", "06 00 01 00 60 01 00 78 56 34 12"},
        {"07 04 01 00 60 02 00 AA 55", "08 04 01 00 60 02 00 01"},
        {"01 03 01 00 60 03 00", "02 03 01 00 60 03 00 12 AA 55"},
        {"09 06 01 00 60 01 00 CD AB", "0A 06 01 00 60 01 00 01"},
        {"03 06 01 00 60 02 00", "04 06 01 00 60 02 00 CD AB FF FF"},
        {"1D 00 02 00 60 03 00 34 12", "1E 00 02 00 60 03 00 01"},
        {"21 00 02 00 60 04 00", "22 00 02 00 60 04 00 34 12 34 12 34 12 FF FF"},
        {"19 04 50 FF 00 80 00", "1A 01"},
        // Outside the flash: writes fail, reads give erased bytes.
        {"09 00 00 00 10 01 00 00 00", "0A 00 00 00 10 01 00 00"},
        {"01 FE FF 0F 60 04 00", "02 FE FF 0F 60 04 00 FF FF FF FF"},
        // No confirm: unknown codes, confirms sent as requests, malformed requests, a read too long for a mail.
        {"00", nullptr},
        {"23", nullptr},
        {"0E 01 02 03", nullptr},
        {"15 00 00 00 60", nullptr},
        {"05 00 00 00 60 02 02", nullptr},
    };
    for (const Exchange& e : exchanges) {
        // A row that expects silence has to sit out its whole timeout, so it gets 150 ms; the
        // generous 2000 ms costs nothing when a confirm comes.
        const auto cfm = f.request(hex(e.request), e.confirm ? 2000 : 150);
        if (e.confirm)
            EXPECT_EQ(cfm, hex(e.confirm)) << e.request;
        else
            EXPECT_FALSE(cfm) << e.request;
    }
    f.module().take_input();   // the last requests, answered by nothing
    // Requests that got no confirm are counted too: they arrived as whole mails, and only their
    // payloads were turned down.
    EXPECT_EQ(f.module().record().mails.size(), std::size(exchanges));
}

// The table of confirms that carry their request's address back, and of the reads, against the
// answers: every request with kBase + 0x100 where an address would stand (not SET_BAUDRATE_REQ,
// which moves the line; the jump, last, ends the flash loader).
TEST_F(FlashLoaderTest, ConfirmsCarryBackTheAddressAsThePayloadsSay)
{
    // Each payload must be well formed, because a missing confirm ends the test at the ASSERT
    // below. Commands with a count carry matching data, such as 0B with one unit and four bytes.
    const char* const requests[] = {
        "01 00 01 00 60 01 00", "03 00 01 00 60 01 00", "05 00 01 00 60 01 00", "07 00 01 00 60 01 00 AA",
        "09 00 01 00 60 01 00 AA 55", "0B 00 01 00 60 01 00 AA 55 AA 55", "0D",
        "0F 00 01 00 60 00 01 00 60 00 01 00 60 03", "11 00 01 00 60 01 00 AA 55", "13 00 01 00 60 10 00 00 00",
        "15 00 01 00 60 30 00", "19 00 01 00 60 00 00", "1D 00 01 00 60 01 00 FF FF", "1F 00",
        "21 00 01 00 60 01 00", "1B 00 01 00 60",
    };
    // One past the last address byte. The comparison below starts at index 1, right after the code
    // byte.
    constexpr size_t kAddrEnd = radio::kAddrOffset + 4;
    for (const char* text : requests) {
        const Bytes request = hex(text);
        const auto confirm = f.request(request);
        ASSERT_TRUE(confirm) << text;
        // The sizes are checked before the bytes are compared, so that short payloads are not read
        // past their end. The request 0D is one byte long and the confirm 10 01 two, and both
        // count as carrying no address.
        const bool echoed = request.size() >= kAddrEnd && confirm->size() >= kAddrEnd
            && std::equal(request.begin() + 1, request.begin() + kAddrEnd, confirm->begin() + 1);
        // Comparing for equality checks the table both ways: a code wrongly listed fails just as a
        // code left out does.
        EXPECT_EQ(radio::echoes_address(request[0]), echoed) << text;
        // In the same way, a confirm has to parse as a memory block exactly when its request's
        // code is listed as a read.
        radio::MemoryBlock block;
        EXPECT_EQ(radio::is_read(request[0]), radio::parse(confirm->data(), confirm->size(), block)) << text;
    }
}

TEST_F(FlashLoaderTest, SetBaudrateMovesTheLineAfterTheConfirmAndJumpEndsTheFlashLoader)
{
    // The confirm is still read at 230400 baud, as the host has not changed its rate yet. The host
    // follows afterwards, so a module that switched before confirming would break the exchange.
    EXPECT_EQ(request(radio::BaudrateRequest{115200}), hex("18 01"));
    EXPECT_EQ(f.module().line_rate(), 115200u);
    f.host().set_rate(115200);
    EXPECT_EQ(request(radio::BaudrateRequest{0}), hex("18 00")) << "no rate 0";
    // The first entry comes from the second boot stage in SetUp. The refused rate 0 must leave no
    // entry.
    EXPECT_EQ(f.module().record().line_rates, (std::vector<unsigned>{230400, 115200}));

    // The jump is confirmed before the loader stops. The phase is waited for, because the module
    // gets there on its own thread, and after that even a version request stays unanswered.
    EXPECT_EQ(request(radio::JumpRequest{0xF0000}), hex("1C 01"));
    EXPECT_TRUE(f.wait_phase(RadioPhase::Halted));
    EXPECT_FALSE(f.request({radio::READ_SW_VERSION_REQ}, 150));
}

TEST_F(FlashLoaderTest, FlashBehavesAsNorFlash)
{
    // Programming only clears bits.
    EXPECT_EQ(program(kBase, {0xF0, 0x0F}), hex("12 00 00 00 60 01 00 01"));
    // The new value is ANDed with what is there: 0xF0 & 0x3C gives 0x30, and 0x0F & 0xFF stays
    // 0x0F. The confirm reports success although the flash does not hold the bytes sent.
    EXPECT_EQ(program(kBase, {0x3C, 0xFF}), hex("12 00 00 00 60 01 00 01"));
    EXPECT_EQ(f.module().read_memory(kBase, 2), (Bytes{0x30, 0x0F}));
    // Zeros in the next sector act as a witness: they must survive the sector erase and go with
    // the chip erase.
    EXPECT_EQ(program(kBase + 0x1000, {0x00, 0x00}), hex("12 00 10 00 60 01 00 01"));

    // A sector erase at any address in the sector clears that sector only.
    EXPECT_EQ(request(radio::EraseRequest{kBase + 0x10, 0x0030}), hex("16 10 00 00 60 01"));
    EXPECT_EQ(f.module().read_memory(kBase, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(f.module().read_memory(kBase + 0x1000, 2), (Bytes{0x00, 0x00}));

    // Unknown commands and addresses are refused; a chip erase clears everything.
    EXPECT_EQ(request(radio::EraseRequest{kBase, 0x0050}), hex("16 00 00 00 60 00"));
    // The command is the valid sector erase this time, so the address alone is the reason for the
    // refusal.
    EXPECT_EQ(request(radio::EraseRequest{0x10000000, 0x0030}), hex("16 00 00 00 10 00"));
    EXPECT_EQ(request(radio::EraseRequest{kBase, 0x0010}), hex("16 00 00 00 60 01"));
    EXPECT_EQ(f.module().read_memory(kBase + 0x1000, 2), (Bytes{0xFF, 0xFF}));

    // Programming past the end of the flash is refused whole.
    EXPECT_EQ(program(kBase + 0xFFFFE, {1, 2, 3, 4}), hex("12 FE FF 0F 60 02 00 00"));
    // The block covers 0x600FFFFE to 0x60100001. Its first word would still fit, and finding it
    // erased shows that nothing was written up to the limit.
    EXPECT_EQ(f.module().read_memory(kBase + 0xFFFFE, 2), (Bytes{0xFF, 0xFF}));
}

TEST_F(FlashLoaderTest, ErasedAndProgrammedImageHasTheStandardCrc32)
{
    // The image is 0x2124 bytes, deliberately not a multiple of the sector or block size: it
    // touches three sectors and goes out as four blocks of 2048 bytes and one of 292.
    const uint32_t start = kBase + 0x1000;
    const Bytes image = patterned(0x2000 + 0x124, 0x5A);
    // Dirty the flash first, so that only a real erase gives the image back.
    ASSERT_EQ(program(start + 0x800, Bytes(0x800, 0x00)), hex("12 00 18 00 60 00 04 01"));

    // Steps by the 0x1000 sector size from a sector start, so the partly used third sector is
    // erased too. Byte 5 of the confirm is the status, after the code and four address bytes.
    for (uint32_t a = start; a < start + image.size(); a += 0x1000)
        ASSERT_EQ(request(radio::EraseRequest{a, 0x0030})->at(5), 1);
    // The last block is cut at the image's end. The status of a programming confirm is its last
    // byte.
    for (size_t off = 0; off < image.size(); off += 2048) {
        const Bytes block(image.begin() + long(off), image.begin() + long(std::min(image.size(), off + 2048)));
        ASSERT_EQ(program(start + uint32_t(off), block)->back(), 1);
    }

    radio::Crc32Cfm crc;
    const auto cfm = request(radio::Crc32Request{start, uint32_t(image.size())});
    ASSERT_TRUE(cfm && radio::parse(cfm->data(), cfm->size(), crc));
    // The loader's sum over its flash is compared with one the host computes from the original
    // image, so a byte lost in programming shows up here.
    EXPECT_EQ(crc.Crc32, radio::crc32(image.data(), image.size()));
    EXPECT_EQ(crc.Length, image.size());
    // Looks at the memory without going through the protocol, so an error in the read request
    // cannot hide one in programming.
    EXPECT_EQ(f.module().read_memory(start, image.size()), image);

    // Read back through the flash loader, as the host would.
    const auto back = request(radio::ReadRequest{radio::READ_PROG_MEM16_REQ, start, 1024});
    radio::MemoryBlock block;
    ASSERT_TRUE(back && radio::parse(back->data(), back->size(), block));
    // The request asked for 1024 words, which is the first 2048 bytes of the image.
    EXPECT_EQ(Bytes(block.Data, block.Data + block.data_size()), Bytes(image.begin(), image.begin() + 2048));
}

// ---- Mail faults: each strikes once, and the next exchange is sound again ----

namespace {

using Clock = std::chrono::steady_clock;

// The member pointer names which fault of the chip to arm, so one test body serves them all.
struct MailFaultCase {
    std::string name;
    sim::Fault sim::RadioFaults::*fault;
    const char* request;
    const char* confirm;   // what comes instead of the right confirm; nullptr: nothing whole
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const MailFaultCase& c, std::ostream* os) { *os << c.name; }

// Inherits the fixture's SetUp, so each case starts from a freshly booted module.
class MailFaults : public FlashLoaderTest, public testing::WithParamInterface<MailFaultCase> {};

} // namespace

TEST_P(MailFaults, StrikeOnceThenTheLinkIsSound)
{
    const MailFaultCase& c = GetParam();
    // Armed after SetUp, so the single strike falls on the request below and is not used up during
    // the boot.
    f.chip([&](RadioChip& chip) { chip.faults().*c.fault = Fault::once(); });
    const auto got = f.request(hex(c.request), c.confirm ? 2000 : 300);
    if (c.confirm)
        EXPECT_EQ(got, hex(c.confirm));
    else
        EXPECT_FALSE(got);
    // Drops whatever a damaged confirm may have left on the line, so that it is not taken for the
    // start of the next one.
    f.host().flush_input();
    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 03 07 21"));
}

// A wrong primitive changes the first byte and leaves the rest: 20 becomes 0E with the flash data
// intact. FailedCfm turns the status 01 into 00, and has nothing to change in a version confirm.
// The lambda makes each name part of the test's name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Each, MailFaults,
    testing::Values(MailFaultCase{"IgnoreRequest", &sim::RadioFaults::ignore_request, "0D", nullptr},
                    MailFaultCase{"CorruptCrc", &sim::RadioFaults::corrupt_crc, "0D", nullptr},
                    MailFaultCase{"DropSentByte", &sim::RadioFaults::drop_sent_byte, "0D", nullptr},
                    MailFaultCase{"WrongPrimitive", &sim::RadioFaults::wrong_primitive, "0D", "02 03 07 21"},
                    MailFaultCase{"WrongPrimitiveOfAnotherConfirm", &sim::RadioFaults::wrong_primitive,
                                  "1F 00", "0E 00 50 68 C8 17 40 00 00 10 00 00 10 00 00"},
                    MailFaultCase{"FailedCfm", &sim::RadioFaults::failed_cfm, "11 00 00 00 60 01 00 00 00",
                                  "12 00 00 00 60 01 00 00"},
                    MailFaultCase{"FailedCfmSkipsConfirmsWithoutStatus", &sim::RadioFaults::failed_cfm, "0D",
                                  "0E 03 07 21"}),
    [](const testing::TestParamInfo<MailFaultCase>& i) { return i.param.name; });

TEST_F(FlashLoaderTest, FailedCfmLeavesTheFlashUntouched)
{
    f.chip([](RadioChip& c) { c.faults().failed_cfm = Fault::once(); });
    EXPECT_EQ(program(kBase, {0, 0}), hex("12 00 00 00 60 01 00 00"));
    // Had the zeros been programmed despite the failed status, they would be seen here.
    EXPECT_EQ(f.module().read_memory(kBase, 2), (Bytes{0xFF, 0xFF}));
    // The fault was spent on the programming; the erase works.
    EXPECT_EQ(request(radio::EraseRequest{kBase, 0x0030}), hex("16 00 00 00 60 01"));
}

TEST_F(FlashLoaderTest, CorruptCrcAndDroppedByteAsTheHostSeesThem)
{
    f.chip([](RadioChip& c) { c.faults().corrupt_crc = Fault::once(); });
    // Written as raw bytes because f.request() reports a bad check sum and silence alike. The
    // frame is 46, a two-byte length, the payload 0D and two check bytes; the four-byte version
    // confirm therefore takes nine.
    f.host().write(hex("46 01 00 0D AD D1"));
    Bytes m = f.host().read_bytes(9, 2000);
    ASSERT_EQ(m.size(), 9u);
    radio::MailReceiver rx;
    radio::MailStatus s = radio::MAIL_IN_PROGRESS;
    for (uint8_t b : m)
        s = rx.feed(b);
    // The status after the last byte counts: all nine bytes arrived, and just the check failed.
    EXPECT_EQ(s, radio::MAIL_CRC_ERROR);

    f.chip([](RadioChip& c) { c.faults().drop_sent_byte = Fault::once(); });
    f.host().write(hex("46 01 00 0D AD D1"));
    // Eight of nine bytes come, so this read runs into its timeout and returns what it has.
    EXPECT_EQ(f.host().read_bytes(9, 300).size(), 8u);
}

TEST_F(FlashLoaderTest, GapInsideAConfirm)
{
    f.chip([](RadioChip& c) { c.faults().gap_in_mail = Fault::once(); });
    f.host().write(hex("46 01 00 0D AD D1"));
    ASSERT_TRUE(f.host().read_byte(2000));
    // The clock starts once the first byte is in, which leaves the module's time to answer out of
    // the measurement.
    const auto t0 = Clock::now();
    // With the byte already taken these make four of the nine; the other five come after the
    // pause.
    EXPECT_EQ(f.host().read_bytes(3, 100).size(), 3u) << "the first half";
    const Bytes rest = f.host().read_bytes(5, 2000);
    EXPECT_EQ(rest.size(), 5u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 80);
}

TEST_F(FlashLoaderTest, StrayByteInPlaceOfAConfirm)
{
    f.chip([](RadioChip& c) { c.faults().stray_byte = Fault::once(); });
    f.host().write(hex("46 01 00 0D AD D1"));
    EXPECT_EQ(f.host().read_bytes(1, 2000), Bytes{sim::kStrayByte});
    // The stray byte stands alone, with no confirm behind it. The next request then shows that the
    // fault is spent.
    EXPECT_TRUE(f.host().quiet_for(100));
    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 03 07 21"));
}

TEST_F(FlashLoaderTest, LateConfirm)
{
    f.chip([](RadioChip& c) {
        c.faults().late_answer = Fault::once();
        c.faults().late_ms = 150;
    });
    // Taken before the request is written, so the measured time cannot come out shorter than the
    // module's delay.
    const auto t0 = Clock::now();
    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 03 07 21"));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 150);
}

TEST_F(FlashLoaderTest, ARequestThatLostAByteGetsNoConfirm)
{
    f.chip([](RadioChip& c) { c.faults().drop_received_byte = Fault::once(); });
    EXPECT_FALSE(f.request({radio::READ_SW_VERSION_REQ}, 300));
    EXPECT_GE(f.module().record().bad_mails, 1);
    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 03 07 21"));
}

TEST_F(FlashLoaderTest, AMailCutOffIsForgottenWhenTheLineGoesQuiet)
{
    f.chip([](RadioChip& c) { c.config().mail_idle_ms = 100; });
    // The length announces seven payload bytes, but two follow. If the module kept waiting, it
    // would swallow the next request as the missing part.
    f.host().write(hex("46 07 00 03 00"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    f.module().take_input();   // it has watched the quiet line, however busy the system
    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 03 07 21"));
    // The abandoned mail is counted as bad once, and the good request after it adds nothing.
    EXPECT_EQ(f.module().record().bad_mails, 1);
}

// The rest of the mail came at once, while the module's thread was held up for longer than a
// stall: the line was never quiet, and the mail is whole.
TEST_F(FlashLoaderTest, AMailThatCameWhileTheModuleWasHeldUpIsWhole)
{
    f.chip([](RadioChip& c) { c.config().mail_idle_ms = 100; });
    const Bytes mail = framed({radio::READ_SW_VERSION_REQ});
    // Start byte and length alone, so the module is in the middle of a mail when it is held up.
    f.host().write(Bytes(mail.begin(), mail.begin() + 3));
    {
        // The inner scope sets how long the module is held: 200 ms, twice its idle limit, with the
        // rest of the mail already waiting. It must end before the confirm is read, as a held
        // module cannot answer.
        HeldUp held(f.module());
        f.host().write(Bytes(mail.begin() + 3, mail.end()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const Bytes confirm = framed(hex("0E 03 07 21"));
    EXPECT_EQ(f.host().read_bytes(confirm.size(), 1000), confirm);
    EXPECT_EQ(f.module().record().bad_mails, 0);
}

TEST_F(FlashLoaderTest, MailFaultsStrikeTheirPrimitivesNthRequestsOnly)
{
    using Kind = sim::MailFault::Kind;
    // Each entry gives a request code, a kind and which request of that code it strikes, counted
    // per code. The optional fourth value sets how often it strikes from there on.
    f.chip([](RadioChip& c) {
        c.faults().mail_faults = {{radio::PROG_FLASH_REQ, Kind::FailedCfm, 2},
                                  {radio::PROG_FLASH_REQ, Kind::LostWord, 3},
                                  {radio::CALC_CRC32_REQ, Kind::WrongCrc32, 1},
                                  {radio::READ_SW_VERSION_REQ, Kind::WrongPrimitive, 2},
                                  {radio::FLASH_ERASE_REQ, Kind::DamagedFrame, 1, Fault::kAlways}};
    });
    EXPECT_EQ(program(kBase, {0x00, 0x00}), hex("12 00 00 00 60 01 00 01"));
    EXPECT_EQ(program(kBase + 2, {0x00, 0x00}), hex("12 02 00 00 60 01 00 00")) << "the 2nd fails, undone";
    EXPECT_EQ(program(kBase + 4, {0x5A, 0x00}), hex("12 04 00 00 60 01 00 01")) << "the 3rd says done";
    EXPECT_EQ(program(kBase + 6, {0x00, 0x00}), hex("12 06 00 00 60 01 00 01"));
    // The second word was refused and the third confirmed but lost, so both are still FF FF
    // between the programmed first and fourth.
    EXPECT_EQ(f.module().read_memory(kBase, 8), (Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));

    const Bytes flash = f.module().read_memory(kBase, 8);
    const uint32_t sum = radio::crc32(flash.data(), flash.size());
    radio::Crc32Cfm crc;
    // The first sum comes back with its lowest bit flipped and the second is right, though the
    // flash did not change in between.
    for (uint32_t want : {sum ^ 1, sum}) {
        const auto cfm = request(radio::Crc32Request{kBase, 8});
        ASSERT_TRUE(cfm && radio::parse(cfm->data(), cfm->size(), crc));
        EXPECT_EQ(crc.Crc32, want);
    }

    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 03 07 21"));
    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("02 03 07 21")) << "another confirm's code";
    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 03 07 21"));
    // This fault strikes from the first erase onwards, so repeating the request does not help.
    EXPECT_FALSE(request(radio::EraseRequest{kBase, 0x0030}));
    EXPECT_FALSE(request(radio::EraseRequest{kBase, 0x0030}));
}

// Noise streams at the line rate in place of the confirm for its time, then the confirm comes; a
// request sent again meanwhile waits its turn and is answered too, as by a busy flash loader.
TEST_F(FlashLoaderTest, NoiseAheadOfTheConfirmAndTheCopySentMeanwhileAnsweredAfterIt)
{
    constexpr int kNoiseMs = 300;
    f.chip([](RadioChip& c) {
        c.faults().mail_faults = {{radio::READ_SW_VERSION_REQ, sim::MailFault::Kind::Noise, 1}};
        c.faults().noise_ms = kNoiseMs;
    });
    const Bytes request = framed({radio::READ_SW_VERSION_REQ});
    const auto t0 = Clock::now();
    f.host().write(request);
    // Waiting for the first noise byte makes sure the copy below is sent while the module is busy.
    // The byte is consumed here, which is why the noise count adds one.
    ASSERT_TRUE(f.host().read_byte(1000)) << "the noise begins";
    f.host().write(request);
    Bytes got;
    // Collects until the line has been silent for 200 ms, so noise and both confirms land in one
    // buffer.
    while (const auto b = f.host().read_byte(200))
        got.push_back(*b);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();

    const Bytes confirm = framed(hex("0E 03 07 21"));
    ASSERT_GE(got.size(), 2 * confirm.size());
    Bytes both = confirm;
    both.insert(both.end(), confirm.begin(), confirm.end());
    // The noise is arbitrary in content and length, so the confirms are looked for at the end: two
    // of nine bytes, with nothing between them.
    EXPECT_EQ(Bytes(got.end() - long(both.size()), got.end()), both);
    // 230400 baud carries 23 bytes a millisecond.
    const size_t noise = got.size() + 1 - 2 * confirm.size();
    // About 6900 bytes are expected in 300 ms. The bounds of 3450 and 10350 leave room for a busy
    // system.
    EXPECT_GT(noise, size_t(23 * kNoiseMs / 2));
    EXPECT_LT(noise, size_t(23 * kNoiseMs * 3 / 2));
    EXPECT_GE(took, kNoiseMs);
    EXPECT_EQ(f.module().record().mails.size(), 2u);
}

TEST(FlashLoaderAtPowerOn, AnswersMailsWithoutABoot)
{
    sim::RadioConfig c;
    c.flash_loader_at_power_on = true;
    RadioFixture f(c);
    EXPECT_EQ(f.module().phase(), RadioPhase::FlashLoader);
    // A boot ROM waiting for a download would announce itself with STX.
    EXPECT_TRUE(f.host().quiet_for(100)) << "no STX";
    // The config sets no version, so the test asks for an answer and not for its content.
    EXPECT_TRUE(f.request({radio::READ_SW_VERSION_REQ}));
}

// ---- What taking a mail costs ----

namespace {

// The look-ups of the host's rate a flash loader makes to take the mail, come in one read, and to
// answer it.
int RateLookUpsFor(const Bytes& payload)
{
    BareLine line;
    sim::RadioConfig c;
    c.flash_loader_at_power_on = true;
    RadioChip chip(line, c);
    const Bytes mail = framed(payload);
    // Reset after the chip is built, so that look-ups made during construction do not count.
    line.rate_look_ups = 0;
    chip.on_bytes(mail.data(), mail.size());
    // Without this check a chip that ignored the mail would pass with a low count.
    EXPECT_EQ(chip.record().mails.size(), 1u);
    return line.rate_look_ups;
}

} // namespace

// One look-up a byte made a paced target program a fifth slower than its line.
TEST(FlashLoaderCost, AMailTakesNoMoreRateLookUpsThanAShortOne)
{
    // 2048 bytes of data make a payload of 2055 bytes against the single byte it is compared with,
    // so any look-up made per byte shows.
    const Bytes block = patterned(2048, 0x33);
    const radio::MemoryBlock program{radio::PROG_FLASH_REQ, kBase, 1024, block.data()};
    Bytes payload(program.size());
    radio::build(program, payload.data());
    EXPECT_EQ(RateLookUpsFor(payload), RateLookUpsFor({radio::READ_SW_VERSION_REQ}));
}
