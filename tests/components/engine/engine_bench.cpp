// Programming, read back and the patch check of 256 KiB on a loader-served flash, both directions
// paced at the line rate: wall time against the line time of every request and confirm.
#include "target_link.h"

#include "engine/engine.h"
#include "flash/flash.h"
#include "pcmails/pcmails.h"
#include "radio/bytes.h"
#include "radio/payloads.h"
#include "radio/primitives.h"
#include "session/errors.h"
#include "sio/sio.h"

#include <benchmark/benchmark.h>

#include <time.h>

using namespace dr9test;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr unsigned kPort = 99;
constexpr uint32_t kBase = 0xBE000000;   // target 11's flash, served from power-on at 115200 baud
constexpr uint32_t kSize = 256 * 1024;

// CPU time of the calling thread, which runs the session's requests.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The confirm's payload size for a request.
size_t ConfirmSize(const Bytes& request)
{
    switch (request[0]) {
    case radio::READ_MEM8_REQ: case radio::READ_MEM16_REQ: case radio::READ_MEM32_REQ:
        return radio::kDataOffset + radio::get_le16(&request[5]) * radio::item_size(request[0]);
    case radio::WRITE_MEM16_REQ: case radio::WRITE_MEM32_REQ: case radio::PROG_FLASH_REQ: case radio::FILL_MEM16_REQ:
        return radio::WriteCfm::size();
    case radio::CALC_CRC32_REQ: return radio::Crc32Cfm::size();
    case radio::FLASH_ERASE_REQ: return radio::EraseCfm::size();
    case radio::READ_PROPRIETARY_DATA_REQ: return radio::ProprietaryData::size();
    case radio::READ_SW_VERSION_REQ: return radio::SwVersion::size();
    default: return radio::StatusCfm::size();
    }
}

// Milliseconds the mails from the first-th on take on the line at 10 bits per byte.
double LineMs(sim::RadioModule& radio, size_t first, unsigned baud)
{
    const std::vector<sim::ReceivedMail> mails = radio.record().mails;
    size_t bytes = 0;
    for (size_t i = first; i < mails.size(); ++i)
        bytes += mails[i].payload.size() + ConfirmSize(mails[i].payload) + 2 * radio::kMailOverhead;
    return double(bytes) * 10 * 1000 / baud;
}

class PacedLink {
public:
    explicit PacedLink(unsigned baud) : link_(kPort, TargetSetup(), true), baud_(baud)
    {
        link_.options().MailLogSetup = 0;   // as the console runs without /DEBUG
        hex_ = LoadHex(WriteHexFile(dir_, "image.hex", {{kBase, Pattern(kSize, 1)}}));
        if (baud != 115200)
            MoveTo(baud);
    }

    template <class Fn>
    void Measure(benchmark::State& state, Fn&& fn)
    {
        double wall = 0, line = 0, cpu = 0;
        for (auto _ : state) {
            const size_t first = link_.radio().record().mails.size();
            const double cpu_start = ThreadCpuMs();
            const auto start = Clock::now();
            if (fn() != DR9_SUCCESS)
                state.SkipWithError("the run failed");
            wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            cpu += ThreadCpuMs() - cpu_start;
            line += LineMs(link_.radio(), first, baud_);
        }
        state.counters["line_ms"] = line / double(state.iterations());
        state.counters["wall_per_line"] = wall / line;
        state.counters["session_cpu_share"] = cpu / wall;
    }

    FlashLoaderSession* session() { return link_.session(); }
    ProgramOptions& options() { return link_.options(); }
    const HexImage& hex() const { return hex_; }
    TempDir& dir() { return dir_; }

private:
    static sim::Dr9TargetSetup TargetSetup()
    {
        sim::Dr9TargetSetup setup;
        setup.target = 11;
        return setup;
    }

    void MoveTo(unsigned baud)
    {
        const uint8_t* confirm = nullptr;
        SendRequest(link_.session(), radio::BaudrateRequest{baud}, &confirm, kMailTimeoutMs);
        SetPcBaudrate(link_.session(), baud);
    }

    TempDir dir_;
    TargetLink link_;
    unsigned baud_;
    HexImage hex_;
};

void BM_ProgramFlash(benchmark::State& state)
{
    PacedLink link(unsigned(state.range(0)));
    link.options().OnlyProgramInUseRegions = SECTOR_ERASE_METHOD;
    FlashInfo info;
    IdentifyFlash(link.session(), kBase, link.hex(), info);
    link.Measure(state, [&] { return ProgramFlash(link.session(), info, link.hex()); });
}

void BM_ReadBackFlash(benchmark::State& state)
{
    PacedLink link(unsigned(state.range(0)));
    const std::string file = link.dir().file("read.bin");
    link.options().ReadBackBinFileName = file.c_str();
    link.options().ReadBackStartAddress = kBase;
    link.options().ReadBackSize = kSize;
    link.Measure(state, [&] { return ReadBackFlash(link.session()); });
}

// A second run of the same file: one CRC per sector and one for the whole run, nothing else.
void BM_PatchUnchanged(benchmark::State& state)
{
    PacedLink link(unsigned(state.range(0)));
    FlashInfo info;
    IdentifyFlash(link.session(), kBase, link.hex(), info);
    link.options().OnlyProgramInUseRegions = PATCH_ERASE_METHOD;
    ProgramFlash(link.session(), info, link.hex());
    link.Measure(state, [&] { return ProgramFlash(link.session(), info, link.hex()); });
}

} // namespace

BENCHMARK(BM_ProgramFlash)->Arg(115200)->Arg(921600)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBackFlash)->Arg(115200)->Arg(921600)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PatchUnchanged)->Arg(115200)->Arg(921600)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
