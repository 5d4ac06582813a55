#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/locks.h"
#include "options.h"
#include "radio/mail.h"

struct SerialPort;

// A request as the mail link sends it: what tells a confirm of it from another request's.
struct SentRequest {
    uint8_t code;
    bool addressed;   // the request and its confirm carry an address
    uint32_t addr;
};

// Confirms that may still come for requests answered or given up on, all of one request's kind.
struct OwedConfirms {
    SentRequest kind;
    int count;
};

// One session's context; created zeroed, owned by its session thread.
struct FlashLoaderSession {
    // The mail being received: state, length field, CRCs and the payload, which a received mail
    // is handed out from. Kept from one receive to the next.
    radio::MailReceiver Rx{radio::kDr9Limits};
    uint32_t RxDeadline;   // tick by which the next byte of the current mail must arrive
    bool RxGap;            // a read found the line empty after RxDeadline: the next byte ends the mail

    // What the requests before the one under way may still be answered with.
    OwedConfirms Owed;

    SerialPort* Port;   // null: no port open

    FILE* LogFile;      // null: no log file
    uint32_t LogStartTick;   // when the log was opened
    uint32_t LastLineTick;   // when the last log line was started

    // Time spent in erase, programming and CRC requests, in milliseconds.
    uint32_t EraseStartTick;
    uint32_t WriteStartTick;
    uint32_t CrcStartTick;
    uint32_t AccumulatedEraseTime;
    uint32_t AccumulatedWriteTime;
    uint32_t AccumulatedCrcTime;

    // The session's own copy of the options; its file names and patch code point at the copies below.
    ProgramOptions Options;
    std::unique_ptr<char[]> IntelHexFileNameCopy;
    std::unique_ptr<char[]> ReadBackBinFileNameCopy;
    std::unique_ptr<char[]> LogFileNameCopy;
    std::unique_ptr<PatchCodeEntry[]> PatchCodeCopy;
};

// What a session runs once its port is open; returns the session's result (0 or an error code).
using FlashEngine = int (*)(FlashLoaderSession* session);

// Sets the engine that every later session runs; null restores the flash engine, RunFlashLoader.
void SetFlashEngine(FlashEngine engine);

// Starts one session on its own thread. 0 when the thread runs, DR9_THREAD_CREATE_FAILED when it
// cannot be created. Returns once the thread has copied the record (and a 100 ms pause has passed).
int StartFlashLoaderSession(const ProgramOptions* options);

// Held by the engine for a whole boot download, with BootingSessionId set to its SessionId
// (0: nobody boots); every other session's serial traffic waits meanwhile.
extern CriticalSection BootMutex;
extern std::atomic<uint32_t> BootingSessionId;

// The boot lock for one scope: takes BootMutex and publishes the session's SessionId, and on every
// way out of the scope resets BootingSessionId to 0 before it lets the lock go. A missed reset
// would hold every other session's traffic for good.
class BootLockHolder {
public:
    explicit BootLockHolder(const FlashLoaderSession* session);
    ~BootLockHolder();
    BootLockHolder(const BootLockHolder&) = delete;
    BootLockHolder& operator=(const BootLockHolder&) = delete;

private:
    std::lock_guard<CriticalSection> lock_;
};
