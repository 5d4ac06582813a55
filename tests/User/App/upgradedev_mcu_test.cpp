// The MCU part end to end: real ptys, the simulated headset in-process, the package beside the program.
#include "upgrade_support.h"

#include "hex_bytes.h"
#include "log_capture.h"
#include "pump.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Frame = sim::HeadsetPeer::Frame;

// The frames the program must send for this image, written out independently of the worker.
std::vector<Frame> expected_frames(const QByteArray& image)
{
    const auto size = uint32_t(image.size());
    std::vector<Frame> frames{{0xA1, {0x34}}, {0xA1, {0x34}}};
    frames.push_back({0xA2, {0x34, 0x70, 0x70, 0x2E, 0x62, 0x69, 0x6E, 0x00, uint8_t(size >> 24),
                             uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)}});
    for (uint32_t at = 0, number = 1; at < size; at += 1024, ++number) {
        std::vector<uint8_t> packet(1026, 0xFF);
        packet[0] = 0x34;
        packet[1] = uint8_t(number);
        for (uint32_t i = 0; i < 1024 && at + i < size; ++i)
            packet[2 + i] = uint8_t(image[int(at + i)]);
        frames.push_back({0xA3, packet});
    }
    frames.push_back({0xA4, {0x34, 0x00}});
    return frames;
}

class McuUpgradeTest : public ::testing::Test {
protected:
    Package package;
    LogCapture log;
};

TEST_F(McuUpgradeTest, ImagesOfEverySizeArriveWholeInTheFramesOfTheProtocol)
{
    // 2048: two full packets, no fill; 2049: a third packet of one byte and 1023 x FF;
    // 307205: more than 256 packets, so the numbers wrap through 0.
    const int sizes[] = {1, 2048, 2049, 70000, 307205};
    Upgrades runs;
    std::vector<QByteArray> images;
    for (int size : sizes) {
        const QString hd = QString("HW-%1").arg(size);
        images.push_back(package.put_mcu_image(hd, size));
        runs.push_back(std::make_unique<Upgrade>(hd));
    }
    ASSERT_TRUE(run_all(runs, 30000));
    pump_for(50);   // nothing more may come

    for (size_t i = 0; i < runs.size(); ++i) {
        Upgrade& r = *runs[i];
        SCOPED_TRACE(r.hd_ver.toStdString());
        EXPECT_EQ(r.card->finished, std::vector<bool>{true});
        EXPECT_EQ(r.card->progress, mcu_progress());
        EXPECT_TRUE(mcu_image(*r.peer) == images[i]);
        EXPECT_EQ(deviations(*r.peer), std::vector<std::string>{});
        EXPECT_TRUE(r.peer->received() == expected_frames(images[i]));
    }
    const auto size_frame = runs[3]->peer->received()[2];
    EXPECT_EQ(std::vector<uint8_t>(size_frame.payload.end() - 4, size_frame.payload.end()), hex_bytes("00 01 11 70"));

    const int n = int(runs.size());
    EXPECT_EQ(log.count("get cmd 0xA1"), 2 * n);
    EXPECT_EQ(log.count("get cmd 0xA2"), n);
    EXPECT_EQ(log.count("get cmd 0xA3"), 0);
    EXPECT_EQ(log.count("get cmd 0xA4"), n);
    // Packets go out without the hex dump; the dump is back for the finish (8-byte frame).
    EXPECT_EQ(log.count("Uart Write Success: size = 1032"), 0);
    EXPECT_EQ(log.count("Uart Write Success: size = 8"), n);
}

TEST_F(McuUpgradeTest, FailuresBeforeTheTransferStopAtTheirStep)
{
    package.put_mcu_image("HW-EMPTY", 0);
    // No image for HW-NONE.
    package.put_mcu_image("HW-GONE", 10);
    Upgrades runs;
    runs.push_back(std::make_unique<Upgrade>("HW-EMPTY"));
    runs.push_back(std::make_unique<Upgrade>("HW-NONE"));
    runs.push_back(std::make_unique<Upgrade>("HW-GONE", sim::McuRestart{}, "/nonexistent/ttyGONE"));
    ASSERT_TRUE(run_all(runs, 30000));
    pump_for(50);

    for (auto& r : runs) {
        SCOPED_TRACE(r->hd_ver.toStdString());
        EXPECT_EQ(r->card->finished, std::vector<bool>{false});
    }
    // A 0-byte image or a missing one: nothing sent at all.
    for (int i : {0, 1}) {
        EXPECT_TRUE(runs[i]->peer->received().empty());
        EXPECT_TRUE(runs[i]->card->progress.empty());
    }
    const QString empty = "/MASTER_HEADSET/HW-EMPTY/MCU/app.bin: cannot be sent: 0 bytes (1 to 2147483647), 0 read";
    EXPECT_EQ(worker_lines(log.lines(), "read_mcu_image", empty), 1);
    EXPECT_EQ(log.count_containing("file not exist, path = "), 1);
    EXPECT_EQ(log.count_containing("/MASTER_HEADSET/HW-NONE/MCU/"), 1);
    // An unopenable port.
    EXPECT_TRUE(runs[2]->card->progress.empty());
    EXPECT_EQ(worker_lines(log.lines(), "mcu_burn", "Can not open Com:/nonexistent/ttyGONE"), 1);
}

} // namespace
