// The headset restarts into its boot loader between the two starts; the worker reconnects after 4 s.
#include "upgrade_support.h"

#include "log_capture.h"
#include "pump.h"

#include <gtest/gtest.h>

namespace {

// Runs four headsets side by side that differ in whether the line drops and how long they stay
// away, then checks each run's result, progress and flashed image. cases, images and runs share
// one index, so a row added before the third moves the port checked last.
TEST(UpgradeDevRestart, TheWorkerFindsTheBootLoaderAgainOnlyWhenItIsBackWithin4Seconds)
{
    Package package;
    LogCapture log;
    struct Case {
        const char* name;
        sim::McuRestart restart;
        bool ok;
        std::vector<int> progress;
    };
    const Case cases[] = {
        {"line kept, deaf for 1 s", {false, 1000}, true, mcu_progress()},
        {"line dropped, back at the same path after 1 s", {true, 1000}, true, mcu_progress()},
        {"line dropped, back after 6 s", {true, 6000}, false, {10}},
        // The second start is lost and its answer time-out (5 s) ends the upgrade.
        {"line kept, deaf for 6 s", {false, 6000}, false, {10, 20}},
    };
    Upgrades runs;
    std::vector<QByteArray> images;
    for (const Case& c : cases) {
        const QString hd = QString("HW-%1").arg(runs.size());
        images.push_back(package.put_mcu_image(hd, 5000));
        runs.push_back(std::make_unique<Upgrade>(hd, c.restart));
    }
    ASSERT_TRUE(run_all(runs, 30000));
    pump_for(50);

    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        Upgrade& r = *runs[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.card->finished, std::vector<bool>{c.ok});
        EXPECT_EQ(r.card->progress, c.progress);
        // A run that fails must not leave the whole image on the headset, so this comparison has
        // to come out false for it.
        EXPECT_EQ(mcu_image(*r.peer) == images[i], c.ok);
        EXPECT_EQ(deviations(*r.peer), std::vector<std::string>{});
    }
    // Index 2 is the line away for 6 s: at 4 s there is no port to open. The deaf headset keeps
    // its port and fails later.
    EXPECT_EQ(worker_lines(log.lines(), "mcu_burn", "Can not open Com:" + port_of(*runs[2]->peer)), 1);
    EXPECT_EQ(log.count_containing("Can not open Com:"), 1);
}

} // namespace
