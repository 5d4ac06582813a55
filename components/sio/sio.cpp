#include "sio.h"

#include "platform/clock.h"
#include "session/errors.h"
#include "session/log.h"
#include "platform/serial_port.h"
#include "session/session.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

namespace {

std::atomic<const SerialPortOps*> serial_port_ops{nullptr};   // null: the system's

const SerialPortOps& Ops()
{
    const SerialPortOps* ops = serial_port_ops.load();
    return ops ? *ops : SystemSerialPorts();
}

constexpr uint32_t kHighestPortNumber = 254;
constexpr uint32_t kRateSettleMs = 20;
constexpr uint32_t kDropReadSize = 4096;

// The line settings at a rate, then the settling pause and both queues dropped.
bool SetLine(FlashLoaderSession* session, uint32_t baudrate)
{
    if (!Ops().set_line(session->Port, baudrate))
        return false;
    DelayMs(kRateSettleMs);
    return Ops().purge(session->Port);
}

// "\n<TX" or "\n<RX", the stamp, then each byte as "%02X " and ">".
void LogRawData(FlashLoaderSession* session, const char* direction, const uint8_t* data, uint32_t count)
{
    if (!session->Options.DebugRawDataLogOn || !(session->Options.MailLogSetup & LogOn))
        return;
    LogPrintf(session, "\n<%s", direction);
    LogStamp(session);
    constexpr uint32_t kBytesPerWrite = 128;
    char text[3 * kBytesPerWrite + 1];
    for (uint32_t i = 0; i < count;) {
        char* end = text;
        for (uint32_t n = 0; n < kBytesPerWrite && i < count; ++n, ++i)
            end += std::snprintf(end, 4, "%02X ", data[i]);
        LogPrintf(session, "%s", text);
    }
    LogPrintf(session, ">");
}

} // namespace

void SetSerialPortOps(const SerialPortOps* ops)
{
    serial_port_ops.store(ops);
}

bool OpenSIO(FlashLoaderSession* session, uint32_t port_number, uint32_t baudrate)
{
    if (session->Port)
        return true;
    if (port_number == 0 || port_number > kHighestPortNumber)
        return false;
    session->Port = Ops().open(port_number);
    if (!session->Port)
        return false;
    if (!SetLine(session, baudrate)) {
        Ops().close(session->Port);
        session->Port = nullptr;
        return false;
    }
    return true;
}

bool SetSIOBaudrate(FlashLoaderSession* session, uint32_t baudrate)
{
    return session->Port && SetLine(session, baudrate);
}

void CloseSIO(FlashLoaderSession* session)
{
    if (!session->Port)
        return;
    Ops().purge(session->Port);
    Ops().close(session->Port);
    session->Port = nullptr;
}

namespace {

bool SwitchRts(FlashLoaderSession* session, bool on)
{
    if (session->Port)
        Ops().set_rts(session->Port, on);
    return SetSIOBaudrate(session, on ? RTS_BOOT_CTRL_SET : RTS_BOOT_CTRL_CLEAR);
}

} // namespace

bool SetSIORts(FlashLoaderSession* session)
{
    return SwitchRts(session, true);
}

bool ClearSIORts(FlashLoaderSession* session)
{
    return SwitchRts(session, false);
}

void WaitBootLock(FlashLoaderSession* session)
{
    const uint32_t own = session->Options.SessionId;
    for (;;) {
        const uint32_t booting = BootingSessionId.load();
        if (booting == 0 || booting == own)
            return;
        DelayMs(100);
    }
}

int SioWrite(FlashLoaderSession* session, uint32_t count, const uint8_t* bytes)
{
    WaitBootLock(session);
    if (!session->Port)
        return DR9_PORT_WRITE_FAILED;
    for (uint32_t done = 0; done < count;) {
        const int32_t put = Ops().write(session->Port, bytes + done, count - done);
        if (put <= 0 || !Ops().drain(session->Port))
            return DR9_PORT_WRITE_FAILED;
        done += uint32_t(put);
    }
    LogRawData(session, "TX", bytes, count);
    return DR9_SUCCESS;
}

int SioRead(FlashLoaderSession* session, uint32_t max_count, uint32_t* count, uint8_t* buffer)
{
    WaitBootLock(session);
    *count = 0;
    if (session->Port) {
        const int32_t got = Ops().read(session->Port, buffer, max_count);
        if (got < 0)
            return DR9_PORT_ACCESS_FAILED;
        *count = uint32_t(got);
    }
    if (*count)
        LogRawData(session, "RX", buffer, *count);
    return DR9_SUCCESS;
}

void SioWaitInput(FlashLoaderSession* session, uint32_t ms)
{
    if (session->Port)
        Ops().wait_input(session->Port, ms);
    else
        SleepMs(ms);
}

void SioWaitInputOrKey(FlashLoaderSession* session, uint32_t ms)
{
    if (session->Port)
        Ops().wait_input_or_key(session->Port, ms);
    else
        SleepMs(ms);
}

namespace {

// Waits up to timeout_ms for a byte other than skip (-1: any byte). Once the time is spent, what
// was queued by then is still read: bytes that came in time wait in the port's queue while this
// thread is not running, and are taken however late it ran, also behind bytes passed over. What
// comes later does not hold the wait, so a line that never goes quiet ends it too.
int ReadByteWithin(FlashLoaderSession* session, uint32_t timeout_ms, int skip, uint8_t* received, uint8_t* byte)
{
    *received = 0;
    if (timeout_ms == 0)
        return DR9_SUCCESS;
    const uint32_t start = TickMs();
    std::optional<uint32_t> late_reads;   // once the time is spent: the bytes queued by then
    for (;;) {
        uint32_t count = 0;
        // A gone port brings no byte however long the wait: it ends now.
        if (const int r = SioRead(session, 1, &count, byte))
            return r;
        if (count && *byte != skip) {
            *received = 1;
            return DR9_SUCCESS;
        }
        const uint32_t elapsed = TickMs() - start;
        if (elapsed < timeout_ms) {
            if (!count)
                // Blocks in the port's wait rather than yielding in a loop: the same latency
                // without a busy processor.
                SioWaitInput(session, timeout_ms - elapsed);
            continue;
        }
        if (!count)
            return DR9_SUCCESS;
        if (!late_reads)
            late_reads = session->Port ? Ops().queued(session->Port) : 0;
        if ((*late_reads)-- == 0)
            return DR9_SUCCESS;
    }
}

} // namespace

int SioReadByte(FlashLoaderSession* session, uint8_t* received, uint8_t* byte, uint32_t timeout_ms)
{
    return ReadByteWithin(session, timeout_ms, -1, received, byte);
}

bool SioWaitByte(FlashLoaderSession* session, uint32_t timeout_ms, uint8_t& byte)
{
    uint8_t received = 0;
    SioReadByte(session, &received, &byte, timeout_ms);
    return received != 0;
}

bool SioWaitByteOtherThan(FlashLoaderSession* session, uint32_t timeout_ms, uint8_t skip, uint8_t& byte)
{
    uint8_t received = 0;
    ReadByteWithin(session, timeout_ms, skip, &received, &byte);
    return received != 0;
}

bool SioDropUntilQuiet(FlashLoaderSession* session, uint32_t quiet_ms, int repeated)
{
    uint8_t dropped[kDropReadSize];
    const uint32_t start = TickMs();
    uint32_t quiet_since = start;
    for (;;) {
        uint32_t count = 0;
        if (SioRead(session, sizeof dropped, &count, dropped) != DR9_SUCCESS)
            return false;
        // The clock is read after the read, so a reader held up meanwhile finds what came then
        // and takes no pause of its own for the line's quiet.
        const uint32_t now = TickMs();
        if (std::any_of(dropped, dropped + count, [&](uint8_t b) { return b != repeated; })) {
            quiet_since = now;
            quiet_ms = std::max(quiet_ms, kBurstPauseMs);
        }
        if (now - quiet_since >= quiet_ms)
            return true;
        if (now - start >= kDropLimitMs)
            return false;
        if (count)
            DelayMs(1);   // lets a stream gather rather than reading it byte by byte
        else
            SioWaitInput(session, std::min(quiet_ms - (now - quiet_since), kDropLimitMs - (now - start)));
    }
}

int SioFlushInput(FlashLoaderSession* session, int repeated)
{
    WaitBootLock(session);
    SioDropUntilQuiet(session, kHandOverGapMs, repeated);
    return DR9_SUCCESS;
}

int SetPcBaudrate(FlashLoaderSession* session, uint32_t baudrate)
{
    WaitBootLock(session);
    if (!SetSIOBaudrate(session, baudrate))
        return DR9_BAUDRATE_CHANGE_FAILED;
    LogLine(session, "New Pc Baudrate=%d", int(baudrate));
    DelayMs(5);
    return DR9_SUCCESS;
}

void DelayMs(uint32_t ms)
{
    const uint32_t start = TickMs();
    SleepMs(ms);
    while (TickMs() - start < ms)
        SleepMs(1);
}
