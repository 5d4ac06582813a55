#pragma once

#include "uartprobe.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class DevCardDialog;

// Keeps the open device cards, one per headset, and tells the prober which ports have one.
class UiManage : public QObject {
    Q_OBJECT

public:
    // One open card; the list owns the entry, not the card.
    struct _st_ui_manage {
        DevCardDialog* dialog;
        _st_dev_probe_info info;   // the probe record the card was opened for
    };

    static UiManage* get_instance();
    static void destroy_instance();

    // Whether a card is open for exactly this port name. Called from the prober's thread.
    bool is_exists(QString port);

private:
    friend struct UiManageTest;

    UiManage() = default;
    ~UiManage() override = default;
    UiManage(const UiManage&) = delete;
    UiManage& operator=(const UiManage&) = delete;

    bool started = false;
    QMutex start_mutex;
    QList<_st_ui_manage> ui_list;
    QMutex list_mutex;

    static UiManage* _Self;
    static QMutex _mutex;
};
