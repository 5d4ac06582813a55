#include "session.h"

#include "platform/clock.h"
#include "engine/engine.h"
#include "errors.h"
#include "target_image_check.h"
#include "log.h"
#include "log_header.h"
#include "sio/sio.h"
#include "platform/thread.h"

#include <cerrno>
#include <cstring>
#include <new>

CriticalSection BootMutex;
std::atomic<uint32_t> BootingSessionId{0};

BootLockHolder::BootLockHolder(const FlashLoaderSession* session) : lock_(BootMutex)
{
    BootingSessionId = session->Options.SessionId;
}

BootLockHolder::~BootLockHolder()
{
    BootingSessionId = 0;
}

namespace {

// Held from the start of a session until its thread has copied the option record.
BinarySemaphore ProgramOptionMutex;

constexpr size_t kSessionStackSize = 16384;

std::atomic<FlashEngine> flash_engine{RunFlashLoader};

// A copy of a file name that is neither null nor empty; an empty name stays none.
bool CopyName(const char*& name, std::unique_ptr<char[]>& copy)
{
    if (!name || !*name) {
        name = nullptr;
        return true;
    }
    const size_t size = std::strlen(name) + 1;
    copy.reset(new (std::nothrow) char[size]);
    if (!copy)
        return false;
    std::memcpy(copy.get(), name, size);
    name = copy.get();
    return true;
}

bool CopyPatchCode(ProgramOptions& options, std::unique_ptr<PatchCodeEntry[]>& copy)
{
    if (options.PatchCodeCount == 0)
        return true;
    copy.reset(new (std::nothrow) PatchCodeEntry[options.PatchCodeCount]);
    if (!copy)
        return false;
    std::memcpy(copy.get(), options.PatchCode, options.PatchCodeCount * sizeof(PatchCodeEntry));
    options.PatchCode = copy.get();
    return true;
}

// The session's own copy of the record with everything it points at; null when memory runs out.
FlashLoaderSession* CopySession(const ProgramOptions* options)
{
    std::unique_ptr<FlashLoaderSession> session(new (std::nothrow) FlashLoaderSession());
    if (!session)
        return nullptr;
    ProgramOptions& o = session->Options;
    o = *options;
    const bool copied = CopyPatchCode(o, session->PatchCodeCopy)
        && CopyName(o.IntelHexFileName, session->IntelHexFileNameCopy)
        && CopyName(o.ReadBackBinFileName, session->ReadBackBinFileNameCopy)
        && CopyName(o.LogFileName, session->LogFileNameCopy);
    return copied ? session.release() : nullptr;
}

// Ends a session that could not get the memory for its context: nothing is logged.
uint32_t EndWithoutMemory(uint32_t session_id, ProgressCallBack callback)
{
    ProgramOptionMutex.Give();
    if (callback) {
        ProgressMessage message{};
        message.SessionId = session_id;
        message.Event = ERROR_CODE_PROGRESS_EVENT;
        message.ErrorCode = DR9_MEMORY_ALLOC_FAILED;
        callback(&message);
        message.Event = THREAD_END_EVENT;
        message.ErrorCode = 0;
        callback(&message);
    }
    return DR9_MEMORY_ALLOC_FAILED;
}

// The error that kept the log file from opening; 0 when it opened or has no name.
int OpenLog(FlashLoaderSession* session)
{
    int error = 0;
    if (session->Options.LogFileName) {
        session->LogFile = std::fopen(session->Options.LogFileName, "w+");
        error = session->LogFile ? 0 : errno;
    }
    // Unbuffered: the log is complete at every moment, also when the front end exits right
    // after the session's last event.
    if (session->LogFile)
        std::setvbuf(session->LogFile, nullptr, _IONBF, 0);
    session->LogStartTick = TickMs();
    session->LastLineTick = session->LogStartTick;
    return error;
}

// A log that was asked for and cannot be made is no failure, but the user hears of it.
void WarnOfMissingLog(FlashLoaderSession* session, int error)
{
    if (error && (session->Options.MailLogSetup & LogOn))
        ReportText(session, "WARNING : log file %s cannot be created: %s", session->Options.LogFileName, std::strerror(error));
}

bool TargetRefused(uint32_t target, int& result)
{
    switch (target) {
    case RB17428_BMC:
    case RB17428_EXT_FLASH_BMC:
    case RB17434_BMC:
    case RB1743X_EXT_FLASH_BMC:
    case RB17452_EXT_SPI_FLASH_BMC:
    case RB17450_EXT_SPI_FLASH_BMC:
    case RB17111_FLASH_BMC:
        result = DR9_TARGET_DISCONTINUED;
        return true;
    default:
        if (target > LAST_TARGET_TYPE) {
            result = DR9_UNSUPPORTED_TARGET;
            return true;
        }
        return false;
    }
}

int RunOnPort(FlashLoaderSession* session)
{
    const ProgramOptions& o = session->Options;
    WaitBootLock(session);
    session->Port = nullptr;
    LogLine(session, "OpenSIO(PortNumber=%d,Baudrate=%d)", int(o.Comport), 9600);
    int result = DR9_PORT_OPEN_FAILED;
    if (OpenSIO(session, uint32_t(o.Comport), 9600))
        result = flash_engine.load()(session);
    WaitBootLock(session);
    LogLine(session, "SIOClosed()");
    CloseSIO(session);
    return result;
}

uint32_t FlashLoaderThread(void* argument)
{
    const ProgramOptions* options = static_cast<const ProgramOptions*>(argument);
    FlashLoaderSession* session = CopySession(options);
    if (!session)
        return EndWithoutMemory(options->SessionId, options->ProgressCallBackFunc);
    ProgramOptionMutex.Give();

    const int log_error = OpenLog(session);
    WriteLogHeader(session);
    ReportEvent(session, THREAD_BEGIN_EVENT);
    WarnOfMissingLog(session, log_error);

    int result = DR9_SUCCESS;
    if (!TargetRefused(session->Options.Target, result)) {
        // A target image that cannot be had ends the session before the port is touched.
        result = CheckTargetImages(session);
        if (result == DR9_SUCCESS)
            result = RunOnPort(session);
    }

    ReportErrorCode(session, uint32_t(result));
    LogPrintf(session, "\nAccumulated Erase Time = %u msec", session->AccumulatedEraseTime);
    LogPrintf(session, "\nAccumulated Write Time = %u msec", session->AccumulatedWriteTime);
    LogPrintf(session, "\nAccumulated Crc   Time = %u msec", session->AccumulatedCrcTime);
    ReportEvent(session, THREAD_END_EVENT);

    if (session->LogFile)
        std::fclose(session->LogFile);
    DelayMs(2);
    delete session;
    return uint32_t(result);
}

} // namespace

void SetFlashEngine(FlashEngine engine)
{
    flash_engine.store(engine ? engine : RunFlashLoader);
}

int StartFlashLoaderSession(const ProgramOptions* options)
{
    ProgramOptionMutex.Take();
    int result = DR9_SUCCESS;
    void* record = const_cast<ProgramOptions*>(options);
    if (PlatformThread* thread = StartThread(kSessionStackSize, FlashLoaderThread, record)) {
        DetachThread(thread);
        // The lock comes back once the thread has copied the record: only then may the caller
        // change or free it, however long the thread took to get going.
        ProgramOptionMutex.Take();
    } else {
        result = DR9_THREAD_CREATE_FAILED;
    }
    ProgramOptionMutex.Give();
    DelayMs(100);
    return result;
}
