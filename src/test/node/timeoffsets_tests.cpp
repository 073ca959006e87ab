// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/timeoffsets.h>

#include <logging.h>
#include <node/interface_ui.h>
#include <node/warnings.h>
#include <test/util/log_capture.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string CLOCK_MESSAGE{
    "Your computer's date and time appear to be more than 10 minutes out of sync with the network, this may lead to "
    "consensus failure. After you've confirmed your computer's clock, this message should no longer appear when you "
    "restart your node. Without a restart, it should stop showing automatically after you've connected to a "
    "sufficient number of new outbound peers, which may take some time. You can inspect the `timeoffset` field of "
    "the `getpeerinfo` and `getnetworkinfo` RPC methods to get more info."};

TEST(TimeOffsetsTest, MedianAndWarning)
{
    struct Case {
        std::vector<int64_t> samples;
        int64_t median;
        bool warns;
    };
    const std::vector<Case> cases{
        {{3600, 3600, 3600, 3600}, 0, false},
        {{-700, -700, -700, 0, 0}, -700, true},
        {{0, 0, 0, 700, 700, 700}, 700, true},
        {{0, 0, 700, 700, 700, 700}, 700, true},
        {{700, 700, 700, 0, 0, 0}, 700, true},
        {{600, 600, 600, 600, 600}, 600, false},
        {{-600, -600, -600, -600, -600}, -600, false},
        {{601, 601, 601, 601, 601}, 601, true},
        {{-601, -601, -601, -601, -601}, -601, true},
        {{5, 1, 4, 2, 3}, 3, false},
        {{INT64_MIN, INT64_MIN, INT64_MIN, 0, 0}, INT64_MIN, true},
    };
    for (const Case& c : cases) {
        node::Warnings warnings;
        // A warning raised earlier must be cleared by a calm median.
        warnings.Set(node::NodeWarning::CLOCK_SKEW, Untranslated("old"));
        node::TimeOffsets offsets{warnings};
        for (int64_t s : c.samples) offsets.Add(std::chrono::seconds{s});
        EXPECT_EQ(offsets.MedianOffset(), c.median);
        EXPECT_EQ(offsets.WarnIfOutOfSync(), c.warns) << c.median;
        EXPECT_EQ(warnings.GetMessages().size(), c.warns ? 1u : 0u);
    }
}

TEST(TimeOffsetsTest, ClockWarningTextAndSingleEntry)
{
    node::Warnings warnings;
    node::TimeOffsets offsets{warnings};
    for (int i = 0; i < 5; ++i) offsets.Add(-700s);
    int changes{0};
    boost::signals2::scoped_connection conn{g_node_ui_signals.ConnectNotifyAlertChanged([&] { ++changes; })};
    LogCapture log;
    EXPECT_TRUE(offsets.WarnIfOutOfSync());
    EXPECT_TRUE(offsets.WarnIfOutOfSync());
    EXPECT_EQ(changes, 1);
    const auto messages{warnings.GetMessages()};
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].original, CLOCK_MESSAGE);
    EXPECT_TRUE(log.Contains("[warning] " + CLOCK_MESSAGE + "\n"));
}

TEST(TimeOffsetsTest, WindowKeepsTheLastFifty)
{
    GlobalLogger().EnableCategory(VXLog::LogFlags::NET);
    GlobalLogger().SetCategoryLogLevel(VXLog::LogFlags::NET, VXLog::Level::Debug);
    LogCapture log;
    node::Warnings warnings;
    node::TimeOffsets offsets{warnings};
    // 1..60 seconds: the last fifty are 11..60, whose upper middle is 36.
    for (int64_t i = 1; i <= 60; ++i) offsets.Add(std::chrono::seconds{i});
    EXPECT_EQ(offsets.MedianOffset(), 36);
    EXPECT_TRUE(log.Contains("Added time offset +1s, total samples 1\n"));
    EXPECT_TRUE(log.Contains("Added time offset +50s, total samples 50\n"));
    EXPECT_TRUE(log.Contains("Added time offset +60s, total samples 50\n"));
    offsets.Add(-3s);
    EXPECT_TRUE(log.Contains("Added time offset -3s, total samples 50\n"));
    GlobalLogger().DisableCategory(VXLog::LogFlags::NET);
}

} // namespace
