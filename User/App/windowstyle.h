#pragma once

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QWidget>

// What the program's windows share in how they are drawn.

// A font of the first family of an application font, logged as "<log_name> = <family>"; the
// default font when the font did not load.
QFont app_font(int font_id, const char* log_name);

// A window's drop shadow: pixel for pixel what a drop shadow effect (offset 0, colour #444444,
// blur radius 10) on the window draws, but blurred when the window is first shown and when its
// outline changes, and only copied at every paint, where the effect renders the whole window and
// blurs it anew at every repaint of anything in it. A transparent child on top of the window's
// other children that lays the shadow under what they have painted, as the effect does.
class WindowShadow : public QWidget {
    Q_OBJECT

public:
    explicit WindowShadow(QWidget& window);

    // Looks at what the window shows now and blurs the shadow anew if its outline changed: after a
    // change that may have changed it.
    void renew();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap shadow;
    QImage outline;   // the alpha of the contents the shadow was cast from
};
