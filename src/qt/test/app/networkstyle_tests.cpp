// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/networkstyle.h>
#include <qt/test/util.h>

#include <QColor>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct StyleCase {
    ChainKind chain;
    const char* app_name;
    const char* suffix;
    int hue_shift;
    int saturation_reduction;
};

// The table of chains and their looks, as the GUI's settings and titles must show them.
constexpr StyleCase STYLE_CASES[]{
    {ChainKind::MAIN, "VessaroTolvyZund-Qt", "", 0, 0},
    {ChainKind::TESTNET, "VessaroTolvyZund-Qt-testnet", "[test]", 70, 30},
    {ChainKind::TESTNET4, "VessaroTolvyZund-Qt-testnet4", "[testnet4]", 70, 30},
    {ChainKind::SIGNET, "VessaroTolvyZund-Qt-signet", "[signet]", 35, 15},
    {ChainKind::REGTEST, "VessaroTolvyZund-Qt-regtest", "[regtest]", 160, 30},
};

// The recolouring written out with Qt's own HSL conversion, independently of the code under test.
QRgb Expected(QRgb pixel, int hue_shift, int saturation_reduction)
{
    const QColor in{QColor::fromRgba(pixel)};
    int h, s, l, a;
    in.getHsl(&h, &s, &l, &a);
    h += hue_shift;
    if (s > saturation_reduction) s -= saturation_reduction;
    QColor out;
    out.setHsl(((h % 360) + 360) % 360, s, l, qAlpha(pixel));
    return qRgba(out.red(), out.green(), out.blue(), qAlpha(pixel));
}

TEST(NetworkStyle, EveryChainHasItsNameSuffixAndShift)
{
    for (const auto& c : STYLE_CASES) {
        std::unique_ptr<const NetworkStyle> style{NetworkStyle::forChain(c.chain)};
        ASSERT_TRUE(style) << c.app_name;
        EXPECT_EQ(style->appName(), c.app_name);
        EXPECT_EQ(style->titleSuffix(), c.suffix);
        EXPECT_EQ(style->hueShift(), c.hue_shift);
        EXPECT_EQ(style->saturationReduction(), c.saturation_reduction);
        const QPixmap icon{style->windowIcon().pixmap(256, 256)};
        EXPECT_EQ(icon.size(), QSize(256, 256)) << c.app_name;
    }
    EXPECT_EQ(NetworkStyle::forChain(static_cast<ChainKind>(99)), nullptr);
}

TEST(NetworkStyle, IconIsTheLogoRecolouredPixelByPixel)
{
    QImage logo{QImage(":/icons/vessaro").convertToFormat(QImage::Format_ARGB32)};
    ASSERT_FALSE(logo.isNull());
    const QImage logo_256{logo.scaled(256, 256, Qt::IgnoreAspectRatio, Qt::FastTransformation)};
    for (const auto& c : STYLE_CASES) {
        std::unique_ptr<const NetworkStyle> style{NetworkStyle::forChain(c.chain)};
        const QImage icon{style->windowIcon().pixmap(256, 256).toImage().convertToFormat(QImage::Format_ARGB32)};
        ASSERT_EQ(icon.size(), QSize(256, 256));
        // Recolouring happens before the scaling; fast scaling only picks pixels, so scaling the
        // recoloured logo equals recolouring the scaled one pixel for pixel.
        int mismatches{0};
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const QRgb source{logo_256.pixel(x, y)};
                const QRgb want{c.hue_shift && c.saturation_reduction ? Expected(source, c.hue_shift, c.saturation_reduction) : source};
                if (icon.pixel(x, y) != want) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << c.app_name;
    }
    const std::unique_ptr<const NetworkStyle> regtest{NetworkStyle::forChain(ChainKind::REGTEST)};
    SaveArtifact(regtest->windowIcon().pixmap(256, 256).toImage(), "icon_regtest.png");
}

TEST(NetworkStyle, ShiftColorKeepsAlphaAndGreyAndWrapsTheHue)
{
    std::unique_ptr<const NetworkStyle> regtest{NetworkStyle::forChain(ChainKind::REGTEST)};
    // A hue of 200 degrees plus 160 wraps to 0.
    QColor blueish;
    blueish.setHsl(200, 200, 100, 77);
    const QColor shifted{regtest->shiftColor(blueish)};
    EXPECT_EQ(shifted.hslHue(), 0);
    EXPECT_EQ(shifted.hslSaturation(), 170);
    EXPECT_EQ(shifted.lightness(), 100);
    EXPECT_EQ(shifted.alpha(), 77);
    // Saturation at or below the reduction is kept; only the hue turns.
    QColor pale;
    pale.setHsl(10, 30, 128);
    EXPECT_EQ(regtest->shiftColor(pale).hslSaturation(), 30);
    EXPECT_EQ(regtest->shiftColor(pale).hslHue(), 170);
    // Grey stays grey.
    for (const QColor& grey : {QColor(0, 0, 0), QColor(128, 128, 128), QColor(255, 255, 255, 10)}) {
        const QColor out{regtest->shiftColor(grey)};
        EXPECT_EQ(out.rgba(), grey.rgba());
    }
}

} // namespace
