// The MCU part at the pace of a 115200-baud line, and the worker's CPU time while it waits for an
// answer that never comes.
#include "upgrade_support.h"

#include "pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <time.h>

namespace {

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

struct App {
    App()
    {
        static int argc = 1;
        static char name[] = "upgradedev_bench";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        previous = qInstallMessageHandler(&discard);
    }
    ~App() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

constexpr double kBaud = 115200;
constexpr double kReconnectMs = 4000;

// Line time of every frame of an MCU upgrade of size bytes, both ways, at 10 bits per byte.
double line_ms(int size)
{
    const int packets = (size + 1023) / 1024;
    const int sent = 2 * 7 + 18 + packets * 1032 + 8;   // 0xA1 twice, 0xA2, 0xA3 each, 0xA4
    const int answers = (2 + 1 + packets + 1) * 8;      // the headset answers 34 00 to each
    return (sent + answers) * 10 / kBaud * 1000;
}

void BM_McuBurn128KiBPaced(benchmark::State& state)
{
    App app;
    Package package;
    const int size = 128 * 1024;
    package.put_mcu_image("HW-B", size);
    double elapsed_ms = 0;
    for (auto _ : state) {
        Upgrade run("HW-B");
        run.peer->set_paced(true);
        QElapsedTimer clock;
        clock.start();
        _st_dev_ver_info info = mcu_only("HW-B");
        run.dev->Start(info);
        if (!pump_until([&] { return run.card->done(); }, 60000) || !run.card->finished.front()) {
            state.SkipWithError("the upgrade failed");
            break;
        }
        elapsed_ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed_ms / 1000);
    }
    state.counters["line_ms"] = line_ms(size);
    state.counters["over_line"] = (elapsed_ms - kReconnectMs) / line_ms(size);
}
BENCHMARK(BM_McuBurn128KiBPaced)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double thread_cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_SilentAnswerWaitCpu(benchmark::State& state)
{
    App app;
    Package package;
    package.put_mcu_image("HW-S", 1024);
    double cpu_ms = 0, wall_ms = 0;
    for (auto _ : state) {
        Upgrade run("HW-S");
        run.peer->set_answer(sim::HeadsetPeer::Answer::Silent);
        // Read in the worker thread itself, as it reports its result after the 5000 ms time-out.
        QObject::connect(run.dev.get(), &UpgradeDev::signal_upg_finished, run.dev.get(),
                         [&](bool) { cpu_ms = thread_cpu_ms(); }, Qt::DirectConnection);
        QElapsedTimer clock;
        clock.start();
        _st_dev_ver_info info = mcu_only("HW-S");
        run.dev->Start(info);
        pump_until([&] { return run.card->done(); }, 60000);
        wall_ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(wall_ms / 1000);
    }
    state.counters["worker_cpu_ms"] = cpu_ms;
    state.counters["cpu_percent"] = 100 * cpu_ms / wall_ms;
}
BENCHMARK(BM_SilentAnswerWaitCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
