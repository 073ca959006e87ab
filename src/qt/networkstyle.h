// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_NETWORKSTYLE_H
#define VESSARO_QT_NETWORKSTYLE_H

#include <util/chaintype.h>

#include <QColor>
#include <QIcon>
#include <QString>

/** The look of one chain in the GUI: settings name, recoloured icon, window-title suffix. */
class NetworkStyle
{
public:
    /** A new style for the chain, or null for a chain without one. */
    static const NetworkStyle* forChain(ChainKind chain);

    const QString& appName() const { return m_app_name; }
    const QIcon& windowIcon() const { return m_window_icon; }
    const QString& titleSuffix() const { return m_title_suffix; }
    /** The colour with this style's hue shift and saturation reduction applied. */
    QColor shiftColor(const QColor& color) const;

    int hueShift() const { return m_hue_shift; }
    int saturationReduction() const { return m_saturation_reduction; }

private:
    NetworkStyle(const QString& app_name, int hue_shift, int saturation_reduction, const QString& title_suffix);

    int m_hue_shift;
    int m_saturation_reduction;
    QString m_app_name;
    QIcon m_window_icon;
    QString m_title_suffix;
};

#endif // VESSARO_QT_NETWORKSTYLE_H
