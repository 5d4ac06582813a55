// The card manager behind the main window, fed by the real prober scanning simulated headsets
// on ptys; and the window's close, which ends them all.
#include "window_fixture.h"

#include "devcarddialog.h"
#include "uimanage.h"

#include "log_capture.h"
#include "pump.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

using Answer = sim::HeadsetPeer::Answer;

using CardsFromScans = WindowTest;

TEST_F(CardsFromScans, TwoHeadsetsOpenTwoCardsSteppedAndTheWindowHidesUntilBothClose)
{
    plug("k3916-BS", "V1.0.0.1");
    plug("k3916-PU", "V1.0.0.2");
    MainWindow& window = open();
    ASSERT_TRUE(wait_cards(2));
    const QList<DevCardDialog*> cards = open_cards();
    EXPECT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[1]->pos(), cards[0]->pos() + QPoint(20, 0));
    EXPECT_FALSE(window.isVisible());

    QSignalSpy all_closed(UiManage::get_instance(), &UiManage::signal_UiList_all_finished);
    cards[0]->close();
    EXPECT_EQ(all_closed.count(), 0);
    EXPECT_FALSE(window.isVisible());
    cards[1]->close();
    EXPECT_EQ(all_closed.count(), 1);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(CardsFromScans, AClosedCardsHeadsetIsFoundAgainAfterARePlugAndNotBefore)
{
    LogCapture log;
    sim::HeadsetPeer& peer = plug("k3916-BS");
    open();
    ASSERT_TRUE(wait_cards(1));
    EXPECT_EQ(probes(peer), 1);
    // Three more scans count the port while its card is open; then the prober has done with it.
    ASSERT_TRUE(pump_until([&] { return log.count_containing("Ui Already exists!") >= 3; }, 15000));
    open_cards().at(0)->close();
    pump_for(2500);
    EXPECT_EQ(probes(peer), 1);
    EXPECT_TRUE(open_cards().isEmpty());

    // Unplugged long enough for a scan to find its path gone, it is a new port when it is back.
    peer.unplug_for(2000);
    ASSERT_TRUE(wait_cards(1, 15000));
    EXPECT_EQ(probes(peer), 2);
    EXPECT_TRUE(UiManage::get_instance()->is_exists(path_of(peer)));
}

// The "delete" entries of the singletons, by source file, in the order they were logged.
QStringList deleted_services(const QStringList& lines)
{
    static const QRegularExpression entry(R"(^\[ (\S+)\.cpp : \d+ : destroy_instance .*\n delete$)");
    QStringList out;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = entry.match(line);
        if (m.hasMatch())
            out.append(m.captured(1));
    }
    return out;
}

TEST_F(CardsFromScans, ClosingTheWindowDestroysTheCardsThenTheServicesInOrder)
{
    LogCapture log;
    plug("k3916-BS");
    plug("k3916-PU");
    sim::HeadsetPeer& silent = plug("k3916-PU", "V1", "HW-A", "Z1", Answer::Silent);
    MainWindow& window = open();
    ASSERT_TRUE(wait_cards(2));
    for (DevCardDialog* card : open_cards())
        QObject::connect(card, &QObject::destroyed, [] { qDebug("card destroyed"); });
    // The silent port keeps a scan waiting on its time-out: the close waits for it, and a click
    // and the scan window's end reach the window meanwhile.
    ASSERT_TRUE(pump_until([&] { return probes(silent) >= 2; }, 10000));
    post_click();
    QMetaObject::invokeMethod(&window, "slot_probe_timeout", Qt::QueuedConnection);

    QElapsedTimer clock;
    clock.start();
    close();
    EXPECT_LT(clock.elapsed(), 5000);

    const QStringList lines = log.lines();
    const int last_card = lines.lastIndexOf("card destroyed");
    EXPECT_EQ(lines.count("card destroyed"), 2);
    const QStringList services = deleted_services(lines.mid(last_card));
    EXPECT_EQ(services, (QStringList{"User/App/uartprobe", "User/App/uimanage", "User/Module/communication",
                                     "User/Module/buffmanage", "User/Module/upgvermanage",
                                     "User/Module/settingmanage"}));
    EXPECT_TRUE(deleted_services(lines.mid(0, last_card)).isEmpty());

    // Nothing scans on.
    const int sent = probes(silent);
    pump_for(1500);
    EXPECT_EQ(probes(silent), sent);
    EXPECT_EQ(log.count_containing("Already started"), 0);
}

} // namespace
