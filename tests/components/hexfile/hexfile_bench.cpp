/*
 * Measures how fast the loader turns a hex file into an image. The file is written once before the
 * timed loop, and each iteration loads it into a fresh HexImage.
 */
#include "hexfile/hexfile.h"
#include "session/errors.h"

#include "hex_text.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Loads a hex file of a 1 MiB image, 32 data bytes per record.
void BM_LoadIntelHexFile(benchmark::State& state)
{
    constexpr size_t kImageSize = 1u << 20;
    std::vector<uint8_t> bytes(kImageSize);
    // The i >> 8 term keeps the 256-byte blocks from all being alike.
    for (size_t i = 0; i < kImageSize; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    TempDir folder;
    const std::string file = folder.write("image.hex", HexDataText(0x10000, bytes) + HexEndText());
    for (auto _ : state) {
        HexImage hex;
        if (LoadIntelHexFile(file.c_str(), hex) != DR9_SUCCESS || hex.Size != kImageSize) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(hex.Image.get());
    }
    // The rate counts image bytes, not the longer hex text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_LoadIntelHexFile)->Unit(benchmark::kMillisecond);

} // namespace
