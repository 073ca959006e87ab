// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/networkstyle.h>

#include <tinyformat.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <array>

namespace {
// Builds each chain's settings name, icon and title suffix from a fixed table of hue shifts and
// saturation reductions. The lookup picks a row, and the constructor recolours the logo pixel by
// pixel through the same helper that later shifts single colours, so both get the same tint. The
// main chain's zeros leave the logo untouched.
struct NetworkStyleRow {
    ChainKind chain;
    const char* app_name;
    int hue_shift;
    int saturation_reduction;
};
constexpr std::array<NetworkStyleRow, 5> NETWORK_STYLES{{
    {ChainKind::MAIN, "VessaroTolvyZund-Qt", 0, 0},
    {ChainKind::TESTNET, "VessaroTolvyZund-Qt-testnet", 70, 30},
    {ChainKind::TESTNET4, "VessaroTolvyZund-Qt-testnet4", 70, 30},
    {ChainKind::SIGNET, "VessaroTolvyZund-Qt-signet", 35, 15},
    {ChainKind::REGTEST, "VessaroTolvyZund-Qt-regtest", 160, 30},
}};

QColor Shift(const QColor& color, int hue_shift, int saturation_reduction)
{
    const int alpha{color.alpha()};
    int h, s, l, a;
    color.getHsl(&h, &s, &l, &a);
    // An achromatic colour reads as hue -1; shifting it would give it a hue, but its saturation
    // stays zero, so it stays grey.
    h += hue_shift;
    // A saturation at or below the reduction is kept, so the value never goes negative: with a
    // reduction of 30, 31 becomes 1 but 30 stays 30.
    if (s > saturation_reduction) s -= saturation_reduction;
    QColor out;
    // Wraps the hue into 0 to 359, negative sums included: 300 + 70 gives 10, and -1 + 0 gives
    // 359.
    out.setHsl(((h % 360) + 360) % 360, s, l, alpha);
    return out;
}
} // namespace

NetworkStyle::NetworkStyle(const QString& app_name, int hue_shift, int saturation_reduction, const QString& title_suffix)
    : m_hue_shift{hue_shift}, m_saturation_reduction{saturation_reduction}, m_app_name{app_name}, m_title_suffix{title_suffix}
{
    QPixmap logo{":/icons/vessaro"};
    if (hue_shift != 0 && saturation_reduction != 0 && !logo.isNull()) {
        // This format stores a pixel as one 32-bit QRgb, which the cast of the scan line below
        // relies on.
        QImage img{logo.toImage().convertToFormat(QImage::Format_ARGB32)};
        for (int y = 0; y < img.height(); ++y) {
            auto* line{reinterpret_cast<QRgb*>(img.scanLine(y))};
            for (int x = 0; x < img.width(); ++x) {
                const QColor shifted{Shift(QColor::fromRgba(line[x]), hue_shift, saturation_reduction)};
                line[x] = qRgba(shifted.red(), shifted.green(), shifted.blue(), qAlpha(line[x]));
            }
        }
        logo = QPixmap::fromImage(img);
    }
    if (!logo.isNull()) m_window_icon = QIcon{logo.scaled(256, 256, Qt::IgnoreAspectRatio, Qt::FastTransformation)};
}

// The caller owns the result, since each successful call allocates a new object.
const NetworkStyle* NetworkStyle::forChain(ChainKind chain)
{
    for (const auto& row : NETWORK_STYLES) {
        if (row.chain != chain) continue;
        QString suffix;
        if (chain != ChainKind::MAIN) {
            const QString built{QString::fromStdString(tinyformat::formatString("[%s]", ChainKindToName(chain)))};
            // Without a translation for the built text, translate() returns it unchanged.
            suffix = QApplication::translate("SplashScreen", built.toUtf8().constData());
        }
        return new NetworkStyle(QString::fromLatin1(row.app_name), row.hue_shift, row.saturation_reduction, suffix);
    }
    return nullptr;
}

QColor NetworkStyle::shiftColor(const QColor& color) const
{
    return Shift(color, m_hue_shift, m_saturation_reduction);
}
