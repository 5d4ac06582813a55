#pragma once

#include "temp_dir.h"
#include "wait_until.h"

#include "session/options.h"
#include "session/session.h"
#include "sim/pty/pty_peer.h"
#include "sim/pty/stream_peer.h"
#include "sim/radio/dr9_stand_in_images.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dr9test {

using Clock = std::chrono::steady_clock;

using ::TempDir;
using ::WaitUntil;

std::string ReadFile(const std::string& path);

// The names of the files in the folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder);


// Makes DR9's port number n open the device at path.
void UsePort(unsigned n, const std::string& path);

// The far end of a session's line: keeps every byte with the time it arrived, answers on demand.
class LinePeer : public sim::PtyPeer {
public:
    LinePeer() { start(); }
    ~LinePeer() override { stop(); }

    std::vector<uint8_t> received();
    // When the first byte arrived; false when none has.
    bool first_arrival(Clock::time_point& when);
    void reply(const std::vector<uint8_t>& bytes);
    unsigned baud();

protected:
    void on_bytes(const uint8_t* data, size_t size) override;

private:
    std::vector<uint8_t> received_;
    std::vector<Clock::time_point> arrivals_;
};

// Stand-ins of every target image (random bytes of the exact lengths, each image different) in a
// folder of their own, which DR9_TARGET_DIR names while the object lives.
class TargetImageFiles {
public:
    TargetImageFiles();
    ~TargetImageFiles();
    const std::vector<uint8_t>& bytes(const std::string& file_name) const;
    std::string path(const std::string& file_name) const { return dir_.file(file_name); }
    const std::string& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    sim::Dr9ImageSet images_;
};

// Every progress message of every session, kept by SessionId. The callback of the options below.
struct Progress {
    uint32_t event;
    uint32_t words[4];
    std::string text;
};
void RecordProgress(ProgressMessage* message);
std::vector<Progress> ProgressOf(uint32_t session_id);
std::vector<uint32_t> EventsOf(uint32_t session_id);
// Waits for THREAD_END_EVENT of the session and, when a log is written, for its last line.
bool WaitForSessionEnd(uint32_t session_id, const std::string& log_path, int ms = 5000);

// The record as the console fills it before options are parsed, reporting to RecordProgress and
// logging (LogOn) into log_path.
ProgramOptions ConsoleOptions(uint32_t session_id, const std::string& log_path);

// A log for a session the test builds itself (no session thread), opened as the session thread
// opens it; CloseSessionLog closes it.
void OpenSessionLog(FlashLoaderSession& session, const std::string& path, uint32_t mail_log_setup);
void CloseSessionLog(FlashLoaderSession& session);

// A session the test builds itself for a boot: the console's options for the target, clock and
// rate, its log open, and port n open at 9600 baud as the session thread opens it. False when the
// port does not open.
bool OpenBootSession(FlashLoaderSession& session, uint32_t session_id, const std::string& log_path, unsigned port,
                     uint32_t target, int32_t freq, uint32_t baudrate);

// A session whose port n a device streams on without being asked, opened at 115200 baud once the
// line is talking. Every byte read is logged, as with /DEBUG=1: reading costs what it costs in the
// field, and the log tells what was read.
class ChatteringSession {
public:
    ChatteringSession(unsigned port, sim::StreamPeer::Stream stream);
    ~ChatteringSession();
    ChatteringSession(const ChatteringSession&) = delete;
    ChatteringSession& operator=(const ChatteringSession&) = delete;

    bool open() const { return session.Port != nullptr; }
    std::string log() const { return ReadFile(log_path_); }

    sim::StreamPeer line;
    FlashLoaderSession session{};

private:
    TempDir dir_;
    std::string log_path_;
};

// A SessionId no other test of the process uses.
uint32_t UniqueSessionId();

// The log with every "[%06u (%05u)] " stamp replaced by "[STAMP] ".
std::string WithoutStamps(const std::string& log);

// The log with every "Line=<number>" of a component's messages as "Line=N".
std::string WithoutLineNumbers(const std::string& log);

struct Stamp {
    unsigned since_start;
    unsigned since_last;
};
std::vector<Stamp> StampsOf(const std::string& log);
// The stamps of the lines that begin with the text after their stamp.
std::vector<Stamp> StampsOf(const std::string& log, const std::string& text);

// Process CPU time in milliseconds.
double ProcessCpuMs();

} // namespace dr9test
