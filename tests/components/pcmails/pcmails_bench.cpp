/*
 * Measures how long RequestReadMem16 takes for one word and for 1024, reusing one open link and
 * one buffer, and reports requests and bytes per second.
 */
#include "loader_link.h"

#include "pcmails/pcmails.h"

#include <benchmark/benchmark.h>

using namespace dr9test;

// READ_MEM16_REQ round trips against the simulated flash loader over a pty, without log or pacing.
static void BM_ReadMem16RoundTrip(benchmark::State& state)
{
    LoaderLink link(41, 0);
    if (!link.open()) {
        state.SkipWithError("port did not open");
        return;
    }
    const uint16_t words = uint16_t(state.range(0));
    std::vector<uint8_t> data(size_t(words) * 2);
    for (auto _ : state) {
        if (RequestReadMem16(&link.session, kFlashBase, words, data.data()) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
// Rates use wall-clock time, because CPU time would leave out the wait for each confirm.
BENCHMARK(BM_ReadMem16RoundTrip)->Arg(1)->Arg(1024)->UseRealTime();
