/*
 * Holds RTS at the chosen level while the user powers the target on, then switches it to the
 * opposite level and closes the port for the next stage to open. Keys are dropped before the wait,
 * so an old one cannot end it, and after it, so the ending key does not reach a later stage.
 */
#include "boot_line.h"

#include "platform/console_out.h"
#include "platform/keyboard.h"
#include "session/session.h"
#include "sio/sio.h"

namespace {

constexpr uint32_t kStepMs = 100;

void SwitchRts(FlashLoaderSession& port, bool set)
{
    if (set) {
        ConsolePrintf("\nSet RTS");
        SetSIORts(&port);
    } else {
        ConsolePrintf("\nClear RTS");
        ClearSIORts(&port);
    }
}

} // namespace

void DropKeys()
{
    while (ReadKey() != -1) {
    }
}

bool RunRtsBootControl(const ProgramOptions& record, const CommandLineSettings& settings)
{
    FlashLoaderSession port{};
    if (!OpenSIO(&port, uint32_t(record.Comport), 9600)) {
        ConsolePrintf("Open serial port error!");
        return false;
    }
    ConsolePrintf("\nRTS boot control active:\n - Power on target\n - Press key to continue.\n");
    const bool set = settings.RtsLevel != 0;
    SwitchRts(port, set);
    DropKeys();
    // 1 waits for a key alone; n >= 2 also ends after n seconds.
    const uint64_t steps = settings.RtsBootCtrl >= 2 ? uint64_t(settings.RtsBootCtrl) * 1000 / kStepMs : 0;
    // Zero steps means no time limit. A setting of 3 gives 3 * 1000 / 100 = 30 steps, about three
    // seconds.
    for (uint64_t step = 0; !KeyPressed() && (steps == 0 || step < steps); ++step)
        DelayMs(kStepMs);
    DropKeys();
    SwitchRts(port, !set);
    DelayMs(10);
    CloseSIO(&port);
    return true;
}
