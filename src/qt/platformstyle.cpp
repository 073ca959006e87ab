// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/platformstyle.h>

#include <QApplication>
#include <QPalette>
#include <QPixmap>

#include <cmath>

namespace {
// Chooses a platform's presentation flags from a fixed table and recolours icons to suit the
// application palette. ForPlatform copies a matching row into a new PlatformStyle, whose tinting
// flag then decides whether most picture loaders recolour their source or hand it back unchanged.
// Both the file path and the icon path end in TintImage. The palette is read on every call, so a
// picture made earlier keeps its old tint after a palette change.
struct PlatformStyleRow {
    const char* name;
    bool buttons_show_icons;
    bool tint_icons;
    bool extra_spacing;
};

const PlatformStyleRow PLATFORM_STYLES[] = {
    {"macosx", false, true, true},
    {"windows", true, false, false},
    {"other", true, true, false},
};

// The icon's shape lives in its alpha channel; only the colour changes.
void TintImage(QImage& img, const QColor& color)
{
    // Four bytes per pixel with plain, unpremultiplied alpha are what the QRgb cast and the qRgba
    // writes below rely on.
    img = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* scan{reinterpret_cast<QRgb*>(img.scanLine(y))};
        for (int x = 0; x < img.width(); ++x) {
            scan[x] = qRgba(color.red(), color.green(), color.blue(), qAlpha(scan[x]));
        }
    }
}

QIcon TintIcon(const QIcon& icon, const QColor& color)
{
    QIcon tinted;
    // Sizes are tinted one by one so none is rescaled from another; an icon reporting no sizes
    // gives an empty icon.
    for (const QSize& size : icon.availableSizes(QIcon::Normal, QIcon::Off)) {
        QImage img{icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage()};
        TintImage(img, color);
        tinted.addPixmap(QPixmap::fromImage(img), QIcon::Normal, QIcon::Off);
    }
    return tinted;
}
} // namespace

PlatformStyle::PlatformStyle(const QString& platform_name, bool buttons_show_icons, bool tint_icons, bool extra_spacing)
    : m_platform_name(platform_name), m_buttons_show_icons(buttons_show_icons), m_tint_icons(tint_icons),
      m_extra_spacing(extra_spacing)
{
}

PlatformStyle* PlatformStyle::ForPlatform(const QString& platform_name)
{
    for (const PlatformStyleRow& row : PLATFORM_STYLES) {
        if (platform_name == QLatin1String(row.name)) {
            // The caller owns the new object.
            return new PlatformStyle(platform_name, row.buttons_show_icons, row.tint_icons, row.extra_spacing);
        }
    }
    return nullptr;
}

QColor PlatformStyle::textColor() const
{
    return QApplication::palette().color(QPalette::WindowText);
}

// Picks whichever highlight colour is nearer in lightness to the window text. With text at 0,
// highlight at 120 and highlighted text at 255, a is 120 and b is 255, so highlight wins; a tie
// goes to the highlighted text.
QColor PlatformStyle::iconColor() const
{
    if (!m_tint_icons) return QColor(0, 0, 0);
    const QPalette palette{QApplication::palette()};
    const QColor highlight{palette.color(QPalette::Highlight)};
    const QColor highlighted_text{palette.color(QPalette::HighlightedText)};
    const int text_lightness{palette.color(QPalette::WindowText).lightness()};
    const int a{std::abs(highlight.lightness() - text_lightness)};
    const int b{std::abs(highlighted_text.lightness() - text_lightness)};
    return a < b ? highlight : highlighted_text;
}

QImage PlatformStyle::MonochromeImage(const QString& filename) const
{
    QImage img{filename};
    if (m_tint_icons) TintImage(img, iconColor());
    return img;
}

QIcon PlatformStyle::MonochromeIconFromFile(const QString& filename) const
{
    if (!m_tint_icons) return QIcon(filename);
    QImage img{filename};
    TintImage(img, iconColor());
    return QIcon(QPixmap::fromImage(img));
}

QIcon PlatformStyle::MonochromeIconFromIcon(const QIcon& icon) const
{
    if (!m_tint_icons) return icon;
    return TintIcon(icon, iconColor());
}

QIcon PlatformStyle::MonochromeIcon(const QIcon& icon) const
{
    return TintIcon(icon, textColor());
}
