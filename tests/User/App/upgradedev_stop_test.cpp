// Deleting a running worker: it stops at once, reports nothing and leaves the port free.
#include "zyv_support.h"

#include "log_capture.h"
#include "pump.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(UpgradeDevStop, DeletingTheWorkerEndsEveryWaitAtOnceAndFreesThePort)
{
    Package package;
    LogCapture log;
    struct Case {
        const char* name;
        bool both;
        bool paced;
        int image;
        int delete_after;   // the progress value, then 300 ms more
    };
    // Paced at 115200 baud, 64 KiB take about 6 s to cross: the transfer is under way.
    const Case cases[] = {
        {"during the transfer", false, true, 65536, 40},
        {"during the 4000 ms reconnect", false, false, 3000, 10},
        {"during the 5000 ms pause between the parts", true, false, 3000, 50},
    };
    Upgrades runs;
    std::vector<QByteArray> images;
    std::atomic<bool> deleting{false};
    std::atomic<int> late{0};
    for (const Case& c : cases) {
        const QString hd = QString("HW-%1").arg(runs.size());
        images.push_back(package.put_mcu_image(hd, c.image));
        put_unknown_radio_loaders(package, hd);
        runs.push_back(std::make_unique<Upgrade>(hd));
        runs.back()->peer->set_paced(c.paced);
        // Direct: counts what the worker thread emits once the deletion began.
        UpgradeDev* dev = runs.back()->dev.get();
        QObject::connect(dev, &UpgradeDev::signal_upg_progress, dev, [&](int) { late += deleting; },
                         Qt::DirectConnection);
        QObject::connect(dev, &UpgradeDev::signal_upg_finished, dev, [&](bool) { late += deleting; },
                         Qt::DirectConnection);
        _st_dev_ver_info info = c.both ? both_parts(hd) : mcu_only(hd);
        ASSERT_EQ(runs.back()->dev->Start(info), 0);
    }

    // Each worker goes 300 ms after its progress value arrived.
    std::vector<int> after;
    for (const Case& c : cases)
        after.push_back(c.delete_after);
    std::vector<qint64> took;
    const bool all_deleted = delete_workers_after(runs, after, 30000, took, &deleting);
    // Each wait had seconds left (the rest of the transfer, the reconnect, the pause): a deletion
    // that sat one out took that long, one that ended it took what the machine gave it.
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_LT(took[i], 1000) << cases[i].name;
    ASSERT_TRUE(all_deleted);
    pump_for(100);
    EXPECT_EQ(late.load(), 0);
    for (auto& r : runs)
        EXPECT_TRUE(r->card->finished.empty());

    // A new worker on each port completes.
    for (auto& r : runs) {
        r->peer->set_paced(false);
        r->dev = std::make_unique<UpgradeDev>(port_of(*r->peer));
        r->card = std::make_unique<CardSide>(*r->dev);
    }
    ASSERT_TRUE(run_all(runs, 30000));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(runs[i]->card->finished, std::vector<bool>{true});
        EXPECT_TRUE(mcu_image(*runs[i]->peer) == images[i]);
    }
    EXPECT_EQ(log.count_containing("Can not open Com:"), 0);
}

} // namespace
