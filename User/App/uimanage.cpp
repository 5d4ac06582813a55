/*
 * Turns probe records into device cards and keeps the list of ports that already have one. The
 * prober's signal reaches slot_find_dev, which copies the found records and hands each to
 * list_add_node; that builds the configuration, opens the dialog and enters it in ui_list. An
 * entry leaves the list when its card reports that it finished or when the card is destroyed,
 * whichever comes first. ui_list is guarded by list_mutex because the scan thread asks is_exists
 * about it, while cards has no lock and belongs to the GUI thread.
 */
#include "uimanage.h"

#include "devcarddialog.h"
#include "loghead.h"
#include "settingmanage.h"
#include "singleton.h"
#include "upgvermanage.h"

#include <QMutexLocker>

#include <cstring>

K3916_DEFINE_SINGLETON(UiManage, new UiManage)

namespace {

// Each card opens this much to the right of the one opened before it.
const int kCardStepX = 20;

QVariant setting(const char* key)
{
    // Anew for each read: the settings editor closes the store at will.
    return SettingManage::get_instance()->settings_get(key);
}

} // namespace

_st_DevCardDialog_Cfg dev_card_cfg(const _st_dev_probe_info& info)
{
    _st_DevCardDialog_Cfg cfg;
    cfg.com = probe_text(info.com);
    // The byte is read as signed: roles 0, 1 and 2 stay as they are, while 0xFF would become -1.
    cfg.dev_type = int(int8_t(info.type));
    cfg.ms_func = setting(SettingKey::MsFunc).toInt();
    cfg.language = setting(SettingKey::Language).toInt();
    cfg.logo = setting(SettingKey::Logo).toInt();
    cfg.mcu_ver = probe_text(info.mcu);
    cfg.zyv_ver = probe_text(info.zyv);
    cfg.hd_ver = probe_text(info.hd);
    UpgVerManage* package = UpgVerManage::get_instance();
    cfg.new_mcu_ver = package->get_mcu_ver(cfg.hd_ver, cfg.dev_type);
    cfg.new_zyv_ver = package->get_zyv_ver(cfg.hd_ver, cfg.dev_type);
    // Both roles' versions are looked up whatever the headset's own role is, so a card for role 2
    // carries them too.
    cfg.slave_mcu_ver = package->get_mcu_ver(cfg.hd_ver, 1);
    cfg.slave_zyv_ver = package->get_zyv_ver(cfg.hd_ver, 1);
    cfg.master_mcu_ver = package->get_mcu_ver(cfg.hd_ver, 0);
    cfg.master_zyv_ver = package->get_zyv_ver(cfg.hd_ver, 0);
    // A missing version is only logged and the card still opens; UpgradeDev::Start turns down a
    // configuration without both new versions.
    if (cfg.new_mcu_ver.isEmpty() || cfg.new_zyv_ver.isEmpty())
        LOG_HEAD << QString("The catalogue gives no version for hardware %1 in role %2")
                        .arg(cfg.hd_ver)
                        .arg(cfg.dev_type);
    cfg.app_ver = setting(SettingKey::Version).toString();
    return cfg;
}

int UiManage::Start()
{
    QMutexLocker lock(&start_mutex);
    // A second connect would make every announcement run slot_find_dev twice, so a repeated Start
    // must stop here.
    if (started) {
        LOG_HEAD << "Already started";
        return 0;
    }
    // The prober waits until this scan's cards are open, so its next scan sees them.
    connect(UartProbe::get_instance(), &UartProbe::signal_find_dev, this, &UiManage::slot_find_dev,
            Qt::BlockingQueuedConnection);
    started = true;
    return 0;
}

int UiManage::Stop()
{
    {
        QMutexLocker lock(&start_mutex);
        if (!started) {
            LOG_HEAD << "Not Start";
            return 0;
        }
        disconnect(UartProbe::get_instance(), &UartProbe::signal_find_dev, this, &UiManage::slot_find_dev);
        // Emitted with start_mutex held, which is not recursive: a slot run directly from here
        // must not call Start or Stop.
        emit signal_stop();
        started = false;
    }
    // Closed cards would be deleted at the event loop's next turn, after the services their
    // workers use are gone; they go now.
    const QList<QPointer<DevCardDialog>> opened = cards;
    // The loop below works on the copy, because deleting a card runs card_destroyed and whatever
    // listens to its signals. A card already gone is a null QPointer, and deleting null does
    // nothing.
    cards.clear();
    for (const QPointer<DevCardDialog>& card : opened)
        delete card.data();
    return 0;
}

bool UiManage::is_exists(QString port)
{
    QMutexLocker lock(&list_mutex);
    for (const _st_ui_manage& ui : ui_list) {
        // Whole names: a card on "ttyUSB10" must not keep "ttyUSB1" from being probed.
        if (probe_text(ui.info.com) == port)
            return true;
    }
    return false;
}

int UiManage::list_add_node(_st_dev_probe_info& info)
{
    // Built before the lock is taken, so the scan thread's is_exists does not wait for the
    // settings and catalogue lookups.
    _st_DevCardDialog_Cfg cfg = dev_card_cfg(info);
    _st_ui_manage entry{nullptr, info};
    DevCardDialog* card = nullptr;
    {
        QMutexLocker lock(&list_mutex);
        for (const _st_ui_manage& ui : ui_list) {
            if (std::strncmp(ui.info.com, info.com, sizeof info.com) == 0)
                return -1;
        }
        // The number of entries before this one sets the offset: with two cards listed, the new
        // one gets index 2 and moves 40 pixels to the right.
        cfg.index = ui_list.size();
        card = new DevCardDialog(cfg, nullptr);
        card->setModal(false);
        card->setAttribute(Qt::WA_DeleteOnClose);
        entry.dialog = card;
        connect(card, &DevCardDialog::signal_Dialog_finished, this, &UiManage::slot_Dialog_finished);
        connect(this, &UiManage::signal_stop, card, &DevCardDialog::slot_close);
        // When destroyed is emitted the DevCardDialog part of the object is already gone, so the
        // lambda keeps a bare address that is compared and not dereferenced.
        const void* key = card;
        connect(card, &QObject::destroyed, this, [this, key] { card_destroyed(key); });
        ui_list.append(entry);
        qDebug("Add a DevCardDialog:%p", static_cast<void*>(card));
    }
    // Pointers to destroyed cards have become null and equal an empty QPointer; dropping them here
    // keeps the list from growing with every card opened.
    cards.removeAll(QPointer<DevCardDialog>());
    cards.append(card);
    card->show();
    card->move(card->x() + kCardStepX * cfg.index, card->y());
    return 0;
}

// Compares addresses only, so pUi may point to a card that is being destroyed.
int UiManage::entry_of(const void* pUi) const
{
    for (int i = 0; i < ui_list.size(); ++i) {
        if (ui_list.at(i).dialog == pUi)
            return i;
    }
    return -1;
}

void UiManage::list_remove_node(void* pUi)
{
    QMutexLocker lock(&list_mutex);
    const int i = entry_of(pUi);
    if (i < 0)
        return;
    DevCardDialog* card = ui_list.at(i).dialog;
    // The destroyed connection stays. When it fires later, card_destroyed finds no entry and
    // returns, so the all-finished signal is not sent a second time for this card.
    disconnect(card, &DevCardDialog::signal_Dialog_finished, this, &UiManage::slot_Dialog_finished);
    disconnect(this, &UiManage::signal_stop, card, &DevCardDialog::slot_close);
    ui_list.removeAt(i);
}

bool UiManage::list_is_empty()
{
    QMutexLocker lock(&list_mutex);
    return ui_list.isEmpty();
}

void UiManage::slot_find_dev()
{
    QList<_st_dev_probe_info> devices = UartProbe::get_instance()->get_dev_info_list();
    for (_st_dev_probe_info& info : devices)
        list_add_node(info);
}

void UiManage::slot_not_find_dev()
{
}

void UiManage::slot_Dialog_finished(void* pUi)
{
    qDebug("DevCardDialog finished:%p", pUi);
    // list_remove_node and list_is_empty each take list_mutex themselves, so it must not be held
    // here; the signal also goes out unlocked, and its receivers may call back into the list.
    list_remove_node(pUi);
    if (list_is_empty())
        emit signal_UiList_all_finished();
}

void UiManage::card_destroyed(const void* pUi)
{
    bool emptied = false;
    {
        QMutexLocker lock(&list_mutex);
        const int i = entry_of(pUi);
        if (i < 0)
            return;
        ui_list.removeAt(i);
        emptied = ui_list.isEmpty();
    }
    qDebug("DevCardDialog finished:%p", pUi);
    if (emptied)
        emit signal_UiList_all_finished();
}
