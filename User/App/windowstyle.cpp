#include "windowstyle.h"

#include <QColor>
#include <QDebug>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QStringList>
#include <QWidget>

QFont app_font(int font_id, const char* log_name)
{
    const QStringList families = QFontDatabase::applicationFontFamilies(font_id);
    const QString family = families.value(0);
    qDebug("%s = %s", log_name, qUtf8Printable(family));
    return families.isEmpty() ? QFont() : QFont(family);
}

QPixmap drop_shadow(QWidget& shape)
{
    const QPixmap body = shape.grab();
    QGraphicsScene scene;
    QGraphicsPixmapItem* item = scene.addPixmap(body);
    item->setPos(shape.pos());
    auto* shadow = new QGraphicsDropShadowEffect;
    shadow->setOffset(0, 0);
    shadow->setColor(QColor("#444444"));
    shadow->setBlurRadius(10);
    item->setGraphicsEffect(shadow);

    QPixmap out(shape.window()->size());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    const QRectF area(out.rect());
    scene.render(&painter, area, area);
    // The shape draws itself over its shadow.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.drawPixmap(shape.pos(), body);
    return out;
}
