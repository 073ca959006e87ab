// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clickabletextitem.h>
#include <qt/clientmodel.h>
#include <qt/mempoolstats.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <stats/stats.h>
#include <util/time.h>

#include <QCheckBox>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
// Expected axes from a short Python model of the rule (single-precision 1.2 widened to double).
TEST(MempoolChartAxis, RoundsOutToAPowerOfTen)
{
    struct Case {
        int64_t largest, smallest;
        double bottom, top;
    };
    for (const auto& c : {Case{1000, 500, 500, 1300}, Case{5'000'000, 4'000'000, 4'000'000, 7'000'000}, Case{3, 1, 1, 4},
                          Case{250'000, 0, 0, 400'000}}) {
        const MempoolAxis axis{MempoolChartAxis(c.largest, c.smallest)};
        EXPECT_FALSE(axis.flat) << c.largest;
        EXPECT_EQ(axis.bottom, c.bottom) << c.largest;
        EXPECT_EQ(axis.top, c.top) << c.largest;
    }
}

TEST(MempoolChartAxis, DegenerateSeriesAreFlatOnAOneUnitScale)
{
    for (const auto& [largest, smallest] : {std::pair<int64_t, int64_t>{0, 0}, {2, 2}, {1, 1}}) {
        const MempoolAxis axis{MempoolChartAxis(largest, smallest)};
        EXPECT_TRUE(axis.flat);
        EXPECT_TRUE(std::isfinite(axis.bottom));
        EXPECT_EQ(axis.top - axis.bottom, 1);
    }
}

class MempoolStatsTest : public testing::Test
{
protected:
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    void TearDown() override
    {
        MempoolStatsRecorder::Instance().SetMaxMemory(0);
        SetMockTime(0);
    }
};

TEST_F(MempoolStatsTest, ChartsARecordedSeriesAndFlatOnes)
{
    ClientModel model{node, nullptr, style.get()};
    MempoolStats window;
    window.setClientModel(&model);
    window.resize(600, 400);
    window.show();
    ASSERT_NE(window.noDataItem(), nullptr);
    EXPECT_TRUE(window.noDataItem()->isVisible());
    EXPECT_EQ(window.valueItems()[0]->toPlainText(), "N/A");

    // A pool whose transaction count and minimum fee stay at 0: both series are degenerate.
    auto& recorder{MempoolStatsRecorder::Instance()};
    recorder.SetMaxMemory(DEFAULT_STATS_MAX_MEMORY_TARGET);
    int64_t now{2'000'000'000};
    for (int i = 0; i < 20; ++i) {
        SetMockTime(now += 10);
        recorder.AddSample(/*tx_count=*/0, /*dynamic_usage=*/1'000'000 + i * 50'000, /*min_fee_per_k=*/0);
    }
    Q_EMIT window.rangeItems()[3]->objectClicked(window.rangeItems()[3]); // "All Data"
    EXPECT_EQ(window.range(), 0);
    window.checkBoxes()[2]->setChecked(true);         // the fee series too
    EXPECT_FALSE(window.noDataItem()->isVisible());
    EXPECT_EQ(window.valueItems()[0]->toPlainText(), "1 MB");
    EXPECT_EQ(window.valueItems()[1]->toPlainText(), "0");
    EXPECT_EQ(window.valueItems()[2]->toPlainText(), "0");

    int paths{0};
    QStringList labels;
    for (QGraphicsItem* item : window.chartItems()) {
        const QRectF bounds{item->sceneBoundingRect()};
        EXPECT_TRUE(std::isfinite(bounds.x()) && std::isfinite(bounds.y()) && std::isfinite(bounds.width()) &&
                    std::isfinite(bounds.height()));
        paths += dynamic_cast<QGraphicsPathItem*>(item) != nullptr;
        if (auto* text{dynamic_cast<QGraphicsTextItem*>(item)}) labels << text->toPlainText();
    }
    EXPECT_EQ(paths, 5); // grid, memory area, memory, transactions, fee
    // Memory 1 MB .. 1.95 MB: axis 1 MB .. 3 MB (1.2 × 1.95 MB rounded up to the next MB).
    EXPECT_EQ(labels.mid(0, 10), (QStringList{"1 MB", "0", "1 MB", "0", "2 MB", "0", "2 MB", "0", "3 MB", "1"}));
    SaveArtifact(window.grab().toImage(), "mempool_stats.png");

    // Unchecking the memory box removes its line and area.
    window.checkBoxes()[0]->setChecked(false);
    paths = 0;
    for (QGraphicsItem* item : window.chartItems()) paths += dynamic_cast<QGraphicsPathItem*>(item) != nullptr;
    EXPECT_EQ(paths, 3);
}
} // namespace
