#include "upgradedev.h"

#include "loghead.h"

UpgradeDev::UpgradeDev(QString com, QObject* parent) : QThread(parent), com(std::move(com)) {}

UpgradeDev::~UpgradeDev()
{
    wait();
}

int UpgradeDev::Start(_st_dev_ver_info& info)
{
    QMutexLocker lock(&mutex);
    if (started) {
        LOG_HEAD << "Already Started";
        return 0;
    }
    upg_flags = 0;
    if (!info.new_mcu_ver.contains(info.mcu_ver))
        upg_flags |= 1u;
    if (!info.new_zyv_ver.contains(info.zyv_ver))
        upg_flags |= 2u;
    if (upg_flags == 0) {
        LOG_HEAD << "There is no need to Upg";
        return -1;
    }
    ver_info = info;
    start();
    started = true;
    return 0;
}

// Stand-in until the upgrade itself is built: it never reports success.
void UpgradeDev::run()
{
    LOG_HEAD << "the upgrade is not built yet:" << com;
    {
        QMutexLocker lock(&mutex);
        started = false;
    }
    emit signal_upg_finished(false);
}
