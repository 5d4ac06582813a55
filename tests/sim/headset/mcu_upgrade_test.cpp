/*
 * Feeds McuUpgrade whole command sequences, one frame per call, and checks its answers, its
 * restart requests, its mode, the image it keeps and the deviations it records. The frames are
 * built by size_payload() and packet(); good_upgrade() puts them in the right order, and the
 * faulty sequences are mostly that list with one step replaced, removed or inserted. An McuUpgrade
 * carries its state from frame to frame, so each faulty case needs a fresh one.
 */
#include "sim/headset/mcu_upgrade.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using Bytes = std::vector<uint8_t>;
using sim::McuUpgrade;

struct Step {
    uint8_t cmd;
    Bytes payload;
};

// Twelve bytes, the size last and high byte first: 2000 ends the payload with 00 00 07 D0.
Bytes size_payload(uint32_t size)
{
    return {0x34, 'p', 'p', '.', 'b', 'i', 'n', 0x00, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
            uint8_t(size)};
}

// The payload is 1026 bytes whatever n is: two leading bytes and 1024 of data, where the part
// after n stays FF. n must not exceed 1024, or the fill runs past the vector.
Bytes packet(uint8_t number, uint8_t data, size_t n)
{
    Bytes p(1026, 0xFF);
    p[0] = 0x34;
    p[1] = number;
    std::fill_n(p.begin() + 2, n, data);
    return p;
}

// The program's whole upgrade of a 2000-byte image: start, restart, start, size, two packets, finish.
std::vector<Step> good_upgrade()
{
    // 2000 = 1024 + 976, so the second packet ends in 48 bytes of fill.
    return {{0xA1, {0x34}}, {0xA1, {0x34}}, {0xA2, size_payload(2000)},
            {0xA3, packet(1, 0x11, 1024)}, {0xA3, packet(2, 0x22, 976)}, {0xA4, {0x34, 0x00}}};
}

std::vector<std::string> run(McuUpgrade& mcu, const std::vector<Step>& steps)
{
    for (const Step& s : steps)
        mcu.on_frame(s.cmd, s.payload);
    return mcu.deviations();
}

TEST(McuUpgrade, AGoodUpgradeKeepsTheImageCutToItsSizeAndRestartsTwice)
{
    TempDir dir;
    McuUpgrade mcu;
    mcu.set_image_file(dir.file("image.bin"));
    const std::vector<Step> steps = good_upgrade();
    std::vector<McuUpgrade::Mode> modes;
    std::vector<bool> restarts;
    for (const Step& s : steps) {
        const McuUpgrade::Reply reply = mcu.on_frame(s.cmd, s.payload);
        EXPECT_TRUE(reply.answer);
        restarts.push_back(reply.restart);
        modes.push_back(mcu.mode());
    }
    using M = McuUpgrade::Mode;
    // The first start finds the application and restarts into the boot loader; the second finds
    // the boot loader and restarts nothing.
    EXPECT_EQ(restarts, (std::vector<bool>{true, false, false, false, false, true}));
    EXPECT_EQ(modes, (std::vector<M>{M::BootLoader, M::BootLoader, M::BootLoader, M::BootLoader, M::BootLoader,
                                     M::Application}));
    EXPECT_EQ(mcu.deviations(), std::vector<std::string>{});
    EXPECT_TRUE(mcu.image_complete());
    // The 48 fill bytes of the second packet must not show up here.
    Bytes image(1024, 0x11);
    image.insert(image.end(), 976, 0x22);
    EXPECT_EQ(mcu.image(), image);
    std::ifstream file(dir.file("image.bin"), std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), image);
}

TEST(McuUpgrade, EveryStepOffTheProtocolIsRecorded)
{
    // Positions count from 0 in good_upgrade(): 0 and 1 are the starts, 2 the size, 3 and 4 the
    // packets, 5 the finish.
    const auto with = [](size_t at, Step replacement) {
        auto steps = good_upgrade();
        steps[at] = std::move(replacement);
        return steps;
    };
    const auto without = [](size_t at) {
        auto steps = good_upgrade();
        steps.erase(steps.begin() + long(at));
        return steps;
    };
    Bytes bad_fill = packet(2, 0x22, 976);
    // The data ends at 2 + 976 = 978, so the last byte, 1025, is fill.
    bad_fill[1025] = 0x00;
    Bytes bad_name = size_payload(2000);
    bad_name[1] = 'P';
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> deviations;
    } cases[] = {
        {"size to the application", {{0xA2, size_payload(1)}}, {"0xA2 sent to the application"}},
        // The application stays; the next start restarts it, and the size then comes too early.
        {"start with another payload", with(0, {0xA1, {0x35}}), {"0xA1 payload is not 34", "0xA2 out of order"}},
        {"size before the second start", without(1), {"0xA2 out of order"}},
        {"wrong name bytes", with(2, {0xA2, bad_name}), {"0xA2 wrong name bytes"}},
        {"short size payload", with(2, {0xA2, Bytes(11, 0x34)}),
         {"0xA2 payload of 11 bytes", "0xA3 out of order", "0xA3 out of order", "0xA4 out of order"}},
        {"packet number skipped", with(4, {0xA3, packet(3, 0x22, 976)}), {"0xA3 packet number 3, expected 2"}},
        {"short packet", with(4, {0xA3, Bytes(1025, 0x34)}), {"0xA3 payload of 1025 bytes", "0xA4 after 1024 of 2000 bytes"}},
        {"fill not FF", with(4, {0xA3, bad_fill}), {"0xA3 fill is not FF"}},
        {"finish before the last packet", without(4), {"0xA4 after 1024 of 2000 bytes"}},
        {"finish with another payload", with(5, {0xA4, {0x34}}), {"0xA4 payload is not 34 00"}},
    };
    // The whole list is compared, so a case also fixes what follows from its fault. A refused size
    // puts both packets and the finish out of order, and a refused packet leaves the count at
    // 1024, while a wrong name or number is recorded alone and the upgrade goes on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        McuUpgrade mcu;
        EXPECT_EQ(run(mcu, c.steps), c.deviations);
    }

    // A packet beyond the announced size.
    McuUpgrade mcu;
    auto steps = good_upgrade();
    // Goes in before the finish. Number 3 is the one due, so only the size is exceeded.
    steps.insert(steps.begin() + 5, {0xA3, packet(3, 0x33, 1024)});
    EXPECT_EQ(run(mcu, steps), std::vector<std::string>{"0xA3 packet beyond the announced size"});
    EXPECT_EQ(mcu.image().size(), 2000u);
}

TEST(McuUpgrade, TheBootLoaderStartsOverOnEveryStartAndNumbersWrap)
{
    McuUpgrade mcu;
    // A failed attempt leaves the boot loader running; the retry's first start does not restart it.
    run(mcu, {{0xA1, {0x34}}, {0xA1, {0x34}}, {0xA2, size_payload(5000)}, {0xA3, packet(1, 0, 1024)}});
    const McuUpgrade::Reply reply = mcu.on_frame(0xA1, {0x34});
    EXPECT_TRUE(reply.answer);
    EXPECT_FALSE(reply.restart);

    // 300 packets: the 256th carries number 0.
    const uint32_t size = 300 * 1024;
    // One start is enough here, as the boot loader is already running.
    std::vector<Step> steps{{0xA1, {0x34}}, {0xA2, size_payload(size)}};
    for (int i = 1; i <= 300; ++i)
        steps.push_back({0xA3, packet(uint8_t(i), uint8_t(i), 1024)});
    steps.push_back({0xA4, {0x34, 0x00}});
    EXPECT_EQ(run(mcu, steps), std::vector<std::string>{});
    EXPECT_TRUE(mcu.image_complete());
    // Packet i begins at (i - 1) * 1024, so this is the first byte of the 256th, whose data byte
    // wrapped to 0 as well.
    EXPECT_EQ(mcu.image()[255 * 1024], 0);
}

} // namespace
