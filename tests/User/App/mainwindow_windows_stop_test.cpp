// The Windows build's main window stops the prober at the scan window's end and when headsets
// are found; that Stop processes events while it waits for the scan thread. A close or a click
// among them must wait for it: the close destroys what the scan thread uses.
#include "window_fixture.h"

#include "pump.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>

namespace {

using Answer = sim::HeadsetPeer::Answer;

// Only against a deadlock: a scan thread or a Stop that never goes on lets the test fail instead.
constexpr auto kParkLimit = std::chrono::seconds(20);

// Holds the scan thread where a case needs it, at its log lines, until the GUI thread lets it go on
// from the events a Stop processes; and notes whether the GUI thread destroyed a service before
// the scan thread had ended. Nothing here depends on how soon a thread runs.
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

    // Whether the scan thread waits just after sending its first request, not yet answered.
    bool at_request()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stage_ == Stage::AtRequest;
    }
    // Posted before a Stop begins, so that it runs in the events that Stop processes: lets the
    // stopped scan thread go on, and returns once it is held at the nth line it logs from then on.
    void post_go_on_to_line(int nth)
    {
        QMetaObject::invokeMethod(qApp, [this, nth] {
            std::unique_lock<std::mutex> lock(mutex_);
            countdown_ = nth;
            move_to(Stage::Counting);
            changed_.wait_for(lock, kParkLimit, [this] { return stage_ == Stage::AtLine; });
        }, Qt::QueuedConnection);
    }
    // Posted after the events that must come while it is held there: lets it go on.
    void post_release()
    {
        QMetaObject::invokeMethod(qApp, [this] { release(); }, Qt::QueuedConnection);
    }
    // Lets it go on, and holds it nowhere any more.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        move_to(Stage::Released);
    }
    // Whether the scan thread was held at that line.
    bool was_held() const { return was_held_; }
    bool destroyed_while_scanning() const { return destroyed_while_scanning_; }
    // The services the GUI thread destroyed ("destroy_instance" lines).
    int destroyed() const { return destroyed_; }

private:
    enum class Stage { Start, AtRequest, Counting, AtLine, Released };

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
        if (thread == self.scan_thread_)
            self.scan_line(msg);
    }

    void scan_line(const QString& msg)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The last line of the request's dump: sent, so the scan waits for its answer.
        if (stage_ == Stage::Start && msg == "End Printf")
            return park(lock, Stage::AtRequest);
        if (stage_ == Stage::Counting && --countdown_ == 0) {
            was_held_ = true;
            park(lock, Stage::AtLine);
        }
    }

    void park(std::unique_lock<std::mutex>& lock, Stage at)
    {
        move_to(at);
        changed_.wait_for(lock, kParkLimit, [this, at] { return stage_ != at; });
    }

    void move_to(Stage stage)
    {
        stage_ = stage;
        changed_.notify_all();
    }

    static inline ScanThreadHold* active_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    Stage stage_ = Stage::Start;
    int countdown_ = 0;
    std::atomic<QThread*> scan_thread_{nullptr};
    std::atomic<bool> scanning_{false};
    std::atomic<bool> was_held_{false};
    std::atomic<bool> destroyed_while_scanning_{false};
    std::atomic<int> destroyed_{0};
};

// A silent headset: the scan thread is held once its first request is out, so a Stop always
// finds it at work, waiting for the answer.
class WindowsStop : public WindowTest {
protected:
    ~WindowsStop() override
    {
        // The scan thread ends while the hold still hears its lines.
        hold_.release();
        if (window_ && !closed_)
            close();
    }

    sim::HeadsetPeer& scanning_silent_headset()
    {
        sim::HeadsetPeer& peer = plug("k3916-PU", "V1", "HW-A", "Z1", Answer::Silent);
        open();
        EXPECT_TRUE(pump_until([&] { return hold_.at_request(); }, 10000));
        return peer;
    }

    ScanThreadHold hold_;
};

// The outer Stop: the scan window's end, found headsets, or the close itself; the inner event comes
// while the scan thread is held at its nth log line from then on. The thread logs four lines on its
// way out of a stopped scan: each case holds it at another of them.
class CloseDuringStop : public WindowsStop, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(CloseDuringStop, DestroysNothingWhileTheScanThreadRuns)
{
    const auto [outer, nth] = GetParam();
    scanning_silent_headset();
    hold_.post_go_on_to_line(nth);
    if (std::string(outer) == "close") {
        QMetaObject::invokeMethod(window_.get(), "slot_probe_timeout", Qt::QueuedConnection);
        hold_.post_release();
        close();
    } else {
        QMetaObject::invokeMethod(window_.get(), "close", Qt::QueuedConnection);
        closed_ = true;
        hold_.post_release();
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
    hold_.post_go_on_to_line(1);
    post_click();
    hold_.post_release();
    QMetaObject::invokeMethod(window_.get(), "slot_probe_timeout");

    ASSERT_TRUE(hold_.was_held());
    EXPECT_EQ(next_note_text(), "请连接设备");
    EXPECT_TRUE(probe_timer().isActive());
    // The stopped scan sent one request at most: a second comes only from a scan the click started.
    EXPECT_TRUE(pump_until([&] { return probes(peer) >= 2; }, 10000)) << "the note asks for a device, yet nothing scans";
}

} // namespace
