#include "dr9_program.h"
#include "dr9_test_support.h"

#include <benchmark/benchmark.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace dr9test;

namespace {

// DR9's own processor time while it waits, from wait4: the share of one core it used over the
// wait, reported as "cpu_percent".

struct Keyboard {
    Keyboard() { openpty(&keys, &console, nullptr, nullptr, nullptr); }
    ~Keyboard()
    {
        ::close(keys);
        ::close(console);
    }
    int keys = -1;
    int console = -1;
};

// Ends DR9 with ESC (typed again should the first one come before DR9 listens).
void PressEscapeUntilEnd(ChildProcess& dr9, int keys)
{
    for (int attempt = 0; attempt < 20 && !dr9.wait(500); ++attempt)
        (void)!::write(keys, "\x1b", 1);
}

void BM_BusMonitorOnASilentLine(benchmark::State& state)
{
    TempDir dir;
    dir.write("a.hex", ":00000001FF\n");
    LinePeer line;
    for (auto _ : state) {
        Keyboard keyboard;
        const auto start = Clock::now();
        auto dr9 = StartDr9({"/C=1", "/I=a.hex", "/BusMon=1"}, dir.path(), {"DR9_COM1=" + line.path()}, keyboard.console);
        dr9->wait_for_output("Press ESC to stop program", 5000);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        PressEscapeUntilEnd(*dr9, keyboard.keys);
        const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(wall_ms / 1000.0);
        state.counters["cpu_ms"] = dr9->cpu_ms();
        state.counters["cpu_percent"] = 100.0 * dr9->cpu_ms() / wall_ms;
    }
}
BENCHMARK(BM_BusMonitorOnASilentLine)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
