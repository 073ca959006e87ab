// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_PLATFORMSTYLE_H
#define VESSARO_QT_PLATFORMSTYLE_H

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

/** The presentation choices that differ between desktop platforms, and the icon tinting. */
class PlatformStyle
{
public:
    PlatformStyle(const QString& platform_name, bool buttons_show_icons, bool tint_icons, bool extra_spacing);

    /** A new style for a known platform name ("macosx", "windows", "other"), or null. */
    static PlatformStyle* ForPlatform(const QString& platform_name);

    const QString& platformName() const { return m_platform_name; }
    bool showsButtonIcons() const { return m_buttons_show_icons; }
    bool tintsIcons() const { return m_tint_icons; }
    bool usesExtraSpacing() const { return m_extra_spacing; }

    QColor textColor() const;
    QColor iconColor() const;

    QImage MonochromeImage(const QString& filename) const;
    QIcon MonochromeIconFromFile(const QString& filename) const;
    QIcon MonochromeIconFromIcon(const QIcon& icon) const;
    /** The icon in the text colour, whether or not this style tints icons. */
    QIcon MonochromeIcon(const QIcon& icon) const;

private:
    QString m_platform_name;
    bool m_buttons_show_icons;
    bool m_tint_icons;
    bool m_extra_spacing;
};

#endif // VESSARO_QT_PLATFORMSTYLE_H
