/*
 * Runs whole boot sessions against simulated chips and gathers what each left behind.
 * RunBootSessions gives each case a chip and a thread running RunBootSession, which starts the
 * session; the session calls BootEngine, which boots and stores what it saw under the session's
 * id. RunBootSession joins that with the progress events, the chip's record and the log. The
 * engine setting and the record map are shared by all sessions, so the engine is set before the
 * first one starts and a mutex guards the map.
 */
#include "boot_support.h"

#include "boot/boot.h"
#include "pcmails/pcmails.h"
#include "session/errors.h"

#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

namespace dr9test {

std::unique_ptr<sim::RadioModule> StartChip(const Target& t, const TargetImageFiles& files)
{
    sim::RadioConfig config;
    config.clock_hz = t.clock_hz;
    config.boot_base_rate = t.target == RB17MIPS_QSPI_FLASH_BMC ? 115200 : 9600;   // its boot ROM's own
    auto radio = std::make_unique<sim::RadioModule>(config);
    // The images are added before start(), so the chip knows them before it is served.
    radio->with_chip([&](sim::RadioChip& c) {
        c.add_image(files.bytes(t.first), t.second ? sim::ImageKind::PreLoader : sim::ImageKind::FlashLoader,
                    t.first_rates);
        if (t.second)
            c.add_image(files.bytes(t.second), sim::ImageKind::FlashLoader);
    });
    radio->start();
    return radio;
}

std::vector<unsigned> RatesIn(const std::string& log)
{
    static const std::string key = "New Pc Baudrate=";
    std::vector<unsigned> rates;
    // stoul stops at the first character that is no digit, so the rest of the log may follow the
    // number.
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
        rates.push_back(unsigned(std::stoul(log.substr(at + key.size()))));
    return rates;
}

std::vector<long> RawLineStamps(const std::string& log, const char* direction, const std::string& bytes)
{
    const std::string head = std::string("\n<") + direction + "[";
    // The - 1 drops the terminating zero that sizeof counts, leaving 16 characters between the
    // bracket and the first byte.
    const size_t stamp_size = sizeof "000000 (00000)] " - 1;
    std::vector<long> stamps;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t stamp = at + head.size();
        // Comparing the closing " >" as well makes the match exact: "02" does not match a line
        // holding "02 00".
        if (log.compare(stamp + stamp_size, bytes.size() + 2, bytes + " >") == 0)
            stamps.push_back(std::stol(log.substr(stamp, 6)));
    }
    return stamps;
}

namespace {
// Limits each single wait, not the session as a whole.
constexpr int kSessionMs = 30000;
// A chip that a busy machine held up for longer may have answered past one of the boot's
// time-outs (the shortest is 100 ms): its session shows the machine, not the boot, and runs again.
constexpr int kHeldUpMs = 50;
// The first run and up to three repeats.
constexpr int kBootRounds = 4;
}

void SendScriptWhenListening(sim::RadioModule& chip, const Bytes& script, bool quiet_after_script)
{
    WaitUntil([&] { return chip.host_rate() == chip.line_rate(); }, kSessionMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The script is in place in the same call that ends the silence, so no ordinary STX slips out
    // ahead of it.
    chip.with_chip([&](sim::RadioChip& r) {
        r.config().stx_period_ms = kSlowStxPeriodMs;
        r.faults().stx_script = script;
        r.faults().quiet_after_script = quiet_after_script;
        r.faults().silent = false;
    });
}

namespace {

// What the boot engine saw of each session, by SessionId.
struct EngineRecord {
    uint32_t raw_log_after;
    bool talks;
};
std::mutex engine_mutex;
std::map<uint32_t, EngineRecord> engine_records;

// Returns the boot's own result, whatever the version request gives. The raw-log flag is read
// before that request, and the record is stored before returning, so it is there once the session
// has ended.
int BootEngine(FlashLoaderSession* session)
{
    const int result = RomBootDownload(session);
    EngineRecord seen{session->Options.DebugRawDataLogOn, false};
    if (result == DR9_SUCCESS) {
        uint8_t version = 0, revision = 0, id = 0;
        seen.talks = RequestReadSwVersion(session, &version, &revision, &id) == DR9_SUCCESS && version != 0;
    }
    std::lock_guard<std::mutex> lock(engine_mutex);
    engine_records[session->Options.SessionId] = seen;
    return result;
}

BootOutcome RunBootSession(const BootCase& c, sim::RadioModule& chip, unsigned port, const std::string& log_path)
{
    // The chip is already in the boot ROM phase, so such a fault is set before the session starts;
    // a later phase has to be waited for.
    const bool fault_at_once = c.fault && c.fault_phase == sim::RadioPhase::BootRom;
    chip.with_chip([&](sim::RadioChip& r) {
        r.config().stx_period_ms = kSessionStxPeriodMs;
        if (fault_at_once)
            c.fault(r);
        // The "or" keeps a silence that the fault itself asked for.
        r.faults().silent = r.faults().silent || !c.stx_script.empty();
    });
    const uint32_t id = UniqueSessionId();
    ProgramOptions o = ConsoleOptions(id, log_path);
    o.Comport = int32_t(port);
    o.Target = c.target.target;
    o.TargetFreq = c.target.freq;
    o.Baudrate = c.target.baudrate;
    BootOutcome out;
    if (StartFlashLoaderSession(&o) != DR9_SUCCESS)
        return out;
    if (!c.stx_script.empty())
        SendScriptWhenListening(chip, c.stx_script, false);
    if (c.fault && !fault_at_once) {
        WaitUntil([&] { return chip.phase() == c.fault_phase; }, kSessionMs);
        chip.with_chip([&](sim::RadioChip& r) { c.fault(r); });
    }
    if (!WaitForSessionEnd(id, log_path, kSessionMs))
        return out;

    const std::vector<Progress> progress = ProgressOf(id);
    // Drops the first event and the last two: of five, indices 1 and 2 remain. Adding to i rather
    // than subtracting from the unsigned size keeps short lists from wrapping.
    for (size_t i = 1; i + 2 < progress.size(); ++i)
        out.events.push_back(progress[i].event);
    if (progress.size() >= 3 && progress[progress.size() - 2].event == ERROR_CODE_PROGRESS_EVENT)
        out.result = int(progress[progress.size() - 2].words[0]);
    out.record = chip.record();
    out.log = ReadFile(log_path);
    std::lock_guard<std::mutex> lock(engine_mutex);
    // If the engine never ran for this id, the lookup creates a zeroed record.
    out.raw_log_after = engine_records[id].raw_log_after;
    out.talks = engine_records[id].talks;
    return out;
}

} // namespace

std::vector<BootOutcome> RunBootSessions(const std::vector<BootCase>& cases, unsigned first_port)
{
    TargetImageFiles files;
    TempDir dir;
    SetFlashEngine(BootEngine);
    std::vector<BootOutcome> outcomes(cases.size());
    std::vector<size_t> to_run(cases.size());
    std::iota(to_run.begin(), to_run.end(), size_t(0));
    for (int round = 0; round < kBootRounds && !to_run.empty(); ++round) {
        // Declared before the futures, so the chips outlive them: a future from std::async waits
        // for its thread when destroyed.
        std::vector<std::unique_ptr<sim::RadioModule>> chips;
        std::vector<std::future<BootOutcome>> runs;
        for (const size_t i : to_run) {
            chips.push_back(StartChip(cases[i].target, files));
            // The port follows the case's index, not its place in the round, so a repeated case
            // keeps its port.
            UsePort(first_port + unsigned(i), chips.back()->path());
            runs.push_back(std::async(std::launch::async, RunBootSession, std::cref(cases[i]), std::ref(*chips.back()),
                                      first_port + unsigned(i),
                                      dir.file(std::string(cases[i].name) + "." + std::to_string(round) + ".log")));
        }
        std::vector<size_t> held_up;
        for (size_t k = 0; k < to_run.size(); ++k) {
            outcomes[to_run[k]] = runs[k].get();
            // Read after get(), when the run is over. A case still held up in the last round keeps
            // that round's outcome.
            if (chips[k]->longest_hold_up_ms() > kHeldUpMs)
                held_up.push_back(to_run[k]);
        }
        to_run = held_up;
    }
    SetFlashEngine(nullptr);
    return outcomes;
}

} // namespace dr9test
