// Build tool: draws the program's pictures as 8-bit RGBA PNG files under ASCII names and writes
// pic.qrc, which gives them their names under ":/pic/".
// Usage: k3916_draw_pictures <output folder>
#include "artwork.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cstdio>
#include <functional>
#include <random>

namespace {

using Draw = std::function<void(QPainter&, const QRectF&)>;

// One row of the picture table. draw() paints it through the callback and saves it to file;
// write_qrc ties file to name.
struct Picture {
    const char* name;  // its name under ":/pic/"
    const char* file;  // the ASCII file it is drawn to
    int width;
    int height;
    // Gets an active painter on a transparent image and a rectangle from (0, 0) to the picture's
    // size. Several callbacks measure from 0 instead of the rectangle's corner, so it has to start
    // there.
    Draw draw;
};

QColor with_alpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// The square's corners lie beyond the radius, where the gradient goes on with its last stop, alpha
// 0; so no square edge shows.
void soft_glow(QPainter& p, const QPointF& centre, qreal radius, const QColor& color)
{
    QRadialGradient g(centre, radius);
    g.setColorAt(0, color);
    g.setColorAt(1, with_alpha(color, 0));
    p.fillRect(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), g);
}

// A dim night photograph of a desk: out-of-focus lights, a headset in the dark, grain and vignette.
void background(QPainter& p, const QRectF& r)
{
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(24, 20, 64));
    sky.setColorAt(1, QColor(6, 5, 22));
    p.fillRect(r, sky);
    p.setRenderHint(QPainter::Antialiasing);
    soft_glow(p, QPointF(140, 50), 320, QColor(70, 52, 160, 120));
    soft_glow(p, QPointF(540, 310), 260, QColor(20, 96, 180, 100));

    std::mt19937 rng(3916);  // fixed: the same picture at every build
    std::uniform_real_distribution<qreal> x(0, r.width()), y(0, r.height()), size(3, 26);
    // warm yields 0 to 3 and only 0 picks the orange tone, so about one light in four is warm.
    std::uniform_int_distribution<int> alpha(12, 46), warm(0, 3);
    for (int i = 0; i < 46; ++i) {
        const QColor light = warm(rng) == 0 ? QColor(255, 196, 140) : QColor(150, 190, 255);
        soft_glow(p, QPointF(x(rng), y(rng)), size(rng), with_alpha(light, alpha(rng)));
    }
    art::headset(p, QRectF(390, 60, 300, 300), QColor(255, 255, 255, 16), true);

    // Holds because draw() opens the painter on a QImage with 32-bit pixels, which the grain loop
    // changes directly.
    QImage& image = *static_cast<QImage*>(p.device());
    // Painting stops while the pixels are changed by hand. The later begin() resets the painter,
    // antialiasing included, which the two plain fills after it do not need.
    p.end();
    std::uniform_int_distribution<int> grain(-5, 5);
    for (int row = 0; row < image.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int col = 0; col < image.width(); ++col) {
            const int g = grain(rng);
            const QRgb c = line[col];
            // One grain value for all three channels changes the brightness and hardly the hue; a
            // channel of 3 with grain -5 is held at 0. The sky has made every pixel opaque, so
            // premultiplied and straight values are the same here and alpha stays 255.
            line[col] = qRgba(qBound(0, qRed(c) + g, 255), qBound(0, qGreen(c) + g, 255),
                              qBound(0, qBlue(c) + g, 255), 255);
        }
    }
    p.begin(&image);
    // At 600 x 320 the radius is 372: clear up to about 205 pixels from the centre, then darker,
    // with an alpha of roughly 137 at the corners, which are 340 away.
    QRadialGradient vignette(r.center(), r.width() * 0.62);
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1, QColor(0, 0, 0, 170));
    p.fillRect(r, vignette);
    p.fillRect(r, QColor(0, 0, 0, 60));  // darkened under the logo and the note
}

// The brand: a headband over "ROZU", a spaced tagline below.
void brand_logo(QPainter& p, const QRectF& r)
{
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = r.width();
    QPainterPath band;
    const QRectF arc(w * 0.22, r.height() * 0.06, w * 0.56, r.height() * 0.62);
    // From 20 to 160 degrees over the top. It is drawn before a brush is set, as a filled path
    // would close the arc into a solid shape.
    band.arcMoveTo(arc, 20);
    band.arcTo(arc, 20, 140);
    p.setPen(QPen(Qt::white, r.height() * 0.045, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(band);
    // Without this the band's thick pen would also outline the letters.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(art::fitted_text("ROZU", art::bold_font(), QRectF(w * 0.12, r.height() * 0.30, w * 0.76,
                                                                 r.height() * 0.40)));
    // The wider letter spacing is part of the outline, so fitted_text scales it together with the
    // letters.
    QFont light = art::bold_font();
    light.setBold(false);
    light.setLetterSpacing(QFont::PercentageSpacing, 140);
    p.setBrush(art::kHoverBlue);
    p.drawPath(art::fitted_text("WIRELESS HEADSET", light,
                                QRectF(w * 0.2, r.height() * 0.78, w * 0.6, r.height() * 0.1)));
}

// The maker: the V emblem in a ring, then "varnello".
void maker_logo(QPainter& p, const QRectF& r)
{
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = r.height();
    const QRectF emblem(h * 0.1, h * 0.1, h * 0.8, h * 0.8);
    p.setPen(QPen(art::kHoverBlue, h * 0.05));
    p.drawEllipse(emblem);
    // The insets leave a square of 0.48 h for the V, its centre 0.02 h below the ring's.
    art::v_mark(p, emblem.adjusted(h * 0.16, h * 0.18, -h * 0.16, -h * 0.14), Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Left-aligned, so the name stays beside the emblem even when the height limits its scale. At
    // 460 x 132 its box runs from about 142.6 to 449.4.
    p.drawPath(art::fitted_text("varnello", art::bold_font(),
                                QRectF(h * 1.08, h * 0.18, r.width() - h * 1.16, h * 0.64), Qt::AlignLeft));
}

// The colour is captured by value, here and in the other functions that return a Draw: the table
// passes temporaries, which are gone by the time draw() calls the callback.
Draw close_symbol(const QColor& color)
{
    return [color](QPainter& p, const QRectF& r) { art::cross(p, r.adjusted(2, 2, -2, -2), color, 1.8); };
}

Draw minimise_symbol(const QColor& color)
{
    return [color](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        // In an 18 x 18 picture the line lies at y = 9 and the pen covers y 8 to 10, two full
        // pixel rows; the round caps reach from x = 2 to 16.
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(r.left() + 3, r.center().y()), QPointF(r.right() - 3, r.center().y()));
    };
}

// A close symbol in a ring (ring_filled: a filled disc with a white X).
Draw ringed_close(const QColor& color, bool ring_filled)
{
    return [color, ring_filled](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        // The one-pixel inset keeps the outer half of the ring's pen, 0.7, inside the picture.
        const QRectF disc = r.adjusted(1, 1, -1, -1);
        if (ring_filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
        } else {
            p.setPen(QPen(color, 1.4));
        }
        p.drawEllipse(disc);
        art::cross(p, r.adjusted(6, 6, -6, -6), ring_filled ? QColor(Qt::white) : color, 1.6);
    };
}

void maker_icon(QPainter& p, const QRectF& r)
{
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, art::kButtonBlue);
    fill.setColorAt(1, QColor(85, 0, 255));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), r.width() * 0.22, r.width() * 0.22);
    art::v_mark(p, r.adjusted(r.width() * 0.2, r.height() * 0.22, -r.width() * 0.2, -r.height() * 0.18),
                Qt::white);
}

void brand_icon(QPainter& p, const QRectF& r)
{
    // The headset takes the square at the left. In the 50 x 40 picture its right cup ends at x =
    // 37, and the letter's box starts at 39.2.
    art::headset(p, QRectF(r.left(), r.top(), r.height(), r.height()), Qt::white, true);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(art::kHoverBlue);
    p.drawPath(art::fitted_text("R", art::bold_font(),
                                QRectF(r.height() * 0.98, r.height() * 0.2, r.width() - r.height(),
                                       r.height() * 0.6)));
}

void success(QPainter& p, const QRectF& r)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(with_alpha(art::kSuccessGreen, 50));
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, art::kSuccessGreen.lighter(118));
    fill.setColorAt(1, art::kSuccessGreen);
    p.setBrush(fill);
    // Smaller than the pale disc by 8 pixels on each side, which leaves that disc visible as a
    // halo.
    p.drawEllipse(r.adjusted(9, 9, -9, -9));
    QPainterPath tick;
    tick.moveTo(r.width() * 0.30, r.height() * 0.52);
    tick.lineTo(r.width() * 0.44, r.height() * 0.65);
    tick.lineTo(r.width() * 0.71, r.height() * 0.37);
    p.setPen(QPen(Qt::white, r.width() * 0.075, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

// The role choice's headset on a disc; a selected one takes its role's colour and badge letter.
Draw role_headset(const QColor& color, const char* badge)
{
    // Only the pointer is captured, so badge must outlive the table, as a string literal does.
    // Null means not selected: grey disc and ring, no letter.
    return [color, badge](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc = r.adjusted(2, 2, -2, -2);
        p.setBrush(badge ? with_alpha(color, 28) : QColor(246, 246, 248));
        p.setPen(QPen(badge ? color : QColor(214, 214, 220), 2));
        p.drawEllipse(disc);
        art::headset(p, r.adjusted(20, 20, -20, -20), color, true);
        if (!badge)
            return;
        // At 100 x 100 the badge spans 66 to 96 and its letter gets 14 x 14. The white pen sets it
        // off from the ring and adds 1.25 outside, still within the picture.
        const QRectF dot(r.right() - 34, r.bottom() - 34, 30, 30);
        p.setPen(QPen(Qt::white, 2.5));
        p.setBrush(color);
        p.drawEllipse(dot);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(art::fitted_text(badge, art::bold_font(), dot.adjusted(8, 8, -8, -8)));
    };
}

Draw wordmark(const QColor& color)
{
    return [color](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        // The V takes a square as high as the picture. At 117 x 23 the text's box then runs from x
        // = 27 to 116, and from y = 4 to 19.
        art::v_mark(p, QRectF(r.left(), r.top(), r.height(), r.height()), color);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(art::fitted_text("VARNELLO", art::bold_font(),
                                    QRectF(r.height() + 4, 4, r.width() - r.height() - 5, r.height() - 8),
                                    Qt::AlignLeft));
    };
}

// Must stand above the table: globals of one file are initialised in order, and the table's
// callbacks copy this colour as they are built.
const QColor kSymbolGrey(170, 170, 180);

// main draws these rows and write_qrc lists the same ones, so a new picture needs just a new row.
// Both names must be unique: a repeated file would overwrite the earlier picture.
const Picture kPictures[] = {
    {"bg.png", "bg.png", 600, 320, background},
    {"logo-rozu-主界面.png", "logo-rozu-main.png", 421, 237, brand_logo},
    {"logo-varnello-主界面.png", "logo-varnello-main.png", 460, 132, maker_logo},
    {"关闭-白色.png", "close-white.png", 14, 14, close_symbol(Qt::white)},
    {"关闭-蓝色.png", "close-blue.png", 14, 14, close_symbol(art::kHoverBlue)},
    {"mini2.png", "mini2.png", 18, 18, minimise_symbol(Qt::white)},
    {"mini.png", "mini.png", 18, 18, minimise_symbol(art::kHoverBlue)},
    {"logo-图标-主界面.png", "logo-icon-main.png", 46, 46, maker_icon},
    {"logo-图标-ROZU.png", "logo-icon-rozu.png", 50, 40, brand_icon},
    {"成功.png", "success.png", 90, 90, success},
    {"耳机未选中.png", "headset-unselected.png", 100, 100, role_headset(QColor(150, 150, 160), nullptr)},
    {"主耳机选中.png", "headset-master-selected.png", 100, 100, role_headset(art::kMasterRed, "M")},
    {"从耳机选中.png", "headset-slave-selected.png", 100, 100, role_headset(art::kSlaveBlue, "S")},
    {"logo-白色.png", "logo-white.png", 117, 23, wordmark(Qt::white)},
    {"logo-黑色.png", "logo-black.png", 117, 23, wordmark(Qt::black)},
    {"close.png", "close.png", 18, 18, ringed_close(kSymbolGrey, false)},
    {"close2.png", "close2.png", 18, 18, ringed_close(art::kHoverBlue, true)},
};

bool draw(const Picture& picture, const QDir& out)
{
    QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; whatever a callback leaves unpainted has to be
    // transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    picture.draw(painter, QRectF(0, 0, picture.width, picture.height));
    painter.end();
    // Straight (not premultiplied) ARGB is what the PNG writer stores as 8-bit RGBA.
    return image.convertToFormat(QImage::Format_ARGB32).save(out.filePath(picture.file), "PNG");
}

// Entries name their files relative to pic.qrc, which is why it goes into the pictures' folder.
// With the prefix, the alias mini2.png becomes ":/pic/mini2.png". Names are inserted unescaped, so
// they must not contain XML's special characters.
bool write_qrc(const QDir& out)
{
    QByteArray qrc = "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/pic\">\n";
    for (const Picture& picture : kPictures)
        qrc += QByteArray("    <file alias=\"") + picture.name + "\">" + picture.file + "</file>\n";
    qrc += "</qresource>\n</RCC>\n";
    QFile file(out.filePath("pic.qrc"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(qrc) == qrc.size();
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object, whose constructor picks the platform; it
    // replaces a value from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");  // drawn at build time, without a display
    // Needed although no window opens: fonts, and so the text outlines, depend on it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Also succeeds when the folder exists, so a repeated build writes over its earlier output.
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[1]);
        return 1;
    }
    // The first failure ends the run with code 1; pictures already written stay.
    for (const Picture& picture : kPictures) {
        if (!draw(picture, out)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], picture.file);
            return 1;
        }
    }
    // Written last, so a run that fails on a picture writes no list naming it.
    if (!write_qrc(out)) {
        std::fprintf(stderr, "%s: cannot write pic.qrc\n", argv[0]);
        return 1;
    }
    return 0;
}
