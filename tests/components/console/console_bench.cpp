#include "dr9_program.h"
#include "dr9_test_support.h"
#include "hex_text.h"
#include "sim_process.h"

#include <benchmark/benchmark.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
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

// The console waits in 50 ms steps while the session listens for the target's clock on a silent
// line (about 4.3 s, then error 42).
void BM_ConsoleWaitingOnClockDetection(benchmark::State& state)
{
    TempDir dir;
    dir.write("a.hex", ":00000001FF\n");
    TargetImageFiles images;
    LinePeer line;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto dr9 = StartDr9({"/C=1", "/I=a.hex", "/T=12"}, dir.path(), {"DR9_COM1=" + line.path()});
        if (!dr9->wait(30000))
            state.SkipWithError("DR9 did not end");
        const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(wall_ms / 1000.0);
        state.counters["exit"] = dr9->exit_status();
        state.counters["cpu_ms"] = dr9->cpu_ms();
        state.counters["cpu_percent"] = 100.0 * dr9->cpu_ms() / wall_ms;
    }
}
BENCHMARK(BM_ConsoleWaitingOnClockDetection)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The time the traffic of a raw-data log takes on the line: 10 bits per byte at the rate the port
// had then (9600 when it opened, then each "New Pc Baudrate=").
double LineMsOfLog(const std::string& log)
{
    double ms = 0;
    double rate = 9600;
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
        const size_t end = std::min(log.find('\n', at + 1), log.size());
        const std::string line = log.substr(at + 1, end - at - 1);
        const size_t baud = line.find("New Pc Baudrate=");
        if (baud != std::string::npos) {
            rate = std::atof(line.c_str() + baud + 16);
        } else if (line.rfind("<TX[", 0) == 0 || line.rfind("<RX[", 0) == 0) {
            const size_t bytes_from = line.find("] ") + 2;
            const size_t bytes = (line.size() - 1 - bytes_from) / 3;   // "%02X " each, then ">"
            ms += double(bytes) * 10.0 * 1000.0 / rate;
        }
    }
    return ms;
}

// A whole run on k3916-sim's target 12 at 26 MHz with both directions paced: boot, chip erase,
// programming, CRC check and read back of the image, against the line time of its traffic.
void BM_FullRunAgainstLineTime(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const std::string baudrate = "/B=" + std::to_string(state.range(1));
    TempDir work;
    TempDir images;
    std::mt19937 random(12);
    std::vector<uint8_t> image(size);
    for (uint8_t& b : image)
        b = uint8_t(random());
    work.write("MyProg.hex", HexDataText(0x60000000, image) + HexEndText());
    char read_back[64];
    std::snprintf(read_back, sizeof read_back, "/READ=(back.bin,60000000,%zX)", size);
    for (auto _ : state) {
        SimProcess sim({"--dr9-target", "target=12,clock=4,memory=loader,pace=on", "--images", images.path()});
        const auto start = Clock::now();
        auto dr9 = StartDr9({"/I=MyProg.hex", read_back, "/C=1", "/T=12", "/F=26", baudrate, "/DEBUG=5"},
                            work.path(), {"DR9_COM1=" + sim.path(), "DR9_TARGET_DIR=" + images.path()});
        if (!dr9->wait(300000) || dr9->exit_status() != 0)
            state.SkipWithError("the run failed");
        const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double line_ms = LineMsOfLog(ReadFile(work.file("Dr9.log")));
        state.SetIterationTime(wall_ms / 1000.0);
        state.counters["line_ms"] = line_ms;
        state.counters["run_per_line"] = wall_ms / line_ms;
        state.counters["cpu_ms"] = dr9->cpu_ms();
    }
}
BENCHMARK(BM_FullRunAgainstLineTime)->Args({64 * 1024, 115200})->Args({64 * 1024, 921600})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
