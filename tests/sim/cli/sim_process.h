#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The path of the built k3916-sim.
QString sim_program();

// k3916-sim as a child process, started with the given options; ended with SIGTERM when it goes.
class SimProcess {
public:
    explicit SimProcess(const QStringList& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The paths it printed, and the value of its K3916_EXTRA_PORTS= line (empty when none came).
    const QStringList& paths() const { return paths_; }
    const QString& extra_ports() const { return extra_ports_; }
    QProcess& process() { return process_; }

    // Whether it ended by itself with this exit code within a few seconds.
    bool ended_with(int code);

private:
    QProcess process_;
    QStringList paths_;
    QString extra_ports_;
};
