#pragma once

#include "devcardcfg.h"
#include "uartprobe.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

class DevCardDialog;

// The configuration of the card for one probe record: the record's port, role and versions,
// the settings, and the package's versions for the headset's hardware. index stays 0.
_st_DevCardDialog_Cfg dev_card_cfg(const _st_dev_probe_info& info);

// Keeps the open device cards, one per headset: opens a card for every headset a scan reports
// that has none yet, tells the prober which ports have one and the main window when the last
// has closed. Everything but is_exists runs in the GUI thread.
class UiManage : public QObject {
    Q_OBJECT

public:
    // One open card; the list owns the entry, not the card.
    struct _st_ui_manage {
        DevCardDialog* dialog;
        _st_dev_probe_info info;   // the probe record the card was opened for
    };

    static UiManage* get_instance();
    // Frees the list; closes no card.
    static void destroy_instance();

    // Takes the prober's announcements. 0.
    int Start();
    // Lets go of the prober and closes every card; the cards are destroyed when it returns. 0.
    int Stop();

    // Whether a card is open for exactly this port name. Called from the prober's thread.
    bool is_exists(QString port);
    // Opens a card for the record: 0, or -1 when its port has one already.
    int list_add_node(_st_dev_probe_info& info);
    // Drops a card from the list; a card the list does not hold changes nothing.
    void list_remove_node(void* pUi);
    bool list_is_empty();

signals:
    void signal_UiList_all_finished();
    void signal_stop();

private slots:
    void slot_find_dev();
    void slot_not_find_dev();
    void slot_Dialog_finished(void* pUi);

private:
    friend struct UiManageTest;

    UiManage() = default;
    ~UiManage() override = default;
    UiManage(const UiManage&) = delete;
    UiManage& operator=(const UiManage&) = delete;

    // The entry of the card, -1 when none; under list_mutex.
    int entry_of(const void* pUi) const;
    // A card that ends without its close event (a rejection, a plain delete) leaves the list too.
    void card_destroyed(const void* pUi);

    bool started = false;
    QMutex start_mutex;
    QList<_st_ui_manage> ui_list;
    QMutex list_mutex;
    // Every card opened and not yet destroyed, closed or not; Stop destroys them.
    QList<QPointer<DevCardDialog>> cards;

    static UiManage* _Self;
    static QMutex _mutex;
};
