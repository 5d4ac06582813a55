// The upgrade through the card: a click on its yes button or on a role runs the real worker
// against the simulated headset, and the card walks its pages on the worker's signals.
#include "card_config.h"
#include "card_fixture.h"
#include "upgrade_support.h"

#include "log_capture.h"
#include "pump.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A master headset whose MCU version is behind the package's, its radio module up to date.
_st_DevCardDialog_Cfg outdated_mcu()
{
    _st_DevCardDialog_Cfg cfg = card_cfg();
    cfg.mcu_ver = "V1.0.0.1";
    cfg.new_mcu_ver = "V1.0.0.2";
    cfg.zyv_ver = cfg.new_zyv_ver = "V2.0.0.3";
    return cfg;
}

// A card as the manager opens it (deleted on close, shown) on a simulated headset.
struct CardOnHeadset {
    CardOnHeadset(const QString& hd, sim::HeadsetPeer::Answer answer, _st_DevCardDialog_Cfg cfg = outdated_mcu())
        : peer(make_headset(hd))
    {
        peer->set_answer(answer);
        cfg.com = port_of(*peer);
        cfg.hd_ver = hd;
        card = new DevCardDialog(cfg);
        card->setAttribute(Qt::WA_DeleteOnClose);
        card->show();
        QObject::connect(child<QProgressBar>(*card, "prgBar_Upg"), &QProgressBar::valueChanged, card.data(),
                         [this](int v) { bar.push_back(v); });
        watch();
    }
    ~CardOnHeadset() { delete card.data(); }
    // Notes the page when it changed.
    void watch()
    {
        const int page = page_of(*card);
        if (pages.empty() || pages.back() != page)
            pages.push_back(page);
    }
    void click_and_watch(const char* button)
    {
        bar.clear();
        click(*card, button);
        watch();
    }
    // Pumps events until the card has left the upgrade's pages.
    bool walk_done(int ms)
    {
        return pump_until([&] {
            watch();
            return pages.back() != 2 && pages.back() != 4;
        }, ms);
    }

    std::unique_ptr<sim::HeadsetPeer> peer;
    QPointer<DevCardDialog> card;
    std::vector<int> pages;
    std::vector<int> bar;
};

bool walk_until(CardOnHeadset& a, int page_a, CardOnHeadset& b, int page_b, int ms)
{
    return pump_until([&] {
        a.watch();
        b.watch();
        return a.pages.back() == page_a && b.pages.back() == page_b;
    }, ms);
}

TEST(UpgradeThroughTheCard, YesUpgradesTheHeadsetAndASilentOneGetsTheRetryPage)
{
    Package package;
    LogCapture log;
    const QByteArray image = package.put_mcu_image("HW-C", 5000);
    const QByteArray other = package.put_mcu_image("HW-S", 7000);
    CardOnHeadset answering("HW-C", sim::HeadsetPeer::Answer::Normal);
    CardOnHeadset silent("HW-S", sim::HeadsetPeer::Answer::Silent);

    answering.click_and_watch("pb_Upg_Yes");
    silent.click_and_watch("pb_Upg_Yes");
    // Success shows page 4 for 3 s, then the main page; failure the retry page.
    ASSERT_TRUE(walk_until(answering, 0, silent, 3, 30000));
    EXPECT_EQ(answering.pages, (std::vector<int>{1, 2, 4, 0}));
    EXPECT_EQ(answering.bar, (std::vector<int>{0, 10, 20, 30, 40, 98, 100}));
    EXPECT_EQ(text_of(*answering.card, "lb_DevMcuVer"), QString("固件版本：V1.0.0.2"));
    EXPECT_TRUE(mcu_image(*answering.peer) == image);
    EXPECT_EQ(silent.pages, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(silent.bar, std::vector<int>{0});

    // The headset answers again: the retry succeeds.
    silent.peer->set_answer(sim::HeadsetPeer::Answer::Normal);
    silent.click_and_watch("pb_Upg_Yes_2");
    ASSERT_TRUE(walk_until(answering, 0, silent, 0, 30000));
    EXPECT_EQ(silent.pages, (std::vector<int>{1, 2, 3, 2, 4, 0}));
    EXPECT_EQ(silent.bar, (std::vector<int>{10, 20, 30, 40, 98, 100}));   // it was at 0 already
    EXPECT_TRUE(mcu_image(*silent.peer) == other);
}

TEST(UpgradeThroughTheCard, ChangeToSlaveInstallsTheSlavePackageAndShowsTheSlaveBadge)
{
    Package package;
    LogCapture log;
    package.put_mcu_image("HW-R", 5000, 0);   // another image in the master's package
    const QByteArray slave_image = package.put_mcu_image("HW-R", 6000, 1);
    // Up to date as a master: the main page opens. The slave package has no radio version, so
    // the change installs its MCU image alone.
    _st_DevCardDialog_Cfg cfg = outdated_mcu();
    cfg.mcu_ver = cfg.new_mcu_ver;
    cfg.slave_mcu_ver = "V1.0.0.9";
    cfg.slave_zyv_ver = "V0.0.0.0";
    CardOnHeadset h("HW-R", sim::HeadsetPeer::Answer::Normal, cfg);

    h.click_and_watch("pb_MasterDev");
    h.click_and_watch("pb_MS_Slave");
    EXPECT_EQ(text_of(*h.card, "lb_Upging_NewMcuVer"), QString("升级固件版本为V1.0.0.9"));
    ASSERT_TRUE(h.walk_done(30000));
    EXPECT_EQ(h.pages, (std::vector<int>{0, 5, 2, 4, 0}));
    EXPECT_EQ(h.bar, (std::vector<int>{0, 10, 20, 30, 40, 98, 100}));
    EXPECT_TRUE(mcu_image(*h.peer) == slave_image);
    EXPECT_TRUE(deviations(*h.peer).empty());
    EXPECT_TRUE(child(*h.card, "pb_MasterDev")->isHidden());
    EXPECT_FALSE(child(*h.card, "pb_SlaveDev")->isHidden());
    EXPECT_EQ(text_of(*h.card, "lb_DevMcuVer"), QString("固件版本：V1.0.0.9"));
    EXPECT_EQ(text_of(*h.card, "lb_LatestMcuVer"), QString("当前为最新版本"));
}

int image_packets(sim::HeadsetPeer& peer)
{
    int n = 0;
    for (const auto& frame : peer.received())
        n += frame.cmd == sim::McuUpgrade::CMD_FILE_PACK;
    return n;
}

TEST(UpgradeThroughTheCard, SlotCloseMidTransferReturnsWithTheWorkerEnded)
{
    Package package;
    LogCapture log;
    package.put_mcu_image("HW-X", 65536);
    CardOnHeadset h("HW-X", sim::HeadsetPeer::Answer::Normal);
    // Paced at 115200 baud a packet takes about 90 ms to cross: the transfer is under way.
    h.peer->set_paced(true);
    QSignalSpy finished(h.card.data(), &DevCardDialog::signal_Dialog_finished);
    DevCardDialog* address = h.card.data();
    h.click_and_watch("pb_Upg_Yes");
    ASSERT_TRUE(pump_until([&] { return image_packets(*h.peer) >= 2; }, 30000));

    QElapsedTimer clock;
    clock.start();
    h.card->slot_close();
    EXPECT_LT(clock.elapsed(), 1000);
    // Events wait meanwhile, so the card is not deleted: only slot_close can have ended the
    // worker. At most the packet on the line when it returned still arrives.
    const int at_return = image_packets(*h.peer);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(image_packets(*h.peer), at_return + 1);
    EXPECT_FALSE(h.peer->with_mcu([](sim::McuUpgrade& m) { return m.image_complete(); }));

    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(h.card.isNull());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<void*>(), address);
}

} // namespace
