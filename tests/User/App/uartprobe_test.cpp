#include "uartprobe.h"

#include "communication.h"
#include "fifo_open_fault.h"
#include "log_capture.h"
#include "port_faults.h"
#include "probe_run.h"
#include "pump.h"
#include "sim/headset/headset_peer.h"
#include "uart.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Answer = sim::HeadsetPeer::Answer;
using Rule = sim::HeadsetPeer::AnswerRule;
using Peer = std::unique_ptr<sim::HeadsetPeer>;

constexpr int kSlack = 1500;   // a loaded machine's margin on every time bound

Peer headset(const std::string& type, const std::string& mcu = "V1.0.0.1", const std::string& hw = "HW-A",
             const std::string& zyv = "V2.0.0.3")
{
    auto peer = std::make_unique<sim::HeadsetPeer>();
    peer->set_device_info(type, mcu, hw, zyv);
    return peer;
}

Rule rule(Answer answer, size_t size = 0, int delay_ms = 0)
{
    Rule r;
    r.answer = answer;
    r.size = size;
    r.delay_ms = delay_ms;
    return r;
}

QString path_of(const Peer& peer)
{
    return QString::fromStdString(peer->path());
}

int requests(const Peer& peer)
{
    int n = 0;
    for (const auto& frame : peer->received())
        n += frame.cmd == sim::HeadsetPeer::CMD_DEVICE_INFO && frame.payload.empty() ? 1 : 0;
    return n;
}

// Whether the hub still lists a session on the port (it deletes it now, and says so).
bool session_left(const QString& port, const LogCapture& log)
{
    const int before = log.count_containing("Session:");
    Communication::get_instance()->del_session(port);
    return log.count_containing("Session:") > before;
}

class ProberTest : public ::testing::Test {
protected:
    LogCapture log;
};

} // namespace

TEST_F(ProberTest, RolesAndTextsComeFromTheAnswerFields)
{
    struct Case {
        const char* type;
        const char* mcu;
        size_t payload;   // bytes of the answer's payload; 0 for all 64
        int role;         // -1: "Unknown Dev Type", no device
        const char* want_mcu;
    };
    const Case cases[] = {
        {"k3916-BS", "V1.0.0.1", 0, 0, "V1.0.0.1"},
        {"k3916-PU", "V1.0.0.2", 0, 1, "V1.0.0.2"},
        {"k3916-XX", "V1.0.0.3", 0, 2, "V1.0.0.3"},
        {"k3916-PUk3916-BS", "V1.0.0.4", 0, 0, "V1.0.0.4"},   // both; 16 characters, no NUL
        {"K3916-BS", "V1.0.0.5", 0, -1, ""},                  // the tests are case-sensitive
        {"ABCDEFGHIJKk3916", "-BS-V1", 0, -1, ""},            // the master text only across the field's end
        {"k3916-XX", "V1.0.0.7", 20, 2, "V1.0"},              // short: the rest reads empty
    };
    std::vector<Peer> peers;
    QStringList ports;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        peers.push_back(headset(cases[i].type, cases[i].mcu, "HW-" + n, "V2.0.0." + n));
        if (cases[i].payload)
            peers.back()->add_rule(rule(Answer::Short, cases[i].payload));
        peers.back()->start();
        ports << path_of(peers.back());
    }

    ProbeRun run(ports);
    run.start();
    ASSERT_TRUE(run.wait_scans(1, 3000));
    run.stop();

    const ProbeRun::Scan& scan = run.scan(0);
    EXPECT_TRUE(scan.found);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.type);
        const _st_dev_probe_info* d = device_on(scan, ports[int(i)]);
        if (c.role < 0) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        const std::string n = std::to_string(i);
        EXPECT_EQ(int(d->type), c.role);
        EXPECT_EQ(text_of(d->dev, 16), c.type);
        EXPECT_EQ(text_of(d->mcu, 16), c.want_mcu);
        EXPECT_EQ(text_of(d->hd, 16), c.payload ? "" : "HW-" + n);
        EXPECT_EQ(text_of(d->zyv, 16), c.payload ? "" : "V2.0.0." + n);
    }
    EXPECT_EQ(scan.devices.size(), 5);
    EXPECT_EQ(log.count("Unknown Dev Type"), 2);
    EXPECT_TRUE(log.has("Dev:k3916-PUk3916-BS,MCU:V1.0.0.4,HD:HW-3,ZYV:V2.0.0.3"));
    EXPECT_TRUE(log.has("Dev:ABCDEFGHIJKk3916,MCU:-BS-V1,HD:HW-5,ZYV:V2.0.0.5"));
    EXPECT_TRUE(log.has(ports[1] + " MSG: k3916-PU"));
    EXPECT_TRUE(log.has("Find Com:" + ports[0]));
}

// The answering headset A and B: probed in four scans, then counted out while listed.
TEST_F(ProberTest, APortIsProbedFourTimesThenAgainOnlyAfterAScanWithoutIt)
{
    Peer a = headset("k3916-BS");
    Peer b = headset("k3916-PU");
    a->start();
    b->start();
    ProbeRun run({path_of(a), path_of(b)});
    run.start();

    ASSERT_TRUE(run.wait_scans(6, 4 * kSlack + 2000));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(run.scan(i).found, i < 4) << "scan " << i;
    EXPECT_EQ(requests(a), 4);
    EXPECT_EQ(requests(b), 4);

    // A scan without A drops its counter; B stays counted out.
    run.set_ports({path_of(b)});
    ASSERT_TRUE(run.wait_scans(run.scan_count() + 2, 2000 + 2 * kSlack));
    EXPECT_EQ(requests(a), 4);
    run.set_ports({path_of(a), path_of(b)});
    const int before = run.scan_count();
    ASSERT_TRUE(pump_until([&] { return run.scan_count() > before && run.scan(run.scan_count() - 1).found; },
                           1000 + 2 * kSlack));
    EXPECT_EQ(requests(a), 5);
    EXPECT_EQ(requests(b), 4);
    EXPECT_EQ(devices_on(run.scan(run.scan_count() - 1), path_of(a)), 1);
}

namespace {

// The name counted out first, then the name listed beside it.
class ProberContainedNames : public ProberTest,
                             public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

} // namespace

// Names that contain one another are different ports: one counted out leaves the other probed.
TEST_P(ProberContainedNames, KeepCountersOfTheirOwn)
{
    const auto [first_name, second_name] = GetParam();
    QTemporaryDir dir;
    Peer first = headset("k3916-BS");
    Peer second = headset("k3916-PU");
    first->start();
    second->start();
    const QString first_port = dir.filePath(first_name);
    const QString second_port = dir.filePath(second_name);
    ASSERT_TRUE(QFile::link(path_of(first), first_port));
    ASSERT_TRUE(QFile::link(path_of(second), second_port));

    ProbeRun run({first_port});
    run.start();
    ASSERT_TRUE(run.wait_scans(5, 4 * kSlack + 1000));   // four probes, then one scan without
    ASSERT_FALSE(run.scan(4).found);
    run.set_ports({first_port, second_port});
    const int before = run.scan_count();
    ASSERT_TRUE(run.wait_scans(before + 5, 1000 + 4 * kSlack));   // its four probes, then none
    run.stop();
    EXPECT_EQ(requests(first), 4);
    EXPECT_EQ(requests(second), 4);
    for (int i = before; i < run.scan_count(); ++i)
        EXPECT_EQ(devices_on(run.scan(i), second_port), run.scan(i).found ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Names, ProberContainedNames,
                         ::testing::Values(std::make_pair("ttyUSB10", "ttyUSB1"), std::make_pair("ttyUSB1", "ttyUSB10")),
                         [](const auto& info) { return std::string(info.param.first) + "_first"; });

namespace {

struct Fault {
    const char* name;
    Rule rule;
    bool unopenable;    // the port names no device at all
    int ends_ms;        // when the fault port's wait ends, at the latest
    int devices;        // found on the fault port
    const char* line;   // the prober's line for the port ("" none)
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

class ProberFaults : public ProberTest, public ::testing::WithParamInterface<Fault> {};

} // namespace

// A fault on one port never holds the scan beyond its time-out, never leaves a session and
// never costs another port its answer. The other port answers after 100 ms, once the
// faulty port's early records are in.
TEST_P(ProberFaults, EndTheScanInTimeAndLeaveNoSession)
{
    const Fault& f = GetParam();
    Peer faulty = headset("k3916-BS");
    faulty->add_rule(f.rule);
    faulty->start();
    Peer other = headset("k3916-PU");
    other->add_rule(rule(Answer::Normal, 0, 100));
    other->start();
    const QString port = f.unopenable ? QString("/nonexistent/k3916/ttyUSB0") : path_of(faulty);

    ProbeRun run({port, path_of(other)});
    run.start();
    ASSERT_TRUE(run.wait_scans(1, f.ends_ms + kSlack));
    run.stop();

    const ProbeRun::Scan& scan = run.scan(0);
    EXPECT_LT(scan.at_ms, f.ends_ms + kSlack);
    EXPECT_EQ(devices_on(scan, port), f.devices);
    EXPECT_EQ(devices_on(scan, path_of(other)), 1);
    if (*f.line) {
        EXPECT_TRUE(log.has(port + " " + f.line)) << f.line;
    }
    EXPECT_FALSE(session_left(port, log));
    EXPECT_FALSE(session_left(path_of(other), log));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProberFaults,
    ::testing::Values(Fault{"silence", rule(Answer::Silent), false, 500, 0, "TimeOut"},
                      Fault{"bad_check", rule(Answer::BadCheck), false, 500, 0, "TimeOut"},
                      Fault{"damaged", rule(Answer::Damaged), false, 500, 0, "TimeOut"},
                      Fault{"pulled_cable", rule(Answer::PullCable), false, 100, 0, "ERR"},
                      Fault{"unopenable", rule(Answer::Normal), true, 100, 0, ""},
                      Fault{"two_frames", rule(Answer::TwoFrames), false, 100, 1, "MSG: k3916-BS"},
                      Fault{"late_answer", rule(Answer::Normal, 0, 700), false, 500, 0, "TimeOut"},
                      // Over 951 payload bytes: the record never fits the read and counts as a
                      // time-out a second after the request's own.
                      Fault{"oversized", rule(Answer::Long, 1000), false, 1500, 0, "TimeOut"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST_F(ProberTest, StartTwiceRunsOneScanThread)
{
    Peer peer = headset("k3916-BS");
    peer->start();
    ProbeRun run({path_of(peer)});
    run.start();
    EXPECT_EQ(UartProbe::get_instance()->Start(), 0);
    ASSERT_TRUE(run.wait_scans(5, 4 * kSlack + 1000));
    run.stop();
    EXPECT_EQ(requests(peer), 4);
    EXPECT_EQ(log.count_containing("Already started!"), 1);
}

TEST_F(ProberTest, StopWithoutStartIsLogged)
{
    ProbeRun run;
    EXPECT_EQ(UartProbe::get_instance()->Stop(), 0);
    EXPECT_EQ(log.count_containing("Not Start!"), 1);
    EXPECT_TRUE(log.lines().first().startsWith("[ User/App/uartprobe.cpp : "));
}

// The scan thread waits in its blocking-queued announcement while the GUI thread is not
// processing events; Stop must serve that announcement, and a Start or Stop called from it
// must return at once rather than deadlock.
TEST_F(ProberTest, StopServesAReceiverThatHoldsTheScanAndReenteredCallsReturn)
{
    Peer peer = headset("k3916-BS");
    peer->start();
    ProbeRun run({path_of(peer)});
    bool reentered = false;
    QObject context;
    QObject::connect(UartProbe::get_instance(), &UartProbe::signal_find_dev, &context,
                     [&] {
                         UartProbe::get_instance()->Start();
                         UartProbe::get_instance()->Stop();
                         reentered = true;
                     },
                     Qt::BlockingQueuedConnection);
    run.start();
    for (int i = 0; i < 300 && !log.has("Dev:k3916-BS,MCU:V1.0.0.1,HD:HW-A,ZYV:V2.0.0.3"); ++i)
        QThread::msleep(10);
    QThread::msleep(50);   // the scan thread is now in its announcement
    ASSERT_EQ(run.scan_count(), 0);

    QElapsedTimer stop;
    stop.start();
    run.stop();
    EXPECT_LT(stop.elapsed(), kSlack);
    EXPECT_TRUE(reentered);
    EXPECT_EQ(run.scan_count(), 1);
    EXPECT_EQ(log.count_containing("Already started!"), 0);
    EXPECT_EQ(log.count_containing("Not Start!"), 0);

    const int sent = requests(peer);
    pump_for(300);
    EXPECT_EQ(requests(peer), sent) << "the re-entered Start began no scan";
}

namespace {

// The process's user and system time so far.
qint64 cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace

// No port: a scan a second that announces nothing, and sleeps in between rather than spinning.
TEST_F(ProberTest, WithNoPortItPausesASecondPerScanAndAnnouncesNothing)
{
    QStringList system_ports;
    Uart::uart_get_all_com(system_ports);
    if (!system_ports.isEmpty())
        GTEST_SKIP() << "this machine lists serial ports of its own";

    ProbeRun run;
    run.start();
    // The test thread sleeps too: the CPU time is the scan thread's.
    const qint64 cpu_before = cpu_ms();
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(2500);
    const qint64 cpu_used = cpu_ms() - cpu_before;
    EXPECT_LT(cpu_used, clock.elapsed() / 4) << "the scan loop spins";
    pump_for(50);
    EXPECT_EQ(run.scan_count(), 0);

    // A port that appears is found within the pause.
    Peer peer = headset("k3916-BS");
    peer->start();
    run.set_ports({path_of(peer)});
    clock.restart();
    ASSERT_TRUE(pump_until([&] { return requests(peer) >= 1; }, 1000 + kSlack));
    EXPECT_LT(clock.elapsed(), 1000 + kSlack);
}

// A request the port refuses is not waited for: no time-out of its own, no session left, and the
// other port is answered as usual.
TEST_F(ProberTest, ARequestThatCannotBeWrittenIsNotAwaited)
{
    Peer refusing = headset("k3916-BS");
    refusing->start();
    Peer other = headset("k3916-PU");
    other->start();
    PortFaults ports;
    ports.refuse_writes(path_of(refusing));
    ProbeRun run({path_of(refusing), path_of(other)});
    run.start();
    const bool scanned = run.wait_scans(1, 500 + kSlack);
    run.stop();

    ASSERT_TRUE(scanned);
    EXPECT_TRUE(log.has("uart_write failed! port:" + path_of(refusing)));
    EXPECT_EQ(requests(refusing), 0);
    EXPECT_EQ(devices_on(run.scan(0), path_of(refusing)), 0);
    EXPECT_EQ(devices_on(run.scan(0), path_of(other)), 1);
    EXPECT_EQ(log.count(path_of(refusing) + " TimeOut"), 0);
    EXPECT_FALSE(session_left(path_of(refusing), log));
}

// Without its FIFO the scan thread ends at once: no probe, no announcement, and Stop still works.
TEST_F(ProberTest, AFifoThatCannotBeOpenedEndsTheScanThread)
{
    Peer peer = headset("k3916-BS");
    peer->start();
    fail_fifo_opens("AllComFiFo");
    ProbeRun run({path_of(peer)});
    run.start();
    pump_for(700);
    fail_fifo_opens(QString());
    EXPECT_EQ(requests(peer), 0);
    EXPECT_EQ(run.scan_count(), 0);
    EXPECT_EQ(log.count_containing("Find Com:"), 0);

    run.stop();
    EXPECT_EQ(log.count_containing("Not Start!"), 0);
    // Started again, with the FIFO there, it probes.
    run.start();
    EXPECT_TRUE(run.wait_scans(1, 500 + kSlack));
    EXPECT_EQ(requests(peer), 1);
}

// Stop while a request waits: the scan ends without its announcement and leaves no session.
TEST_F(ProberTest, AScanCutShortByStopAnnouncesNothing)
{
    // An answer too long for the prober's read: its wait lasts 1.5 s, ample time to stop it.
    Peer peer = headset("k3916-BS");
    peer->add_rule(rule(Answer::Long, 1000));
    peer->start();
    ProbeRun run({path_of(peer)});
    run.start();
    ASSERT_TRUE(pump_until([&] { return requests(peer) >= 1; }, kSlack));
    run.stop();
    pump_for(100);
    EXPECT_EQ(run.scan_count(), 0);
    EXPECT_FALSE(session_left(path_of(peer), log));
}
