#pragma once

#include "uartprobe.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

// The prober over the ports a test names (K3916_EXTRA_PORTS). Each scan's announcement reaches
// the test thread by a blocking-queued connection, as the card manager takes it, while the test
// pumps events. Tears down the prober and the link singletons when it goes.
class ProbeRun {
public:
    struct Scan {
        bool found = false;                  // signal_find_dev, else signal_not_find_dev
        QList<_st_dev_probe_info> devices;   // the list as the announcement found it
        qint64 at_ms = 0;                    // since start()
    };

    explicit ProbeRun(const QStringList& ports = {});
    ~ProbeRun();
    ProbeRun(const ProbeRun&) = delete;
    ProbeRun& operator=(const ProbeRun&) = delete;

    void set_ports(const QStringList& ports);
    void start();
    void stop();

    // Pumps events until n scans in all have been announced.
    bool wait_scans(int n, int timeout_ms);
    int scan_count() const { return scans_.size(); }
    const Scan& scan(int i) const { return scans_.at(i); }

private:
    QObject receiver_;
    QList<Scan> scans_;
    QElapsedTimer clock_;
};

// Destroys the stopped prober, the card manager and the link singletons, as the main window's
// close does.
void shut_down_prober();

// The device found on port in a scan, or null.
const _st_dev_probe_info* device_on(const ProbeRun::Scan& scan, const QString& port);
// How many devices of a scan name port.
int devices_on(const ProbeRun::Scan& scan, const QString& port);
// A probe record's text field up to its NUL or its end.
std::string text_of(const char* field, size_t size);
