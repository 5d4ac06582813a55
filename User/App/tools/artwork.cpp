/*
 * Turns text into outlines fitted to a box and strokes simple marks with the caller's painter. The
 * headset and the V take their points and pen widths as fractions of the box's shorter side, so
 * they look alike at any size, while the cross takes its stroke width in painter units. The marks
 * save and restore the painter, so the caller's pen, brush and hints survive; fitted_text only
 * returns a path, which the caller fills.
 */
#include "artwork.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>

namespace art {

QFont bold_font()
{
    QFont font("DejaVu Sans");
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPixelSize(100);  // large, so the outline keeps its detail when scaled down
    return font;
}

QPainterPath fitted_text(const QString& text, const QFont& font, const QRectF& box, Qt::Alignment align)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    if (bounds.isEmpty())
        return path;  // no font on this machine: the picture goes without its text
    const qreal scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    const QSizeF size = bounds.size() * scale;
    qreal x = box.left() + (box.width() - size.width()) / 2;
    if (align & Qt::AlignLeft)
        x = box.left();
    else if (align & Qt::AlignRight)
        x = box.right() - size.width();
    // Always centred vertically: only the left and right flags of align have an effect.
    const qreal y = box.top() + (box.height() - size.height()) / 2;
    QTransform t;
    t.translate(x, y);
    t.scale(scale, scale);
    // The last step added applies first: the outline moves to the origin, is scaled, then moves to
    // (x, y). Bounds of 200 x 50 in a box of 100 x 100 give scale 0.5 and an outline of 100 x 25,
    // 37.5 below the box's top.
    t.translate(-bounds.left(), -bounds.top());
    return t.map(path);
}

void headset(QPainter& p, const QRectF& box, const QColor& color, bool mic)
{
    const qreal s = std::min(box.width(), box.height());
    const qreal cx = box.center().x();
    // Raised a little to leave room for the boom: with s = 100 the band reaches about 43 above the
    // box's centre and the microphone 44.5 below it.
    const qreal cy = box.center().y() - 0.05 * s;
    const qreal r = 0.34 * s;

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath band;
    const QRectF arc(cx - r, cy - r, 2 * r, 2 * r);
    // Degrees run counterclockwise from three o'clock, so the band goes from -15 over the top to
    // 195 and both its ends disappear under the cups.
    band.arcMoveTo(arc, -15);
    band.arcTo(arc, -15, 210);
    p.setPen(QPen(color, 0.075 * s, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(band);

    const QSizeF cup(0.17 * s, 0.32 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (const qreal side : {-1.0, 1.0}) {
        const QRectF outer(QPointF(cx + side * r - cup.width() / 2, cy), cup);
        p.drawRoundedRect(outer, 0.07 * s, 0.07 * s);
    }

    if (mic) {
        QPainterPath boom;
        boom.moveTo(cx - r, cy + 0.30 * s);
        boom.quadTo(cx - r, cy + 0.46 * s, cx - 0.06 * s, cy + 0.45 * s);
        p.setPen(QPen(color, 0.04 * s, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(boom);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(cx - 0.06 * s, cy + 0.45 * s), 0.045 * s, 0.045 * s);
    }
    p.restore();
}

void v_mark(QPainter& p, const QRectF& box, const QColor& color)
{
    const qreal s = std::min(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    QPainterPath v;
    v.moveTo(o + QPointF(0.14 * s, 0.22 * s));
    v.lineTo(o + QPointF(0.46 * s, 0.84 * s));
    v.lineTo(o + QPointF(0.88 * s, 0.12 * s));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 0.15 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
    p.restore();
}

void cross(QPainter& p, const QRectF& box, const QColor& color, qreal width)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    // Round caps reach half the width past a line's ends; the inset keeps them inside box.
    const QRectF in = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.drawLine(in.topLeft(), in.bottomRight());
    p.drawLine(in.topRight(), in.bottomLeft());
    p.restore();
}

} // namespace art
