#include "accesscode.h"

#include "settingmanage.h"

static_assert(sizeof(K3916_ACCESS_CODE) > 1, "the build's access code must not be empty");

QString access_code()
{
    // Read at each use: the settings editor may have changed it.
    const QString configured = SettingManage::get_instance()->settings_get(SettingKey::AccessCode).toString();
    return configured.isEmpty() ? QStringLiteral(K3916_ACCESS_CODE) : configured;
}
