#pragma once

#include "windowstyle.h"

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QString>

#include <string>

// A window's picture with its margin, and the same window drawn through a live drop shadow
// effect in place of its shadow drawn once.

inline QImage picture(QWidget& window)
{
    return window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

inline QImage through_live_effect(QWidget& window)
{
    delete window.findChild<WindowShadow*>();
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setOffset(0, 0);
    effect->setColor(QColor("#444444"));
    effect->setBlurRadius(10);
    window.setGraphicsEffect(effect);
    return picture(window);
}

// The pixels in which two pictures of one size differ: their number and the first few.
inline std::string differences(const QImage& shown, const QImage& expected)
{
    std::string first;
    int n = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) != expected.pixel(x, y) && n++ < 10)
                first += QString::asprintf(" (%d,%d) %08x for %08x", x, y, shown.pixel(x, y), expected.pixel(x, y))
                             .toStdString();
        }
    }
    return std::to_string(n) + " pixels differ:" + first;
}
