// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <qt/guiutil.h>
#include <qt/modaloverlay.h>
#include <qt/platformstyle.h>
#include <test/lib/scoped_chain.h>

#include <memory>

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class ModalOverlayTest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        overlay.setClock([this] { return now; });
    }
    QString text(const char* name) const { return overlay.field(name)->text(); }

    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    QWidget parent;
    ModalOverlay overlay{false, style.get(), &parent};
    QDateTime now{QDateTime::fromSecsSinceEpoch(1'800'000'000)};
};

TEST_F(ModalOverlayTest, SpeedAndTimeLeftFromAnOlderSample)
{
    overlay.updateTipProgress(10, now, 0.10);
    EXPECT_EQ(text("progressIncreasePerH"), "calculating…");
    EXPECT_EQ(text("percentageProgress"), "10.00%");
    // 600 s later 0.05 more: the first sample is older than 500 s and is the one compared with.
    now = now.addSecs(600);
    overlay.updateTipProgress(20, now, 0.15);
    // 0.05 per 600 s = 30 % per hour; (1 - 0.15) / 0.05 * 600 s = 10200 s left.
    EXPECT_EQ(text("progressIncreasePerH"), "30.00%");
    EXPECT_EQ(text("expectedTimeLeft"), GUIUtil::FormatDurationText(10200));
}

TEST_F(ModalOverlayTest, YoungSamplesUseTheOldestHeld)
{
    overlay.updateTipProgress(1, now, 0.10);
    now = now.addSecs(100);
    overlay.updateTipProgress(2, now, 0.10);
    // No growth against the oldest sample: no speed, no estimate.
    EXPECT_EQ(text("progressIncreasePerH"), "0.00%");
    EXPECT_EQ(text("expectedTimeLeft"), "unknown");
    now = now.addSecs(100);
    overlay.updateTipProgress(3, now, 0.20);
    // Against the oldest (200 s before): 0.1 per 200 s = 180 % per hour; 0.8 / 0.1 * 200 s = 1600 s.
    EXPECT_EQ(text("progressIncreasePerH"), "180.00%");
    EXPECT_EQ(text("expectedTimeLeft"), GUIUtil::FormatDurationText(1600));
}

TEST_F(ModalOverlayTest, KeepsAtMostFiveThousandSamples)
{
    for (int i = 0; i < 5001; ++i) {
        now = now.addSecs(1);
        overlay.updateTipProgress(i, now, i / 10000.0);
    }
    EXPECT_EQ(overlay.sampleCount(), ModalOverlay::MAX_SAMPLES);
}

TEST_F(ModalOverlayTest, HeaderTexts)
{
    // Regtest spaces blocks 600 s apart: a header 6000 s old has 10 more to come.
    overlay.updateBestHeader(90, now.addSecs(-6000), false);
    EXPECT_EQ(text("numberOfBlocksLeft"), "Unknown. Syncing Headers (90, 90.0%)…");
    overlay.updateBestHeader(50, now, false); // lower: ignored
    EXPECT_EQ(text("numberOfBlocksLeft"), "Unknown. Syncing Headers (90, 90.0%)…");
    overlay.updateBestHeader(7, now.addSecs(-6000), true); // presync stores nothing
    EXPECT_EQ(text("numberOfBlocksLeft"), "Unknown. Pre-syncing Headers (7, 41.1%)…");
    // A header time far ahead of the clock: the divisor is zero or negative, the percentage 0.0.
    overlay.updateBestHeader(3, now.addSecs(6000), true);
    EXPECT_EQ(text("numberOfBlocksLeft"), "Unknown. Pre-syncing Headers (3, 0.0%)…");
}

TEST(HeaderSyncPermille, NeverDividesByZero)
{
    EXPECT_EQ(HeaderSyncPermille(0, 0), 0);
    EXPECT_EQ(HeaderSyncPermille(10, -10), 0);
    EXPECT_EQ(HeaderSyncPermille(10, -20), 0);
    EXPECT_EQ(HeaderSyncPermille(90, 10), 900);
    EXPECT_EQ(HeaderSyncPermille(1, 2), 333);
}

TEST_F(ModalOverlayTest, BlocksLeftOnceHeadersAreCurrent)
{
    overlay.updateBestHeader(100, now, false);
    overlay.updateTipProgress(40, now, 0.4);
    EXPECT_EQ(text("numberOfBlocksLeft"), "60");
}

TEST_F(ModalOverlayTest, DismissalRules)
{
    overlay.slideLayer(false, false);
    EXPECT_TRUE(overlay.layerShown());
    overlay.closeClicked();
    EXPECT_FALSE(overlay.layerShown());
    EXPECT_TRUE(overlay.dismissedByUser());
    overlay.slideLayer(false, false); // automatic: refused after Hide
    EXPECT_FALSE(overlay.layerShown());
    overlay.toggleVisibility(); // the user can always bring it back
    EXPECT_TRUE(overlay.layerShown());
    overlay.toggleVisibility();
    EXPECT_FALSE(overlay.layerShown());
    overlay.slideLayer(false, false);
    EXPECT_FALSE(overlay.layerShown());
}

} // namespace
