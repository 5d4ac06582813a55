/*
 * Simulates a noisy serial line through a table of plain functions, which the constructor installs
 * in place of the real port's and the destructor takes out again. The functions share one line
 * object, guarded by its mutex. The first read starts the burst's clock; from then on the noise
 * waiting is worked out from the time gone by, and only writes made after the burst queue an
 * answer for later reads.
 */
#include "burst_port.h"

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "sio/sio.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <string>

namespace dr9test {

namespace {

// The bytes a chunk holds: what 11 520 bytes a second, a 115 200 baud line, bring in its time.
constexpr uint32_t kBytesPerMs = 12;
// A burst without chunks offers this many bytes at every look and never runs down: a read of 16
// gets 16, a read of 100 gets 64.
constexpr uint32_t kReadAlwaysFinds = 64;

// The table holds plain functions: the line in place lives here.
struct Line {
    std::mutex lock;
    Burst burst;
    std::vector<uint8_t> answer;
    bool started = false;
    uint32_t start = 0;
    uint64_t chunk_bytes_taken = 0;
    std::vector<uint8_t> pending;   // answers not read yet
    int writes = 0;
    int writes_after = 0;
    std::minstd_rand random;
} line;

SerialPort* const kPort = reinterpret_cast<SerialPort*>(&line);

// False before the first read and for an endless burst, so writes made then get no answer.
bool Over(uint32_t now)
{
    return line.started && line.burst.ms && now - line.start >= line.burst.ms;
}

// Noise bytes handed over by now and not read yet; with no chunks, always some while it lasts.
uint64_t NoiseWaiting(uint32_t now)
{
    if (!line.started)
        return 0;
    // Time past the burst's end is cut off: no new chunks arrive, but unread ones can still be
    // read.
    const uint32_t until = line.burst.ms ? std::min(now - line.start, line.burst.ms) : now - line.start;
    if (!line.burst.chunk_ms)
        return Over(now) ? 0 : kReadAlwaysFinds;
    // The first chunk is there at once, hence the 1: with 16 ms chunks, 40 ms in, 40 / 16 + 1 = 3
    // chunks make 3 x 16 x 12 = 576 bytes.
    const uint64_t chunks = until / line.burst.chunk_ms + 1;
    return chunks * line.burst.chunk_ms * kBytesPerMs - line.chunk_bytes_taken;
}

uint8_t NoiseByte()
{
    return line.burst.byte < 0 ? uint8_t(line.random()) : uint8_t(line.burst.byte);
}

SerialPort* Open(unsigned)
{
    return kPort;
}

void Close(SerialPort*) {}

bool Succeed(SerialPort*, uint32_t)
{
    return true;
}

bool SetRts(SerialPort*, bool)
{
    return true;
}

bool Purge(SerialPort*)
{
    std::lock_guard<std::mutex> hold(line.lock);
    // Chunked noise is dropped by counting it as taken; noise without chunks goes on until the
    // burst ends.
    if (line.burst.chunk_ms)
        line.chunk_bytes_taken += NoiseWaiting(TickMs());
    line.pending.clear();
    return true;
}

int32_t Write(SerialPort*, const uint8_t*, uint32_t count)
{
    std::lock_guard<std::mutex> hold(line.lock);
    ++line.writes;
    if (Over(TickMs())) {
        ++line.writes_after;
        line.pending.insert(line.pending.end(), line.answer.begin(), line.answer.end());
    }
    return int32_t(count);
}

bool Drain(SerialPort*)
{
    return true;
}

int32_t Read(SerialPort*, uint8_t* buffer, uint32_t max)
{
    std::lock_guard<std::mutex> hold(line.lock);
    const uint32_t now = TickMs();
    // Must come before NoiseWaiting, which finds nothing on a line not started.
    if (!line.started) {
        line.started = true;
        line.start = now;
    }
    uint32_t got = uint32_t(std::min<uint64_t>(max, NoiseWaiting(now)));
    for (uint32_t i = 0; i < got; ++i)
        buffer[i] = NoiseByte();
    if (line.burst.chunk_ms)
        line.chunk_bytes_taken += got;
    // Noise left over is older than the answers and goes first; they fill the room that remains.
    const uint32_t answered = std::min<uint32_t>(max - got, uint32_t(line.pending.size()));
    std::copy_n(line.pending.begin(), answered, buffer + got);
    line.pending.erase(line.pending.begin(), line.pending.begin() + answered);
    return int32_t(got + answered);
}

uint32_t Queued(SerialPort*)
{
    std::lock_guard<std::mutex> hold(line.lock);
    return uint32_t(NoiseWaiting(TickMs()) + line.pending.size());
}

// Returns when bytes wait, or at the next chunk, or after ms.
void WaitInput(SerialPort*, uint32_t ms)
{
    uint32_t sleep_ms = ms;
    {
        std::lock_guard<std::mutex> hold(line.lock);
        const uint32_t now = TickMs();
        // Before the start this returns at once, so that a caller can go on to the read that
        // starts the burst.
        if (!line.started || NoiseWaiting(now) || !line.pending.empty())
            return;
        // With 16 ms chunks, 40 ms in, the next one is 16 - 40 % 16 = 8 ms away.
        if (line.burst.chunk_ms && !Over(now))
            sleep_ms = std::min(sleep_ms, line.burst.chunk_ms - (now - line.start) % line.burst.chunk_ms);
    }
    SleepMs(sleep_ms);
}

const SerialPortOps kBurstOps = {
    Open, Close, Succeed, SetRts, Purge, Write, Drain, Read, Queued, WaitInput, WaitInput,
};

} // namespace

void PrintTo(const Burst& burst, std::ostream* out)
{
    *out << (burst.ms ? std::to_string(burst.ms) + " ms" : std::string("endless"));
    if (burst.chunk_ms)
        *out << " in chunks " << burst.chunk_ms << " ms apart";
}

BurstPort::BurstPort(const Burst& burst, std::vector<uint8_t> answer)
{
    std::lock_guard<std::mutex> hold(line.lock);
    line.burst = burst;
    line.answer = std::move(answer);
    line.started = false;
    line.chunk_bytes_taken = 0;
    line.pending.clear();
    line.writes = line.writes_after = 0;
    SetSerialPortOps(&kBurstOps);
}

BurstPort::~BurstPort()
{
    SetSerialPortOps(nullptr);
}

void BurstPort::end()
{
    std::lock_guard<std::mutex> hold(line.lock);
    const uint32_t now = TickMs();
    if (!line.started) {
        line.started = true;
        line.start = now;
    }
    // At least 1, as 0 would mean endless when the end comes in the same millisecond as the start.
    line.burst.ms = std::max(now - line.start, 1u);
}

int BurstPort::writes() const
{
    std::lock_guard<std::mutex> hold(line.lock);
    return line.writes;
}

int BurstPort::writes_after_burst() const
{
    std::lock_guard<std::mutex> hold(line.lock);
    return line.writes_after;
}

} // namespace dr9test
