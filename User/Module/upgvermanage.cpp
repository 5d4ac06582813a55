/*
 * Answers which firmware versions and files a headset should get, from an INI catalogue and a
 * folder tree beside the program. The constructor reads the catalogue once into _UpgList, and the
 * version queries search only that copy. The file queries don't use the catalogue: they build a
 * folder path from the role and hardware version and list it on disk at each call. As the package
 * folder is taken from the settings each time, a changed setting moves the file queries but not
 * the versions already read.
 */
#include "upgvermanage.h"

#include "loghead.h"
#include "settingmanage.h"
#include "singleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstring>

// The constructor runs while the macro holds its non-recursive mutex, so nothing it calls may ask
// for UpgVerManage::get_instance().
K3916_DEFINE_SINGLETON(UpgVerManage, new UpgVerManage(nullptr))

namespace {

QString package_dir()
{
    return QDir(QCoreApplication::applicationDirPath()).absolutePath() + "/internal_upg/"
           + SettingManage::get_instance()->settings_get(SettingKey::UpgPath).toString();
}

void store(char (&field)[16], const QString& text)
{
    const QByteArray bytes = text.toUtf8().left(int(sizeof field) - 1);
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

// The hardware version names one directory: it must not lead anywhere else in the file system.
bool is_directory_name(const QString& text)
{
    // An empty name would make the path fall back to the role's own folder, and a backslash
    // separates folders on Windows.
    return !text.isEmpty() && text != "." && text != ".." && !text.contains('/')
           && !text.contains('\\');
}

constexpr char kZyvDir[] = "/ZYV/";

// <package>/<role folder>/<hd_ver><sub_dir>; empty for a role other than 0 and 1 or a hardware
// version that names no folder.
QString firmware_dir(const QString& hd_ver, int role, const char* sub_dir)
{
    if ((role != 0 && role != 1) || !is_directory_name(hd_ver))
        return QString();
    // Role 1 with "H1" and kZyvDir gives "<package>/SLAVE_HEADSET/H1/ZYV/". The closing slash lets
    // find_file append an entry name directly.
    return package_dir() + (role == 0 ? "/MASTER_HEADSET/" : "/SLAVE_HEADSET/") + hd_ver + sub_dir;
}

} // namespace

UpgVerManage::UpgVerManage(QObject* parent)
    : QObject(parent)
{
    // Without a catalogue _pSettings stays null and _UpgList empty, so version queries return
    // empty strings while file queries still work.
    _ConfigPath = get_internal_upg_config_path();
    if (_ConfigPath.isEmpty())
        return;
    _pSettings = new QSettings(_ConfigPath, QSettings::IniFormat);
    // Must come before the first value is read, because QSettings decodes the file with this
    // codec.
    _pSettings->setIniCodec("UTF-8");
    get_internal_upg_version_list(_UpgList);
    for (const _dev_upg_info& info : qAsConst(_UpgList)) {
        qDebug("dev_hd_ver:%s", info.dev_hd_ver);
        qDebug("pu_soft_app_ver:%s", info.pu_soft_app_ver);
        qDebug("pu_soft_zyv_ver:%s", info.pu_soft_zyv_ver);
        qDebug("bs_soft_app_ver:%s", info.bs_soft_app_ver);
        qDebug("bs_soft_zyv_ver:%s", info.bs_soft_zyv_ver);
    }
}

UpgVerManage::~UpgVerManage()
{
    delete _pSettings;
}

QString UpgVerManage::get_internal_upg_config_path()
{
    const QString path = package_dir() + "/K3916_upg.ini";
    if (QFile::exists(path)) {
        LOG_HEAD << "file exist, path = " << path;
        return path;
    }
    LOG_HEAD << "file not exist, path = " << path;
    return QString();
}

bool UpgVerManage::get_internal_upg_version_list(QList<_dev_upg_info>& list)
{
    // Here the caller's list keeps its content, whereas a catalogue without groups returns false
    // with the list cleared.
    if (!_pSettings)
        return false;
    list.clear();
    const QString names = _pSettings->value("upgrade/list").toString();
    if (names.isEmpty())
        return false;
    // "A%B" names the groups A and B. Their order is kept in the list and decides which group
    // version() finds first.
    for (const QString& group : names.split('%')) {
        _dev_upg_info info;
        store(info.dev_hd_ver, group);
        // A missing key reads as an empty text, so its field becomes all zeros and the group is
        // still listed.
        store(info.pu_soft_app_ver, _pSettings->value(group + "/PU_MCU_APP").toString());
        store(info.pu_soft_zyv_ver, _pSettings->value(group + "/PU_ZYV_APP").toString());
        store(info.bs_soft_app_ver, _pSettings->value(group + "/BS_MCU_APP").toString());
        store(info.bs_soft_zyv_ver, _pSettings->value(group + "/BS_ZYV_APP").toString());
        list.append(info);
    }
    return true;
}

QString UpgVerManage::version(const QString& hd_ver, int role, Field pu, Field bs) const
{
    for (const _dev_upg_info& info : _UpgList) {
        // This is a substring test, so order matters: with "H1" listed before "H10", a headset
        // "H10" gets the versions of "H1".
        if (!hd_ver.contains(QString::fromUtf8(info.dev_hd_ver)))
            continue;
        if (role == 1)
            return QString::fromUtf8(info.*pu);
        if (role == 0)
            return QString::fromUtf8(info.*bs);
        return "V0.0.0.0";
    }
    return QString();
}

QString UpgVerManage::get_mcu_ver(const QString& hd_ver, int role)
{
    return version(hd_ver, role, &_dev_upg_info::pu_soft_app_ver, &_dev_upg_info::bs_soft_app_ver);
}

QString UpgVerManage::get_zyv_ver(const QString& hd_ver, int role)
{
    return version(hd_ver, role, &_dev_upg_info::pu_soft_zyv_ver, &_dev_upg_info::bs_soft_zyv_ver);
}

QString UpgVerManage::find_file(const char* function, const QString& hd_ver, int role,
                                const char* sub_dir, const char* pattern)
{
    // firmware_dir refuses the same input silently; testing here first lets the log say which
    // argument was wrong.
    if (role != 0 && role != 1) {
        LOG_HEAD_AS(function) << "Unknown Dev Type";
        return QString();
    }
    if (!is_directory_name(hd_ver)) {
        LOG_HEAD_AS(function) << "hardware version is no directory name, hd_ver = " << hd_ver;
        return QString();
    }
    QString path = firmware_dir(hd_ver, role, sub_dir);
    // QDir's default order: by name ignoring case.
    const QStringList entries = QDir(path).entryList();
    for (const QString& entry : entries) {
        // The match is case-sensitive and may lie anywhere in the name. Only the first matching
        // entry is tried.
        if (entry.contains(pattern)) {
            // The path grows before the existence test, so the closing log names the file tried,
            // or just the folder when nothing matched.
            path += entry;
            if (QFile::exists(path)) {
                LOG_HEAD_AS(function) << "file exist, path = " << path;
                return path;
            }
            break;
        }
    }
    LOG_HEAD_AS(function) << "file not exist, path = " << path;
    return QString();
}

QString UpgVerManage::get_internal_upg_mcu_file(const QString& hd_ver, int role)
{
    return find_file(__func__, hd_ver, role, "/MCU/", ".bin");
}

QString UpgVerManage::get_internal_upg_zyv_file(const QString& hd_ver, int role)
{
    return find_file(__func__, hd_ver, role, kZyvDir, ".spihex");
}

QString UpgVerManage::get_internal_upg_zyv_preloader_file(const QString& hd_ver, int role)
{
    return find_file(__func__, hd_ver, role, kZyvDir, kPreLoaderName);
}

QString UpgVerManage::get_internal_upg_zyv_flashloader_file(const QString& hd_ver, int role)
{
    return find_file(__func__, hd_ver, role, kZyvDir, kFlashLoaderName);
}

QString UpgVerManage::get_internal_upg_zyv_dir(const QString& hd_ver, int role)
{
    // Builds the path only: whether the folder exists is not checked.
    return firmware_dir(hd_ver, role, kZyvDir);
}
