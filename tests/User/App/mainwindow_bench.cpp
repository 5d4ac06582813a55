// The program's costs with its window up: from plugging a headset in while the program idles to
// its card on screen, and the idle program's share of a core. Run from the program's folder, over
// its settings and demo package.
#include "mainwindow.h"

#include "devcarddialog.h"
#include "fpool.h"
#include "pump.h"
#include "sim/headset/headset_peer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

void ensure_app()
{
    static int argc = 1;
    static char name[] = "bench_mainwindow";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

double process_cpu_s()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

bool card_open()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<DevCardDialog*>(w) && w->isVisible())
            return true;
    }
    return false;
}

// The window's close ends the services; the named FIFOs are left for the next run to start without.
void close_window(MainWindow& window)
{
    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fpool_destroy();
}

// One iteration: the program idles with no headset for a while that steps through its 1 s scan
// pause, then a paced headset's pty joins the port list; timed until its card shows.
void BM_PlugToCard(benchmark::State& state)
{
    ensure_app();
    const QtMessageHandler previous = qInstallMessageHandler(&discard);
    sim::HeadsetPeer peer;
    peer.set_paced(true);
    peer.start();
    // 0xB1 out and its 64-byte answer back, 10 bits per byte at 115200 baud.
    const double line_ms = (6 + 70) * 10 * 1000.0 / 115200;
    const double bound_ms = 1.05 * (1000 + line_ms) + 10;
    double worst_ms = 0;
    int step = 0;
    for (auto _ : state) {
        qunsetenv("K3916_EXTRA_PORTS");
        MainWindow window;
        window.show();
        pump_for(1500 + 137 * (step++ % 8));
        QElapsedTimer clock;
        clock.start();
        qputenv("K3916_EXTRA_PORTS", QByteArray::fromStdString(peer.path()));
        if (!pump_until(card_open, 5000))
            state.SkipWithError("no card within 5 s");
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        worst_ms = std::max(worst_ms, ms);
        close_window(window);
    }
    qunsetenv("K3916_EXTRA_PORTS");
    state.counters["worst_ms"] = worst_ms;
    state.counters["bound_ms"] = bound_ms;
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_PlugToCard)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// One iteration: the window up with no headset, its event loop running for 5 s.
void BM_IdleProgram(benchmark::State& state)
{
    ensure_app();
    const QtMessageHandler previous = qInstallMessageHandler(&discard);
    qunsetenv("K3916_EXTRA_PORTS");
    const int wall_ms = 5000;
    double cpu = 0;
    for (auto _ : state) {
        MainWindow window;
        window.show();
        pump_for(1000);   // start-up: the fonts, the first paint, the first scan
        QEventLoop loop;
        QTimer::singleShot(wall_ms, &loop, &QEventLoop::quit);
        const double start = process_cpu_s();
        loop.exec();
        cpu += process_cpu_s() - start;
        close_window(window);
    }
    state.counters["core_pct"] =
        benchmark::Counter(cpu * 100 / (wall_ms / 1000.0), benchmark::Counter::kAvgIterations);
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_IdleProgram)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
