#pragma once

#include <QFont>
#include <QPixmap>

class QWidget;

// What the program's windows share in how they are drawn.

// A font of the first family of an application font, logged as "<log_name> = <family>"; the
// default font when the font did not load.
QFont app_font(int font_id, const char* log_name);

// The shadow that a drop shadow effect (offset 0, colour #444444, blur radius 10) casts around
// the widget, alone, as a picture of the size of the widget's window.
QPixmap drop_shadow(QWidget& shape);
