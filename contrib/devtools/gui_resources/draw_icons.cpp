// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Draws the GUI's icons, spinner frames, logo and splash picture into src/qt/res/. Every picture is
// a simple black shape on a transparent background: the GUI recolours icons through their alpha
// channel, so the shape must live there. The outputs are committed; building needs no generator.
//
// Usage: draw_icons OUTPUT_DIR      (e.g. build/.../draw_icons src/qt/res)
// Build: cmake --build build --target draw_icons (QT_QPA_PLATFORM=offscreen where no display runs)

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {
// Runs a table of named drawings, each on its own transparent 64 by 64 canvas, and saves one PNG
// per name; the splash and the spinner frames are drawn directly in main(). Coordinates start at
// the top left with y growing downwards. Pen and brush carry over from one call to the next within
// a picture, so the order of calls matters: Eye and Logo restore the painter, while the other
// shape helpers leave their settings behind. A failed save does not stop the run but shows in the
// exit code.
constexpr int SIZE{64};

using Drawing = std::function<void(QPainter&)>;

// The width is in drawing units, so a scaled painter scales it too: 4 becomes 3.2 in an eye drawn
// at 0.8. The round cap is what makes drawPoint() leave a round dot.
QPen Stroke(qreal width = 5) { return QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Builds the head from the unit direction u and its normal n, with barbs reaching 12 back and 10
// sideways. From (56, 32) to (10, 32), u is (-1, 0) and n is (0, -1), so the barbs end at (22, 22)
// and (22, 42). The two points must differ, as len is a divisor.
void Arrow(QPainter& p, QPointF from, QPointF to)
{
    p.setPen(Stroke());
    p.drawLine(from, to);
    const QPointF d{to - from};
    const qreal len{std::hypot(d.x(), d.y())};
    const QPointF u{d / len}, n{-u.y(), u.x()};
    p.drawLine(to, to - u * 12 + n * 10);
    p.drawLine(to, to - u * 12 - n * 10);
}

// Sized in pixels, not points, so the result does not depend on the screen's resolution. If the
// font is not installed, Qt substitutes another and the letters change shape.
void Text(QPainter& p, const QRectF& r, const QString& text, int pixel_size, bool bold = true)
{
    QFont f{QStringLiteral("DejaVu Sans")};
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignCenter, text);
}

// Moves the origin to the canvas centre so that scaling keeps the eye centred. The control points
// at y = -26 and 26 pull the lid's curves only half as far, to -13 and 13. The restore lets
// callers add strokes in canvas coordinates.
void Eye(QPainter& p, qreal scale)
{
    p.save();
    p.translate(32, 32);
    p.scale(scale, scale);
    QPainterPath lid;
    lid.moveTo(-28, 0);
    lid.quadTo(0, -26, 28, 0);
    lid.quadTo(0, 26, -28, 0);
    p.setPen(Stroke(4));
    p.drawPath(lid);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(0, 0), 8, 8);
    p.restore();
}

// The arc starts at the left leg and sweeps -180 degrees, clockwise over the top, to the right
// leg. When open, the right leg is shorter and the shackle moves 12 left and 4 up, so that leg
// ends at (32, 18), clear of the body's top at 30.
void Padlock(QPainter& p, bool open)
{
    p.setPen(Stroke(5));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    const qreal shift{open ? -12.0 : 0.0};
    shackle.moveTo(20, 30);
    shackle.lineTo(20, 20);
    shackle.arcTo(QRectF(20, 8, 24, 24), 180, -180);
    shackle.lineTo(44, open ? 22 : 30);
    p.save();
    p.translate(shift, open ? -4 : 0);
    p.drawPath(shackle);
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(14, 30, 36, 28), 4, 4);
}

// The bars share a base line at y = 54 and grow by 11: the last, i = 3, starts at x = 48 and spans
// y from 10 to 54. Those from index filled onwards are only outlined.
void Bars(QPainter& p, int filled)
{
    for (int i = 0; i < 4; ++i) {
        const QRectF bar{6.0 + i * 14, 54.0 - (i + 1) * 11, 10, (i + 1) * 11.0};
        if (i < filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
        } else {
            p.setPen(Stroke(2));
            p.setBrush(Qt::NoBrush);
        }
        p.drawRect(bar);
    }
}

// Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so the pie starts
// at twelve and the negative span runs clockwise: 2 sixths give -1920, or 120 degrees. Its radius
// of 22 leaves a gap of 2 inside the ring, whose inner edge is at 24.
void Pie(QPainter& p, int sixths)
{
    p.setPen(Stroke(4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 26, 26);
    if (sixths > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPie(QRectF(10, 10, 44, 44), 90 * 16, -sixths * 60 * 16);
    }
}

void Triangle(QPainter& p)
{
    QPainterPath t;
    t.moveTo(32, 6);
    t.lineTo(60, 56);
    t.lineTo(4, 56);
    t.closeSubpath();
    p.setPen(Stroke(5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(t);
    p.drawLine(QPointF(32, 24), QPointF(32, 40));
    p.drawPoint(QPointF(32, 49));
}

void Check(QPainter& p, qreal width)
{
    p.setPen(Stroke(width));
    p.drawPolyline(QPolygonF({QPointF(14, 33), QPointF(27, 45), QPointF(50, 19)}));
}

// Scales the 64-unit design to size on top of the caller's transform: at 128 the factor is 2 and
// the ring's stroke is 8 pixels wide.
void Logo(QPainter& p, qreal size)
{
    p.save();
    p.scale(size / SIZE, size / SIZE);
    p.setPen(Stroke(4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 28, 28);
    QPainterPath v;
    v.moveTo(17, 18);
    v.lineTo(32, 48);
    v.lineTo(47, 18);
    p.setPen(Stroke(7));
    p.drawPath(v);
    p.restore();
}

// The key becomes the file name under icons/, so renaming one renames the output. main() gives
// each drawing a new painter, which therefore starts without a brush.
std::map<std::string, Drawing> Icons()
{
    std::map<std::string, Drawing> icons;
    icons["add"] = [](QPainter& p) { p.setPen(Stroke(7)); p.drawLine(32, 10, 32, 54); p.drawLine(10, 32, 54, 32); };
    icons["remove"] = [](QPainter& p) { p.setPen(Stroke(7)); p.drawLine(14, 14, 50, 50); p.drawLine(50, 14, 14, 50); };
    icons["address-book"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawRoundedRect(QRectF(12, 6, 40, 52), 4, 4);
        p.drawLine(20, 6, 20, 58);
        for (int y : {20, 30, 40}) p.drawLine(27, y, 45, y);
    };
    // i is captured by value because the drawing runs after this loop has ended.
    for (int i = 0; i <= 4; ++i) icons["connect_" + std::to_string(i)] = [i](QPainter& p) { Bars(p, i); };
    icons["edit"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        QPainterPath pen;
        pen.moveTo(44, 8);
        pen.lineTo(56, 20);
        pen.lineTo(22, 54);
        pen.lineTo(8, 56);
        pen.lineTo(10, 42);
        pen.closeSubpath();
        p.drawPath(pen);
        p.drawLine(38, 14, 50, 26);
    };
    icons["editcopy"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawRect(QRectF(8, 8, 30, 36));
        // Set after the first sheet, so that one stays an outline and the second is solid where
        // they overlap.
        p.setBrush(Qt::black);
        p.drawRect(QRectF(24, 22, 30, 36));
    };
    icons["editpaste"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawRoundedRect(QRectF(12, 10, 40, 48), 3, 3);
        p.setBrush(Qt::black);
        p.drawRect(QRectF(22, 5, 20, 10));
        for (int y : {28, 38, 48}) p.drawLine(20, y, 44, y);
    };
    icons["export"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawPolyline(QPolygonF({QPointF(24, 20), QPointF(10, 20), QPointF(10, 56), QPointF(46, 56), QPointF(46, 42)}));
        Arrow(p, QPointF(24, 42), QPointF(54, 12));
    };
    icons["eye"] = [](QPainter& p) { Eye(p, 1.0); };
    icons["eye_minus"] = [](QPainter& p) { Eye(p, 0.8); p.setPen(Stroke(5)); p.drawLine(40, 54, 58, 54); };
    icons["eye_plus"] = [](QPainter& p) {
        Eye(p, 0.8);
        p.setPen(Stroke(5));
        p.drawLine(40, 54, 58, 54);
        p.drawLine(49, 45, 49, 63);
    };
    icons["fontbigger"] = [](QPainter& p) { Text(p, QRectF(0, 4, 44, 60), QStringLiteral("A"), 46); p.setPen(Stroke(5)); p.drawLine(44, 20, 60, 20); p.drawLine(52, 12, 52, 28); };
    icons["fontsmaller"] = [](QPainter& p) { Text(p, QRectF(0, 12, 40, 52), QStringLiteral("A"), 34); p.setPen(Stroke(5)); p.drawLine(44, 20, 60, 20); };
    icons["hd_enabled"] = [](QPainter& p) { Text(p, QRectF(0, 0, 64, 64), QStringLiteral("HD"), 32); };
    icons["hd_disabled"] = [](QPainter& p) {
        Text(p, QRectF(0, 0, 64, 64), QStringLiteral("HD"), 32);
        p.setPen(Stroke(5));
        p.drawLine(6, 58, 58, 6);
    };
    icons["history"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        // Runs 300 degrees anticlockwise from 120 to 60, leaving a gap of 60 degrees at the top.
        p.drawArc(QRectF(8, 8, 48, 48), 120 * 16, 300 * 16);
        p.drawLine(32, 18, 32, 33);
        p.drawLine(32, 33, 42, 40);
        Arrow(p, QPointF(12, 18), QPointF(12, 8));
    };
    icons["lock_closed"] = [](QPainter& p) { Padlock(p, false); };
    icons["lock_open"] = [](QPainter& p) { Padlock(p, true); };
    icons["network_disabled"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawEllipse(QPointF(32, 32), 24, 24);
        p.drawEllipse(QPointF(32, 32), 10, 24);
        p.drawLine(8, 32, 56, 32);
        p.setPen(Stroke(6));
        p.drawLine(8, 56, 56, 8);
    };
    icons["overview"] = [](QPainter& p) {
        p.setPen(Stroke(5));
        p.drawPolyline(QPolygonF({QPointF(6, 32), QPointF(32, 8), QPointF(58, 32)}));
        p.drawPolyline(QPolygonF({QPointF(14, 28), QPointF(14, 56), QPointF(50, 56), QPointF(50, 28)}));
        p.setBrush(Qt::black);
        p.drawRect(QRectF(27, 40, 10, 16));
    };
    icons["prompticon"] = [](QPainter& p) {
        p.setPen(Stroke(6));
        p.drawPolyline(QPolygonF({QPointF(10, 16), QPointF(28, 32), QPointF(10, 48)}));
        p.drawLine(34, 50, 56, 50);
    };
    icons["proxy"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(12, 32), 7, 7);
        p.drawEllipse(QPointF(52, 32), 7, 7);
        // Clears the fill left from the two dots, so the box between them stays hollow.
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(24, 20, 16, 24));
        p.drawLine(19, 32, 24, 32);
        p.drawLine(40, 32, 45, 32);
    };
    icons["receiving_addresses"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawPolyline(QPolygonF({QPointF(6, 38), QPointF(6, 58), QPointF(58, 58), QPointF(58, 38)}));
        p.drawPolyline(QPolygonF({QPointF(6, 38), QPointF(20, 38), QPointF(24, 46), QPointF(40, 46), QPointF(44, 38), QPointF(58, 38)}));
        Arrow(p, QPointF(32, 4), QPointF(32, 36));
    };
    icons["send"] = [](QPainter& p) {
        QPainterPath plane;
        plane.moveTo(6, 30);
        plane.lineTo(58, 8);
        plane.lineTo(42, 56);
        plane.lineTo(30, 38);
        plane.closeSubpath();
        p.setPen(Stroke(4));
        p.drawPath(plane);
        p.drawLine(30, 38, 58, 8);
    };
    icons["synced"] = [](QPainter& p) { Check(p, 8); };
    for (int i = 0; i <= 5; ++i) icons["transaction_" + std::to_string(i)] = [i](QPainter& p) { Pie(p, i); };
    icons["transaction_confirmed"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawEllipse(QPointF(32, 32), 26, 26);
        Check(p, 6);
    };
    icons["transaction_abandoned"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawEllipse(QPointF(32, 32), 26, 26);
        p.setPen(Stroke(6));
        p.drawLine(22, 22, 42, 42);
        p.drawLine(42, 22, 22, 42);
    };
    icons["transaction_conflicted"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        p.drawEllipse(QPointF(32, 32), 26, 26);
        p.setPen(Stroke(6));
        p.drawLine(32, 18, 32, 36);
        p.drawPoint(QPointF(32, 46));
    };
    icons["warning"] = [](QPainter& p) { Triangle(p); };
    icons["tx_input"] = [](QPainter& p) { Arrow(p, QPointF(56, 32), QPointF(10, 32)); };
    icons["tx_output"] = [](QPainter& p) { Arrow(p, QPointF(8, 32), QPointF(54, 32)); };
    icons["tx_inout"] = [](QPainter& p) {
        Arrow(p, QPointF(8, 22), QPointF(54, 22));
        Arrow(p, QPointF(56, 44), QPointF(10, 44));
    };
    icons["tx_mined"] = [](QPainter& p) {
        p.setPen(Stroke(4));
        QPainterPath cube;
        cube.moveTo(32, 6);
        cube.lineTo(56, 18);
        cube.lineTo(56, 46);
        cube.lineTo(32, 58);
        cube.lineTo(8, 46);
        cube.lineTo(8, 18);
        cube.closeSubpath();
        p.drawPath(cube);
        p.drawPolyline(QPolygonF({QPointF(8, 18), QPointF(32, 30), QPointF(56, 18)}));
        p.drawLine(32, 30, 32, 58);
    };
    icons["vessaro"] = [](QPainter& p) { Logo(p, SIZE); };
    return icons;
}

bool Save(const QImage& image, const QString& path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage Canvas(int width, int height)
{
    QImage image{width, height, QImage::Format_ARGB32};
    // A new QImage has undefined pixels, so the fill is needed.
    image.fill(Qt::transparent);
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    // Must exist before any text is drawn, since Qt's fonts depend on it.
    QGuiApplication app{argc, argv};
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out{QString::fromLocal8Bit(argv[1])};
    // mkpath() also succeeds when the directory already exists, so the tool can be run again over
    // its own output.
    if (!out.mkpath(QStringLiteral("icons")) || !out.mkpath(QStringLiteral("animation"))) return 1;

    bool ok{true};
    for (const auto& [name, draw] : Icons()) {
        QImage image{Canvas(SIZE, SIZE)};
        QPainter p{&image};
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
        // Painting must be finished before the image is saved.
        p.end();
        // &= does not short-circuit, so the remaining pictures are still written after a failure.
        ok &= Save(image, out.filePath(QStringLiteral("icons/%1.png").arg(QString::fromStdString(name))));
    }

    // The splash: the logo above the program's name.
    QImage splash{Canvas(480, 320)};
    {
        QPainter p{&splash};
        p.setRenderHint(QPainter::Antialiasing);
        // Centres the 128-pixel logo: 176 + 64 is half of 480.
        p.translate(176, 30);
        Logo(p, 128);
        // The text rectangle is in canvas coordinates, so the logo's offset has to go first.
        p.resetTransform();
        Text(p, QRectF(0, 180, 480, 80), QStringLiteral("Vessaro"), 56);
    }
    ok &= Save(splash, out.filePath(QStringLiteral("icons/splash.png")));

    // The spinner: one shape, turned by 10 degrees a frame.
    for (int frame = 0; frame < 36; ++frame) {
        QImage image{Canvas(SIZE, SIZE)};
        QPainter p{&image};
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(32, 32);
        // 36 steps of 10 degrees make a full turn, so the last frame leads back into the first.
        p.rotate(frame * 10);
        // Eight dots 40 degrees apart cover 280 degrees and leave a wider gap of 80. They fade and
        // shrink against the direction of rotation, like a tail: alpha falls from 255 to 59 and
        // the radius from 6 to 2.5.
        for (int dot = 0; dot < 8; ++dot) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 255 - dot * 28));
            p.drawEllipse(QPointF(0, -22), 6 - dot * 0.5, 6 - dot * 0.5);
            p.rotate(-40);
        }
        p.end();
        // The frame number is padded to three digits, as in spinner-007.png.
        ok &= Save(image, out.filePath(QStringLiteral("animation/spinner-%1.png").arg(frame, 3, 10, QLatin1Char('0'))));
    }
    return ok ? 0 : 1;
}
