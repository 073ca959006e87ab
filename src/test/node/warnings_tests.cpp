// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/warnings.h>

#include <node/interface_ui.h>
#include <util/translation.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>
#include <univalue.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class KernelWarningForTest { UNKNOWN_RULES_ACTIVE = 0, LONGER_INVALID_CHAIN = 1, SOFTWARE_EXPIRY = 4 };

class WarningsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_conn = g_node_ui_signals.ConnectNotifyAlertChanged([this] {
            ++m_changes;
            // A listener may read the set again from inside the notification.
            m_seen = m_warnings.GetMessages().size();
        });
    }
    std::vector<std::string> Originals() const
    {
        std::vector<std::string> out;
        for (const bilingual_str& m : m_warnings.GetMessages()) out.push_back(m.original);
        return out;
    }
    node::Warnings m_warnings;
    boost::signals2::scoped_connection m_conn;
    // The slot may run on several threads at once.
    std::atomic<int> m_changes{0};
    std::atomic<size_t> m_seen{0};
};

TEST_F(WarningsTest, FreshSetIsEmpty)
{
    EXPECT_TRUE(m_warnings.GetMessages().empty());
    const UniValue arr{node::GetWarningsForRpc(m_warnings, false)};
    EXPECT_TRUE(arr.isArray());
    EXPECT_EQ(arr.size(), 0u);
    const UniValue str{node::GetWarningsForRpc(m_warnings, true)};
    EXPECT_TRUE(str.isStr());
    EXPECT_EQ(str.get_str(), "");
}

TEST_F(WarningsTest, SetWithoutUpdateKeepsTheFirstMessage)
{
    EXPECT_TRUE(m_warnings.Set(node::NodeWarning::FATAL_ERROR, Untranslated("first")));
    EXPECT_EQ(m_changes.load(), 1);
    EXPECT_EQ(m_seen.load(), 1u);
    EXPECT_FALSE(m_warnings.Set(node::NodeWarning::FATAL_ERROR, Untranslated("second")));
    EXPECT_EQ(m_changes.load(), 1);
    EXPECT_EQ(Originals(), (std::vector<std::string>{"first"}));
}

TEST_F(WarningsTest, SetWithUpdateComparesOnlyTheUntranslatedText)
{
    const auto key{node::WarningKey::Kernel(KernelWarningForTest::SOFTWARE_EXPIRY)};
    EXPECT_TRUE(m_warnings.Set(key, bilingual_str{"soon", "bald"}, true));
    EXPECT_FALSE(m_warnings.Set(key, bilingual_str{"soon", "demnächst"}, true));
    EXPECT_EQ(m_warnings.GetMessages().at(0), (bilingual_str{"soon", "bald"}));
    EXPECT_EQ(m_changes.load(), 1);
    EXPECT_TRUE(m_warnings.Set(key, bilingual_str{"expired", "abgelaufen"}, true));
    EXPECT_EQ(m_warnings.GetMessages().at(0), (bilingual_str{"expired", "abgelaufen"}));
    EXPECT_EQ(m_changes.load(), 2);
    // An empty text under a new key changes nothing and lists nothing.
    EXPECT_FALSE(m_warnings.Set(node::NodeWarning::CLOCK_SKEW, bilingual_str{}, true));
    EXPECT_EQ(m_warnings.GetMessages().size(), 1u);
}

TEST_F(WarningsTest, UnsetReportsRemoval)
{
    EXPECT_FALSE(m_warnings.Unset(node::NodeWarning::CLOCK_SKEW));
    EXPECT_EQ(m_changes.load(), 0);
    m_warnings.Set(node::NodeWarning::CLOCK_SKEW, Untranslated("clock"));
    EXPECT_TRUE(m_warnings.Unset(node::NodeWarning::CLOCK_SKEW));
    EXPECT_EQ(m_changes.load(), 2);
    EXPECT_EQ(m_seen.load(), 0u);
    EXPECT_TRUE(m_warnings.GetMessages().empty());
}

TEST_F(WarningsTest, KeyOrderKernelBeforeNodeThenById)
{
    m_warnings.Set(node::NodeWarning::FATAL_ERROR, Untranslated("fatal"));
    m_warnings.Set(node::NodeWarning::CLOCK_SKEW, Untranslated("clock"));
    m_warnings.Set(node::WarningKey::Kernel(KernelWarningForTest::SOFTWARE_EXPIRY), Untranslated("expiry"));
    m_warnings.Set(node::WarningKey::Kernel(KernelWarningForTest::UNKNOWN_RULES_ACTIVE), Untranslated("rules"));
    EXPECT_EQ(Originals(), (std::vector<std::string>{"rules", "expiry", "clock", "fatal"}));
}

TEST_F(WarningsTest, RpcForms)
{
    m_warnings.Set(node::NodeWarning::CLOCK_SKEW, bilingual_str{"b", "B"});
    m_warnings.Set(node::WarningKey::Kernel(KernelWarningForTest::LONGER_INVALID_CHAIN), bilingual_str{"a", "A"});
    const UniValue arr{node::GetWarningsForRpc(m_warnings, false)};
    EXPECT_EQ(arr.write(), R"(["a","b"])");
    EXPECT_EQ(node::GetWarningsForRpc(m_warnings, true).get_str(), "a\nb");
}

TEST_F(WarningsTest, ConcurrentWritersAndReaders)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            const node::WarningKey key{node::WarningKey::Family::KERNEL, t};
            for (int i = 0; i < 500; ++i) {
                m_warnings.Set(key, Untranslated(std::to_string(i)), /*update=*/true);
                (void)m_warnings.GetMessages();
                m_warnings.Unset(key);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(m_warnings.GetMessages().empty());
}

} // namespace
