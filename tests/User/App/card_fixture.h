#pragma once

#include "devcarddialog.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

// What the card tests share: a configuration with versions that tell each other apart, widgets
// found by object name, and the card's current page.

// A master headset one MCU and one radio version behind its package; the port does not exist,
// so a worker started on it fails at once.
inline _st_DevCardDialog_Cfg card_cfg(int dev_type = 0)
{
    _st_DevCardDialog_Cfg cfg;
    cfg.ms_func = 1;
    cfg.logo = 0;
    cfg.language = 0;
    cfg.dev_type = dev_type;
    cfg.com = "/dev/k3916-no-such-port";
    cfg.mcu_ver = "V1.0.2";
    cfg.zyv_ver = "Z1.0.2";
    cfg.hd_ver = "H1";
    cfg.new_mcu_ver = "V1.0.3";
    cfg.new_zyv_ver = "Z1.0.3";
    cfg.master_mcu_ver = "VM.7";
    cfg.master_zyv_ver = "ZM.7";
    cfg.slave_mcu_ver = "VS.8";
    cfg.slave_zyv_ver = "ZS.8";
    cfg.app_ver = "V2.5";
    return cfg;
}

// The same headset already running its package.
inline _st_DevCardDialog_Cfg up_to_date_cfg(int dev_type = 0)
{
    _st_DevCardDialog_Cfg cfg = card_cfg(dev_type);
    cfg.mcu_ver = cfg.new_mcu_ver;
    cfg.zyv_ver = cfg.new_zyv_ver;
    return cfg;
}

template <class T = QWidget>
T* child(QWidget& card, const char* name)
{
    T* widget = card.findChild<T*>(name);
    if (!widget) {
        ADD_FAILURE() << "the card has no " << name;
        std::abort();
    }
    return widget;
}

inline int page_of(QWidget& card)
{
    return child<QStackedWidget>(card, "stackedWidget")->currentIndex();
}

inline QString text_of(QWidget& card, const char* label)
{
    return child<QLabel>(card, label)->text();
}

inline void click(QWidget& card, const char* button)
{
    QTest::mouseClick(child<QPushButton>(card, button), Qt::LeftButton);
}

// Keeps the worker's queued results away from a card whose results a test hands to its public
// slots itself.
class HoldWorkerResults : public QObject {
public:
    explicit HoldWorkerResults(QObject* card) : QObject(card) { card->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::MetaCall; }
};
