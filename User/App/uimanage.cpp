#include "uimanage.h"

#include "singleton.h"

#include <QMutexLocker>

K3916_DEFINE_SINGLETON(UiManage, new UiManage)

bool UiManage::is_exists(QString port)
{
    QMutexLocker lock(&list_mutex);
    for (const _st_ui_manage& ui : ui_list) {
        // Whole names: a card on "ttyUSB10" must not keep "ttyUSB1" from being probed.
        if (QString::fromUtf8(ui.info.com, int(qstrnlen(ui.info.com, sizeof ui.info.com))) == port)
            return true;
    }
    return false;
}
