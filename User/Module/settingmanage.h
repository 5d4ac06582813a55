#pragma once

#include <QMutex>
#include <QString>
#include <QVariant>

#include <atomic>

class QSettings;

// The settings keys of the program. A missing key, or any key while the settings file is
// missing, empty or damaged, reads as 0 or as an empty text.
namespace SettingKey {
constexpr char Language[] = "Config/Language";  // int: 1 English, otherwise Chinese
constexpr char Logo[] = "Config/Logo";          // int: 0 brand logo, 1 maker logo
constexpr char MsFunc[] = "Config/MS_Func";     // int: 1 lets a card change the headset's role
constexpr char UpgPath[] = "Config/UpgPath";    // string: package directory below "internal_upg/"
constexpr char Version[] = "Version/V";         // string: program version shown on the cards
constexpr char AccessCode[] = "Config/AccessCode";  // string: code that opens the settings editor
} // namespace SettingKey

// The process-wide store over the Base64-stored settings file "settings/azM5MTYuaW5p" beside the
// program. It works on a decoded copy, "settings/tmp", and writes it back when it is destroyed.
// Users call get_instance anew for every access: the settings editor destroys the store at will.
class SettingManage {
public:
    static SettingManage* get_instance();
    static void destroy_instance();

    QVariant settings_get(const QString& key);
    void settings_set(const QString& key, const QVariant& value);
    // True while a store is open on a settings file that holds settings.
    static bool isInited();
    // permissions: QFileDevice::Permission bits for the plain copy.
    void set_settings_file_permission(int permissions);

    SettingManage(const SettingManage&) = delete;
    SettingManage& operator=(const SettingManage&) = delete;

private:
    SettingManage();
    ~SettingManage();

    QSettings* _pSettings = nullptr;
    QString _TmpFile;
    QString _IniFile;

    static SettingManage* _Self;
    static QMutex _mutex;
    static std::atomic<bool> _IniFlag;  // read by isInited without the mutex
};
