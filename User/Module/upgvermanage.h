#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class QSettings;

// One group of the package catalogue: the group name (a hardware-version text) and the firmware
// versions of both roles, each the UTF-8 of its text cut to 15 bytes and NUL-terminated.
struct _dev_upg_info {
    char dev_hd_ver[16];
    char pu_soft_app_ver[16];
    char pu_soft_zyv_ver[16];
    char bs_soft_app_ver[16];
    char bs_soft_zyv_ver[16];
};

// The upgrade package beside the program: "internal_upg/" + setting "Config/UpgPath", holding the
// catalogue "K3916_upg.ini" and the firmware tree <role>/<hardware version>/{MCU,ZYV}/.
// Roles: 0 master ("BS", "MASTER_HEADSET"), 1 slave ("PU", "SLAVE_HEADSET"), others none.
class UpgVerManage : public QObject {
    Q_OBJECT

public:
    static UpgVerManage* get_instance();
    static void destroy_instance();

    // Path of the catalogue, empty when it does not exist.
    QString get_internal_upg_config_path();
    // Refills list from the catalogue; false without a catalogue or without groups.
    bool get_internal_upg_version_list(QList<_dev_upg_info>& list);

    // The package's versions for a headset: empty when no group fits hd_ver, "V0.0.0.0" for a
    // role other than 0 and 1.
    QString get_mcu_ver(const QString& hd_ver, int role);
    QString get_zyv_ver(const QString& hd_ver, int role);

    // Paths of the firmware files for a headset, empty when there is none.
    QString get_internal_upg_mcu_file(const QString& hd_ver, int role);
    QString get_internal_upg_zyv_file(const QString& hd_ver, int role);
    QString get_internal_upg_zyv_preloader_file(const QString& hd_ver, int role);
    QString get_internal_upg_zyv_flashloader_file(const QString& hd_ver, int role);
    // The folder the radio module's files are looked for in; empty for a role other than 0 and 1
    // or a hardware version that names no folder (the finders log why).
    QString get_internal_upg_zyv_dir(const QString& hd_ver, int role);

    // What the names of the radio module's loaders contain.
    static constexpr char kPreLoaderName[] = "pre_loader.bin";
    static constexpr char kFlashLoaderName[] = "flash_loader.bin";

private:
    explicit UpgVerManage(QObject* parent);
    ~UpgVerManage() override;

    using Field = char (_dev_upg_info::*)[16];
    // The first group whose name hd_ver contains decides: its field of the role.
    QString version(const QString& hd_ver, int role, Field pu, Field bs) const;
    // The first entry of <package>/<role>/<hd_ver><sub_dir> containing pattern; logs as function.
    static QString find_file(const char* function, const QString& hd_ver, int role,
                             const char* sub_dir, const char* pattern);

    QSettings* _pSettings = nullptr;
    QString _ConfigPath;
    QList<_dev_upg_info> _UpgList;

    static UpgVerManage* _Self;
    static QMutex _mutex;
};
