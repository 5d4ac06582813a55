// The prober's costs: a scan that finds four headsets on lines paced at 115200, the port
// listing that begins every scan, and the idle prober's share of a core.
#include "uartprobe.h"

#include "probe_run.h"
#include "sim/headset/headset_peer.h"
#include "uart.h"
#include "uimanage.h"

#include <QCoreApplication>
#include <QThread>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

// The application object, headsets on paced ptys listed for the prober, quiet logging.
class Bench {
public:
    explicit Bench(int headsets)
    {
        static int argc = 1;
        static char name[] = "bench_uartprobe";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        previous_ = qInstallMessageHandler(&discard);
        QStringList ports;
        for (int i = 0; i < headsets; ++i) {
            peers_.push_back(std::make_unique<sim::HeadsetPeer>());
            peers_.back()->set_paced(true);
            peers_.back()->start();
            ports << QString::fromStdString(peers_.back()->path());
        }
        qputenv("K3916_EXTRA_PORTS", ports.join(':').toUtf8());
        UiManage::get_instance();
    }

    ~Bench()
    {
        UartProbe::get_instance()->Stop();
        shut_down_prober();
        qunsetenv("K3916_EXTRA_PORTS");
        qInstallMessageHandler(previous_);
    }

    sim::HeadsetPeer& peer(int i) { return *peers_[size_t(i)]; }

private:
    std::vector<std::unique_ptr<sim::HeadsetPeer>> peers_;
    QtMessageHandler previous_ = nullptr;
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// From Start to the first scan's signal_find_dev, which must carry all four headsets.
// The target: 1.05 x 6.6 ms of line time (6 bytes out, 70 back) + 2 x 5 ms + the listing.
void BM_ScanFindingFourHeadsets(benchmark::State& state)
{
    Bench bench(4);
    UartProbe* probe = UartProbe::get_instance();
    std::atomic<int> found{-1};
    Clock::time_point found_at;
    QObject::connect(probe, &UartProbe::signal_find_dev, probe, [&] {
        found_at = Clock::now();
        found = probe->get_dev_info_list().size();
    }, Qt::DirectConnection);

    for (auto _ : state) {
        found = -1;
        const auto t0 = Clock::now();
        probe->Start();
        while (found < 0)
            QThread::usleep(50);
        state.SetIterationTime(seconds(found_at - t0));
        probe->Stop();
        if (found != 4) {
            state.SkipWithError("a headset was not found");
            break;
        }
        QThread::msleep(20);   // lets the answers to a cut-short second scan drain
    }
}
BENCHMARK(BM_ScanFindingFourHeadsets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The listing that begins every scan: the system's ports and the four listed ptys.
void BM_PortListing(benchmark::State& state)
{
    Bench bench(4);
    QStringList ports;
    for (auto _ : state) {
        Uart::uart_get_all_com(ports);
        benchmark::DoNotOptimize(ports);
    }
    state.counters["ports"] = ports.size();
}
BENCHMARK(BM_PortListing)->Unit(benchmark::kMillisecond);

// One port, counted out after its four probes: the prober lists the ports once a second.
void BM_IdleProberCpu(benchmark::State& state)
{
    Bench bench(1);
    UartProbe* probe = UartProbe::get_instance();
    probe->Start();
    while (bench.peer(0).received().size() < 4)
        QThread::msleep(10);
    QThread::msleep(1500);   // into the counted-out scans

    double share = 0;
    for (auto _ : state) {
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        QThread::sleep(5);
        share = (cpu_seconds() - cpu0) / seconds(Clock::now() - t0);
    }
    state.counters["core_percent"] = 100 * share;
    state.counters["probes"] = double(bench.peer(0).received().size());
}
BENCHMARK(BM_IdleProberCpu)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
