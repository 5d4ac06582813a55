// The program's costs with its window up: from plugging a headset in while the program idles to
// its card on screen, the idle program's share of a core, and its share while cards show their
// upgrades' progress. Run from the program's folder, over its settings and demo package.
#include "mainwindow.h"

#include "devcarddialog.h"
#include "fpool.h"
#include "pump.h"
#include "sim/headset/headset_peer.h"
#include "sim_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QStackedWidget>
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

double cpu_s(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The program's CPU over the spans measured, as a share of one core, and its GUI thread's (the
// benchmark's own); the rest is the prober's and the upgrade workers'.
class CoreShares {
public:
    void begin()
    {
        process_start = cpu_s(CLOCK_PROCESS_CPUTIME_ID);
        gui_start = cpu_s(CLOCK_THREAD_CPUTIME_ID);
        clock.start();
    }
    void end()
    {
        process += cpu_s(CLOCK_PROCESS_CPUTIME_ID) - process_start;
        gui += cpu_s(CLOCK_THREAD_CPUTIME_ID) - gui_start;
        wall += double(clock.nsecsElapsed()) / 1e9;
    }
    void report(benchmark::State& state) const
    {
        state.counters["core_pct"] = wall > 0 ? process * 100 / wall : 0;
        state.counters["gui_pct"] = wall > 0 ? gui * 100 / wall : 0;
    }
    double wall_s() const { return wall; }

private:
    double process_start = 0, gui_start = 0;
    QElapsedTimer clock;
    double process = 0, gui = 0, wall = 0;
};

QList<DevCardDialog*> open_cards()
{
    QList<DevCardDialog*> cards;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* card = qobject_cast<DevCardDialog*>(w); card && card->isVisible())
            cards.append(card);
    }
    return cards;
}

bool card_open()
{
    return !open_cards().isEmpty();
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
    CoreShares shares;
    for (auto _ : state) {
        MainWindow window;
        window.show();
        pump_for(1000);   // start-up: the fonts, the first paint, the first scan
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        shares.begin();
        loop.exec();
        shares.end();
        close_window(window);
    }
    shares.report(state);
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_IdleProgram)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// k3916-sim's arguments for n paced master headsets one MCU and one radio version behind the demo
// package, whose loaders their radio modules know.
std::vector<std::string> paced_headsets(int n)
{
    const QString zyv = QCoreApplication::applicationDirPath() + "/internal_upg/MASTER_HEADSET/HW-A/ZYV/";
    const std::string headset = "role=master,mcu=V1.0.0.1,hw=HW-A,zyv=V2.0.0.3,new-mcu=V1.0.0.2,pace=on,"
                                "pre-loader=" + (zyv + "pre_loader.bin").toStdString() +
                                ",flash-loader=" + (zyv + "flash_loader.bin").toStdString();
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) {
        args.push_back("--headset");
        args.push_back(headset);
    }
    return args;
}

int page_of(DevCardDialog* card)
{
    return card->findChild<QStackedWidget*>("stackedWidget")->currentIndex();
}

// One iteration: n headsets served by k3916-sim (another process, so its CPU is not counted),
// their cards open, 是 clicked on each; the program's CPU from the clicks to the last result.
void BM_UpgradesInProgress(benchmark::State& state)
{
    ensure_app();
    const QtMessageHandler previous = qInstallMessageHandler(&discard);
    const int n = int(state.range(0));
    CoreShares shares;
    for (auto _ : state) {
        SimProcess sim(paced_headsets(n));
        qputenv("K3916_EXTRA_PORTS", QByteArray::fromStdString(sim.extra_ports()));
        MainWindow window;
        window.show();
        if (!pump_until([n] { return open_cards().size() == n; }, 20000)) {
            state.SkipWithError("the cards did not open");
            close_window(window);
            break;
        }
        pump_for(500);   // their first paints
        const QList<DevCardDialog*> cards = open_cards();
        QEventLoop loop;
        const auto all_done = [&] {
            for (DevCardDialog* card : cards) {
                if (page_of(card) == DevCardDialog::EM_PAGE_UPGRADING)
                    return false;
            }
            return true;
        };
        for (DevCardDialog* card : cards)
            QObject::connect(card->findChild<QStackedWidget*>("stackedWidget"), &QStackedWidget::currentChanged,
                             &loop, [&] {
                                 if (all_done())
                                     loop.quit();
                             });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        shares.begin();
        for (DevCardDialog* card : cards)
            card->findChild<QPushButton*>("pb_Upg_Yes")->click();
        loop.exec();
        shares.end();
        int succeeded = 0;
        for (DevCardDialog* card : cards)
            succeeded += page_of(card) == DevCardDialog::EM_PAGE_UPG_OK ? 1 : 0;
        close_window(window);
        if (succeeded != n) {
            state.SkipWithError("an upgrade did not succeed");
            break;
        }
    }
    qunsetenv("K3916_EXTRA_PORTS");
    shares.report(state);
    state.counters["upgrade_s"] = benchmark::Counter(shares.wall_s(), benchmark::Counter::kAvgIterations);
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_UpgradesInProgress)->Arg(1)->Arg(8)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
