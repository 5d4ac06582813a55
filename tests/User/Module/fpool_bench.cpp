// Records per second through one named FIFO of 8192 bytes with one writer and four readers
// (64-byte records, mutex mode, readers waiting for writes).
#include "fpool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kReaders = 4;
constexpr int kRecordSize = 64;
constexpr uint64_t kRecords = 200000; // per run
// Records the writer may run ahead of the slowest reader before the oldest would be dropped:
// 8192 / (64 + 8) = 113 fit in the ring.
constexpr uint64_t kWindow = 100;

struct alignas(64) Counter {
    std::atomic<uint64_t> value{0};
};

// One run: the writer writes kRecords; lossless keeps it within kWindow of the slowest reader.
void run(benchmark::State& state, bool lossless)
{
    uint64_t delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fpool_mkfifo("bench", 8192, FPOOL_MUTEX);
        fpool_handle_t* writer = fpool_open("bench", FPOOL_O_WRITE);
        std::array<fpool_handle_t*, kReaders> readers;
        for (auto& r : readers)
            r = fpool_open("bench", FPOOL_O_READ | FPOOL_O_JOIN_NEWEST | FPOOL_O_TIMED_WAIT);
        std::array<Counter, kReaders> received;
        std::atomic<bool> done{false};
        state.ResumeTiming();

        std::vector<std::thread> threads;
        for (int i = 0; i < kReaders; ++i) {
            threads.emplace_back([&, i] {
                char buf[kRecordSize];
                for (;;) {
                    const bool finished = done.load(std::memory_order_acquire);
                    const int r = fpool_read(readers[size_t(i)], buf, sizeof buf, 1);
                    if (r > 0)
                        received[size_t(i)].value.fetch_add(1, std::memory_order_release);
                    else if (finished)
                        return;
                }
            });
        }
        char record[kRecordSize];
        std::memset(record, 0x5A, sizeof record);
        for (uint64_t n = 0; n < kRecords; ++n) {
            while (lossless) {
                uint64_t slowest = UINT64_MAX;
                for (const Counter& c : received)
                    slowest = std::min(slowest, c.value.load(std::memory_order_acquire));
                if (n - slowest < kWindow)
                    break;
                std::this_thread::yield();
            }
            std::memcpy(record, &n, sizeof n);
            fpool_write(writer, record, kRecordSize);
        }
        done.store(true, std::memory_order_release);
        for (std::thread& t : threads)
            t.join();

        state.PauseTiming();
        for (const Counter& c : received)
            delivered += c.value.load();
        for (auto r : readers)
            fpool_close(r);
        fpool_close(writer);
        fpool_close_fifo("bench");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
    state.counters["delivered_share"] =
        double(delivered) / double(uint64_t(state.iterations()) * kRecords * kReaders);
}

// Every reader receives every record: the writer never gets a ring ahead of the slowest.
void BM_OneWriterFourReaders(benchmark::State& state)
{
    run(state, true);
}

// The writer never waits; readers that fall behind lose records.
void BM_OneWriterFourReadersWriterUnthrottled(benchmark::State& state)
{
    run(state, false);
}

BENCHMARK(BM_OneWriterFourReaders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneWriterFourReadersWriterUnthrottled)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
