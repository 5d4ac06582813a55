// The headset misbehaves at one command: the upgrade ends in time, with nothing reported after
// the failing step; answers the wait can take still complete it.
#include "upgrade_support.h"

#include "log_capture.h"
#include "pump.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Answer = sim::HeadsetPeer::Answer;

struct Command {
    const char* name;
    uint8_t cmd;
    int occurrence;
    int timeout_ms;
    size_t progress_before;   // progress values the card has when the command goes out
};
const Command kCommands[] = {
    {"first 0xA1", 0xA1, 1, 5000, 0},
    {"second 0xA1", 0xA1, 2, 5000, 2},
    {"0xA2", 0xA2, 1, 1000, 3},
    {"second 0xA3", 0xA3, 2, 1000, 4},
    {"0xA4", 0xA4, 1, 5000, 5},
};

struct Fault {
    const char* name;
    Answer answer;
    size_t size;           // Long: the answer's payload
    int extra_delay_ms;    // added to the delay; the delay is a share of the time-out
    double delay_share;
    bool ok;
    // When the failure comes, from the command's send: from a share of its time-out on, up to a
    // share of it plus ms.
    double earliest_share;
    double latest_share;
    int latest_extra_ms;
};
// The answer wait's own limit is the time-out plus 500 ms; timers may fire 5% early. A pulled
// cable ends the wait at once, whatever the time-out.
const Fault kFaults[] = {
    {"silence", Answer::Silent, 0, 0, 0, false, 0.9, 1.0, 500},
    {"bad check byte", Answer::BadCheck, 0, 0, 0, false, 0.9, 1.0, 500},
    {"answer with another command", Answer::OtherCommand, 0, 0, 0, false, 1.0, 1.0, 500},
    {"answer of 28 payload bytes", Answer::Long, 28, 0, 0, true, 0, 0, 0},
    {"byte of the request lost", Answer::LoseByte, 0, 0, 0, false, 0.9, 1.0, 500},
    {"cable pulled", Answer::PullCable, 0, 0, 0, false, 0, 0, 0},
    {"answer after the time-out", Answer::Normal, 0, 300, 1.0, false, 0.9, 1.0, 500},
    {"answer within the time-out", Answer::Normal, 0, 0, 0.5, true, 0, 0, 0},
};

TEST(UpgradeDevFaults, EachFaultAtEachCommandEndsTheUpgradeInTime)
{
    Package package;
    LogCapture log;
    struct Row {
        const Command* command;
        const Fault* fault;
        QByteArray image;
    };
    std::vector<Row> rows;
    Upgrades runs;
    for (const Command& c : kCommands) {
        for (const Fault& f : kFaults) {
            const QString hd = QString("HW-%1").arg(runs.size());
            rows.push_back({&c, &f, package.put_mcu_image(hd, 3000)});
            runs.push_back(std::make_unique<Upgrade>(hd));
            sim::HeadsetPeer::AnswerRule rule;
            rule.cmd = c.cmd;
            rule.occurrence = c.occurrence;
            rule.answer = f.answer;
            rule.size = f.size;
            rule.delay_ms = int(c.timeout_ms * f.delay_share) + f.extra_delay_ms;
            runs.back()->peer->add_rule(rule);
        }
    }
    // When each card got the progress it has when the command goes out.
    std::vector<qint64> sent_at(runs.size(), -1);
    const auto note_sends = [&] {
        for (size_t i = 0; i < runs.size(); ++i)
            if (sent_at[i] < 0 && runs[i]->card->progress.size() >= rows[i].command->progress_before)
                sent_at[i] = runs[i]->card->clock.elapsed();
    };
    note_sends();
    for (auto& r : runs) {
        _st_dev_ver_info info = mcu_only(r->hd_ver);
        ASSERT_EQ(r->dev->Start(info), 0);
    }
    ASSERT_TRUE(pump_until([&] {
        note_sends();
        return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->card->done(); });
    }, 40000));
    pump_for(50);

    const std::vector<int> all = mcu_progress();
    for (size_t i = 0; i < runs.size(); ++i) {
        const Command& c = *rows[i].command;
        const Fault& f = *rows[i].fault;
        Upgrade& r = *runs[i];
        SCOPED_TRACE(std::string(f.name) + " at " + c.name);
        EXPECT_EQ(r.card->finished, std::vector<bool>{f.ok});
        if (f.ok) {
            EXPECT_EQ(r.card->progress, all);
            EXPECT_TRUE(mcu_image(*r.peer) == rows[i].image);
            continue;
        }
        EXPECT_EQ(r.card->progress, std::vector<int>(all.begin(), all.begin() + long(c.progress_before)));
        const qint64 took = r.card->finished_after_ms() - sent_at[i];
        EXPECT_GE(took, qint64(f.earliest_share * c.timeout_ms) - 50);
        // Generous: other upgrades and builds share the machine.
        EXPECT_LE(took, qint64(f.latest_share * c.timeout_ms) + f.latest_extra_ms + 1500);
    }
    EXPECT_EQ(log.count_containing("no answer to cmd 0x"), int(std::size(kCommands)));
}

} // namespace
