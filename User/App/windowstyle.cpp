#include "windowstyle.h"

#include <QColor>
#include <QEvent>
#include <QDebug>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QStringList>
#include <QWidget>

namespace {

const int kBlurRadius = 10;

// The window's contents alone, as the effect takes them: in device pixels.
QPixmap contents(QWidget& window)
{
    QPixmap body(window.size() * window.devicePixelRatioF());
    body.setDevicePixelRatio(window.devicePixelRatioF());
    body.fill(Qt::transparent);
    window.render(&body, QPoint(), QRegion(), QWidget::DrawChildren);
    return body;
}

// The shadow of the contents, cast by the effect itself, in device pixels as on the window. The
// effect draws the contents over their shadow; cast aside by an offset, the shadow comes out
// alone. The effect on the window blurs the contents with a transparent margin of its blur radius
// in the window's own units, here given in part by padding the contents. The offset keeps the
// contents at the same parity as on the window: the blur first halves the picture, and so it
// pairs the same pixels.
QPixmap cast_shadow(const QPixmap& body)
{
    const qreal ratio = body.devicePixelRatio();
    const QSize size = body.size();
    const int margin = qRound(kBlurRadius * ratio);
    const int pad = margin - kBlurRadius;
    QImage pixels = body.toImage();
    pixels.setDevicePixelRatio(1);
    QPixmap padded(size + QSize(2 * pad, 2 * pad));
    padded.fill(Qt::transparent);
    QPainter(&padded).drawImage(pad, pad, pixels);

    const int aside = padded.width() + kBlurRadius + padded.width() % 2;
    QGraphicsScene scene;
    QGraphicsPixmapItem* item = scene.addPixmap(padded);
    item->setPos(0, kBlurRadius);
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setOffset(aside, 0);
    effect->setColor(QColor("#444444"));
    effect->setBlurRadius(kBlurRadius);
    item->setGraphicsEffect(effect);

    // Large enough for all the effect draws: it would cut what falls outside.
    QPixmap canvas(aside + padded.width() + kBlurRadius, padded.height() + 2 * kBlurRadius);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    const QRectF area(canvas.rect());
    scene.render(&painter, area, area);
    painter.end();
    QPixmap shadow = canvas.copy(QRect(QPoint(aside + pad, margin), size));
    shadow.setDevicePixelRatio(ratio);
    return shadow;
}

} // namespace

QFont app_font(int font_id, const char* log_name)
{
    const QStringList families = QFontDatabase::applicationFontFamilies(font_id);
    const QString family = families.value(0);
    qDebug("%s = %s", log_name, qUtf8Printable(family));
    return families.isEmpty() ? QFont() : QFont(family);
}

WindowShadow::WindowShadow(QWidget& window)
    : QWidget(&window)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(window.rect());
    raise();
    show();
    window.installEventFilter(this);
}

void WindowShadow::renew()
{
    // Null while the window is drawn for it: that paint lays no shadow.
    QPixmap kept;
    kept.swap(shadow);
    if (!parentWidget()->isVisible())
        return;   // taken when the window shows
    const QPixmap body = contents(*parentWidget());
    QImage body_outline = body.toImage().convertToFormat(QImage::Format_Alpha8);
    if (!kept.isNull() && body_outline == outline) {
        shadow.swap(kept);   // the same shadow: not blurred again
        return;
    }
    outline.swap(body_outline);
    shadow = cast_shadow(body);
    update();
}

bool WindowShadow::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        renew();
    } else if (event->type() == QEvent::Show && shadow.isNull()) {
        renew();
    }
    return false;
}

void WindowShadow::paintEvent(QPaintEvent*)
{
    if (shadow.isNull())
        return;
    // Under what the window and its children have painted in the area being painted, as the
    // effect draws them over it.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawPixmap(0, 0, shadow);
}
