#pragma once

#include "program_dir.h"
#include "sim/headset/headset_peer.h"
#include "upgradedev.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The upgrade package beside the test program: files per role (0 master, 1 slave) and hardware
// version, the master's unless a role is given.
class Package {
public:
    Package();
    ~Package();
    // Writes <hd_ver>/MCU/app.bin with size pseudo-random bytes (seeded by the size) and returns them.
    QByteArray put_mcu_image(const QString& hd_ver, int size, int role = 0);
    // Writes <hd_ver>/<relative> (e.g. "ZYV/fw.spihex").
    void put_file(const QString& hd_ver, const QString& relative, const QByteArray& bytes, int role = 0);
    void remove_file(const QString& hd_ver, const QString& relative);

private:
    ProgramDir dir_{{"internal_upg", "settings"}};
};

// What a card sees of one worker: its signals, received queued while this thread pumps events.
class CardSide : public QObject {
public:
    explicit CardSide(UpgradeDev& dev);

    bool done() const { return !finished.empty(); }
    // Milliseconds from construction (or the clock's restart) to the first result, -1 without one.
    qint64 finished_after_ms() const { return finished_ms.empty() ? -1 : finished_ms.front(); }

    std::vector<int> progress;
    std::vector<qint64> progress_ms;   // when each value came, on the clock
    std::vector<bool> finished;
    std::vector<qint64> finished_ms;
    QElapsedTimer clock;
};

// A headset that reports a master's device information for hd_ver.
std::unique_ptr<sim::HeadsetPeer> make_headset(const QString& hd_ver, sim::McuRestart restart = {});
QString port_of(sim::HeadsetPeer& peer);

// What the headset holds and recorded.
QByteArray mcu_image(sim::HeadsetPeer& peer);
std::vector<std::string> deviations(sim::HeadsetPeer& peer);

// A master's record on hd_ver that asks for the MCU part only, or for both parts.
_st_dev_ver_info mcu_only(const QString& hd_ver);
_st_dev_ver_info both_parts(const QString& hd_ver);

// One upgrade: its headset, its worker (on the headset's port unless another is named) and
// what the card sees.
struct Upgrade {
    explicit Upgrade(const QString& hd, sim::McuRestart restart = {}, const QString& port = {});
    QString hd_ver;
    std::unique_ptr<sim::HeadsetPeer> peer;
    std::unique_ptr<UpgradeDev> dev;
    std::unique_ptr<CardSide> card;
};
using Upgrades = std::vector<std::unique_ptr<Upgrade>>;

// Starts every run with the MCU part only (or both parts) at once, so the 4 s reconnect is paid
// once, and pumps events until every card has its result or ms pass.
bool run_all(Upgrades& runs, int ms, bool both = false);

// Pumps events and deletes each run's worker 300 ms after its card received the progress value
// given for it; true once all are deleted within ms. took[i]: how long deleting run i took;
// deleting (when given) is true while a deletion is under way.
bool delete_workers_after(Upgrades& runs, const std::vector<int>& progress, int ms, std::vector<qint64>& took,
                          std::atomic<bool>* deleting = nullptr);

// Log lines of the worker with its log header naming function and holding text.
int worker_lines(const QStringList& lines, const char* function, const QString& text);
// The worker's entries with its log header, in order, each as "<function>: <message>".
QStringList worker_entries(const QStringList& lines);

// Progress values of a successful MCU part, divided as run() divides them.
std::vector<int> mcu_progress(int div = 1);
