/*
 * Measures how fast Jex packs payloads into frames and takes a byte stream apart again. Both
 * benchmarks use the same 64 payloads and prepare their input before the timed loop. For
 * unpacking, one Jex made with false packs the stream, and one made with true reads it back byte
 * by byte.
 */
#include "jex.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int PAYLOAD = 1026;
constexpr int FRAMES = 64;

// Allocated once in each benchmark and reused for every frame, which keeps allocation out of the
// timing.
struct Buffers {
    packegebuf frame;
    databuf data;
};

std::vector<char> payload_of(int i)
{
    std::vector<char> p(PAYLOAD);
    // Payload 1 begins 1, 8, 15; the payload number shifts the pattern, so neighbouring frames
    // differ.
    for (int k = 0; k < PAYLOAD; ++k)
        p[size_t(k)] = char(k * 7 + i);
    return p;
}

void BM_JexPack(benchmark::State& state)
{
    auto jex = std::make_unique<Jex>(true);
    auto buf = std::make_unique<Buffers>();
    std::vector<std::vector<char>> payloads;
    for (int i = 0; i < FRAMES; ++i)
        payloads.push_back(payload_of(i));
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < FRAMES; ++i) {
            // jex_pack returns the length of the whole frame, so the throughput counts framing as
            // well as payload.
            bytes += jex->jex_pack(char(0xA3), payloads[size_t(i)].data(), PAYLOAD, &buf->frame);
            benchmark::DoNotOptimize(buf->frame[0]);
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_JexPack);

void BM_JexUnpack(benchmark::State& state)
{
    auto device = std::make_unique<Jex>(false);
    auto program = std::make_unique<Jex>(true);
    auto buf = std::make_unique<Buffers>();
    std::vector<char> stream;
    for (int i = 0; i < FRAMES; ++i) {
        const std::vector<char> p = payload_of(i);
        const int n = device->jex_pack(char(0xA3), p.data(), PAYLOAD, &buf->frame);
        stream.insert(stream.end(), buf->frame, buf->frame + n);
    }
    char cmd = 0;
    unsigned short length = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        // A result of 2 marks the byte that completes a frame; adding up the comparisons counts
        // the frames.
        for (const char b : stream)
            frames += program->jex_unpack(b, &cmd, &buf->data, &length) == 2;
        benchmark::DoNotOptimize(buf->data[0]);
    }
    // Ten passes must give 640 frames. With fewer, the time would not be that of decoding the full
    // stream, so the run is reported as an error.
    if (frames != int64_t(state.iterations()) * FRAMES)
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_JexUnpack);

} // namespace
