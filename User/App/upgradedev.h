#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

// The version record a card hands to UpgradeDev::Start.
struct _st_dev_ver_info {
    int dev_type = 0;      // 0 master, 1 slave: selects the package directory
    QString mcu_ver;       // what the headset reported
    QString zyv_ver;
    QString hd_ver;
    QString new_mcu_ver;   // what the package holds
    QString new_zyv_ver;
};

// The upgrade worker of one card, bound to one serial port. Its signals are emitted from the
// worker thread and reach the card queued. Deleting it stops a running upgrade; it then emits nothing.
class UpgradeDev : public QThread {
    Q_OBJECT

public:
    explicit UpgradeDev(QString com, QObject* parent = nullptr);
    ~UpgradeDev() override;

    // 0 when the worker runs (also when it already did), -1 when neither part needs upgrading.
    int Start(_st_dev_ver_info& info);

signals:
    void signal_upg_progress(int value);
    void signal_upg_finished(bool Ok);

protected:
    void run() override;

private:
    QString com;
    uint32_t upg_flags = 0;
    bool started = false;
    QMutex mutex;
    _st_dev_ver_info ver_info;
};
