// The main window as the Windows build compiles it: scanning is limited to a 30 s scan window
// that its construction and every click start, and ends as soon as a scan finds headsets.
#include "window_fixture.h"

#include "pump.h"
#include "devcarddialog.h"
#include "uimanage.h"

#include <QSignalSpy>
#include <QWidget>

namespace {

using Answer = sim::HeadsetPeer::Answer;

const QString kScanAgain = "点击屏幕扫描";
const QString kConnect = "请连接设备";

using WindowsScanWindow = WindowTest;

TEST_F(WindowsScanWindow, StartsWithTheWindowAndAgainAtEveryClick)
{
    open();
    EXPECT_TRUE(probe_timer().isActive());
    EXPECT_EQ(probe_timer().interval(), 30000);
    EXPECT_EQ(probe_timer().timerType(), Qt::PreciseTimer);   // it never ends early
    probe_timer().stop();
    click();
    EXPECT_TRUE(probe_timer().isActive());
    EXPECT_EQ(probe_timer().interval(), 30000);
}

TEST_F(WindowsScanWindow, ItsEndStopsProbingUntilAClick)
{
    sim::HeadsetPeer& peer = plug("k3916-PU", "V1", "HW-A", "Z1", Answer::Silent);
    open();
    ASSERT_TRUE(pump_until([&] { return probes(peer) >= 1; }, 10000));

    QMetaObject::invokeMethod(window_.get(), "slot_probe_timeout");
    EXPECT_FALSE(probe_timer().isActive());
    EXPECT_EQ(next_note_text(), kScanAgain);
    const int sent = probes(peer);
    pump_for(1500);   // longer than a silent port's scan and the pause after it
    EXPECT_EQ(probes(peer), sent);

    click();
    EXPECT_EQ(next_note_text(), kConnect);
    EXPECT_TRUE(probe_timer().isActive());
    EXPECT_TRUE(pump_until([&] { return probes(peer) > sent; }, 10000));
}

TEST_F(WindowsScanWindow, AScanThatFindsAHeadsetEndsScanning)
{
    sim::HeadsetPeer& peer = plug("k3916-BS");
    MainWindow& window = open();
    ASSERT_TRUE(wait_cards(1));
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(probe_timer().isActive());
    EXPECT_EQ(next_note_text(), kScanAgain);
    const int sent = probes(peer);
    pump_for(1500);
    EXPECT_EQ(probes(peer), sent) << "the prober goes on after finding a headset";

    QSignalSpy all_closed(UiManage::get_instance(), &UiManage::signal_UiList_all_finished);
    open_cards().at(0)->close();
    EXPECT_EQ(all_closed.count(), 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(next_note_text(), kScanAgain);
}

} // namespace
