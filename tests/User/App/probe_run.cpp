/*
 * Runs the prober for tests and records each scan it announces. The constructor names the ports
 * and connects both announcements, start() starts the clock and then the prober, and wait_scans()
 * pumps the events that let the records in. The destructor stops the prober before it destroys the
 * singletons. Free functions search a recorded scan by port.
 */
#include "probe_run.h"

#include "buffmanage.h"
#include "communication.h"
#include "fpool.h"
#include "pump.h"
#include "uimanage.h"

#include <algorithm>
#include <cstring>

ProbeRun::ProbeRun(const QStringList& ports)
{
    set_ports(ports);
    UiManage::get_instance();   // in the GUI thread, as the main window makes it
    UartProbe* probe = UartProbe::get_instance();
    const auto take = [this, probe](bool found) {
        scans_.append(Scan{found, probe->get_dev_info_list(), clock_.elapsed()});
    };
    // The emitting thread waits until the lambda has run in the receiver's thread, so the list is
    // copied while that thread stands still; without pumped events it stays blocked.
    QObject::connect(probe, &UartProbe::signal_find_dev, &receiver_, [take] { take(true); },
                     Qt::BlockingQueuedConnection);
    QObject::connect(probe, &UartProbe::signal_not_find_dev, &receiver_, [take] { take(false); },
                     Qt::BlockingQueuedConnection);
}

ProbeRun::~ProbeRun()
{
    stop();
    shut_down_prober();
    qunsetenv("K3916_EXTRA_PORTS");
}

void shut_down_prober()
{
    UartProbe::destroy_instance();
    UiManage::destroy_instance();
    Communication::destroy_instance();
    BuffManage::destroy_instance();
    fpool_destroy();
}

void ProbeRun::set_ports(const QStringList& ports)
{
    qputenv("K3916_EXTRA_PORTS", ports.join(':').toUtf8());
}

void ProbeRun::start()
{
    // Started first, so that no announcement reads a clock that is not running yet.
    clock_.start();
    UartProbe::get_instance()->Start();
}

void ProbeRun::stop()
{
    // Quietly when not started: a test that stopped already is not logged twice.
    if (clock_.isValid())
        UartProbe::get_instance()->Stop();
    clock_.invalidate();
}

bool ProbeRun::wait_scans(int n, int timeout_ms)
{
    return pump_until([&] { return scans_.size() >= n; }, timeout_ms);
}

namespace {

bool on_port(const _st_dev_probe_info& d, const QString& port)
{
    return QString::fromStdString(text_of(d.com, sizeof d.com)) == port;
}

} // namespace

// The result points into the scan's own list, so it must not outlive the scan.
const _st_dev_probe_info* device_on(const ProbeRun::Scan& scan, const QString& port)
{
    for (const _st_dev_probe_info& d : scan.devices) {
        if (on_port(d, port))
            return &d;
    }
    return nullptr;
}

int devices_on(const ProbeRun::Scan& scan, const QString& port)
{
    return int(std::count_if(scan.devices.begin(), scan.devices.end(),
                             [&](const _st_dev_probe_info& d) { return on_port(d, port); }));
}

std::string text_of(const char* field, size_t size)
{
    // A field that fills its whole array has no NUL; strnlen then ends at size.
    return std::string(field, strnlen(field, size));
}
