// The device card's costs: the CPU it takes while the success picture shows (the event loop must
// sleep, not spin), and building and showing a card once the first one has loaded the fonts.
#include "devcarddialog.h"

#include "card_config.h"

#include <QApplication>
#include <QEventLoop>
#include <QStackedWidget>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

void ensure_app()
{
    static int argc = 1;
    static char name[] = "bench_card";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

double process_cpu_s()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One iteration: a successful result, the event loop running until the main page is back.
void BM_CardSuccessWait(benchmark::State& state)
{
    ensure_app();
    const QtMessageHandler previous = qInstallMessageHandler(&discard);
    double cpu = 0;
    for (auto _ : state) {
        _st_DevCardDialog_Cfg cfg = card_cfg();
        DevCardDialog card(cfg);
        card.show();
        QEventLoop loop;
        QObject::connect(card.findChild<QStackedWidget*>("stackedWidget"), &QStackedWidget::currentChanged,
                         [&](int page) {
                             if (page == DevCardDialog::EM_PAGE_MAIN)
                                 loop.quit();
                         });
        QCoreApplication::processEvents();
        const double cpu_start = process_cpu_s();
        card.slot_upg_finished(true);
        loop.exec();
        cpu += process_cpu_s() - cpu_start;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["cpu_share_pct"] =
        benchmark::Counter(cpu * 100 / 3.0, benchmark::Counter::kAvgIterations);
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_CardSuccessWait)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CardBuildAndShow(benchmark::State& state)
{
    ensure_app();
    const QtMessageHandler previous = qInstallMessageHandler(&discard);
    _st_DevCardDialog_Cfg cfg = card_cfg();
    {
        DevCardDialog first(cfg);
        first.show();
        QCoreApplication::processEvents();
    }
    for (auto _ : state) {
        auto* card = new DevCardDialog(cfg);
        card->show();
        QCoreApplication::processEvents();   // its first paint
        state.PauseTiming();
        delete card;
        state.ResumeTiming();
    }
    qInstallMessageHandler(previous);
}
BENCHMARK(BM_CardBuildAndShow)->Unit(benchmark::kMillisecond);

} // namespace
