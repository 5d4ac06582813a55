// k3916-sim run as a process: the upgrade program's prober finds the headsets it serves.
#include "log_capture.h"
#include "probe_run.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Starts the simulator with two answering headsets and a silent one, hands its port list to a
// ProbeRun, and compares the first scan with the options each headset was given.
QStringList paths_of(const SimProcess& sim)
{
    QStringList paths;
    for (const std::string& path : sim.paths())
        paths << QString::fromStdString(path);
    return paths;
}

} // namespace

TEST(K3916Sim, ServesHeadsetsTheProberFinds)
{
    LogCapture log;
    SimProcess sim({"--headset", "role=master,mcu=V1.1.0.0,hw=HW-M,zyv=V3.1.0.0",
                    "--headset", "type=k3916-PU,mcu=V1.2.0.0,hw=HW-S,zyv=V3.2.0.0",
                    "--headset", "role=none,answer=silent"});
    const QStringList paths = paths_of(sim);
    const QString extra_ports = QString::fromStdString(sim.extra_ports());
    ASSERT_EQ(paths.size(), 3);
    // The simulator offers its ports as one colon-separated string, in the order of the options.
    EXPECT_EQ(extra_ports, paths.join(':'));

    ProbeRun run(extra_ports.split(':'));
    run.start();
    ASSERT_TRUE(run.wait_scans(1, 3000));
    run.stop();

    const ProbeRun::Scan& scan = run.scan(0);
    // Two devices from three ports: the silent headset must not be listed, only logged as a
    // timeout.
    ASSERT_EQ(scan.devices.size(), 2);
    const _st_dev_probe_info* master = device_on(scan, paths[0]);
    const _st_dev_probe_info* slave = device_on(scan, paths[1]);
    // Ends the test before a null pointer is dereferenced below.
    ASSERT_TRUE(master && slave);
    EXPECT_EQ(master->type, 0);
    EXPECT_EQ(text_of(master->mcu, 16), "V1.1.0.0");
    EXPECT_EQ(text_of(master->hd, 16), "HW-M");
    EXPECT_EQ(text_of(master->zyv, 16), "V3.1.0.0");
    EXPECT_EQ(slave->type, 1);
    EXPECT_EQ(text_of(slave->dev, 16), "k3916-PU");
    EXPECT_TRUE(log.has(paths[2] + " TimeOut"));

    sim.process().kill(SIGTERM);
    EXPECT_TRUE(sim.ended_with(0));
}
