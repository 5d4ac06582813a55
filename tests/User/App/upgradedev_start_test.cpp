// Start: which parts run, a second Start while running, and Start from the result's own slot.
#include "zyv_support.h"

#include "log_capture.h"
#include "pump.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks what Start decides and when it may be called: the version record selects the parts or
// refuses the run, a second record during a run changes nothing, and a result's slot can start the
// next run. Start returns 0 both for a new run and for a call it ignores while running, so the
// tests also read the log, the progress and the received frames to tell the two apart.
class UpgradeDevStartTest : public ::testing::Test {
protected:
    Package package;
    LogCapture log;
};

TEST_F(UpgradeDevStartTest, TheVersionRecordDecidesWhichPartsRun)
{
    struct Case {
        const char* name;
        const char* mcu_ver;
        const char* new_mcu_ver;
        const char* zyv_ver;
        const char* new_zyv_ver;
        int result;
        bool mcu;
        bool radio;
        const char* refusal = nullptr;   // what Start logs when it refuses
    };
    const char* const same = "There is no need to Upg";
    const char* const none = "The package names no version to install";
    // A part is left out when the device's version occurs inside the package's, not only when they
    // are equal: V1.0.1 is found in V1.0.10, and an empty text in anything. One empty package
    // version refuses the whole record, even if the other part differs.
    const Case cases[] = {
        {"both contained", "V1.0.1", "V1.0.10", "V2.0.0.3", "V2.0.0.3", -1, false, false, same},
        {"empty device versions are contained", "", "V1.0.0.2", "", "V2.0.0.4", -1, false, false, same},
        {"MCU differs", "V1.0.0.1", "V1.0.0.2", "V2.0.0.3", "V2.0.0.3", 0, true, false},
        {"containment is case-sensitive", "v1.0.0.2", "V1.0.0.2", "V2.0.0.3", "V2.0.0.3", 0, true, false},
        {"radio differs", "V1.0.0.1", "V1.0.0.1", "V2.0.0.3", "V2.0.0.4", 0, false, true},
        {"both differ", "V1.0.0.1", "V1.0.0.2", "V2.0.0.3", "V2.0.0.4", 0, true, true},
        {"empty package versions", "V1.0.0.1", "", "V2.0.0.3", "", -1, false, false, none},
        {"no package MCU version", "V1.0.0.1", "", "V2.0.0.3", "V2.0.0.4", -1, false, false, none},
        {"no package radio version", "V1.0.0.1", "V1.0.0.2", "V2.0.0.3", "", -1, false, false, none},
        {"empty package versions for a role change", "V0.0.0.0", "", "V0.0.0.0", "", -1, false, false, none},
        {"role change from V0.0.0.0", "V0.0.0.0", "V1.0.0.2", "V0.0.0.0", "V2.0.0.4", 0, true, true},
        {"package holds V0.0.0.0", "V0.0.0.0", "V0.0.0.0", "V0.0.0.0", "V2.0.0.4", 0, false, true},
    };
    Upgrades runs;
    std::vector<QByteArray> images;
    int radio = 0;
    for (const Case& c : cases) {
        const QString hd = QString("HW-%1").arg(runs.size());
        images.push_back(package.put_mcu_image(hd, 3000));
        put_unknown_radio_loaders(package, hd);
        runs.push_back(std::make_unique<Upgrade>(hd));
        _st_dev_ver_info info{0, c.mcu_ver, c.zyv_ver, hd, c.new_mcu_ver, c.new_zyv_ver};
        EXPECT_EQ(runs.back()->dev->Start(info), c.result) << c.name;
        radio += c.radio;
    }
    // Refused rows never give a result, so only the accepted ones are waited for. A run that times
    // out here shows up below as an empty finished list.
    pump_until([&] {
        for (size_t i = 0; i < runs.size(); ++i)
            if (cases[i].result == 0 && !runs[i]->card->done())
                return false;
        return true;
    }, 30000);
    pump_for(50);

    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        Upgrade& r = *runs[i];
        SCOPED_TRACE(c.name);
        std::vector<int> progress = c.mcu ? mcu_progress(c.radio ? 2 : 1) : std::vector<int>{};
        // The radio module halts on the package's pre-loader: the radio part stops at the baud change.
        if (c.radio) {
            progress.push_back(51);
            progress.push_back(55);
        }
        EXPECT_EQ(r.card->progress, progress);
        // A refused row reports nothing. An accepted one reports once: true for the MCU alone,
        // false as soon as the radio part runs, because that part fails at the baud change.
        const std::vector<bool> finished = c.result == 0 ? std::vector<bool>{!c.radio} : std::vector<bool>{};
        EXPECT_EQ(r.card->finished, finished);
        EXPECT_EQ(!r.peer->received().empty(), c.mcu || c.radio);
        EXPECT_EQ(mcu_image(*r.peer) == images[i], c.mcu);
    }
    for (const char* refusal : {same, none}) {
        // Compares pointers, not text, which works because the rows hold same and none themselves.
        // This table gives 2 and 4; accepted rows hold null and match neither.
        const auto n = std::count_if(std::begin(cases), std::end(cases),
                                     [&](const Case& c) { return c.refusal == refusal; });
        EXPECT_EQ(worker_lines(log.lines(), "Start", refusal), n) << refusal;
    }
    EXPECT_EQ(worker_lines(log.lines(), "DeviceUpgradeZyvFirmware", "change_baudrate failed"), radio);
}

TEST_F(UpgradeDevStartTest, StartWhileRunningLeavesTheRunningUpgradeAlone)
{
    const QByteArray image = package.put_mcu_image("HW-A", 5000);
    Upgrade run("HW-A");
    _st_dev_ver_info first = mcu_only("HW-A");
    ASSERT_EQ(run.dev->Start(first), 0);
    // A second record that would run both parts is not taken.
    _st_dev_ver_info second = both_parts("HW-A");
    // The ignored call returns 0 as well, so only the log line shows at this point that the record
    // was dropped.
    EXPECT_EQ(run.dev->Start(second), 0);
    EXPECT_EQ(worker_lines(log.lines(), "Start", "Already Started"), 1);

    ASSERT_TRUE(pump_until([&] { return run.card->done(); }, 30000));
    pump_for(50);
    EXPECT_EQ(run.card->finished, std::vector<bool>{true});
    EXPECT_EQ(run.card->progress, mcu_progress());
    // One thread: one start, one reconnect, one transfer.
    std::vector<uint8_t> cmds;
    for (const auto& f : run.peer->received())
        cmds.push_back(f.cmd);
    // A second thread on the same port would add frames of its own or break this order.
    EXPECT_EQ(cmds, (std::vector<uint8_t>{0xA1, 0xA1, 0xA2, 0xA3, 0xA3, 0xA3, 0xA3, 0xA3, 0xA4}));
    EXPECT_TRUE(mcu_image(*run.peer) == image);
}

TEST_F(UpgradeDevStartTest, EveryStartMadeFromTheResultSlotRuns)
{
    // Each run fails at once, and an event loop takes the result as soon as it is posted, as
    // the card's does: the next Start often comes while the thread is still returning.
    constexpr int kRuns = 200;
    package.put_mcu_image("HW-A", 10);
    UpgradeDev dev("/nonexistent/ttyNONE");
    int results = 0, refused = 0;
    QEventLoop loop;
    // With loop as the context object the slot runs in the test's thread, so the counters need no
    // lock.
    QObject::connect(&dev, &UpgradeDev::signal_upg_finished, &loop, [&](bool ok) {
        EXPECT_FALSE(ok);
        // The Start before exec gives the first result and the slot makes the other 199, so the
        // last result must quit without starting again.
        if (++results == kRuns)
            return loop.quit();
        _st_dev_ver_info info = mcu_only("HW-A");
        refused += dev.Start(info) != 0;
    });
    // If one Start were ignored, no further result would come and the loop would never quit; this
    // timer ends it, and results then falls short of kRuns.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    _st_dev_ver_info info = mcu_only("HW-A");
    ASSERT_EQ(dev.Start(info), 0);
    loop.exec();
    pump_for(50);
    EXPECT_EQ(results, kRuns);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(worker_lines(log.lines(), "Start", "Already Started"), 0);
    EXPECT_EQ(worker_lines(log.lines(), "mcu_burn", "Can not open Com:/nonexistent/ttyNONE"), kRuns);
}

} // namespace
