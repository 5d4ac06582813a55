/*
 * Tests the hub that connects sessions on serial ports with named FIFOs, using simulated headsets
 * on ptys as the other end. A test adds a session on a headset's path, writes a request and reads
 * back a record: a 73-byte header with port name, event type, command and length, then the
 * payload. Received bytes become records while events are processed, so the helpers poll with
 * time-out 0 and pump events between reads. Many tests also read the log, where the order and
 * number of lines show what the hub did. Hub, buffer manager and FIFO pool are shared by the
 * process and are torn down in that order after each test.
 */
#include "communication.h"

#include "buffmanage.h"
#include "flush_fault.h"
#include "fpool.h"
#include "sim/headset/headset_peer.h"
#include "jex_bytes.h"
#include "log_capture.h"
#include "mythread.h"
#include "pump.h"
#include "uartsession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The session behind a handle, to hook into its receive handling.
struct HubInternals {
    static UartSession* session(void* s) { return Communication::get_instance()->listed(s); }
};

namespace {

constexpr char CMD_INFO = char(0xB1);
// 64 bytes of port name, 4 of type, 1 of command and 4 of length, without padding: the length sits
// at the odd offset 69.
constexpr int HEADER = 73;
const char* const FIFO = "HubFiFo";

Communication* hub()
{
    return Communication::get_instance();
}

// One FIFO record, taken apart by byte offset rather than through the record type.
struct Record {
    int rc = 0;               // the read's result
    std::string com;          // up to the first NUL
    bool com_clean = false;   // NUL-terminated and zero-filled
    uint32_t type = 0;
    uint8_t cmd = 0;
    int32_t length = 0;
    Bytes payload;

    // The length field is compared besides the payload, so a record with the right bytes and a
    // wrong length does not pass.
    bool operator==(const Record& o) const
    {
        return rc == o.rc && com == o.com && com_clean == o.com_clean && type == o.type && cmd == o.cmd &&
               length == o.length && payload == o.payload;
    }
};

// GoogleTest prints a record through this when a comparison fails; of the payload it shows the
// size only.
std::ostream& operator<<(std::ostream& os, const Record& r)
{
    return os << "{rc " << r.rc << ", com \"" << r.com << "\"" << (r.com_clean ? "" : " (dirty)") << ", type "
              << r.type << ", cmd " << int(r.cmd) << ", length " << r.length << ", " << r.payload.size()
              << " payload bytes}";
}

uint32_t le32(const char* p)
{
    // Read as unsigned bytes, because a plain char may be signed and a value such as 0xB1 would
    // then spread ones over the upper bytes.
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

Record parse(const char* buf, int rc)
{
    Record r;
    r.rc = rc;
    // A result of 0 or -1, or one too short for a header, leaves the other fields at their
    // defaults, and rc alone tells what happened.
    if (rc < HEADER)
        return r;
    // For the name "abc" the first NUL is at offset 3, and offsets 3 to 63 must be zero. Without a
    // NUL the name fills the field and counts as not clean.
    const char* end = std::find(buf, buf + 64, '\0');
    r.com.assign(buf, end);
    r.com_clean = end != buf + 64 && std::all_of(end, buf + 64, [](char c) { return c == 0; });
    r.type = le32(buf + 64);
    r.cmd = uint8_t(buf[68]);
    r.length = int32_t(le32(buf + 69));
    // The payload runs to the end of what was read and not to the length field, so the two can be
    // checked against each other.
    r.payload.assign(buf + HEADER, buf + rc);
    return r;
}

// What a record of this event holds.
Record expected(const QString& port, EM_FIFO_EVENT_t type, uint8_t cmd = 0, const Bytes& payload = {})
{
    Record r;
    r.rc = HEADER + int(payload.size());
    r.com = port.toStdString();
    r.com_clean = true;
    r.type = type;
    r.cmd = cmd;
    r.length = int32_t(payload.size());
    r.payload = payload;
    return r;
}

// Polls a session or FIFO handle with time-out 0, processing events in between, as the
// program's workers do; rc 0 when nothing came within ms.
template <typename Handle>
Record next(Handle handle, int buf_len = 9000, int ms = 2000)
{
    // Filled with 0x55, so that name bytes the hub left unwritten do not pass for zeros.
    std::vector<char> buf(size_t(buf_len), '\x55');
    int rc = 0;
    // Anything but 0 ends the wait, including -1 for a refused handle or a skipped record.
    pump_until([&] { return (rc = hub()->read(buf.data(), buf_len, 0, handle)) != 0; }, ms);
    return parse(buf.data(), rc);
}

// One read with time-out 0, no events processed.
template <typename Handle>
int read_now(Handle handle)
{
    char buf[256];
    return hub()->read(buf, int(sizeof buf), 0, handle);
}

// Whether nothing new comes within ms.
template <typename Handle>
bool quiet(Handle handle, int ms)
{
    // A refused handle gives -1 and does not count as quiet, so a dead handle is not mistaken for
    // a silent one.
    return next(handle, 9000, ms).rc == 0;
}

// Index of the first line at or after from that carries the hub's log header naming function
// and ends with text; -1 when none.
int hub_line(const LogCapture& log, const char* function, const QString& text, int from = 0)
{
    const QStringList lines = log.lines();
    // One log entry spans several lines: the header with source and function comes first, the text
    // last. Hence the check of both ends of the same entry.
    for (int i = from; i < lines.size(); ++i) {
        const QString& l = lines[i];
        if (l.startsWith("[ User/Module/communication.cpp : ") && l.contains(QString(" : %1 \"").arg(function)) &&
            l.endsWith("\n " + text))
            return i;
    }
    return -1;
}

class HubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer.start();
        path = QString::fromStdString(peer.path());
    }

    void TearDown() override
    {
        // The headset is a member and still exists here, so the hub goes while the far end of the
        // line is open.
        Communication::destroy_instance();
        BuffManage::destroy_instance();
        fpool_destroy();
    }

    void* add(const char* fifo = FIFO) { return hub()->add_session(path, fifo, true); }

    LogCapture log;
    sim::HeadsetPeer peer;
    QString path;
};

// The prober's way: a worker thread binds sessions on two ports to one FIFO and reads it.
struct ProbeJob {
    QString ports[2];
    bool added = false;
    // Starts at a value no read is expected to give, so a job that stopped early can be
    // recognised.
    int first_read = -2;
    int writes[2] = {};
    std::vector<Record> fifo_records;      // through a FIFO handle opened before the sessions
    std::vector<Record> session_records;   // through the first session's own handle
    bool quiet_after = false;
};

// Runs entirely in the worker's thread: sessions are added, served and deleted there. The results
// go into the job, which the test examines after the worker has ended, so no lock is needed.
void probe(void* arg)
{
    auto* job = static_cast<ProbeJob*>(arg);
    // Opened before the sessions, since a handle does not see records older than itself.
    const long fifo = hub()->open_fifo("AllComFiFo");
    void* s[2];
    for (int i = 0; i < 2; ++i)
        s[i] = hub()->add_session(job->ports[i], "AllComFiFo", true);
    job->added = fifo && s[0] && s[1];
    if (!job->added)
        return;

    job->first_read = read_now(s[0]);
    // Both requests go out before an answer is read, so the answers may arrive in either order.
    for (int i = 0; i < 2; ++i)
        job->writes[i] = hub()->write(CMD_INFO, nullptr, 0, s[i], 500);
    for (int i = 0; i < 2; ++i) {
        job->fifo_records.push_back(next(fifo));
        job->session_records.push_back(next(s[0]));
    }
    // Two requests make two records, and no third one follows.
    job->quiet_after = quiet(fifo, 50);
    for (void* session : s)
        hub()->del_session(session);
    hub()->close_fifo(fifo);
}

TEST_F(HubTest, WorkerThreadReadsTheAnswersOfTwoPortsFromOneFifo)
{
    sim::HeadsetPeer second;
    second.start();
    // The two headsets differ in type and versions, so an answer filed under the wrong port would
    // show.
    peer.set_device_info("k3916-BS", "V1.0.0.1", "HW-A", "V2.0.0.3");
    second.set_device_info("k3916-PU", "V1.0.0.7", "HW-A", "V2.0.0.8");

    ProbeJob job;
    job.ports[0] = path;
    job.ports[1] = QString::fromStdString(second.path());
    MyThread worker(&probe, &job);
    // The job lives on this stack and the worker writes into it, so the test goes on only when the
    // worker is done.
    ASSERT_TRUE(worker.wait(10000));

    ASSERT_TRUE(job.added);
    EXPECT_EQ(job.first_read, 0);
    // 6 is the length of a frame without payload; three bytes of payload make it 9, as a later
    // test shows.
    EXPECT_EQ(job.writes[0], 6);
    EXPECT_EQ(job.writes[1], 6);
    const std::vector<Record> want = {
        expected(job.ports[0], EM_FIFO_EVENT_MSG, 0xB1,
                 sim::HeadsetPeer::device_info_payload("k3916-BS", "V1.0.0.1", "HW-A", "V2.0.0.3")),
        expected(job.ports[1], EM_FIFO_EVENT_MSG, 0xB1,
                 sim::HeadsetPeer::device_info_payload("k3916-PU", "V1.0.0.7", "HW-A", "V2.0.0.8")),
    };
    // The two answers race each other; each reader sees both in the order they were written.
    for (std::vector<Record>* got : {&job.fifo_records, &job.session_records}) {
        // Put into the order of the ports, so that one expected list serves whichever answer came
        // first.
        if (got->size() == 2 && got->at(0).com != want[0].com)
            std::swap(got->at(0), got->at(1));
        EXPECT_EQ(*got, want);
    }
    EXPECT_EQ(job.fifo_records.front().com, job.session_records.front().com) << "one order for all readers";
    EXPECT_TRUE(job.quiet_after);
    EXPECT_EQ(peer.received(), (std::vector<sim::HeadsetPeer::Frame>{{0xB1, {}}}));
    EXPECT_EQ(second.received(), (std::vector<sim::HeadsetPeer::Frame>{{0xB1, {}}}));
}

TEST_F(HubTest, EventsWithoutPayloadGiveOneRecordEach)
{
    const struct {
        const char* what;
        EM_FIFO_EVENT_t type;
        const char* line;
        // The least time that must pass before the event: the full time-out for a silent port,
        // none for a pulled cable.
        int min_ms;
    } cases[] = {
        {"silent port", EM_FIFO_EVENT_TIMEOUT, "On Timeout", 150},
        {"cable pulled", EM_FIFO_EVENT_ERR, "On Err", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::HeadsetPeer headset;
        headset.set_answer(sim::HeadsetPeer::Answer::Silent);
        headset.start();
        const QString port = QString::fromStdString(headset.path());
        void* s = hub()->add_session(port, FIFO, true);
        ASSERT_NE(s, nullptr);
        // The lines of adding the session are dropped, so the count below covers the event alone.
        log.clear();

        QElapsedTimer clock;
        // Started before the write, so the time measured contains the whole time-out.
        clock.start();
        if (c.type == EM_FIFO_EVENT_TIMEOUT)
            ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, s, 150), 6);
        else
            headset.pull_cable();
        EXPECT_EQ(next(s), expected(port, c.type));
        EXPECT_GE(clock.elapsed(), c.min_ms);
        // 300 ms is twice the time-out, so a timer that kept repeating would have made a second
        // record by now.
        EXPECT_TRUE(quiet(s, 300));
        EXPECT_EQ(log.count(c.line), 1);
        hub()->del_session(s);
    }
}

TEST_F(HubTest, ALongAnswerTimeOutNeverEndsBeforeItsTime)
{
    // Sent a quarter second apart, the requests start at every point of a second: a timer that
    // rounds its expiry to a round time (up to 5 % either way) ends some of them early.
    constexpr int kTimeoutMs = 5000;
    // The four requests start at about 0, 250, 500 and 750 ms.
    constexpr int kStaggerMs = 250;
    struct Wait {
        std::unique_ptr<sim::HeadsetPeer> headset;
        std::string port;
        void* session = nullptr;
        QElapsedTimer sent;
        qint64 ended_ms = -1;   // when its time-out record was read
    };
    std::vector<Wait> waits(4);
    // One FIFO for all four sessions lets a single reader take the time-outs in whatever order
    // they come.
    const long fifo = hub()->open_fifo(FIFO);
    ASSERT_NE(fifo, 0);
    for (Wait& w : waits) {
        w.headset = std::make_unique<sim::HeadsetPeer>();
        w.headset->set_answer(sim::HeadsetPeer::Answer::Silent);
        w.headset->start();
        w.port = w.headset->path();
        w.session = hub()->add_session(QString::fromStdString(w.port), FIFO, true);
        ASSERT_NE(w.session, nullptr);
    }
    for (Wait& w : waits) {
        if (&w != &waits.front())
            pump_for(kStaggerMs);
        // The clock starts just before the request, so it cannot show less than the hub's own
        // timer has waited.
        w.sent.start();
        ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, w.session, kTimeoutMs), 6);
    }
    for (size_t n = 0; n < waits.size(); ++n) {
        const Record r = next(fifo, 9000, kTimeoutMs + 3000);
        ASSERT_EQ(r.type, uint32_t(EM_FIFO_EVENT_TIMEOUT)) << r;
        // The port name in the record leads back to the request it belongs to.
        const auto w = std::find_if(waits.begin(), waits.end(), [&r](const Wait& x) { return x.port == r.com; });
        ASSERT_NE(w, waits.end()) << r;
        w->ended_ms = w->sent.elapsed();
    }
    for (const Wait& w : waits) {
        // Only the lower bound is checked. Five percent of 5000 ms are 250 ms, so a rounding timer
        // could end a wait at 4750 ms; being late is allowed.
        EXPECT_GE(w.ended_ms, kTimeoutMs) << w.port;
        hub()->del_session(w.session);
    }
    hub()->close_fifo(fifo);
}

TEST_F(HubTest, RecordLongerThanTheReadersBufferIsSkipped)
{
    void* s = add();
    ASSERT_NE(s, nullptr);
    // Records of 101 and 100 bytes.
    peer.send_bytes(concat({device_frame(0x21, Bytes(28, 0x28)), device_frame(0x22, Bytes(27, 0x27))}));
    // 73 + 28 = 101 bytes are one too many for a buffer of 100: the read fails and the record is
    // passed over. The next one, 73 + 27, fits exactly.
    EXPECT_EQ(next(s, 100).rc, -1);
    EXPECT_EQ(next(s, 100), expected(path, EM_FIFO_EVENT_MSG, 0x22, Bytes(27, 0x27)));
    EXPECT_TRUE(quiet(s, 20));
    hub()->del_session(s);
}

TEST_F(HubTest, PayloadTooLargeForAnyFifoMakesNoRecord)
{
    void* s = add();
    ASSERT_NE(s, nullptr);
    // With the dumps on, these payloads of about 8 KB would be formatted into the log.
    hub()->set_debug_msg(false, s);

    // The largest record the FIFO holds: 73 + 8111 = 8184 bytes.
    peer.send_frame(0x51, Bytes(8111, 0x11));
    EXPECT_EQ(next(s), expected(path, EM_FIFO_EVENT_MSG, 0x51, Bytes(8111, 0x11)));

    // One byte more is lost; the record after it comes through.
    peer.send_frame(0x52, Bytes(8112, 0x12));
    peer.send_frame(0x53, {0x13});
    // The reader gets no error for the lost message; the next thing it sees is the record after
    // it.
    EXPECT_EQ(next(s), expected(path, EM_FIFO_EVENT_MSG, 0x53, {0x13}));
    hub()->del_session(s);
}

TEST_F(HubTest, DeletingASessionInsideItsReceiveHandlerIsDeferredToItsEnd)
{
    const struct {
        const char* mode;
        bool raw;
        Bytes chunk;
        // The framed chunk holds two messages, and the handler still runs for the second after the
        // first has asked for the deletion. The raw chunk is one message.
        int deletions;   // the handler finishes its chunk
        Record first;
    } cases[] = {
        {"framed", false, concat({device_frame(0x40, {1}), device_frame(0x41, {2})}), 2,
         expected(path, EM_FIFO_EVENT_MSG, 0x40, {1})},
        // One byte: a chunk that cannot arrive split.
        {"raw", true, {0x5A}, 1, expected(path, EM_FIFO_EVENT_MSG, 0, {0x5A})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The session's own handle is refused once it is deleted, so what was recorded is read
        // through a separate FIFO handle.
        const long watcher = hub()->open_fifo(FIFO);
        void* s = add();
        ASSERT_NE(s, nullptr);
        // Becomes null when the session object is destroyed, which is how the test notices the
        // postponed deletion.
        QPointer<UartSession> session(HubInternals::session(s));
        if (c.raw) {
            char nothing_it_answers[] = {0x00};
            // A raw write is what switches a session to raw receiving.
            ASSERT_EQ(hub()->write(nothing_it_answers, 1, s, 0), 1);
        }
        // A worker that gives up on a port as soon as it hears from it.
        int deletions = 0;
        // Slots run in the order of their connection, and this one is connected after add_session
        // has returned. The session is in the middle of its own signal here, so deleting it at
        // once would pull the object away from under its running code.
        QObject::connect(session.data(), &UartSession::uartsession_signal_on_msg, [&](char, char*, int, void*) {
            ++deletions;
            hub()->del_session(s);
        });
        log.clear();

        peer.send_bytes(c.chunk);
        // The postponed deletion needs the event loop, so events are pumped until the object is
        // gone.
        ASSERT_TRUE(pump_until([&] { return session.isNull(); }, 2000));

        EXPECT_EQ(deletions, c.deletions);
        // Each search starts at the line found before it. Together they prove the order: "delete",
        // "delete later", the session taken off the list, then "deleted this".
        const int deleted = hub_line(log, "del_session", "delete");
        ASSERT_GE(deleted, 0);
        const int later = log.index_of("delete later", deleted);
        const int gone = log.index_of(QString::asprintf("Session:%p deleted,0", s), later);
        EXPECT_GT(later, deleted);
        EXPECT_GT(gone, later);
        EXPECT_GT(log.index_of("deleted this", gone), gone);
        EXPECT_EQ(log.count("deleted this"), 1);
        EXPECT_EQ(log.count("delete later"), 1) << "a later message found the list empty";

        // Only the message before the deletion was recorded.
        EXPECT_EQ(next(watcher), c.first);
        EXPECT_TRUE(quiet(watcher, 50));
        // -1 and not 0: the handle is refused, which is different from an empty FIFO.
        EXPECT_EQ(read_now(s), -1);
        hub()->close_fifo(watcher);
    }
}

TEST_F(HubTest, SessionOnAPortThatCannotOpenIsNotListed)
{
    const QString missing = "/dev/k3916-no-such-port";
    EXPECT_EQ(hub()->add_session(missing, FIFO, true), nullptr);
    const int failed = hub_line(log, "add_session", "\"Communication Session Init failed\"");
    ASSERT_GE(failed, 0);
    // The failed session is deleted right away, in the very next line of the log.
    EXPECT_EQ(hub_line(log, "add_session", "delete"), failed + 1);

    // The list stayed empty: deleting by name says nothing.
    log.clear();
    // With sessions listed, an unknown name logs "test deinit"; with an empty list nothing is
    // logged. Silence therefore proves that the list is empty.
    hub()->del_session(missing);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join("|").toStdString();
}

TEST_F(HubTest, FailedAddSessionLeavesThePortClosedAndNothingListed)
{
    const struct {
        const char* what;
        bool fail_flush;
        const char* fifo;
        const char* line;
    } cases[] = {
        {"the port fails while opening", true, FIFO, "Communication Session Init failed"},
        {"the FIFO cannot be opened", false, "", "open err!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long watcher = hub()->open_fifo(FIFO);
        log.clear();
        // The fault hits a single flush, so the same port can be opened normally further down.
        if (c.fail_flush)
            fail_next_input_flush();
        EXPECT_EQ(hub()->add_session(path, c.fifo, true), nullptr);
        EXPECT_EQ(log.count_containing(c.line), 1);

        // Nothing listed, nothing recorded.
        log.clear();
        hub()->del_session(path);
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join("|").toStdString();
        // The attempt must not leave an error or time-out record for readers that share the FIFO.
        EXPECT_TRUE(quiet(watcher, 50));

        // Closed and unlocked: the port opens again and talks.
        void* s = add();
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, s, 500), 6);
        EXPECT_EQ(next(s).cmd, 0xB1);
        hub()->del_session(s);
        hub()->close_fifo(watcher);
    }
}

TEST_F(HubTest, AHandleOnceGoneNeverActsOnALaterSession)
{
    // A complete frame for command 0x33. Should a raw send through the old handle reach the later
    // headset, it would turn up among its received frames and the comparison below would fail.
    char host_frame[] = {char(0xBB), char(0xDD), 0x33, 0x00, 0x00, 0x55};
    const struct {
        const char* what;
        std::function<bool(void*)> refused;
    } uses[] = {
        {"set_baudrate", [](void* old) { return !hub()->set_baudrate(9600, old); }},
        {"framed send", [](void* old) { return hub()->write(0x33, nullptr, 0, old, 0) == -1; }},
        {"raw send", [&](void* old) { return hub()->write(host_frame, 6, old, 0) == -1; }},
        {"del_session", [&](void* old) {
             log.clear();
             hub()->del_session(old);
             return log.lines() == QStringList({"test deinit"});
         }},
    };
    // Two ways to lose the session and four ways to use its handle afterwards make eight rounds.
    for (const bool hub_destroyed : {false, true}) {
        for (const auto& use : uses) {
            SCOPED_TRACE(std::string(hub_destroyed ? "its hub destroyed" : "deleted") + ", then " + use.what);
            sim::HeadsetPeer other;
            other.start();
            const QString other_path = QString::fromStdString(other.path());
            Communication::destroy_instance();   // the old session is a new hub's first
            void* old_session = add();
            ASSERT_NE(old_session, nullptr);
            QPointer<UartSession> orphan;
            if (hub_destroyed) {
                // Destroying the hub does not destroy its sessions, so the pointer is kept to
                // delete this one at the end of the round.
                orphan = HubInternals::session(old_session);
                Communication::destroy_instance();
            } else {
                hub()->del_session(old_session);
            }

            void* fresh = hub()->add_session(other_path, FIFO, true);
            ASSERT_NE(fresh, nullptr);
            // A handle value must not come back, or the old owner would be acting on the new
            // session.
            EXPECT_NE(fresh, old_session);

            EXPECT_TRUE(use.refused(old_session));
            // The later session is untouched: listed, at its rate, and its line carried only its own frame.
            ASSERT_EQ(hub()->get_com_name(fresh), other_path);
            // Had the old handle's set_baudrate got through, the line would now be at 9600.
            EXPECT_EQ(other.line_baud(), 115200u);
            ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, fresh, 500), 6);
            EXPECT_EQ(next(fresh).cmd, 0xB1);
            EXPECT_EQ(other.received(), (std::vector<sim::HeadsetPeer::Frame>{{0xB1, {}}}));
            hub()->del_session(fresh);
            // Null when the session was deleted through the hub, and deleting null does nothing.
            delete orphan.data();
        }
    }
}

TEST_F(HubTest, CallsWithoutALiveSessionOrHandleAreRefused)
{
    char data[] = {1, 2, 3};
    char buf[128];
    char cmd = 0x7F;
    int stranger = 0;
    // No session at all, and an address that is readable but was not issued by the hub.
    for (void* s : {static_cast<void*>(nullptr), static_cast<void*>(&stranger)}) {
        EXPECT_EQ(hub()->write(CMD_INFO, data, 3, s, 100), -1);
        EXPECT_EQ(hub()->write(data, 3, s, 100), -1);
        EXPECT_EQ(hub()->read(buf, int(sizeof buf), 0, s), -1);
        EXPECT_EQ(hub()->read(buf, int(sizeof buf), cmd, 0, s), -1);
        EXPECT_FALSE(hub()->set_baudrate(9600, s));
        EXPECT_EQ(hub()->get_com_name(s), QString());
        // This call and the next return nothing; what is checked is that they come back without
        // touching the stranger.
        hub()->set_debug_msg(false, s);
        hub()->set_timeout(10, s);
    }
    EXPECT_GE(hub_line(log, "write", "communication write bad param"), 0);
    // Two forms of write, each with two bad handles, make four lines.
    EXPECT_EQ(log.count_containing("communication write bad param"), 4);
    // A refused read leaves the caller's command byte as it was.
    EXPECT_EQ(cmd, 0x7F);
    // The long argument picks the overload for FIFO handles, where a void* means a session.
    EXPECT_EQ(hub()->read(buf, int(sizeof buf), 0, 12345L), -1);
    EXPECT_EQ(hub()->close_fifo(12345L), -1);
}

TEST_F(HubTest, DeletingAnUnknownSessionLogsTestDeinitAndKeepsTheListed)
{
    void* s = add();
    ASSERT_NE(s, nullptr);
    int stranger = 0;
    log.clear();
    hub()->del_session(QString("/dev/k3916-other"));
    hub()->del_session(&stranger);
    // An empty list does nothing and logs nothing, which is why two lines are expected from three
    // calls.
    hub()->del_sessions({});
    EXPECT_EQ(log.lines(), QStringList({"test deinit", "test deinit"}));

    ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, s, 500), 6);
    EXPECT_EQ(next(s).type, EM_FIFO_EVENT_MSG);

    // By name, and as a list.
    sim::HeadsetPeer second;
    second.start();
    void* other = hub()->add_session(QString::fromStdString(second.path()), FIFO, true);
    ASSERT_NE(other, nullptr);
    log.clear();
    hub()->del_session(path);
    // The number at the end is the count of sessions still listed: 1 while the other one is there,
    // 0 after it has gone.
    EXPECT_EQ(log.lines().last(), QString::asprintf("Session:%p deleted,1", s));
    hub()->del_sessions({other});
    EXPECT_EQ(log.lines().last(), QString::asprintf("Session:%p deleted,0", other));
    // Outside a receive handler a session is deleted at once, without being postponed.
    EXPECT_EQ(log.count("delete later"), 0);
    EXPECT_EQ(hub()->get_com_name(other), QString());
}

TEST_F(HubTest, NewSessionOnTheSamePortAndFifoSeesOnlyItsOwnRecords)
{
    void* old_session = add();
    ASSERT_NE(old_session, nullptr);
    ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, old_session, 500), 6);
    EXPECT_EQ(next(old_session).cmd, 0xB1);
    peer.send_frame(0x60, {6});
    // Opened after the 0xB1 record was made but before events are pumped again, so the frame just
    // sent is not yet a record. This reader therefore starts with 0x60.
    const long watcher = hub()->open_fifo(FIFO);
    EXPECT_EQ(next(old_session).cmd, 0x60);
    hub()->del_session(old_session);

    // New device information makes the coming answer different from the one the old session
    // recorded.
    peer.set_device_info("k3916-XX", "V9", "HW-Z", "V8");
    void* s = add();
    ASSERT_NE(s, nullptr);
    // Neither the 0xB1 nor the 0x60 record of the old session is visible to the new one, though
    // both went into the same FIFO.
    EXPECT_EQ(read_now(s), 0);
    ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, s, 500), 6);
    const Record answer = expected(path, EM_FIFO_EVENT_MSG, 0xB1,
                                   sim::HeadsetPeer::device_info_payload("k3916-XX", "V9", "HW-Z", "V8"));
    EXPECT_EQ(next(s), answer);
    EXPECT_TRUE(quiet(s, 20));
    // The FIFO kept the old session's records for the readers that were there.
    EXPECT_EQ(next(watcher).cmd, 0x60);
    EXPECT_EQ(next(watcher), answer);
    hub()->del_session(s);
}

TEST_F(HubTest, SettingsReachListedSessionsOnly)
{
    void* s = add();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(hub()->get_com_name(s), path);
    EXPECT_TRUE(hub()->set_baudrate(230400, s));
    // The rate is read at the headset's end, so it has really been applied to the port.
    EXPECT_EQ(peer.line_baud(), 230400u);

    QElapsedTimer clock;
    clock.start();
    // Starts a time-out without a request, and it ends in the same record as an unanswered one.
    hub()->set_timeout(60, s);
    EXPECT_EQ(next(s), expected(path, EM_FIFO_EVENT_TIMEOUT));
    // 5 ms of slack below the 60 that were asked for.
    EXPECT_GE(clock.elapsed(), 55);

    // The debug switch silences the hex dumps and the message line.
    ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, s, 500), 6);
    EXPECT_EQ(next(s).cmd, 0xB1);
    EXPECT_EQ(log.count("On Msg"), 1);
    hub()->set_debug_msg(false, s);
    log.clear();
    ASSERT_EQ(hub()->write(CMD_INFO, nullptr, 0, s, 500), 6);
    // With the switch off, messages still arrive; just the log is quieter.
    EXPECT_EQ(next(s).cmd, 0xB1);
    EXPECT_EQ(log.count("On Msg"), 0);
    EXPECT_EQ(log.count_containing("Uart "), 0);

    hub()->del_session(s);
    EXPECT_FALSE(hub()->set_baudrate(9600, s));
    EXPECT_EQ(hub()->get_com_name(s), QString());
}

TEST_F(HubTest, RawWriteTurnsReceivedChunksIntoMessagesWithCommandZero)
{
    void* s = add();
    ASSERT_NE(s, nullptr);
    char raw[] = {0x01, 0x02, 0x03};
    // Three bytes in, three reported: nothing is added around a raw write.
    EXPECT_EQ(hub()->write(raw, 3, s, 0), 3);

    // A valid frame on purpose: in raw mode it is passed on with its framing bytes and with
    // command 0, not decoded into 0xB1.
    const Bytes frame = device_frame(0xB1, {7, 8});
    peer.send_bytes(frame);
    Bytes got;
    // The line may deliver the frame in several chunks, each a record of its own, so they are
    // joined until the size is reached.
    while (got.size() < frame.size()) {
        const Record r = next(s);
        // Stops the test when nothing came or a payload is empty; the loop would otherwise not
        // end.
        ASSERT_GT(r.rc, HEADER);
        EXPECT_EQ(r, expected(path, EM_FIFO_EVENT_MSG, 0, r.payload));
        got.insert(got.end(), r.payload.begin(), r.payload.end());
    }
    EXPECT_EQ(got, frame);

    // Framed again: the payload goes out in one frame.
    char data[] = {4, 5, 6};
    // A write with a command switches the session back to frames: 6 bytes of framing and 3 of
    // payload make 9.
    EXPECT_EQ(hub()->write(0x33, data, 3, s, 0), 9);
    // One frame in total: the three raw bytes sent earlier were not taken for one.
    ASSERT_TRUE(pump_until([&] { return peer.received().size() == 1; }, 2000));
    EXPECT_EQ(peer.received().back(), (sim::HeadsetPeer::Frame{0x33, {4, 5, 6}}));
    hub()->del_session(s);
}

TEST_F(HubTest, ReadingPayloadAndCommandOfMessagesOnly)
{
    void* s = add();
    ASSERT_NE(s, nullptr);
    char buf[16] = {};
    char cmd = 0;
    int rc = 0;
    // Polls the overload that gives back payload and command without the record's header. The
    // lambda returns the last result, 0 if nothing came in 2 s.
    auto read_cmd = [&](int len) {
        pump_until([&] { return (rc = hub()->read(buf, len, cmd, 0, s)) != 0; }, 2000);
        return rc;
    };
    EXPECT_EQ(hub()->read(buf, 16, cmd, 0, s), 0);

    peer.send_frame(0x31, {1, 2, 3, 4, 5, 6});
    // Six bytes into a buffer of four: the payload is cut, the read succeeds, and the other two
    // bytes are not delivered later.
    EXPECT_EQ(read_cmd(4), 4);
    EXPECT_EQ(cmd, 0x31);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));

    peer.send_frame(0x32, Bytes(952, 0));   // a record of 1025 bytes
    peer.send_frame(0x34, {9});
    // Unlike a payload that is merely cut to the buffer, this record fails the read and is passed
    // over, so the next read finds 0x34.
    EXPECT_EQ(read_cmd(16), -1);
    EXPECT_EQ(read_cmd(16), 1);
    EXPECT_EQ(cmd, 0x34);

    hub()->set_timeout(20, s);
    // A time-out is no message: the read fails and the command keeps the value of the last
    // message.
    EXPECT_EQ(read_cmd(16), -1);
    EXPECT_EQ(cmd, 0x34);
    hub()->del_session(s);
}

TEST_F(HubTest, DestroyingTheHubForgetsItsSessions)
{
    void* s = add();
    ASSERT_NE(s, nullptr);
    QPointer<UartSession> session(HubInternals::session(s));
    Communication::destroy_instance();
    EXPECT_GE(hub_line(log, "destroy_instance", "delete"), 0);
    Communication::destroy_instance();
    // The second call finds no hub and logs nothing.
    EXPECT_EQ(log.count_containing("destroy_instance"), 1);

    // The session lives on, unheard.
    log.clear();
    peer.send_frame(0x70, {7});
    // Time for the frame to reach the session, so that the missing "On Msg" means it was ignored
    // and not that it was still on its way.
    pump_for(100);
    ASSERT_FALSE(session.isNull());
    EXPECT_EQ(log.count("On Msg"), 0);

    // The new hub knows nothing of it.
    hub()->del_session(s);
    EXPECT_EQ(read_now(s), -1);
    // The new hub's list is empty, so even the line for an unknown session is missing.
    EXPECT_EQ(log.count("test deinit"), 0);
    // No hub lists the session any more, so the test has to delete it.
    delete session.data();
}

TEST_F(HubTest, PortNameIsCutToSixtyThreeBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A link whose name alone has 80 characters makes the path longer than the record's name
    // field, while it still leads to the headset's pty.
    const QString link = QDir(dir.path()).filePath(QString(80, 'p'));
    ASSERT_TRUE(QFile::link(path, link));
    void* s = hub()->add_session(link, FIFO, true);
    ASSERT_NE(s, nullptr);
    hub()->set_timeout(10, s);
    // The port is opened under its full name; only the name in the record is cut. The 64th byte of
    // the field is kept for the closing NUL.
    EXPECT_EQ(next(s), expected(link.left(63), EM_FIFO_EVENT_TIMEOUT));
    hub()->del_session(s);
}

} // namespace
