#include "bare_line.h"
#include "held_up.h"
#include "radio_host.h"

#include "radio/boot.h"
#include "radio/payloads.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace radio_test;
using sim::Fault;
using sim::RadioChip;
using sim::RadioPhase;

namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

} // namespace

TEST(RadioBootRom, RepeatsStxUntilAHeaderComesAndHaltsOnAnUnknownImage)
{
    sim::RadioConfig config;
    config.download_idle_ms = 2000;   // however late the host sends its final ACK
    RadioFixture f(config);
    Host& host = f.host();
    host.flush_input();
    ASSERT_EQ(host.read_byte(1000), radio::kStx);
    // Timed from a flush: STX bytes that came while the host was not reading would shorten it.
    const auto t0 = Clock::now();
    host.flush_input();
    EXPECT_EQ(host.read_bytes(3, 1000), Bytes(3, radio::kStx));
    EXPECT_GE(ms_since(t0), 30) << "two periods of about 20 ms";

    // A 0-byte image: ACK, then at once its check byte 0; no STX while the ROM waits for the ACK.
    host.write({0x01, 0x00, 0x00});
    EXPECT_EQ(host.read_answer(1000), radio::kAck);
    EXPECT_EQ(host.read_byte(1000), 0x00);
    EXPECT_TRUE(host.quiet_for(150));
    host.write({radio::kAck});
    EXPECT_TRUE(f.wait_phase(RadioPhase::Halted));
    EXPECT_TRUE(host.quiet_for(100));
    EXPECT_EQ(f.module().record().boot_images, std::vector<Bytes>{Bytes{}});
}

// The chip is held up after it decided to send an STX, for longer than the period: the next STX
// still waits a period from when the held one went out, not from when it was decided.
TEST(RadioBootRom, CountsTheStxPeriodFromWhenAnStxWentOut)
{
    BareLine line;
    sim::RadioConfig config;
    config.stx_period_ms = 200;
    RadioChip chip(line, config);
    line.hold_next_send = std::chrono::milliseconds(2 * config.stx_period_ms);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (line.sent.size() < 2 && Clock::now() < until) {
        chip.on_tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(line.sent.size(), 2u);
    EXPECT_EQ(line.sent[1].bytes, Bytes{radio::kStx});
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(line.sent[1].began - line.sent[0].gone);
    EXPECT_GE(gap.count(), config.stx_period_ms / 2) << "the next STX came right after the held one";
}

TEST(RadioBootRom, StartsARegisteredFlashLoaderAtTheBootRate)
{
    RadioFixture f;
    ASSERT_EQ(f.boot_download(f.flash_loader), radio::check_byte(f.flash_loader.data(), f.flash_loader.size()));
    f.host().write({radio::kAck});
    ASSERT_TRUE(f.wait_phase(RadioPhase::FlashLoader));
    f.host().flush_input();
    EXPECT_TRUE(f.host().quiet_for(100)) << "no STX from a running flash loader";

    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 01 00 00"));
    const sim::RadioRecord r = f.module().record();
    EXPECT_EQ(r.boot_images, std::vector<Bytes>{f.flash_loader});
    EXPECT_TRUE(r.second_stage_images.empty());
    ASSERT_EQ(r.mails.size(), 1u);
    EXPECT_EQ(r.mails[0].host_rate, 19200u);
}

TEST(RadioBootRom, AFlashLoaderMayStartAtARateOfItsOwn)
{
    RadioFixture f;
    const Bytes other = patterned(100, 0x33);
    f.chip([&](RadioChip& c) { c.add_image(other, sim::ImageKind::FlashLoader, {9600}); });
    ASSERT_TRUE(f.boot(other, RadioPhase::FlashLoader));
    EXPECT_EQ(f.module().line_rate(), 9600u);
    f.host().set_rate(9600);
    EXPECT_EQ(f.request({radio::READ_SW_VERSION_REQ}), hex("0E 01 00 00"));
}

TEST(RadioClock, TheBootRomsRateFollowsTheClock)
{
    struct Case {
        uint32_t clock_hz;
        unsigned base;
        unsigned rate;
    };
    for (const Case c : {Case{sim::kClock10M, 9600, 9600}, Case{sim::kClock20M, 9600, 19200},
                         Case{26000000, 9600, 24074}, Case{12000000, 9600, 11111}, Case{24000000, 115200, 266666}}) {
        sim::RadioConfig config;
        config.clock_hz = c.clock_hz;
        config.boot_base_rate = c.base;
        EXPECT_EQ(sim::RadioModule(config).line_rate(), c.rate) << c.clock_hz << " Hz, base " << c.base;
    }
}

TEST(RadioClock, AnImageBuiltForAnotherClockSetsScaledRates)
{
    RadioFixture f;   // 20.736 MHz
    const Bytes pre_loader = patterned(100, 0x44);
    const sim::ImageRates built_for_10m{9600, sim::kClock10M, sim::kClock10M};
    f.chip([&](RadioChip& c) { c.add_image(pre_loader, sim::ImageKind::PreLoader, built_for_10m); });
    ASSERT_TRUE(f.boot(pre_loader, RadioPhase::PreLoader));
    EXPECT_EQ(f.module().line_rate(), 19200u) << "9600 as built";
    const uint8_t code = *radio::baud_code(115200);
    f.host().write({radio::kBaudChangeRequest});
    ASSERT_EQ(f.host().read_byte(1000), radio::kBaudChangeAnswer);
    f.host().write({code, code, code});
    f.module().take_input();
    EXPECT_EQ(f.module().phase(), RadioPhase::PreLoader);
    EXPECT_EQ(f.module().record().line_rates, (std::vector<unsigned>{19200, 230400}));
}

TEST(RadioSecondStage, MovesTheLineToTheCodedRateAndStartsTheFlashLoader)
{
    RadioFixture f;
    ASSERT_TRUE(f.boot(f.pre_loader, RadioPhase::PreLoader));
    ASSERT_TRUE(f.second_stage(230400));

    const sim::RadioRecord r = f.module().record();
    EXPECT_EQ(r.boot_images, std::vector<Bytes>{f.pre_loader});
    EXPECT_EQ(r.second_stage_images, std::vector<Bytes>{f.flash_loader});
    EXPECT_EQ(r.baud_codes, (Bytes{9, 9, 9}));
    EXPECT_EQ(r.host_rate_at_image_request, std::vector<unsigned>{230400});
    EXPECT_EQ(r.line_rates, std::vector<unsigned>{230400});
    EXPECT_EQ(f.module().host_rate(), 230400u);

    // Confirms are paced at the new rate: 2060 bytes take about 89 ms at 230400 baud.
    const auto t0 = Clock::now();
    const auto cfm = f.request(hex("03 00 00 00 60 00 04"));
    ASSERT_TRUE(cfm);
    EXPECT_EQ(cfm->size(), 2055u);
    EXPECT_GE(ms_since(t0), 60);
    EXPECT_EQ(f.module().record().mails.back().host_rate, 230400u);
}

// The host sends its codes, waits and moves to the new rate, all while the module's thread is held
// up: the codes crossed at the old rate, and a module that reads them late still takes them so.
TEST(RadioSecondStage, CodesReadLateCountAtTheRateTheyCameAt)
{
    RadioFixture f;
    ASSERT_TRUE(f.boot(f.pre_loader, RadioPhase::PreLoader));
    f.host().write({radio::kBaudChangeRequest});
    ASSERT_EQ(f.host().read_byte(1000), radio::kBaudChangeAnswer);
    const uint8_t code = *radio::baud_code(230400);
    {
        HeldUp held(f.module());
        f.host().write({code, code, code});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.host().set_rate(230400);
        f.host().write({radio::kImageRequest});
    }
    EXPECT_EQ(f.host().read_byte(1000), radio::kImageAnswer);
    const sim::RadioRecord r = f.module().record();
    EXPECT_EQ(r.line_rates, std::vector<unsigned>{230400});
    EXPECT_EQ(r.bytes_at_wrong_rate, 0);
}

TEST(RadioSecondStage, CodesItCannotUseLeaveTheRateAndTheImageRequestUnanswered)
{
    RadioFixture f;
    ASSERT_TRUE(f.boot(f.pre_loader, RadioPhase::PreLoader));
    for (const Bytes& codes : {Bytes{9, 9, 8}, Bytes{13, 13, 13}}) {
        f.host().write({radio::kBaudChangeRequest});
        ASSERT_EQ(f.host().read_byte(1000), radio::kBaudChangeAnswer);
        f.host().write(codes);
        f.host().write({radio::kImageRequest});
        EXPECT_TRUE(f.host().quiet_for(150));
        EXPECT_EQ(f.module().line_rate(), 19200u);
    }
    // The pre-loader still takes a proper change.
    EXPECT_TRUE(f.second_stage(115200));
}

// ---- Boot faults ----

TEST(RadioBootFaults, SilenceSendsNothingUntilLifted)
{
    RadioFixture f;
    f.chip([](RadioChip& c) { c.faults().silent = true; });
    f.host().flush_input();
    EXPECT_TRUE(f.host().quiet_for(150));
    f.host().write({0x01, 0x10, 0x00});
    EXPECT_TRUE(f.host().quiet_for(150)) << "no ACK either";
    f.chip([](RadioChip& c) { c.faults().silent = false; });
    EXPECT_EQ(f.host().read_byte(1000), radio::kStx);
}

TEST(RadioBootFaults, StxScriptReplacesTheNextStxAndMayEndThem)
{
    RadioFixture f;
    f.host().flush_input();
    f.chip([](RadioChip& c) { c.faults().stx_script = {0x00, 0x00}; });
    // One STX may go out between the flush and the script.
    auto b = f.host().read_byte(1000);
    if (b == radio::kStx)
        b = f.host().read_byte(1000);
    EXPECT_EQ(b, 0x00);
    EXPECT_EQ(f.host().read_bytes(2, 1000), (Bytes{0x00, radio::kStx}));

    // STX only once: one STX (and perhaps one under way) and then quiet; a download is still taken.
    f.host().flush_input();
    f.chip([](RadioChip& c) {
        c.faults().stx_script = {radio::kStx};
        c.faults().quiet_after_script = true;
    });
    const Bytes got = f.host().read_bytes(3, 300);
    EXPECT_GE(got.size(), 1u);
    EXPECT_LE(got.size(), 2u);
    EXPECT_EQ(got, Bytes(got.size(), radio::kStx));
    f.host().write({0x01, 0x00, 0x00});
    EXPECT_EQ(f.host().read_byte(1000), radio::kAck);
}

// STX come every 20 ms while the ROM waits; it gives the header up after a second of quiet. The
// STX that went out before the ROM took the header are dropped: the next comes no sooner than a
// second after the header was sent, and a ROM that let the header pass would send it at once.
TEST(RadioBootFaults, NoAckKeepsQuietUntilTheDownloadIsGivenUp)
{
    sim::RadioConfig config;
    config.download_idle_ms = 1000;
    RadioFixture f(config);
    f.chip([](RadioChip& c) { c.faults().no_ack = Fault::once(); });
    f.host().flush_input();
    ASSERT_EQ(f.host().read_byte(1000), radio::kStx);
    const auto t0 = Clock::now();
    f.host().write({0x01, 0x10, 0x00});
    f.module().take_input();
    f.host().flush_input();
    EXPECT_EQ(f.host().read_byte(3000), radio::kStx) << "the ROM waits again";
    EXPECT_GE(ms_since(t0), config.download_idle_ms / 2) << "quiet until it gave the download up";
    EXPECT_TRUE(f.boot(f.flash_loader, RadioPhase::FlashLoader));
}

TEST(RadioBootFaults, WrongAckAnswersTheHeaderWithAnotherByte)
{
    RadioFixture f;
    f.chip([](RadioChip& c) { c.faults().wrong_ack = Fault::once(); });
    f.host().flush_input();
    ASSERT_EQ(f.host().read_byte(1000), radio::kStx);
    f.host().write({0x01, 0x10, 0x00});
    EXPECT_EQ(f.host().read_answer(1000), sim::kWrongAck);
}

TEST(RadioBootFaults, WrongCheckByteOnceOrAlways)
{
    for (const Fault fault : {Fault::once(), Fault::always()}) {
        RadioFixture f;
        f.chip([&](RadioChip& c) { c.faults().wrong_check_byte = fault; });
        const uint8_t right = radio::check_byte(f.flash_loader.data(), f.flash_loader.size());
        // No ACK from the host after a wrong byte: the ROM gives the download up and waits again.
        EXPECT_EQ(f.boot_download(f.flash_loader), uint8_t(right ^ 0xFF));
        const auto second = f.boot_download(f.flash_loader);
        EXPECT_EQ(second, fault.times == Fault::kAlways ? uint8_t(right ^ 0xFF) : right);
        EXPECT_EQ(f.module().phase(), RadioPhase::BootRom);
    }
}

TEST(RadioBootFaults, AnotherByteThanTheFinalAckStartsNothing)
{
    RadioFixture f;
    ASSERT_TRUE(f.boot_download(f.flash_loader));
    f.host().write({0x15});
    EXPECT_EQ(f.host().read_byte(1000), radio::kStx);
    EXPECT_EQ(f.module().phase(), RadioPhase::BootRom);
}

TEST(RadioBootFaults, UnansweredHandshakesPassAndTheNextIsAnswered)
{
    RadioFixture f;
    ASSERT_TRUE(f.boot(f.pre_loader, RadioPhase::PreLoader));
    f.chip([](RadioChip& c) { c.faults().unanswered_handshake = Fault::next(2); });
    for (int unanswered = 0; unanswered < 2; ++unanswered) {
        f.host().write({radio::kBaudChangeRequest});
        EXPECT_TRUE(f.host().quiet_for(100));
    }
    f.host().write({radio::kBaudChangeRequest});
    EXPECT_EQ(f.host().read_byte(1000), radio::kBaudChangeAnswer);
}

TEST(RadioBootFaults, LateOrWithheldCheckByte)
{
    RadioFixture f;
    f.chip([](RadioChip& c) {
        c.faults().late_answer = Fault::once();
        c.faults().late_ms = 200;
    });
    const uint8_t check = radio::check_byte(f.flash_loader.data(), f.flash_loader.size());
    const auto t0 = Clock::now();
    EXPECT_EQ(f.boot_download(f.flash_loader), check);
    EXPECT_GE(ms_since(t0), 200);

    // Withheld: no check byte; the ROM gives the download up and waits again.
    f.chip([](RadioChip& c) { c.faults().withheld_check_byte = Fault::once(); });
    ASSERT_EQ(f.host().read_byte(1000), radio::kStx) << "no final ACK: given up";
    const auto header = radio::boot_header(f.flash_loader.size());
    f.host().write(Bytes(header->begin(), header->end()));
    ASSERT_EQ(f.host().read_answer(1000), radio::kAck);
    f.host().write(f.flash_loader);
    EXPECT_EQ(f.host().read_byte(1000), radio::kStx);
    EXPECT_EQ(f.module().record().boot_images.size(), 2u);
}

TEST(RadioBootFaults, WrongCheckByteInTheSecondStage)
{
    RadioFixture f;
    ASSERT_TRUE(f.boot(f.pre_loader, RadioPhase::PreLoader));
    f.chip([](RadioChip& c) { c.faults().wrong_check_byte = Fault::once(); });
    EXPECT_FALSE(f.second_stage(115200));
}

TEST(RadioBootFaults, DroppedByteLeavesTheImageShortAndTheCheckByteUnsent)
{
    RadioFixture f;
    f.host().flush_input();
    ASSERT_EQ(f.host().read_byte(1000), radio::kStx);
    f.host().write({0x01, 0x04, 0x00});
    ASSERT_EQ(f.host().read_answer(1000), radio::kAck);
    f.chip([](RadioChip& c) { c.faults().drop_received_byte = Fault::once(); });
    const auto t0 = Clock::now();
    f.host().write({1, 2, 3, 4});
    EXPECT_EQ(f.host().read_byte(1000), radio::kStx) << "given up after the line went quiet";
    EXPECT_GE(ms_since(t0), 200) << "no check byte";
    EXPECT_TRUE(f.module().record().boot_images.empty());
}

TEST(RadioBootFaults, AtAnotherRateNeitherEndUnderstandsTheOther)
{
    RadioFixture f;
    f.host().set_rate(9600);
    f.host().flush_input();
    ASSERT_EQ(f.host().read_byte(1000), uint8_t(~radio::kStx));
    f.host().write({0x01, 0x00, 0x00});
    const Bytes got = f.host().read_bytes(5, 200);
    EXPECT_EQ(got, Bytes(got.size(), uint8_t(~radio::kStx))) << "the header was lost: no ACK, STX goes on";
    f.module().take_input();
    EXPECT_EQ(f.module().record().bytes_at_wrong_rate, 3);
    f.host().set_rate(19200);
    EXPECT_TRUE(f.boot(f.flash_loader, RadioPhase::FlashLoader));
}

TEST(RadioBootFaults, PulledCableHangsTheLineUp)
{
    RadioFixture f;
    f.module().pull_cable();
    f.host().flush_input();
    pollfd p{f.host().fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
}
