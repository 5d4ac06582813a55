#pragma once

#include "card_config.h"
#include "devcarddialog.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

// What the card tests share: widgets found by object name, the card's current page, clicks.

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
