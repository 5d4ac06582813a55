#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// Drawing pieces shared by the program's pictures: the palette of the windows and the marks
// the logos and buttons are made of.
namespace art {

const QColor kNavy(9, 7, 35);           // dark bars and the main window's frame
const QColor kButtonBlue(24, 103, 208);
const QColor kHoverBlue(64, 156, 255);  // symbols under the cursor, seen on the dark bar
const QColor kMasterRed(202, 11, 11);   // the card's master badge
const QColor kSlaveBlue(11, 114, 202);  // the card's slave badge
const QColor kSuccessGreen(38, 176, 98);

// A bold sans-serif face; the text marks are outlines, fitted to their box whatever its metrics.
QFont bold_font();

// The outline of text in font, scaled (keeping its proportions) to fit box, aligned in it.
QPainterPath fitted_text(const QString& text, const QFont& font, const QRectF& box,
                         Qt::Alignment align = Qt::AlignCenter);

// A headset seen from the front: headband, two ear cups and, with mic, a boom on the left cup.
void headset(QPainter& p, const QRectF& box, const QColor& color, bool mic);

// The maker's emblem: a V of two strokes, the right one longer.
void v_mark(QPainter& p, const QRectF& box, const QColor& color);

// An X across box, stroked width pixels wide.
void cross(QPainter& p, const QRectF& box, const QColor& color, qreal width);

} // namespace art
