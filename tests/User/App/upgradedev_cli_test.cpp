// The worker against k3916-sim run as a process: the headset it serves takes the image through
// its path, writes it to the file it was given and then reports the new version.
#include "upgrade_support.h"

#include "log_capture.h"
#include "probe_run.h"
#include "pump.h"
#include "sim_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(UpgradeThroughK3916Sim, TheHeadsetItServesWritesTheImageItReceived)
{
    Package package;
    LogCapture log;
    const QByteArray image = package.put_mcu_image("HW-A", 20000);
    QTemporaryDir dir;
    const QString written = dir.filePath("received.bin");
    // One headset replugs at its restarts; one is silent to the file size.
    SimProcess sim({"--headset", "role=master,hw=HW-A,restart=drop:500,new-mcu=V1.0.0.2,image=" + written,
                    "--headset", "role=master,hw=HW-A,fault=silent@A2"});
    ASSERT_EQ(sim.paths().size(), 2);

    UpgradeDev upgraded(sim.paths()[0]), failed(sim.paths()[1]);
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
    ASSERT_TRUE(pump_until([&] { return QFile::exists(sim.paths()[0]); }, 5000));
    ProbeRun probe({sim.paths()[0]});
    probe.start();
    ASSERT_TRUE(probe.wait_scans(1, 5000));
    probe.stop();
    const _st_dev_probe_info* device = device_on(probe.scan(0), sim.paths()[0]);
    ASSERT_TRUE(device);
    EXPECT_EQ(text_of(device->mcu, 16), "V1.0.0.2");

    sim.process().terminate();
    EXPECT_TRUE(sim.ended_with(0));
}

} // namespace
