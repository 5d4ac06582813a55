#include "boot_line.h"

#include "platform/console_out.h"
#include "platform/keyboard.h"
#include "session/session.h"
#include "sio/sio.h"

namespace {

struct MonitorRate {
    uint32_t open_at;
    uint32_t shown;       // 0: nothing printed
    const char* remark;
};

// The target's boot rate at its clock. At 24 and 12 MHz the line shows the nominal rates, while
// the port opens at the rates the clocks really give.
MonitorRate BusMonitorRate(const ProgramOptions& record)
{
    switch (record.TargetFreq) {
    case FREQ_10_368MHZ: {
        const uint32_t rate = record.Target == RB17MIPS_QSPI_FLASH_BMC ? 115200 : 9600;
        return {rate, rate, ""};
    }
    case FREQ_20_736MHZ:
        return {19200, 19200, ""};
    case FREQ_24MHZ:
        return {22321, 22222, "  (19200 * (24.000/20.736)"};
    case FREQ_12MHZ:
        return {11161, 11111, "  (9600 * (12.000/10.368)"};
    case FREQ_26MHZ:
        return {24074, 24074, "  (19200 * (26.000/20.736)"};
    default:
        return {9600, 0, ""};
    }
}

constexpr unsigned kBytesPerLine = 26;
// How long one wait may block when neither the line nor the keyboard has anything.
constexpr uint32_t kIdleWaitMs = 1000;

} // namespace

int RunBusMonitor(const ProgramOptions& record)
{
    const MonitorRate rate = BusMonitorRate(record);
    if (rate.shown)
        ConsolePrintf("\nbaudrate=%d%s", int(rate.shown), rate.remark);

    FlashLoaderSession port{};
    if (!OpenSIO(&port, uint32_t(record.Comport), rate.open_at)) {
        ConsolePrintf("Open serial port error!");
        return kBusMonitorPortNotOpened;
    }
    ConsolePrintf("\nBusmon:\nPress key to continue.\nPress ESC to stop program\n");
    DropKeys();
    unsigned on_line = 0;
    while (!KeyPressed()) {
        uint8_t byte;
        uint32_t count = 0;
        SioRead(&port, 1, &count, &byte);
        if (count == 0) {
            SioWaitInputOrKey(&port, kIdleWaitMs);
            continue;
        }
        if (on_line == kBytesPerLine) {
            on_line = 0;
            ConsolePrintf("\r%78s\r", "");
        }
        ConsolePrintf("%02X ", byte);
        ++on_line;
    }
    CloseSIO(&port);
    return ReadKey();
}
