#pragma once

#include <cstdint>
#include <string>

// A serial port as one table of operations, so that the flash loader does not depend on one
// operating system's communications interface. The POSIX implementation sits behind
// SystemSerialPorts(); another system's would be a second table.

struct SerialPort;   // an open port, owned by the implementation

// Rate settings that are no rates: an adaptor with RTS boot-control hardware takes them as
// commands. Where no driver understands them they switch the RTS line, and the rate stays.
constexpr uint32_t RTS_BOOT_CTRL_SET = 0x40000001;
constexpr uint32_t RTS_BOOT_CTRL_CLEAR = 0x40000002;

struct SerialPortOps {
    // Opens port number n exclusively: raw, DTR on, RTS off, reads that never wait.
    // Null when the device is missing, busy or not a serial port.
    SerialPort* (*open)(unsigned number);
    void (*close)(SerialPort* port);
    // 8 data bits, no parity, 1 stop bit at any integer rate (or one of the two commands above).
    bool (*set_line)(SerialPort* port, uint32_t baud);
    bool (*set_rts)(SerialPort* port, bool on);
    // Drops pending input, and output where any is still pending.
    bool (*purge)(SerialPort* port);
    // Bytes the driver took (it waits for room), -1 when the port refuses.
    int32_t (*write)(SerialPort* port, const uint8_t* data, uint32_t count);
    // Returns when the last byte written has left the transmitter.
    bool (*drain)(SerialPort* port);
    // What has arrived, at most max bytes, without waiting (0 also after an error that passes);
    // -1 when the port is gone: it failed or hung up for good, and nothing will arrive.
    int32_t (*read)(SerialPort* port, uint8_t* buffer, uint32_t max);
    // How many bytes wait to be read now; 0 also when that cannot be told.
    uint32_t (*queued)(SerialPort* port);
    // Returns when input may be there, at once when the port is gone, or after ms milliseconds.
    void (*wait_input)(SerialPort* port, uint32_t ms);
    // Returns when input may be there, a key is pressed on the console, or after ms milliseconds;
    // a gone port is left out of this wait.
    void (*wait_input_or_key)(SerialPort* port, uint32_t ms);
};

const SerialPortOps& SystemSerialPorts();

// The device behind port number n: $DR9_COM<n> when set, else /dev/ttyS<n-1>.
std::string SerialPortPath(unsigned number);
