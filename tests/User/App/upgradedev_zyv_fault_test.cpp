// The radio part's failures, one per step and fault, all side by side: the step's " failed" line,
// no progress after it, the finish unless the session never opened, no wait past its limit; a
// retry after a failure leaves the right flash.
#include "zyv_support.h"

#include "log_capture.h"
#include "port_faults.h"
#include "pump.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using Kind = sim::MailFault::Kind;
using Frame = sim::HeadsetPeer::Frame;

const char* const kSteps[] = {"enter_bootmode", "download_preloader", "change_baudrate", "download_flashloader",
                              "check_flash_loader", "upgrade_zyv_erase_sectors", "program_firmware",
                              "verify_firmware_flash"};

struct FaultCase {
    const char* name;
    std::function<void(sim::HeadsetPeer&)> fault;
    int step;             // index in kSteps of the step that fails
    bool finish;          // the finish command reaches the headset
    int max_ms;           // from the failing step's start (the progress before it, or Start) to the result
    bool retry = false;   // started again once it failed: it must then succeed
    bool no_port = false;
};

// The radio module's flash loader meets this fault at the request's n-th occurrence.
std::function<void(sim::HeadsetPeer&)> aimed(uint8_t request, int occurrence, Kind kind)
{
    return [=](sim::HeadsetPeer& peer) {
        peer.with_radio([&](sim::RadioChip& c) { c.faults().mail_faults.push_back({request, kind, occurrence}); });
    };
}

std::function<void(sim::HeadsetPeer&)> chip_fault(std::function<void(sim::RadioFaults&)> set)
{
    return [=](sim::HeadsetPeer& peer) { peer.with_radio([&](sim::RadioChip& c) { set(c.faults()); }); };
}

// A raw wait gives up after 3000 polls, a confirm wait after 5000, a Jex answer after its 5000 ms.
// A step that fails at once stays under half of the wait it must not sit out; one that waits
// ends within half of its wait's limit after it.
constexpr int kRawLimit = 3000;
constexpr int kConfirmLimit = 5000;
constexpr int kJexLimit = 5000;
constexpr int kBootPause = 2000;
constexpr int kRawQuick = kRawLimit / 2;
constexpr int kConfirmQuick = kConfirmLimit / 2;
constexpr int kRawWait = kRawLimit + kRawLimit / 2;
constexpr int kConfirmWait = kConfirmLimit + kConfirmLimit / 2;

// The headset's port refuses this rate.
std::function<void(sim::HeadsetPeer&)> refused(PortFaults& ports, int baud)
{
    return [&ports, baud](sim::HeadsetPeer& peer) { ports.refuse_rate(port_of(peer), baud); };
}

std::vector<FaultCase> fault_cases(PortFaults& ports)
{
    using sim::RadioFaults;
    sim::HeadsetPeer::AnswerRule silent_start;
    silent_start.cmd = 0xA1;
    silent_start.occurrence = 1;
    silent_start.answer = sim::HeadsetPeer::Answer::Silent;
    return {
        {"the port cannot be opened", nullptr, 0, false, kBootPause / 2, false, true},
        // The MCU in its application does not answer 0xA4 either: both Jex waits run out.
        {"no answer to 0xA1 with 0x36", [=](sim::HeadsetPeer& p) { p.add_rule(silent_start); }, 0, true,
         2 * kJexLimit + kJexLimit / 2},
        {"the port refuses the boot rate", refused(ports, 19200), 0, true, kBootPause / 2},
        {"the port refuses the flash loader's rate", refused(ports, 230400), 2, true, kRawQuick},
        {"a silent boot ROM", chip_fault([](RadioFaults& f) { f.silent = true; }), 1, true, kRawWait},
        {"a wrong ACK", chip_fault([](RadioFaults& f) { f.wrong_ack = sim::Fault::always(); }), 1, true, kRawWait},
        {"a wrong check byte", chip_fault([](RadioFaults& f) { f.wrong_check_byte = sim::Fault::once(); }), 1, true,
         kRawWait},
        {"a silent pre-loader", chip_fault([](RadioFaults& f) { f.unanswered_handshake = sim::Fault::always(); }), 2,
         true, kRawWait},
        {"no version confirm", aimed(radio::READ_SW_VERSION_REQ, 1, Kind::Silence), 4, true, kConfirmWait},
        {"a damaged configuration confirm", aimed(radio::WRITE_CONFIG_REQ, 1, Kind::DamagedFrame), 4, true,
         kConfirmWait},
        {"another primitive for the flash information",
         aimed(radio::READ_PROPRIETARY_DATA_REQ, 1, Kind::WrongPrimitive), 4, true, kConfirmQuick},
        {"Cfm 0 on the first erase", aimed(radio::FLASH_ERASE_REQ, 1, Kind::FailedCfm), 5, true, kConfirmQuick},
        {"Cfm 0 on the third packet", aimed(radio::PROG_FLASH_REQ, 3, Kind::FailedCfm), 6, true, kConfirmQuick,
         true},
        {"no confirm for the second packet", aimed(radio::PROG_FLASH_REQ, 2, Kind::Silence), 6, true,
         kConfirmWait},
        {"the cable pulled while programming", aimed(radio::PROG_FLASH_REQ, 2, Kind::CablePulled), 6, false,
         kConfirmQuick},
        {"a wrong CRC-32", aimed(radio::CALC_CRC32_REQ, 2, Kind::WrongCrc32), 7, true, kConfirmQuick},
        {"a programmed word that does not stick", aimed(radio::PROG_FLASH_REQ, 1, Kind::LostWord), 7, true,
         kConfirmQuick, true},
    };
}

TEST(UpgradeDevZyvFaults, EachFailingStepEndsTheRunAtOnce)
{
    Package package;
    LogCapture log;
    PortFaults ports;
    const std::vector<HexSegment> image = three_regions();
    const ZyvFiles good = zyv_files(900, 3000, SpihexText(image));

    const std::vector<FaultCase> cases = fault_cases(ports);
    Upgrades runs;
    for (const FaultCase& c : cases) {
        const QString hd = QString("HW-F%1").arg(runs.size());
        put_zyv_files(package, hd, good);
        runs.push_back(std::make_unique<Upgrade>(hd, sim::McuRestart{}, c.no_port ? "/dev/k3916-no-such-port" : ""));
        sim::HeadsetPeer& peer = *runs.back()->peer;
        know_loaders(peer, good);
        if (c.fault)
            c.fault(peer);
    }
    // All set up first: a result is taken as it comes, not once the next headsets are made.
    for (size_t i = 0; i < runs.size(); ++i) {
        _st_dev_ver_info info = radio_only(runs[i]->hd_ver);
        runs[i]->card->clock.restart();
        ASSERT_EQ(runs[i]->dev->Start(info), 0) << cases[i].name;
    }

    std::vector<bool> retried(cases.size(), false);
    const bool all_done = pump_until([&] {
        bool done = true;
        for (size_t i = 0; i < runs.size(); ++i) {
            const std::vector<bool>& results = runs[i]->card->finished;
            if (cases[i].retry && results.size() == 1 && !retried[i]) {
                retried[i] = true;
                _st_dev_ver_info info = radio_only(runs[i]->hd_ver);
                EXPECT_EQ(runs[i]->dev->Start(info), 0);
            }
            done = done && results.size() == (cases[i].retry ? 2u : 1u);
        }
        return done;
    }, 60000);
    ASSERT_TRUE(all_done);
    pump_for(50);

    std::map<std::string, int> failed_lines;
    for (size_t i = 0; i < runs.size(); ++i) {
        const FaultCase& c = cases[i];
        Upgrade& r = *runs[i];
        sim::HeadsetPeer& peer = *r.peer;
        SCOPED_TRACE(c.name);
        if (!c.no_port)
            ++failed_lines[kSteps[c.step]];

        const std::vector<int> all = zyv_progress();
        std::vector<int> progress(all.begin(), all.begin() + c.step);
        if (c.retry)
            progress.insert(progress.end(), all.begin(), all.end());
        EXPECT_EQ(r.card->progress, progress);
        EXPECT_EQ(r.card->finished, c.retry ? (std::vector<bool>{false, true}) : std::vector<bool>{false});
        const std::vector<qint64>& came = r.card->progress_ms;
        const qint64 step_began = c.step == 0 || came.size() < size_t(c.step) ? 0 : came[size_t(c.step) - 1];
        EXPECT_LT(r.card->finished_after_ms() - step_began, c.max_ms);

        const std::vector<Frame> frames = peer.received();
        const bool finished = !frames.empty() && frames.back() == Frame{0xA4, {0x34, 0x00}};
        EXPECT_EQ(finished, c.finish) << "the finish went out";

        if (c.retry) {
            EXPECT_EQ(flash_flaw(peer, image), "");
        }
    }
    const QStringList lines = log.lines();
    for (const char* step : kSteps) {
        const QString line = QString(step) + " failed";
        EXPECT_EQ(worker_lines(lines, "DeviceUpgradeZyvFirmware", line), failed_lines[step]) << step;
    }
    EXPECT_EQ(worker_lines(lines, "check_flash_loader", "wait_zyv_cfm err"), 1);
    EXPECT_EQ(worker_lines(lines, "DeviceUpgradeZyvFirmware", "Can not open Com:/dev/k3916-no-such-port"), 1);
    EXPECT_EQ(worker_lines(lines, "enter_bootmode", "com_uart_setBaudrate failed"), 1);
}

// Deleting the worker in the middle of the radio part: every wait of the link ends at once and
// nothing more is reported.
TEST(UpgradeDevZyvFaults, DeletingTheWorkerEndsTheRadioWaitsAtOnce)
{
    Package package;
    LogCapture log;
    const ZyvFiles files = zyv_files(900, 3000, SpihexText(three_regions()));
    struct Case {
        const char* name;
        std::function<void(sim::HeadsetPeer&)> fault;
        int delete_after;   // the progress value, then 300 ms more
    };
    const Case cases[] = {
        {"in the 2000 ms boot pause", nullptr, 51},
        {"waiting for the pre-loader's 0x02", chip_fault([](sim::RadioFaults& f) {
             f.unanswered_handshake = sim::Fault::always();
         }),
         55},
        {"waiting for a confirm", aimed(radio::READ_SW_VERSION_REQ, 1, Kind::Silence), 60},
    };
    Upgrades runs;
    for (const Case& c : cases) {
        const QString hd = QString("HW-D%1").arg(runs.size());
        put_zyv_files(package, hd, files);
        runs.push_back(std::make_unique<Upgrade>(hd));
        know_loaders(*runs.back()->peer, files);
        if (c.fault)
            c.fault(*runs.back()->peer);
        _st_dev_ver_info info = radio_only(hd);
        ASSERT_EQ(runs.back()->dev->Start(info), 0);
    }

    std::vector<int> after;
    for (const Case& c : cases)
        after.push_back(c.delete_after);
    std::vector<qint64> took;
    const bool all_deleted = delete_workers_after(runs, after, 30000, took);
    ASSERT_TRUE(all_deleted);
    pump_for(100);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_LT(took[i], 100);
        EXPECT_TRUE(runs[i]->card->finished.empty());
        EXPECT_EQ(runs[i]->card->progress.back(), cases[i].delete_after) << "nothing after it";
    }
}

} // namespace
