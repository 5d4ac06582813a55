// The Windows build's main window stops the prober at the scan window's end and when headsets
// are found; that Stop processes events while it waits for the scan thread. A close or a click
// among them must wait for it: the close destroys what the scan thread uses.
#include "window_fixture.h"

#include "pump.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <string>
#include <tuple>

namespace {

using Answer = sim::HeadsetPeer::Answer;

// Longer than any wait of a Stop that the scan thread does not hold up.
constexpr int kHoldMs = 300;

// Holds the scan thread at one of its log lines, so that a Stop surely waits for it while
// processing events, and notes whether the GUI thread destroyed a service before the scan
// thread had ended.
class ScanThreadHold {
public:
    ScanThreadHold() { previous_ = qInstallMessageHandler(&ScanThreadHold::handler); active_ = this; }
    ~ScanThreadHold()
    {
        qInstallMessageHandler(previous_);
        active_ = nullptr;
    }
    ScanThreadHold(const ScanThreadHold&) = delete;
    ScanThreadHold& operator=(const ScanThreadHold&) = delete;

    // The nth line the scan thread logs from now on holds it for kHoldMs.
    void arm(int nth) { countdown_ = nth; }
    // Whether the scan thread reached that line.
    bool was_held() const { return was_held_; }
    bool destroyed_while_scanning() const { return destroyed_while_scanning_; }
    // The services the GUI thread destroyed ("destroy_instance" lines).
    int destroyed() const { return destroyed_; }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        ScanThreadHold& self = *active_;
        QThread* const thread = QThread::currentThread();
        if (thread == QCoreApplication::instance()->thread()) {
            if (msg.contains("destroy_instance")) {
                ++self.destroyed_;
                if (self.scanning_)
                    self.destroyed_while_scanning_ = true;
            }
            return;
        }
        // The prober announces each port it probes: that thread is the scan thread, until its
        // function has returned.
        if (msg.startsWith("Find Com:") && self.scan_thread_.exchange(thread) != thread) {
            self.scanning_ = true;
            QObject::connect(thread, &QThread::finished, [&self] { self.scanning_ = false; });
        }
        if (thread != self.scan_thread_ || self.countdown_ <= 0 || --self.countdown_ > 0)
            return;
        self.was_held_ = true;
        QThread::msleep(kHoldMs);
    }

    static inline ScanThreadHold* active_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    std::atomic<QThread*> scan_thread_{nullptr};
    std::atomic<bool> scanning_{false};
    std::atomic<int> countdown_{0};
    std::atomic<bool> was_held_{false};
    std::atomic<bool> destroyed_while_scanning_{false};
    std::atomic<int> destroyed_{0};
};

// A silent headset keeps every scan waiting on its time-out, so a Stop always finds the scan
// thread at work.
class WindowsStop : public WindowTest {
protected:
    sim::HeadsetPeer& scanning_silent_headset()
    {
        sim::HeadsetPeer& peer = plug("k3916-PU", "V1", "HW-A", "Z1", Answer::Silent);
        open();
        EXPECT_TRUE(pump_until([&] { return probes(peer) >= 1; }, 10000));
        return peer;
    }

    ScanThreadHold hold_;
};

// The outer Stop: the scan window's end, found headsets, or the close itself; with the scan
// thread held at its nth log line from then on. The thread logs four lines on its way out of a
// stopped scan: each case holds it at another of them.
class CloseDuringStop : public WindowsStop, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(CloseDuringStop, DestroysNothingWhileTheScanThreadRuns)
{
    const auto [outer, nth] = GetParam();
    scanning_silent_headset();
    hold_.arm(nth);
    if (std::string(outer) == "close") {
        QMetaObject::invokeMethod(window_.get(), "slot_probe_timeout", Qt::QueuedConnection);
        close();
    } else {
        QMetaObject::invokeMethod(window_.get(), "close", Qt::QueuedConnection);
        closed_ = true;
        QMetaObject::invokeMethod(window_.get(), outer);
    }
    EXPECT_TRUE(hold_.was_held());
    EXPECT_FALSE(hold_.destroyed_while_scanning());
    EXPECT_FALSE(window_->isVisible());
    EXPECT_GE(hold_.destroyed(), 1) << "the close was lost";
}

INSTANTIATE_TEST_SUITE_P(Outer, CloseDuringStop,
                         ::testing::Combine(::testing::Values("slot_probe_timeout", "slot_find_dev", "close"),
                                            ::testing::Range(1, 5)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_line" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_F(WindowsStop, AClickWhileTheScanWindowEndsStartsAScanOnceTheStopReturned)
{
    sim::HeadsetPeer& peer = scanning_silent_headset();
    hold_.arm(1);
    post_click();
    QMetaObject::invokeMethod(window_.get(), "slot_probe_timeout");

    ASSERT_TRUE(hold_.was_held());
    EXPECT_EQ(next_note_text(), "请连接设备");
    EXPECT_TRUE(probe_timer().isActive());
    pump_for(100);   // the stopped scan's last request, if any, has arrived
    const int sent = probes(peer);
    EXPECT_TRUE(pump_until([&] { return probes(peer) > sent; }, 3000)) << "the note asks for a device, yet nothing scans";
}

} // namespace
