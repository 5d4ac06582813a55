#pragma once

#include "dr9_test_support.h"

#include "sim/radio/radio_module.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dr9test {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<uint32_t>;

// A boot that heard STX, to its end.
inline const Events kBooted = {BEGIN_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT, TARGET_IN_BOOT_MODE_PROGRESS_EVENT,
                               END_DOWNLOAD_FLASHLOADER_PROGRSS_EVENT};

// A target chip on its clock, with the session's options for it.
struct Target {
    uint32_t target;
    int32_t freq;                 // TargetFreq given to the session
    uint32_t baudrate;
    uint32_t clock_hz;            // the chip's crystal
    sim::ImageRates first_rates;  // how the first image drives the line once started
    const char* first;
    const char* second;           // nullptr: the first image is the flash loader
};

constexpr uint32_t k24M = 24000000;
constexpr uint32_t k12M = 12000000;
constexpr uint32_t k26M = 26000000;

// An image built for a clock: it starts at 9600 baud and works out its rate changes for that clock.
constexpr sim::ImageRates BuiltFor(uint32_t clock)
{
    return {9600, clock, clock};
}

inline constexpr Target kRb17480At20Mhz{RB17480_BMC, FREQ_20_736MHZ, 115200, sim::kClock20M, BuiltFor(sim::kClock20M),
                                        "RB17480_BMC_preloader_20M.bin", "RB17480_BMC_flashloader.bin"};
// One pre-loader for every clock: it keeps the boot ROM's rate and works out its codes for 20.736 MHz.
inline constexpr Target kRq17195At26Mhz{RQ17195QSPI_FLASH_BMC, FREQ_26MHZ, 115200, k26M, {0, 0, sim::kClock20M},
                                        "RQ17195QSPI_FLASH_BMC_preloader.bin",
                                        "RQ17195QSPI_FLASH_BMC_flashloader.bin"};
inline constexpr Target kMipsAt10Mhz{RB17MIPS_QSPI_FLASH_BMC, FREQ_10_368MHZ, 230400, sim::kClock10M,
                                     {0, 0, sim::kClock10M}, "RB17MIPS_QSPI_FLASH_BMC_flashloader.bin", nullptr};

// The chip of a target with its stand-in images, served on a pty.
std::unique_ptr<sim::RadioModule> StartChip(const Target& t, const TargetImageFiles& files);

// Every rate the PC was set to, in order.
std::vector<unsigned> RatesIn(const std::string& log);

// Milliseconds since the log opened at each raw-data line of exactly these bytes.
std::vector<long> RawLineStamps(const std::string& log, const char* direction, const std::string& bytes);

// The boot ROM's STX repeats this often in the tests that read each attempt's own bytes: under load
// the PC may take tens of milliseconds from the STX it read to its header, and no STX crosses it.
// A quarter second still brings an STX within every wait for one (500 ms).
constexpr int kSlowStxPeriodMs = 250;

// The boot ROM's STX period in whole boot sessions: the PC's flush takes the STX that came before
// it, and the next must still come within the wait for one when a busy machine holds the chip up
// for hundreds of milliseconds.
constexpr int kSessionStxPeriodMs = 50;

// Once the PC has set the chip's boot rate, the silent boot ROM sends the script in place of STX,
// one byte every kSlowStxPeriodMs, then STX again unless quiet_after_script. The script begins
// when the PC has long drained its input and listens, under load too, and well inside its first
// wait for STX (1000 ms).
void SendScriptWhenListening(sim::RadioModule& chip, const Bytes& script, bool quiet_after_script);

// One boot download as the engine of a whole session, against a chip of its own.
struct BootCase {
    const char* name;
    Target target;
    std::function<void(sim::RadioChip&)> fault = {};          // sets faults; none: a sound chip
    sim::RadioPhase fault_phase = sim::RadioPhase::BootRom;   // the fault is set once the chip is in this phase
    Bytes stx_script = {};   // sent in place of STX, 100 ms apart, once the PC listens at the boot rate
};

struct BootOutcome {
    int result = -1;             // the session's error event
    Events events;               // between THREAD_BEGIN_EVENT and the error event
    sim::RadioRecord record;
    uint32_t raw_log_after = 0;  // DebugRawDataLogOn when the boot returned
    bool talks = false;          // after a boot: the flash loader answered a version request
    std::string log;
};

// Runs the cases side by side, each as a session on a line of its own from port first_port on.
// A case whose chip the machine held up runs again, a few times at most.
std::vector<BootOutcome> RunBootSessions(const std::vector<BootCase>& cases, unsigned first_port);

} // namespace dr9test
