// k3916-sim run as a process: the prober finds the headsets it serves.
#include "log_capture.h"
#include "probe_run.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct Served {
    QStringList paths;
    QString extra_ports;   // the K3916_EXTRA_PORTS= line's value
};

// Starts k3916-sim and reads what it prints before it waits.
Served start(QProcess& sim, const QStringList& args)
{
    sim.start(K3916_SIM, args);
    Served served;
    while (sim.waitForReadyRead(5000) || sim.canReadLine()) {
        while (sim.canReadLine()) {
            const QString line = QString::fromUtf8(sim.readLine()).trimmed();
            if (line.startsWith("K3916_EXTRA_PORTS=")) {
                served.extra_ports = line.mid(18);
                return served;
            }
            served.paths << line;
        }
    }
    return served;
}

bool ended_with(QProcess& sim, int code)
{
    return sim.waitForFinished(5000) && sim.exitStatus() == QProcess::NormalExit && sim.exitCode() == code;
}

} // namespace

TEST(K3916Sim, ServesHeadsetsTheProberFinds)
{
    LogCapture log;
    QProcess sim;
    const Served served = start(sim, {"--headset", "role=master,mcu=V1.1.0.0,hw=HW-M,zyv=V3.1.0.0",
                                      "--headset", "type=k3916-PU,mcu=V1.2.0.0,hw=HW-S,zyv=V3.2.0.0",
                                      "--headset", "role=none,answer=silent"});
    ASSERT_EQ(served.paths.size(), 3);
    EXPECT_EQ(served.extra_ports, served.paths.join(':'));

    ProbeRun run(served.extra_ports.split(':'));
    run.start();
    ASSERT_TRUE(run.wait_scans(1, 3000));
    run.stop();

    const ProbeRun::Scan& scan = run.scan(0);
    ASSERT_EQ(scan.devices.size(), 2);
    const _st_dev_probe_info* master = device_on(scan, served.paths[0]);
    const _st_dev_probe_info* slave = device_on(scan, served.paths[1]);
    ASSERT_TRUE(master && slave);
    EXPECT_EQ(master->type, 0);
    EXPECT_EQ(text_of(master->mcu, 16), "V1.1.0.0");
    EXPECT_EQ(text_of(master->hd, 16), "HW-M");
    EXPECT_EQ(text_of(master->zyv, 16), "V3.1.0.0");
    EXPECT_EQ(slave->type, 1);
    EXPECT_EQ(text_of(slave->dev, 16), "k3916-PU");
    EXPECT_TRUE(log.has(served.paths[2] + " TimeOut"));

    sim.terminate();
    EXPECT_TRUE(ended_with(sim, 0));
}

TEST(K3916Sim, EndsCleanlyOnInterruptAndTerminate)
{
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        QProcess sim;
        ASSERT_FALSE(start(sim, {"--headset", "role=slave"}).extra_ports.isEmpty());
        ::kill(pid_t(sim.processId()), signal);
        EXPECT_TRUE(ended_with(sim, 0));
    }
}

TEST(K3916Sim, BadOptionsGiveUsageAndExitTwo)
{
    const QStringList cases[] = {
        {},
        {"--bogus"},
        {"--headset"},
        {"--headset", "colour=red"},
        {"--headset", "role"},
        {"--headset", "role=boss"},
        {"--headset", "answer=sometimes"},
        {"--headset", "mcu=V1.0.0.1-with-a-long-tail"},
        {"--headset", "pace=fast"},
        {"--headset", "role=master", "extra"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess sim;
        sim.start(K3916_SIM, args);
        EXPECT_TRUE(ended_with(sim, 2));
        EXPECT_TRUE(sim.readAllStandardOutput().isEmpty());
        const QByteArray err = sim.readAllStandardError();
        EXPECT_TRUE(err.startsWith("k3916-sim: ")) << err.toStdString();
        EXPECT_TRUE(err.contains("\nusage: k3916-sim")) << err.toStdString();
    }
}
