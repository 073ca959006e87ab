// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <common/system.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <node/kernel_notifications.h>
#include <node/warnings.h>
#include <scheduler.h>
#include <test/lib/wait_until.h>
#include <util/time.h>
#include <util/translation.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t DAY{24 * 60 * 60};
const std::string SOON{"This software expires soon, and may fall out of consensus. Before 2028-11-06, you must "
                       "choose to upgrade or override this expiration."};
const std::string EXPIRED{"This software is expired, and may be out of consensus. You must choose to upgrade or "
                          "override this expiration."};
// Caption, style and text of each box: 0x401 is the warning icon with OK, 0x402 the error icon with
// OK, neither modal.
const std::string SOON_BOX{"Warning/1025/" + SOON};
const std::string EXPIRED_BOX{"Error/1026/" + EXPIRED};

/** A node context with warnings, notifications and a scheduler, recording the message boxes. */
class SoftwareExpiry : public ::testing::Test
{
protected:
    SoftwareExpiry()
    {
        g_software_expiry_time = 1857151480; // 2028-11-06 19:24:40 UTC
        m_node.shutdown_request = [] { return true; };
        Renew();
    }
    ~SoftwareExpiry() override
    {
        m_node.scheduler->Stop();
        g_software_expiry_time = m_saved_expiry;
        SetMockTime(0);
    }

    /** Fresh warnings, notifications and a scheduler without tasks; no boxes recorded. */
    void Renew()
    {
        if (m_node.scheduler) m_node.scheduler->Stop();
        m_node.notifications.reset();
        m_node.warnings = std::make_unique<node::Warnings>();
        m_node.notifications =
            std::make_unique<node::KernelNotifications>(m_node.shutdown_request, m_node.exit_status, *m_node.warnings);
        m_node.scheduler = std::make_unique<CScheduler>();
        m_passed = 0;
        std::lock_guard lock{m_boxes_mutex};
        m_boxes.clear();
    }

    void StartScheduler()
    {
        CScheduler& scheduler{*m_node.scheduler};
        scheduler.m_service_thread = std::thread{[&scheduler] { scheduler.ServiceQueue(); }};
    }

    /**
     * Moves the scheduler's tasks on until `seconds` have passed since the start, then waits for a
     * task queued for now: every task due by then has run before it.
     */
    void PassUntil(int64_t seconds)
    {
        for (; m_passed < seconds;) {
            const int64_t step{std::min<int64_t>(seconds - m_passed, 60 * 60)};
            m_node.scheduler->AdvanceMockTime(std::chrono::seconds{step});
            m_passed += step;
        }
        std::promise<void> reached;
        m_node.scheduler->ScheduleAfterDelay([&reached] { reached.set_value(); }, std::chrono::milliseconds{0});
        ASSERT_EQ(reached.get_future().wait_for(test::EVENT_DEADLINE), std::future_status::ready);
    }

    std::vector<std::string> Boxes()
    {
        std::lock_guard lock{m_boxes_mutex};
        return m_boxes;
    }
    std::vector<std::string> Warnings()
    {
        std::vector<std::string> texts;
        for (const bilingual_str& message : m_node.warnings->GetMessages()) texts.push_back(message.original);
        return texts;
    }

    const int64_t m_saved_expiry{g_software_expiry_time};
    node::NodeContext m_node;
    int64_t m_passed{0};
    std::mutex m_boxes_mutex;
    std::vector<std::string> m_boxes;
    boost::signals2::scoped_connection m_box{g_node_ui_signals.ConnectThreadSafeMessageBox(
        [this](const bilingual_str& message, const std::string& caption, UiSignalInterface::MessageBoxStyle style) {
            std::lock_guard lock{m_boxes_mutex};
            m_boxes.push_back(caption + "/" + std::to_string(style) + "/" + message.original);
            return true;
        })};
};

TEST_F(SoftwareExpiry, ExpiredReplacesSoonButNotTheOtherWay)
{
    WarnSoftwareExpiresSoon(m_node);
    EXPECT_EQ(Warnings(), std::vector<std::string>{SOON});
    WarnSoftwareExpired(m_node);
    EXPECT_EQ(Warnings(), std::vector<std::string>{EXPIRED});
    WarnSoftwareExpiresSoon(m_node);
    EXPECT_EQ(Warnings(), std::vector<std::string>{EXPIRED});
    EXPECT_EQ(Boxes(), (std::vector<std::string>{SOON_BOX, EXPIRED_BOX, SOON_BOX}));
}

TEST_F(SoftwareExpiry, WarningsComeTwentyEightDaysBeforeAndAtTheExpiry)
{
    struct Case {
        int64_t expiry_in;  // seconds from the end of start-up to the expiry
        int64_t soon_after; // when the first warning is due
        int64_t expired_after;
    };
    for (const auto& [expiry_in, soon_after, expired_after] : {
             Case{60 * DAY, 32 * DAY, 60 * DAY},
             Case{10 * DAY, 1, 10 * DAY},   // less than 28 days left: the first one at once
             Case{-100, 1, 2},              // already past: both at once, the expired one last
         }) {
        SCOPED_TRACE(expiry_in);
        SetMockTime(g_software_expiry_time - expiry_in);
        Renew();
        StartScheduler();

        ScheduleSoftwareExpiryWarnings(m_node);
        // Half a minute of slack before each: the scheduler runs on the real clock beside the moved one.
        if (soon_after > 30) {
            PassUntil(soon_after - 30);
            EXPECT_EQ(Boxes(), std::vector<std::string>{});
        }
        PassUntil(soon_after);
        if (expired_after - soon_after > 30) {
            EXPECT_EQ(Boxes(), std::vector<std::string>{SOON_BOX});
            EXPECT_EQ(Warnings(), std::vector<std::string>{SOON});
            PassUntil(expired_after - 30);
            EXPECT_EQ(Boxes(), std::vector<std::string>{SOON_BOX});
        }
        PassUntil(expired_after);
        EXPECT_EQ(Boxes(), (std::vector<std::string>{SOON_BOX, EXPIRED_BOX}));
        EXPECT_EQ(Warnings(), std::vector<std::string>{EXPIRED});
    }
}

TEST_F(SoftwareExpiry, SwitchedOffSchedulesNothing)
{
    for (const int64_t off : {int64_t{0}, int64_t{-1}}) {
        SCOPED_TRACE(off);
        g_software_expiry_time = off;
        ScheduleSoftwareExpiryWarnings(m_node);
    }
    StartScheduler();
    // A task scheduled anyway would be due within seconds.
    PassUntil(60 * 60);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(Warnings(), std::vector<std::string>{});
}

} // namespace
