#pragma once

#include <cstdint>

struct FlashLoaderSession;
struct SerialPortOps;

// The serial port of one session. Every operation runs on the calling session's thread; writes,
// reads, input drains and rate changes first wait while another session boots its target.

// The table of serial operations every session uses from now on; null restores the system's.
// Tests put a table with faults in its place.
void SetSerialPortOps(const SerialPortOps* ops);

// Opens port 1-254 at the rate, 8N1, DTR on, RTS off; true also when the session's port is open
// already (nothing changes then).
bool OpenSIO(FlashLoaderSession* session, uint32_t port_number, uint32_t baudrate);

// Changes the open port's rate and drops both queues; false when any step fails.
bool SetSIOBaudrate(FlashLoaderSession* session, uint32_t baudrate);

// Drops both queues and closes the port, if one is open.
void CloseSIO(FlashLoaderSession* session);

// Raises RTS and sends the RTS boot-control command of an adaptor with that hardware.
bool SetSIORts(FlashLoaderSession* session);

// Lowers RTS and sends the adaptor's matching command.
bool ClearSIORts(FlashLoaderSession* session);

// Returns when no other session is booting its target.
void WaitBootLock(FlashLoaderSession* session);

// Writes all bytes and returns once they have left the transmitter: 0, or DR9_PORT_WRITE_FAILED.
int SioWrite(FlashLoaderSession* session, uint32_t count, const uint8_t* bytes);

// Takes what has arrived, at most max_count bytes, without waiting: 0, or DR9_PORT_ACCESS_FAILED
// when the port is gone (nothing read, and nothing will arrive). Without a port nothing is read: 0.
int SioRead(FlashLoaderSession* session, uint32_t max_count, uint32_t* count, uint8_t* buffer);

// Returns when input may have arrived, at once when the port is gone, or after ms milliseconds.
void SioWaitInput(FlashLoaderSession* session, uint32_t ms);

// Returns when input may have arrived, a key is pressed on the console, or after ms milliseconds;
// a gone port is left out of this wait.
void SioWaitInputOrKey(FlashLoaderSession* session, uint32_t ms);

// Waits up to timeout_ms for one byte; *received says whether one came. What arrived before the
// time was spent is taken, however late this thread ran. 0, or at once DR9_PORT_ACCESS_FAILED when
// the port is gone (no byte, as after the time-out). A time-out of 0 reads nothing.
int SioReadByte(FlashLoaderSession* session, uint8_t* received, uint8_t* byte, uint32_t timeout_ms);

// SioReadByte as a test: true when a byte came within timeout_ms.
bool SioWaitByte(FlashLoaderSession* session, uint32_t timeout_ms, uint8_t& byte);

// SioWaitByte that drops every byte equal to skip: true when another byte came within timeout_ms.
bool SioWaitByteOtherThan(FlashLoaderSession* session, uint32_t timeout_ms, uint8_t skip, uint8_t& byte);

// Reads and drops input until the line has been quiet for quiet_ms, kBurstPauseMs at least once
// anything came, or for at most kDropLimitMs however much keeps coming; bytes equal to `repeated`
// (a sign a device repeats while it waits) break no quiet. True when the line went quiet, false
// when the limit ended the drop or the port is gone.
bool SioDropUntilQuiet(FlashLoaderSession* session, uint32_t quiet_ms, int repeated = -1);

// How long a drop goes on while bytes keep coming: a burst of noise that ends is ridden out, a
// line that never goes quiet is left to the step after the drop, which judges what comes.
constexpr uint32_t kDropLimitMs = 2000;

// A USB serial adaptor hands over what it received every few milliseconds, up to 16 ms on common
// ones: a line is taken as quiet only after a longer pause.
constexpr uint32_t kHandOverGapMs = 20;

// A burst under way may pause for longer than an adaptor's gap, where what makes it is held up
// for a moment: a line that brought noise is taken as quiet only after this pause.
constexpr uint32_t kBurstPauseMs = 50;

// SioDropUntilQuiet over an adaptor's hand-over gap: drops stale input and a burst still coming;
// always 0.
int SioFlushInput(FlashLoaderSession* session, int repeated = -1);

// SetSIOBaudrate with a log line and a 5 ms pause: 0, or DR9_BAUDRATE_CHANGE_FAILED.
int SetPcBaudrate(FlashLoaderSession* session, uint32_t baudrate);

// Waits at least ms milliseconds.
void DelayMs(uint32_t ms);
