/*
 * Puts upgrade packages on disk, runs upgrade workers against simulated headsets and reads back
 * what both sides recorded. A test first builds a Package and its files, then an Upgrade, whose
 * worker is started with a version record. The worker's signals land in the CardSide vectors while
 * the calling thread pumps events, and the waiting helpers poll those vectors. Log lines are
 * filtered separately, down to the worker's own entries.
 */
#include "upgrade_support.h"

#include "buffmanage.h"
#include "communication.h"
#include "fpool.h"
#include "pump.h"
#include "settingmanage.h"
#include "upgvermanage.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <random>

namespace {

QString package_path(int role, const QString& hd_ver, const QString& relative)
{
    // Any role but 0 selects the slave tree: role 1, "HW-R" and "MCU/app.bin" give
    // internal_upg/SLAVE_HEADSET/HW-R/MCU/app.bin.
    return QString("internal_upg/%1/%2/%3").arg(role == 0 ? "MASTER_HEADSET" : "SLAVE_HEADSET", hd_ver, relative);
}

} // namespace

Package::Package()
{
    // The catalogue is read once; the file finders look at the tree on every call.
    UpgVerManage::get_instance();
}

Package::~Package()
{
    // Dropping the singletons makes the next Package in the process build its catalogue anew. The
    // member dir_ is destroyed only after this body.
    UpgVerManage::destroy_instance();
    SettingManage::destroy_instance();
    Communication::destroy_instance();
    BuffManage::destroy_instance();
    fpool_destroy();
}

QByteArray Package::put_mcu_image(const QString& hd_ver, int size, int role)
{
    // Equal sizes give equal bytes, so images that a test must tell apart need different sizes.
    std::mt19937 random{uint32_t(size)};
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = char(random());
    put_file(hd_ver, "MCU/app.bin", bytes, role);
    return bytes;
}

void Package::put_file(const QString& hd_ver, const QString& relative, const QByteArray& bytes, int role)
{
    dir_.write(package_path(role, hd_ver, relative), bytes);
}

void Package::remove_file(const QString& hd_ver, const QString& relative)
{
    dir_.remove(package_path(0, hd_ver, relative));
}

CardSide::CardSide(UpgradeDev& dev)
{
    // Started before the connections, so each stamp has a valid clock; restarting it shifts the
    // later stamps only.
    clock.start();
    connect(&dev, &UpgradeDev::signal_upg_progress, this, [this](int v) {
        progress.push_back(v);
        progress_ms.push_back(clock.elapsed());
    });
    connect(&dev, &UpgradeDev::signal_upg_finished, this, [this](bool ok) {
        finished.push_back(ok);
        finished_ms.push_back(clock.elapsed());
    });
}

std::unique_ptr<sim::HeadsetPeer> make_headset(const QString& hd_ver, sim::McuRestart restart)
{
    auto peer = std::make_unique<sim::HeadsetPeer>(restart);
    peer->set_device_info("k3916-BS", "V1.0.0.1", hd_ver.toStdString(), "V2.0.0.3");
    peer->start();
    return peer;
}

QString port_of(sim::HeadsetPeer& peer)
{
    return QString::fromStdString(peer.path());
}

QByteArray mcu_image(sim::HeadsetPeer& peer)
{
    // The lambda returns by value, so the image is a copy that stays valid once with_mcu has
    // returned.
    const auto image = peer.with_mcu([](sim::McuUpgrade& m) { return m.image(); });
    return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
}

std::vector<std::string> deviations(sim::HeadsetPeer& peer)
{
    return peer.with_mcu([](sim::McuUpgrade& m) { return m.deviations(); });
}

_st_dev_ver_info mcu_only(const QString& hd_ver)
{
    _st_dev_ver_info info;
    info.dev_type = 0;
    info.hd_ver = hd_ver;
    info.mcu_ver = "V1.0.0.1";
    info.new_mcu_ver = "V1.0.0.2";
    // Equal radio versions leave the MCU pair as the only difference.
    info.zyv_ver = "V2.0.0.3";
    info.new_zyv_ver = "V2.0.0.3";
    return info;
}

_st_dev_ver_info both_parts(const QString& hd_ver)
{
    _st_dev_ver_info info = mcu_only(hd_ver);
    info.new_zyv_ver = "V2.0.0.4";
    return info;
}

// Members are built in declaration order: the headset must exist before its port is read.
// Destruction runs in reverse, so the worker goes before its headset.
Upgrade::Upgrade(const QString& hd, sim::McuRestart restart, const QString& port)
    : hd_ver(hd),
      peer(make_headset(hd, restart)),
      dev(std::make_unique<UpgradeDev>(port.isEmpty() ? port_of(*peer) : port)),
      card(std::make_unique<CardSide>(*dev))
{
}

bool run_all(Upgrades& runs, int ms, bool both)
{
    for (auto& r : runs) {
        _st_dev_ver_info info = both ? both_parts(r->hd_ver) : mcu_only(r->hd_ver);
        if (r->dev->Start(info) != 0)
            return false;
    }
    // True means that each card has a result, which may be a failure; callers check finished
    // themselves.
    return pump_until([&] {
        for (const auto& r : runs)
            if (!r->card->done())
                return false;
        return true;
    }, ms);
}

bool delete_workers_after(Upgrades& runs, const std::vector<int>& progress, int ms, std::vector<qint64>& took,
                          std::atomic<bool>* deleting)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> seen(runs.size(), -1);
    took.assign(runs.size(), -1);
    return pump_until([&] {
        bool left = false;
        for (size_t i = 0; i < runs.size(); ++i) {
            Upgrade& r = *runs[i];
            if (!r.dev)
                continue;
            left = true;
            const std::vector<int>& p = r.card->progress;
            // The whole history is searched, since several values can arrive between two polls. A
            // value that never comes keeps its worker alive until the time-out.
            if (seen[i] < 0 && std::find(p.begin(), p.end(), progress[i]) != p.end())
                seen[i] = clock.elapsed();
            if (seen[i] >= 0 && clock.elapsed() - seen[i] >= 300) {
                if (deleting)
                    *deleting = true;
                QElapsedTimer timer;
                timer.start();
                // Deleting blocks this thread, so the other runs get no events meanwhile. The card
                // and its recorded values stay.
                r.dev.reset();
                took[i] = timer.elapsed();
                if (deleting)
                    *deleting = false;
            }
        }
        return !left;
    }, ms);
}

int worker_lines(const QStringList& lines, const char* function, const QString& text)
{
    // The colon ends the name, so "run" does not match an entry of "run_all".
    const QString prefix = QString(function) + ": ";
    int n = 0;
    for (const QString& e : worker_entries(lines))
        n += e.startsWith(prefix) && e.contains(text);
    return n;
}

QStringList worker_entries(const QStringList& lines)
{
    // The dot also matches line breaks, which keeps a message of several lines whole.
    static const QRegularExpression entry(R"(^\[ User/App/upgradedev\.cpp : \d+ : (\w+) "[^"]*" \] \n (.*)$)",
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList out;
    for (const QString& l : lines) {
        const QRegularExpressionMatch m = entry.match(l);
        if (m.hasMatch())
            out << m.captured(1) + ": " + m.captured(2);
    }
    return out;
}

std::vector<int> mcu_progress(int div)
{
    std::vector<int> out;
    // Integer division: div 2 gives 5, 10, 15, 20, 49, 50.
    for (int v : {10, 20, 30, 40, 98, 100})
        out.push_back(v / div);
    return out;
}
