// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>
#include <qt/trafficgraphwidget.h>

#include <util/time.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
/** A node whose byte counters a test moves. */
class CountingNode : public ScriptedNode
{
public:
    int64_t received{0};
    int64_t sent{0};
    int64_t getTotalBytesRecv() override { return received; }
    int64_t getTotalBytesSent() override { return sent; }
};

// Runs the graph on a clock and byte counters that stand still until a test moves them. The graph
// is declared last and so is destroyed first, while the model, style and node it was set up with
// still exist.
class TrafficGraphTest : public testing::Test
{
protected:
    CountingNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    int64_t now_ms{1'700'000'000'000};
    std::unique_ptr<ClientModel> model;
    TrafficGraphWidget graph;

    void SetUp() override
    {
        // The sampling state is reached through static functions and does not belong to one
        // widget, so samples of an earlier test are dropped here before the model is set.
        TrafficGraphWidget::resetSamplingForTests();
        TrafficGraphWidget::setClockForTests([this] { return now_ms; });
        model = std::make_unique<ClientModel>(node, nullptr, style.get());
        graph.resize(820, 220); // a drawing area of 800 x 200
        graph.setClientModel(model.get());
    }
    void TearDown() override
    {
        // The clock's lambda captures this fixture, so it has to be removed before the fixture is
        // destroyed.
        TrafficGraphWidget::setClockForTests(nullptr);
        TrafficGraphWidget::resetSamplingForTests();
        SetMockTime(0);
    }
    //! One sampling after `ms` milliseconds in which `in` and `out` bytes moved.
    void Sample(int64_t ms, int64_t in, int64_t out)
    {
        // Clock and counters move before the update, so that the sampling sees both. Bytes per
        // millisecond equal kB/s: 125'000 bytes in 500 ms are a rate of 250.
        now_ms += ms;
        node.received += in;
        node.sent += out;
        graph.updateRates();
    }
};

TEST_F(TrafficGraphTest, RatesPositionsAndScales)
{
    // Five minutes are 300'000 ms; spread over 800 samples, that is one every 375 ms.
    graph.setGraphRange(std::chrono::minutes{5});
    EXPECT_EQ(graph.sampleInterval(), 375);
    EXPECT_EQ(graph.yForValue(10), 0); // no maximum yet
    // The first sampling measures from one interval before now.
    Sample(0, 375 * 40, 375 * 10);
    ASSERT_EQ(graph.inSamples().size(), 1);
    EXPECT_FLOAT_EQ(graph.inSamples().at(0), 40.0f);
    // The step is longer than the 375 ms interval on purpose: the rate comes out as 250 only when
    // the bytes are divided by the time that really passed.
    Sample(500, 500 * 250, 0);
    EXPECT_FLOAT_EQ(graph.maxRate(), 250.0f);

    // Linear: 100 of 250 is 40 % of the 200 px height above the baseline at 210; the fraction is a
    // float (0.40000000596), so 210 - 80.0000012 truncates to 129.
    EXPECT_TRUE(graph.powerScale());
    QMouseEvent click{QEvent::MouseButtonPress, QPointF{5, 5}, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier};
    QCoreApplication::sendEvent(&graph, &click);
    EXPECT_FALSE(graph.powerScale());
    EXPECT_EQ(graph.yForValue(100), 129);
    EXPECT_EQ(graph.yForValue(250), 10);
    EXPECT_EQ(graph.yForValue(0), 210);
    // The second click returns to the power scale, which the expectations below rely on.
    QCoreApplication::sendEvent(&graph, &click);
    // Power: (100/250)^0.30102 = 0.75871...; 210 - 151.74 = 58.26 -> 58.
    EXPECT_EQ(graph.yForValue(100), 58);
    // The power scale lifts small rates: 1 of 250 lands at 172, where the linear scale would give
    // 209.
    EXPECT_EQ(graph.yForValue(1), static_cast<int>(210 - 200 * std::pow(1.0 / 250, 0.30102)));

    // Sample 0 sits at the right edge, 10 px inside the widget, and each older one 1 px further
    // left: 810 - 799 = 11.
    EXPECT_EQ(graph.xForSample(0), 810);
    EXPECT_EQ(graph.xForSample(1), 809);
    EXPECT_EQ(graph.xForSample(799), 11);
    graph.resize(420, 220); // 400 px for 800 samples: truncated halves
    // The offset 3 * 400 / 800 = 1.5 is cut to 1 before it is taken from the right edge at 410.
    // Cutting the difference 408.5 instead would give 408.
    EXPECT_EQ(graph.xForSample(3), 409);
}

TEST_F(TrafficGraphTest, GridRulesFor250kBs)
{
    const TrafficGrid power{TrafficGraphWidget::gridFor(250, true)};
    // The vectors are compared element by element, so the order of the labels counts too.
    EXPECT_EQ(power.labels, (std::vector<double>{10, 1, 100}));
    EXPECT_EQ(power.minor_lines, (std::vector<double>{1, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_EQ(power.major_lines, (std::vector<double>{100, 200}));

    const TrafficGrid linear{TrafficGraphWidget::gridFor(250, false)};
    EXPECT_EQ(linear.labels, (std::vector<double>{10, 100}));
    std::vector<double> minor;
    // Multiples of 100 are left out because they are major lines; 22 of the 24 steps from 10 to
    // 240 remain.
    for (int v = 10; v < 250; v += 10) {
        if (v % 100 != 0) minor.push_back(v);
    }
    EXPECT_EQ(linear.minor_lines, minor);
    EXPECT_EQ(linear.major_lines, (std::vector<double>{100, 200}));

    const TrafficGrid coarse{TrafficGraphWidget::gridFor(700, false)};
    EXPECT_EQ(coarse.labels, (std::vector<double>{100}));
    EXPECT_TRUE(coarse.minor_lines.empty());
    // The lines stop below the maximum: 700 itself gets none.
    EXPECT_EQ(coarse.major_lines, (std::vector<double>{100, 200, 300, 400, 500, 600}));

    EXPECT_TRUE(TrafficGraphWidget::gridFor(0, true).labels.empty());
}

TEST_F(TrafficGraphTest, ToolTipTimesCarryMillisecondsOnlyForDenseSamples)
{
    SetMockTime(now_ms / 1000);
    graph.setGraphRange(std::chrono::minutes{5});
    Sample(0, 1000, 0);    // time: now - 375 ms
    Sample(375, 1000, 0);  // time: now
    // 1'699'999'999'625 ms is 22:13:19.625 UTC.
    EXPECT_EQ(graph.toolTipTime(1).toStdString(), "22:13:19Z.625");

    // Thirty minutes over 800 samples make 2250 ms each, a spacing at which the label carries no
    // fraction.
    graph.setGraphRange(std::chrono::minutes{30});
    Sample(2250, 1000, 0);
    Sample(2250, 1000, 0);
    EXPECT_EQ(graph.toolTipTime(1).toStdString().find('.'), std::string::npos);

    // Samples older than 23 hours show the date.
    SetMockTime(now_ms / 1000 + 23 * 3600);
    // Only the length is checked: 20 characters fit a form like YYYY-MM-DDTHH:MM:SSZ, while the
    // time alone takes 9.
    EXPECT_EQ(graph.toolTipTime(1).size(), 20);
}

TEST_F(TrafficGraphTest, AClockSetBackSkipsTheSample)
{
    graph.setGraphRange(std::chrono::minutes{5});
    Sample(0, 100, 100);
    Sample(-1000, 100, 100);
    // The clock has not moved since the previous call and still reads 1000 ms less than at the
    // first sample. Neither gives a positive span to divide by, so the count stays at 1.
    Sample(0, 100, 100);
    EXPECT_EQ(graph.inSamples().size(), 1);
    for (float rate : graph.inSamples()) EXPECT_TRUE(std::isfinite(rate));
}

TEST_F(TrafficGraphTest, PaintsTheCurves)
{
    graph.setGraphRange(std::chrono::minutes{5});
    // The factors scatter the rates without randomness, so every run draws the same picture: 100
    // to 249 kB/s in, 0 to 119 kB/s out.
    for (int i = 0; i < 300; ++i) Sample(375, 375 * (100 + (i * 37) % 150), 375 * ((i * 53) % 120));
    SaveArtifact(graph.grab().toImage(), "traffic_graph.png");
    const QImage image{graph.grab().toImage()};
    // The point lies 5 px inside the right edge and 5 px above the baseline, well below the height
    // of even the lowest incoming rate on either scale.
    EXPECT_NE(image.pixelColor(805, 205), QColor{Qt::black}); // the curves fill the newest samples
}
} // namespace
