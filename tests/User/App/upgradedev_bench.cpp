// The MCU part at the pace of a 115200-baud line, the radio part at the pace of its lines, and
// the worker's CPU time while it waits for an answer or a confirm that never comes.
#include "zyv_support.h"

#include "hex_text.h"
#include "pump.h"
#include "sim/radio/radio_module.h"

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

// Line time of every byte of a radio part that programs one region of size bytes, each byte at
// its phase's rate (10 bits per byte, both directions: the exchanges never overlap).
double line_ms(size_t pre_loader, size_t flash_loader, size_t size)
{
    const auto ms = [](double bytes, double baud) { return bytes * 10 / baud * 1000; };
    const size_t packets = (size + 2047) / 2048;
    const size_t sectors = (size + 4095) / 4096;
    const double start = ms(7 + 8, 115200);                              // 0xA1 with 0x36, answer
    const double boot = ms(3 + pre_loader + 1 + 1 + 1 + 4 + 1, 19200);   // header, image, ACKs, 01 codes 02
    const double loader = ms(1 + 1 + 2 + flash_loader + 1, 230400);      // 03 04, length, image, check
    const double check = ms(6 + 9 + 19 + 7 + 7 + 20, 230400);            // version, configuration, flash
    const double erase = ms(sectors * (12 + 11.0), 230400);
    const double program = ms(7 * packets + size + 5 * packets + 13 * packets, 230400);
    const double verify = ms(14 + 18, 230400);
    const double finish = ms(8 + 8, 230400);
    return start + boot + loader + check + erase + program + verify + finish;
}

constexpr double kMandatedMs = 2000 + 250 + 150 + 100;

void BM_RadioPart256KiBPaced(benchmark::State& state)
{
    App app;
    Package package;
    const size_t size = 256 * 1024;
    const ZyvFiles files = zyv_files(872, 3340, SpihexText({{kFlashBase, PatternBytes(size, 5)}}));
    put_zyv_files(package, "HW-B", files);
    double elapsed_ms = 0;
    for (auto _ : state) {
        Upgrade run("HW-B");
        know_loaders(*run.peer, files);
        QElapsedTimer clock;
        clock.start();
        _st_dev_ver_info info = radio_only("HW-B");
        run.dev->Start(info);
        if (!pump_until([&] { return run.card->done(); }, 120000) || !run.card->finished.front()) {
            state.SkipWithError("the upgrade failed");
            break;
        }
        elapsed_ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(elapsed_ms / 1000);
    }
    const double line = line_ms(872, 3340, size);
    state.counters["line_ms"] = line;
    state.counters["limit_ms"] = 1.05 * line + kMandatedMs;
    state.counters["over_line"] = (elapsed_ms - kMandatedMs) / line;
}
BENCHMARK(BM_RadioPart256KiBPaced)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// wait_zyv_cfm with its 5000 polls against a flash loader that never confirms, run in this
// thread as the worker runs it in its own.
void BM_SilentConfirmWaitCpu(benchmark::State& state)
{
    App app;
    Package package;
    sim::RadioConfig config;
    config.flash_loader_at_power_on = true;
    config.boot_base_rate = 115200;
    sim::RadioModule module(config);
    module.with_chip([](sim::RadioChip& c) { c.faults().ignore_request = sim::Fault::always(); });
    module.start();
    UpgradeDev dev(QString::fromStdString(module.path()));
    UpgradeDevAccess access(dev);
    access.open();
    double cpu_ms = 0, wall_ms = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpu0 = thread_cpu_ms();
        if (access.ask_version(5000)) {
            state.SkipWithError("a confirm came");
            break;
        }
        cpu_ms = thread_cpu_ms() - cpu0;
        wall_ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(wall_ms / 1000);
    }
    access.close();
    state.counters["wait_cpu_ms"] = cpu_ms;
    state.counters["cpu_percent"] = 100 * cpu_ms / wall_ms;
}
BENCHMARK(BM_SilentConfirmWaitCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
