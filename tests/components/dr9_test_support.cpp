/*
 * Gives tests a scripted line peer, target images on disk, session setup, and ways to read what a
 * session reported. ConsoleOptions installs RecordProgress as the callback; it files events by
 * session id in one process-wide recorder, which ProgressOf, EventsOf and WaitForSessionEnd read
 * under the same mutex. The log helpers turn timestamps and line numbers into fixed text or
 * extract them for comparison. Ports and the image folder are passed through environment
 * variables, so they are set before the code that needs them runs.
 */
#include "dr9_test_support.h"

#include "platform/clock.h"
#include "session/session.h"
#include "sio/sio.h"
#include "sim/radio/dr9_stand_in_images.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace dr9test {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets a test compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

void UsePort(unsigned n, const std::string& path)
{
    setenv(("DR9_COM" + std::to_string(n)).c_str(), path.c_str(), 1);
}

std::vector<uint8_t> LinePeer::received()
{
    std::vector<uint8_t> copy;
    call([&] { copy = received_; });
    return copy;
}

// Leaves when untouched and returns false if nothing has arrived.
bool LinePeer::first_arrival(Clock::time_point& when)
{
    bool any = false;
    call([&] {
        any = !arrivals_.empty();
        if (any)
            when = arrivals_.front();
    });
    return any;
}

void LinePeer::reply(const std::vector<uint8_t>& bytes)
{
    call([&] { send(bytes); });
}

unsigned LinePeer::baud()
{
    unsigned rate = 0;
    call([&] { rate = program_baud(); });
    return rate;
}

void LinePeer::on_bytes(const uint8_t* data, size_t size)
{
    received_.insert(received_.end(), data, data + size);
    // One time per call, not per byte: five bytes delivered together add five entries to received_
    // but one to arrivals_.
    arrivals_.push_back(Clock::now());
}

TargetImageFiles::TargetImageFiles() : images_(sim::dr9_stand_in_images())
{
    if (!sim::write_dr9_images(images_, dir_.path()))
        throw std::runtime_error("cannot write the target images");
    setenv("DR9_TARGET_DIR", dir_.path().c_str(), 1);
}

// Removes the variable rather than restoring an earlier value, so two of these objects should not
// overlap in one process.
TargetImageFiles::~TargetImageFiles()
{
    unsetenv("DR9_TARGET_DIR");
}

const std::vector<uint8_t>& TargetImageFiles::bytes(const std::string& file_name) const
{
    // A name that is not among the images throws std::out_of_range.
    return images_.at(file_name);
}

namespace {

// Never destroyed: a session thread may still be on its way out when the process exits.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<uint32_t, std::vector<Progress>> progress;
};
Recorder& recorder = *new Recorder;

// The caller must hold recorder.mutex: even this lookup can insert an empty list for an unknown
// id.
bool HasEvent(uint32_t session_id, uint32_t event)
{
    for (const Progress& p : recorder.progress[session_id])
        if (p.event == event)
            return true;
    return false;
}

} // namespace

void RecordProgress(ProgressMessage* message)
{
    // The event decides which part of the message is read, text or the four numbers; the other
    // part of the record stays empty or zero.
    Progress p{message->Event, {}, {}};
    if (message->Event == TEXT_STRING_PROGRESS_EVENT) {
        p.text = message->Text;
    } else {
        p.words[0] = message->Value.Start;
        p.words[1] = message->Value.Size;
        p.words[2] = message->Value.Current;
        p.words[3] = message->Value.Percent;
    }
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.progress[message->SessionId].push_back(p);
    recorder.changed.notify_all();
}

std::vector<Progress> ProgressOf(uint32_t session_id)
{
    std::lock_guard<std::mutex> lock(recorder.mutex);
    return recorder.progress[session_id];
}

std::vector<uint32_t> EventsOf(uint32_t session_id)
{
    std::vector<uint32_t> events;
    for (const Progress& p : ProgressOf(session_id))
        events.push_back(p.event);
    return events;
}

// Waits in two stages, first for the recorded end event, then for its log line. Each stage has its
// own limit of ms, so the whole call can take about twice that. Records are never cleared, so a
// reused session id would find the end of an earlier session and return at once.
bool WaitForSessionEnd(uint32_t session_id, const std::string& log_path, int ms)
{
    {
        std::unique_lock<std::mutex> lock(recorder.mutex);
        if (!recorder.changed.wait_for(lock, std::chrono::milliseconds(ms),
                                       [&] { return HasEvent(session_id, THREAD_END_EVENT); }))
            return false;
    }
    // The session writes the event's log line after the callback.
    if (log_path.empty() || ReadFile(log_path).empty())
        return true;
    return WaitUntil([&] { return ReadFile(log_path).find("Event=THREAD_END_EVENT)") != std::string::npos; }, ms);
}

ProgramOptions ConsoleOptions(uint32_t session_id, const std::string& log_path)
{
    ProgramOptions o{};
    o.SessionId = session_id;
    o.Comport = -1;
    o.Baudrate = 115200;
    o.IntelHexFileName = "";
    o.TargetFreq = FREQ_AUTO_DETECT;
    o.ProgressCallBackFunc = RecordProgress;
    o.LogFileName = log_path.c_str();
    o.MailLogSetup = LogOn;
    return o;
}

void OpenSessionLog(FlashLoaderSession& session, const std::string& path, uint32_t mail_log_setup)
{
    session.Options.MailLogSetup = mail_log_setup;
    session.LogFile = std::fopen(path.c_str(), "w+");
    // Unbuffered, so that ReadFile, which opens the file separately by its path, sees text as soon
    // as it is written.
    if (session.LogFile)
        std::setvbuf(session.LogFile, nullptr, _IONBF, 0);
    session.LogStartTick = session.LastLineTick = TickMs();
}

void CloseSessionLog(FlashLoaderSession& session)
{
    if (session.LogFile)
        std::fclose(session.LogFile);
    session.LogFile = nullptr;
}

ChatteringSession::ChatteringSession(unsigned port, sim::StreamPeer::Stream stream)
    : line(stream), log_path_(dir_.file("chatter.log"))
{
    UsePort(port, line.path());
    session.Options.DebugRawDataLogOn = 1;
    // The log is open before the port, and the destructor closes them in the reverse order, so the
    // file is there for as long as the port is.
    OpenSessionLog(session, log_path_, LogOn);
    if (OpenSIO(&session, port, 115200))
        SioWaitInput(&session, 1000);
}

ChatteringSession::~ChatteringSession()
{
    CloseSIO(&session);
    CloseSessionLog(session);
}

bool OpenBootSession(FlashLoaderSession& session, uint32_t session_id, const std::string& log_path, unsigned port,
                     uint32_t target, int32_t freq, uint32_t baudrate)
{
    // Replaces the whole option set, so the caller's target, frequency and baud rate must be
    // stored after it.
    session.Options = ConsoleOptions(session_id, log_path);
    session.Options.Target = target;
    session.Options.TargetFreq = freq;
    session.Options.Baudrate = baudrate;
    OpenSessionLog(session, log_path, LogOn);
    // The port opens at 9600 whatever baudrate says; that value only goes into the options. On
    // failure the log stays open for the caller to close.
    return OpenSIO(&session, port, 9600);
}

uint32_t UniqueSessionId()
{
    // The increment comes first, so the first id given out is 0x10001. The counter is atomic, so
    // threads cannot draw the same id.
    static std::atomic<uint32_t> id{0x10000};
    return ++id;
}

namespace {

// Reads the stamp "[%06u (%05u)] " at pos; its length, or 0 when there is none.
size_t StampAt(const std::string& log, size_t pos, Stamp* stamp)
{
    // A 9 stands for any digit and other characters must match exactly: "[000123 (00045)] " gives
    // 123 and 45. A number that outgrows its width, such as 1000000 in the first field, is not
    // taken as a stamp.
    static const char shape[] = "[999999 (99999)] ";
    const size_t length = sizeof shape - 1;
    // Relies on pos being no greater than the log's size, since the unsigned subtraction would
    // otherwise wrap round.
    if (log.size() - pos < length)
        return 0;
    unsigned numbers[2] = {0, 0};
    for (size_t i = 0; i < length; ++i) {
        const char c = log[pos + i];
        if (shape[i] != '9') {
            if (c != shape[i])
                return 0;
        } else if (isdigit(static_cast<unsigned char>(c))) {
            unsigned& number = numbers[i < 8 ? 0 : 1];   // the first ends before " ("
            number = number * 10 + unsigned(c - '0');
        } else {
            return 0;
        }
    }
    *stamp = {numbers[0], numbers[1]};
    return length;
}

} // namespace

std::string WithoutStamps(const std::string& log)
{
    std::string out;
    Stamp stamp{};
    for (size_t pos = 0; pos < log.size();) {
        if (const size_t length = StampAt(log, pos, &stamp)) {
            out += "[STAMP] ";
            pos += length;
        } else {
            out += log[pos++];
        }
    }
    return out;
}

std::string WithoutLineNumbers(const std::string& log)
{
    static const std::string key = "Line=";
    std::string out;
    size_t from = 0;
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, from)) {
        size_t end = at + key.size();
        while (end < log.size() && isdigit(static_cast<unsigned char>(log[end])))
            ++end;
        // "Line=42," becomes "Line=N,", while a "Line=" with no digits after it is kept as it is.
        out.append(log, from, at - from).append(end > at + key.size() ? "Line=N" : key);
        from = end;
    }
    return out.append(log, from, std::string::npos);
}

std::vector<Stamp> StampsOf(const std::string& log)
{
    std::vector<Stamp> stamps;
    Stamp stamp{};
    for (size_t pos = 0; pos < log.size(); ++pos)
        if (StampAt(log, pos, &stamp))
            stamps.push_back(stamp);
    return stamps;
}

// Keeps only stamps with text directly behind them; an empty text matches them all.
std::vector<Stamp> StampsOf(const std::string& log, const std::string& text)
{
    std::vector<Stamp> stamps;
    Stamp stamp{};
    for (size_t pos = 0; pos < log.size(); ++pos)
        if (const size_t length = StampAt(log, pos, &stamp))
            if (log.compare(pos + length, text.size(), text) == 0)
                stamps.push_back(stamp);
    return stamps;
}

double ProcessCpuMs()
{
    timespec ts{};
    // Counts CPU time of all the process's threads, not elapsed time, so a sleeping thread adds
    // nothing. 1 s and 250000000 ns give 1250.0.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

} // namespace dr9test
