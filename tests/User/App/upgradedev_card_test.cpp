// The upgrade through the card: a click on its yes button runs the real worker against the
// simulated headset, and the card walks its pages on the worker's signals.
#include "card_config.h"
#include "card_fixture.h"
#include "upgrade_support.h"

#include "log_capture.h"
#include "pump.h"

#include <QProgressBar>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A shown card on a simulated headset whose MCU version is behind the package's.
struct CardOnHeadset {
    CardOnHeadset(const QString& hd, sim::HeadsetPeer::Answer answer) : peer(make_headset(hd))
    {
        peer->set_answer(answer);
        _st_DevCardDialog_Cfg cfg = card_cfg();
        cfg.com = port_of(*peer);
        cfg.hd_ver = hd;
        cfg.mcu_ver = "V1.0.0.1";
        cfg.new_mcu_ver = "V1.0.0.2";
        cfg.zyv_ver = cfg.new_zyv_ver = "V2.0.0.3";
        card = std::make_unique<DevCardDialog>(cfg);
        card->show();
        QObject::connect(child<QProgressBar>(*card, "prgBar_Upg"), &QProgressBar::valueChanged, card.get(),
                         [this](int v) { bar.push_back(v); });
        watch();
    }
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

    std::unique_ptr<sim::HeadsetPeer> peer;
    std::unique_ptr<DevCardDialog> card;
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

} // namespace
