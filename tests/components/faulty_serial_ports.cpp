/*
 * Replaces three calls of the system's serial port table with versions that apply the configured
 * faults and otherwise pass through. The constructor sets the faults and clears the counters
 * before it installs the table, so counting starts from there.
 */
#include "faulty_serial_ports.h"

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "sio/sio.h"

#include <algorithm>
#include <atomic>

namespace dr9test {

namespace {

// The table holds plain functions: the faults in place live here.
SerialFaults faults;
std::atomic<int> write_calls{0};
std::atomic<int> rate_calls{0};

bool SetLine(SerialPort* port, uint32_t baud)
{
    // Counting before the comparison makes the first call number 1, so a setting of 0 matches
    // none.
    if (++rate_calls == faults.failing_rate)
        return false;
    return SystemSerialPorts().set_line(port, baud);
}

int32_t Write(SerialPort* port, const uint8_t* data, uint32_t count)
{
    if (++write_calls == faults.failing_write)
        return -1;
    if (faults.write_limit)
        count = std::min(count, faults.write_limit);
    return SystemSerialPorts().write(port, data, count);
}

void WaitInput(SerialPort* port, uint32_t ms)
{
    const uint32_t start = TickMs();
    SystemSerialPorts().wait_input(port, ms);
    // A wait that used up its whole time had no early input and gets no extra delay.
    if (faults.late_wait_ms && TickMs() - start < ms)
        SleepMs(faults.late_wait_ms);
}

SerialPortOps FaultyOps()
{
    SerialPortOps ops = SystemSerialPorts();
    ops.set_line = SetLine;
    ops.write = Write;
    ops.wait_input = WaitInput;
    return ops;
}

const SerialPortOps kFaultyOps = FaultyOps();

} // namespace

FaultySerialPorts::FaultySerialPorts(const SerialFaults& in_place)
{
    faults = in_place;
    write_calls = 0;
    rate_calls = 0;
    SetSerialPortOps(&kFaultyOps);
}

FaultySerialPorts::~FaultySerialPorts()
{
    SetSerialPortOps(nullptr);
}

int FaultySerialPorts::writes() const
{
    return write_calls;
}

} // namespace dr9test
