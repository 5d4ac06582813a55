/*
 * Measures what a timed wait costs in processor time rather than elapsed time, so a wait that
 * polls shows a higher figure than one that sleeps.
 */
#include "dr9_test_support.h"

#include "session/session.h"
#include "sio/sio.h"

#include <benchmark/benchmark.h>

using namespace dr9test;

// The processor time the whole process spends while SioReadByte waits out 500 ms on a silent line.
static void BM_SioReadByteSilentLine(benchmark::State& state)
{
    LinePeer peer;
    UsePort(3, peer.path());
    FlashLoaderSession session{};
    if (!OpenSIO(&session, 3, 115200)) {
        state.SkipWithError("port did not open");
        return;
    }
    double cpu_ms = 0;
    for (auto _ : state) {
        uint8_t byte = 0, received = 0;
        const double before = ProcessCpuMs();
        SioReadByte(&session, &received, &byte, 500);
        cpu_ms += ProcessCpuMs() - before;
        benchmark::DoNotOptimize(received);
    }
    // The mean of one wait: 2 ms spent over the 4 iterations is shown as 0.5.
    state.counters["process_cpu_ms_per_wait"] = benchmark::Counter(cpu_ms / double(state.iterations()));
    CloseSIO(&session);
}
BENCHMARK(BM_SioReadByteSilentLine)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
