#include "uartsession.h"

#include "buildflavour.h"
#include "sim/headset/headset_peer.h"
#include "jex_bytes.h"
#include "log_capture.h"
#include "pump.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// Built twice: against the module as this platform builds it and as the Windows build does,
// whose sessions start the answer timer directly.

namespace {

struct Msg {
    uint8_t cmd;
    Bytes payload;
    bool operator==(const Msg& o) const { return cmd == o.cmd && payload == o.payload; }
};

std::ostream& operator<<(std::ostream& os, const Msg& m)
{
    return os << "cmd " << int(m.cmd) << ", " << m.payload.size() << " bytes";
}

constexpr char CMD_INFO = char(0xB1);
constexpr char CMD_UNANSWERED = 0x01;   // the headset stays silent on it

// A session on a pty with a headset on the far end; records the session's three signals.
class SessionOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer.start();
        name = QString::fromStdString(peer.path());
        open_session();
    }

    // A new session on the port, its signals recorded from now on.
    void open_session()
    {
        msgs.clear();
        senders.clear();
        session = new UartSession(name, true);
        UartCfgStruct cfg{115200, 8, 0, 1, 0, 3};
        ASSERT_EQ(session->init(cfg), 0);
        QObject::connect(session.data(), &UartSession::uartsession_signal_on_msg,
                         [this](char cmd, char* payload, int length, void* who) {
                             const auto* p = reinterpret_cast<const uint8_t*>(payload);
                             msgs.push_back({uint8_t(cmd), Bytes(p, p + length)});
                             senders.push_back(who);
                         });
        QObject::connect(session.data(), &UartSession::uartsession_signal_ask_timeout, [this](void* who) {
            ++timeouts;
            senders.push_back(who);
        });
        QObject::connect(session.data(), &UartSession::uartsession_signal_on_err, [this](void* who) {
            ++errors;
            senders.push_back(who);
        });
        QObject::connect(session.data(), &UartSession::signal_start_timer, [this](int) { ++timer_requests; });
        clock.start();
    }

    void TearDown() override { delete session.data(); }

    bool wait_msgs(size_t n, int ms = 2000)
    {
        return pump_until([&] { return msgs.size() >= n; }, ms);
    }
    bool wait_timeout(int ms = 2000)
    {
        return pump_until([&] { return timeouts > 0; }, ms);
    }
    bool only_from_session() const
    {
        for (void* who : senders)
            if (who != session.data())
                return false;
        return true;
    }

    LogCapture log;
    sim::HeadsetPeer peer;
    QString name;
    QPointer<UartSession> session;
    std::vector<Msg> msgs;
    std::vector<void*> senders;
    int timeouts = 0;
    int errors = 0;
    int timer_requests = 0;
    QElapsedTimer clock;
};

} // namespace

TEST_F(SessionOnPty, ProbeAnswerArrivesAsOneMessageAndStopsTheTimer)
{
    peer.set_device_info("k3916-PU", "V1.2.3.4", "HW-B", "V2.0.0.9");
    Bytes info(64, 0);
    int at = 0;
    for (const char* field : {"k3916-PU", "V1.2.3.4", "HW-B", "V2.0.0.9"}) {
        std::copy(field, field + strlen(field), info.begin() + at);
        at += 16;
    }

    EXPECT_EQ(session->get_comname(), name);
    // Room for the answer under valgrind on a loaded machine; a timer left running fires within the pump.
    EXPECT_EQ(session->write(CMD_INFO, nullptr, 0, 400), 6);
    ASSERT_TRUE(wait_msgs(1));
    EXPECT_EQ(msgs, (std::vector<Msg>{{0xB1, info}}));
    pump_for(500);
    EXPECT_EQ(timeouts, 0);
    EXPECT_TRUE(only_from_session());
    EXPECT_EQ(peer.received(), (std::vector<sim::HeadsetPeer::Frame>{{0xB1, {}}}));
    // The Windows build starts the timer itself instead of asking through the signal.
    EXPECT_EQ(timer_requests, K3916_WINDOWS_BUILD ? 0 : 1);
}

TEST_F(SessionOnPty, TwoFramesInOneChunkGiveTwoMessagesInOrder)
{
    ASSERT_GT(session->write(CMD_UNANSWERED, nullptr, 0, 100), 0);
    const Bytes both = concat({device_frame(0x10, {1, 2, 3}), device_frame(0x11, {})});
    peer.send_bytes(both);
    ASSERT_TRUE(wait_msgs(2));
    EXPECT_EQ(msgs, (std::vector<Msg>{{0x10, {1, 2, 3}}, {0x11, {}}}));
    EXPECT_TRUE(log.has(QString("Uart Ready Read: size = %1").arg(both.size()))) << "not one chunk";
    pump_for(250);
    EXPECT_EQ(timeouts, 0);
}

TEST_F(SessionOnPty, FrameSplitOverTwoChunksIsOneMessage)
{
    const Bytes frame = device_frame(0x20, Bytes(40, 0x5A));
    peer.send_bytes(Bytes(frame.begin(), frame.begin() + 20));
    pump_for(50);
    EXPECT_TRUE(msgs.empty());
    peer.send_bytes(Bytes(frame.begin() + 20, frame.end()));
    ASSERT_TRUE(wait_msgs(1));
    EXPECT_EQ(msgs, (std::vector<Msg>{{0x20, Bytes(40, 0x5A)}}));
}

TEST_F(SessionOnPty, BadCheckByteIsLoggedDroppedAndTheTimeOutStillFires)
{
    peer.set_answer(sim::HeadsetPeer::Answer::BadCheck);
    ASSERT_EQ(session->write(CMD_INFO, nullptr, 0, 100), 6);
    ASSERT_TRUE(wait_timeout());
    EXPECT_GE(clock.elapsed(), 85);
    EXPECT_TRUE(msgs.empty());
    EXPECT_EQ(log.count("错误的JEX包"), 1);
    EXPECT_EQ(log.count("串口超时"), 1);
    pump_for(250);
    EXPECT_EQ(timeouts, 1);   // each start yields one expiry
    EXPECT_TRUE(only_from_session());
}

TEST_F(SessionOnPty, RawModeDeliversChunksAsTheyCome)
{
    ASSERT_EQ(session->write(CMD_INFO, nullptr, 0, 100), 6);
    ASSERT_TRUE(wait_msgs(1));

    char raw[] = {char(0xBB), char(0xDD), 0x01};   // looks like a frame start, sent as it is
    EXPECT_EQ(session->write(raw, 3, 100), 3);
    const Bytes frame = device_frame(0xB1, {7, 8});
    peer.send_bytes(frame);
    ASSERT_TRUE(wait_msgs(2));
    EXPECT_EQ(msgs.back(), (Msg{0, frame}));
    pump_for(250);
    EXPECT_EQ(timeouts, 0);
    EXPECT_EQ(peer.received().size(), 1u);   // the raw bytes made no frame
}

TEST_F(SessionOnPty, FailedWriteKeepsTheMode)
{
    char raw[] = {0x55};
    const Bytes frame = device_frame(0x30, {9});

    // Framed, then a raw write that fails: data is still parsed as frames.
    EXPECT_EQ(session->write(nullptr, 1, 100), -1);
    EXPECT_TRUE(log.has("uart_write Bad parm! port:" + name));
    EXPECT_TRUE(log.has("write err"));
    peer.send_bytes(frame);
    ASSERT_TRUE(wait_msgs(1));
    EXPECT_EQ(msgs.back(), (Msg{0x30, {9}}));

    // Raw, then framed writes that fail (no frame carries these lengths): still raw.
    ASSERT_EQ(session->write(raw, 1, 0), 1);
    log.clear();
    EXPECT_EQ(session->write(0x02, raw, 65535, 100), -1);
    EXPECT_EQ(session->write(0x02, raw, -1, 100), -1);
    EXPECT_EQ(session->write(0x02, raw, 70000, 100), -1);
    EXPECT_EQ(log.count("uart_write Bad parm! port:" + name), 3);
    EXPECT_EQ(log.count("write err"), 3);
    peer.send_bytes(frame);
    ASSERT_TRUE(wait_msgs(2));
    EXPECT_EQ(msgs.back(), (Msg{0, frame}));
    pump_for(150);
    EXPECT_EQ(timeouts, 0);   // failed writes start no timer
}

TEST_F(SessionOnPty, TimeOutZeroLeavesTheTimerAsItWas)
{
    peer.set_answer(sim::HeadsetPeer::Answer::Silent);
    // Not running: stays stopped.
    ASSERT_GT(session->write(CMD_INFO, nullptr, 0, 0), 0);
    pump_for(200);
    EXPECT_EQ(timeouts, 0);

    // Running: neither stopped nor restarted.
    clock.restart();
    ASSERT_GT(session->write(CMD_INFO, nullptr, 0, 200), 0);
    pump_for(20);
    char raw[] = {0x00};
    ASSERT_GT(session->write(raw, 1, 0), 0);
    ASSERT_GT(session->write(CMD_INFO, nullptr, 0, 0), 0);
    ASSERT_TRUE(wait_timeout());
    EXPECT_GE(clock.elapsed(), 170);   // coarse timers may fire 5% early
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_TRUE(msgs.empty());
    EXPECT_EQ(peer.received().size(), 3u);   // heard, not answered

    // The hub's direct start.
    clock.restart();
    session->timeout(60);
    ASSERT_TRUE(pump_until([&] { return timeouts == 2; }, 2000));
    EXPECT_GE(clock.elapsed(), 45);
}

TEST_F(SessionOnPty, DeletionAskedForDuringTheReceiveHandlerWaitsForItsEnd)
{
    const struct {
        const char* mode;
        bool raw;
        Bytes chunk;
        std::vector<Msg> msgs;   // the handler finishes its chunk
    } cases[] = {
        {"framed", false, concat({device_frame(0x40, {1}), device_frame(0x41, {2})}), {{0x40, {1}}, {0x41, {2}}}},
        // One byte: a chunk that cannot arrive split.
        {"raw", true, {0x5A}, {{0, {0x5A}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (!session)
            open_session();
        if (c.raw) {
            char nothing_it_answers[] = {0x00};
            ASSERT_EQ(session->write(nothing_it_answers, 1, 0), 1);
        }
        QObject::connect(session.data(), &UartSession::uartsession_signal_on_msg,
                         [this](char, char*, int, void*) {
                             ASSERT_TRUE(session->isUnpacking());
                             session->delete_self_later();
                         });
        ASSERT_FALSE(session->isUnpacking());
        log.clear();
        peer.send_bytes(c.chunk);
        ASSERT_TRUE(pump_until([&] { return session.isNull(); }, 2000));
        EXPECT_EQ(msgs, c.msgs);
        EXPECT_EQ(log.count("deleted this"), 1);
        EXPECT_TRUE(log.has("Uart Disconstruct! port:" + name));
    }
}

TEST_F(SessionOnPty, PulledCableReportsOneErrorAndTheRunningTimeOut)
{
    ASSERT_GT(session->write(CMD_UNANSWERED, nullptr, 0, 150), 0);
    peer.pull_cable();
    ASSERT_TRUE(pump_until([&] { return errors > 0; }, 2000));
    EXPECT_EQ(log.count("UartSession On Err"), 1);

    log.clear();
    EXPECT_EQ(session->write(CMD_UNANSWERED, nullptr, 0, 150), -1);
    EXPECT_EQ(log.lines(), QStringList({"Uart not open! port:" + name, "write err"}));

    pump_for(400);
    EXPECT_EQ(errors, 1);
    // The Windows build stops the timer it started for the failed framed write.
    EXPECT_EQ(timeouts, K3916_WINDOWS_BUILD ? 0 : 1);
    EXPECT_TRUE(only_from_session());
}

TEST_F(SessionOnPty, LifecycleMisuseIsLogged)
{
    UartCfgStruct cfg{115200, 8, 0, 1, 0, 3};
    EXPECT_EQ(session->init(cfg), -1);
    EXPECT_TRUE(log.has("Already Inited"));

    session->deinit();
    log.clear();
    session->deinit();
    EXPECT_EQ(log.lines(), QStringList({"Not Inited"}));

    // Deinit closed the port; the session's port was inited once and cannot be again.
    EXPECT_EQ(session->init(cfg), -1);
    EXPECT_TRUE(log.has("uart init failed!  already inited!!"));
    EXPECT_TRUE(log.has("Init err!"));

    UartSession missing("/dev/k3916-no-such-port", true);
    EXPECT_EQ(missing.init(cfg), -1);
    EXPECT_TRUE(log.has("Uart Open failed! port:/dev/k3916-no-such-port"));
}

TEST_F(SessionOnPty, DebugSwitchAndBaudRateReachThePort)
{
    EXPECT_TRUE(session->is_debug_set());
    session->set_debug_msg(false);
    EXPECT_FALSE(session->is_debug_set());
    log.clear();
    ASSERT_EQ(session->write(CMD_INFO, nullptr, 0, 100), 6);
    ASSERT_TRUE(wait_msgs(1));
    EXPECT_EQ(log.count_containing("Uart "), 0);

    EXPECT_TRUE(session->set_baudrate(230400));
    EXPECT_EQ(peer.line_baud(), 230400u);
}

// The session's thread looks at its port and is then held up before it runs its timers, here by
// the handler of another descriptor, while the answer arrives and its time-out passes: the answer
// is taken and no time-out reported. The thread runs the plain Unix event dispatcher, the one of
// worker threads on macOS, which runs the handlers of a pass and then its expired timers.
TEST(SessionHeldUp, AnAnswerThatCameBeforeTheTimeOutRanIsTaken)
{
    constexpr int kTimeoutMs = 300;
    sim::HeadsetPeer peer;
    peer.set_answer(sim::HeadsetPeer::Answer::Silent);
    peer.start();
    const QString name = QString::fromStdString(peer.path());

    QByteArray dispatcher;
    std::vector<uint8_t> answers;
    int timeouts = 0;
    const auto held_up = [&] {
        qunsetenv("QT_NO_THREADED_GLIB");   // this thread's dispatcher is made
        dispatcher = QAbstractEventDispatcher::instance()->metaObject()->className();
        int other[2];
        ASSERT_EQ(::pipe(other), 0);
        {
            QSocketNotifier notifier(other[0], QSocketNotifier::Read);
            UartSession session(name, true);
            UartCfgStruct cfg{115200, 8, 0, 1, 0, 3};
            ASSERT_EQ(session.init(cfg), 0);
            QObject::connect(&session, &UartSession::uartsession_signal_on_msg,
                             [&](char cmd, char*, int, void*) { answers.push_back(uint8_t(cmd)); });
            QObject::connect(&session, &UartSession::uartsession_signal_ask_timeout, [&](void*) { ++timeouts; });
            QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
                notifier.setEnabled(false);
                peer.send_frame(0xB1, {});   // in time
                std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs + 200));
            });
            ASSERT_EQ(session.write(CMD_INFO, nullptr, 0, kTimeoutMs), 6);
            ASSERT_EQ(::write(other[1], "x", 1), 1);
            pump_until([&] { return !answers.empty() || timeouts > 0; }, 3000);
            pump_for(100);
        }
        ::close(other[0]);
        ::close(other[1]);
    };
    qputenv("QT_NO_THREADED_GLIB", "1");
    std::unique_ptr<QThread> thread(QThread::create(held_up));
    thread->start();
    thread->wait();

    EXPECT_EQ(dispatcher, "QEventDispatcherUNIX");
    EXPECT_EQ(answers, std::vector<uint8_t>{0xB1});
    EXPECT_EQ(timeouts, 0);
}
