#include "settingmanage.h"

#include "filecodebase64.h"
#include "loghead.h"
#include "singleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

K3916_DEFINE_SINGLETON(SettingManage, new SettingManage)
std::atomic<bool> SettingManage::_IniFlag{false};

QVariant SettingManage::settings_get(const QString& key)
{
    QMutexLocker lock(&_mutex);
    if (!_Self || !_Self->_pSettings || !_IniFlag)
        return QVariant();
    return _Self->_pSettings->value(key, QVariant());
}

void SettingManage::settings_set(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&_mutex);
    if (!_Self || !_Self->_pSettings || !_IniFlag)
        return;
    _Self->_pSettings->setValue(key, value);
}

bool SettingManage::isInited()
{
    return _IniFlag;
}

void SettingManage::set_settings_file_permission(int permissions)
{
    if (!_TmpFile.isEmpty())
        QFile::setPermissions(_TmpFile, QFileDevice::Permissions(permissions));
}

SettingManage::SettingManage()
{
    const QString dir = QDir(QCoreApplication::applicationDirPath()).absolutePath();
    _TmpFile = dir + "/settings/tmp";
    _IniFile = dir + "/settings/azM5MTYuaW5p";

    const QFileInfo ini(_IniFile);
    _IniFlag = ini.exists() && ini.size() != 0 && !FileCodeBase64::file_is_damaged(_IniFile);
    FileCodeBase64::file_decode(_IniFile, _TmpFile);

    _pSettings = new QSettings(_TmpFile, QSettings::IniFormat);
    _pSettings->setIniCodec("UTF-8");
}

SettingManage::~SettingManage()
{
    LOG_HEAD << "delete";
    delete _pSettings;
    _IniFlag = false;
    // A damaged settings file was never decoded and stays as it is. A plain copy beside it is
    // not from it (it may be the only good copy, left by an earlier run): it stays too.
    if (FileCodeBase64::file_is_damaged(_IniFile)) {
        LOG_HEAD << "settings file damaged, left unchanged, path = " << _IniFile;
        return;
    }
    FileCodeBase64::file_encode(_TmpFile, _IniFile);
    QFile::remove(_TmpFile);
}
