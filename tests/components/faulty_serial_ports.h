#pragma once

#include <cstdint>

namespace dr9test {

// Faults of the serial port, counted from the moment they are put in place.
struct SerialFaults {
    uint32_t write_limit = 0;   // a write takes at most this many bytes; 0: what the driver takes
    int failing_write = 0;      // the n-th write (from 1) is refused; 0: none
    int failing_rate = 0;       // the n-th rate setting (opening included) is refused; 0: none
    // A wait for input that ends early, because input came, returns this much later: what the
    // program sees when the machine did not run it for a while. The bytes wait in the port.
    uint32_t late_wait_ms = 0;
};

// The system's serial ports with these faults, in place of them for every session while the
// object lives. One at a time.
class FaultySerialPorts {
public:
    explicit FaultySerialPorts(const SerialFaults& faults);
    ~FaultySerialPorts();
    FaultySerialPorts(const FaultySerialPorts&) = delete;
    FaultySerialPorts& operator=(const FaultySerialPorts&) = delete;

    // Write calls so far.
    int writes() const;
};

} // namespace dr9test
