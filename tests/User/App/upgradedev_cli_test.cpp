// The worker against k3916-sim run as a process: the headset it serves takes the image through
// its path, writes it to the file it was given and then reports the new version.
#include "zyv_support.h"

#include "log_capture.h"
#include "probe_run.h"
#include "pump.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(UpgradeThroughK3916Sim, TheHeadsetItServesWritesTheImageItReceived)
{
    Package package;
    LogCapture log;
    const QByteArray image = package.put_mcu_image("HW-A", 20000);
    QTemporaryDir dir;
    const QString written = dir.filePath("received.bin");
    // One headset replugs at its restarts; one is silent to the file size.
    SimProcess sim({"--headset", "role=master,hw=HW-A,restart=drop:500,new-mcu=V1.0.0.2,image=" + written.toStdString(),
                    "--headset", "role=master,hw=HW-A,fault=silent@A2"});
    ASSERT_EQ(sim.paths().size(), 2u);
    const QString upgraded_port = QString::fromStdString(sim.path(0));

    UpgradeDev upgraded(upgraded_port), failed(QString::fromStdString(sim.path(1)));
    CardSide upgraded_card(upgraded), failed_card(failed);
    for (UpgradeDev* dev : {&upgraded, &failed}) {
        _st_dev_ver_info info = mcu_only("HW-A");
        ASSERT_EQ(dev->Start(info), 0);
    }
    ASSERT_TRUE(pump_until([&] { return upgraded_card.done() && failed_card.done(); }, 30000));
    EXPECT_EQ(upgraded_card.finished, std::vector<bool>{true});
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == image);
    EXPECT_EQ(failed_card.finished, std::vector<bool>{false});
    EXPECT_EQ(failed_card.progress, (std::vector<int>{10, 20, 30}));

    // Back from its restart, the upgraded headset reports the new version.
    ASSERT_TRUE(pump_until([&] { return QFile::exists(upgraded_port); }, 5000));
    ProbeRun probe({upgraded_port});
    probe.start();
    ASSERT_TRUE(probe.wait_scans(1, 5000));
    probe.stop();
    const _st_dev_probe_info* device = device_on(probe.scan(0), upgraded_port);
    ASSERT_TRUE(device);
    EXPECT_EQ(text_of(device->mcu, 16), "V1.0.0.2");

    sim.process().kill(SIGTERM);
    EXPECT_TRUE(sim.ended_with(0));
}

// The radio part through the headset's path; --expect-spihex then tells by the exit status
// whether the radio flash holds the file.
TEST(UpgradeThroughK3916Sim, TheRadioFlashHoldsTheFileAfterTheRadioPart)
{
    Package package;
    LogCapture log;
    const ZyvFiles files = zyv_files(900, 3000, SpihexText(three_regions()));
    put_zyv_files(package, "HW-SIM", files);
    TempDir dir;
    const std::string headset = "hw=HW-SIM,pace=on,pre-loader=" + dir.write("pre.bin", files.pre_loader.toStdString()) +
                                ",flash-loader=" + dir.write("flash.bin", files.flash_loader.toStdString());
    const std::string spihex = dir.write("fw.spihex", files.spihex);
    SimProcess upgraded({"--headset", headset, "--expect-spihex", spihex});
    SimProcess untouched({"--headset", headset, "--expect-spihex", spihex});
    ASSERT_EQ(upgraded.paths().size(), 1u);
    ASSERT_EQ(untouched.paths().size(), 1u);

    UpgradeDev dev(QString::fromStdString(upgraded.path()));
    CardSide card(dev);
    _st_dev_ver_info info = radio_only("HW-SIM");
    ASSERT_EQ(dev.Start(info), 0);
    ASSERT_TRUE(pump_until([&] { return card.done(); }, 30000));
    EXPECT_EQ(card.finished, std::vector<bool>{true});

    upgraded.process().kill(SIGTERM);
    EXPECT_TRUE(upgraded.ended_with(0));
    EXPECT_NE(upgraded.process().error_output().find("the radio flash holds the file"), std::string::npos);
    untouched.process().kill(SIGTERM);
    EXPECT_TRUE(untouched.ended_with(1));
    EXPECT_NE(untouched.process().error_output().find("at 0x60000000"), std::string::npos);
}

} // namespace
