// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/handler.h>
#include <univalue.h>
#include <wallet/context.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wallet {
namespace {

// Tests the context's list of loaded wallets and its load callbacks, the unloading of a wallet
// that others still hold, and the edits to the setting that lists wallet names. Each fixture test
// starts with its own empty context. The unload tests pass shared references between threads and
// check when the unloading call returns and on which thread the wallet's database is destroyed.
class WalletContextTest : public WalletFixture
{
protected:
    std::shared_ptr<CWallet> Shared(const std::string& name) { return MakeSharedWallet(OpenWallet(name)); }
    WalletContext m_context;
};

TEST_F(WalletContextTest, RegistryAddsOnceFindsByNameAndPicksTheSoleWallet)
{
    // Starts at a value no check expects, so the 0 below proves the count is written even when no
    // wallet is returned.
    size_t count{99};
    EXPECT_EQ(GetSoleLoadedWallet(m_context, count), nullptr);
    EXPECT_EQ(count, 0u);

    auto w1{Shared("w1")};
    EXPECT_TRUE(AddWalletToContext(m_context, w1));
    EXPECT_FALSE(AddWalletToContext(m_context, w1));
    EXPECT_EQ(GetLoadedWallets(m_context).size(), 1u);
    EXPECT_EQ(GetSoleLoadedWallet(m_context, count), w1);
    EXPECT_EQ(count, 1u);

    auto w2{Shared("w2")};
    EXPECT_TRUE(AddWalletToContext(m_context, w2));
    // Null covers both no wallet and several; the count tells them apart, 0 above and 2 here.
    EXPECT_EQ(GetSoleLoadedWallet(m_context, count), nullptr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(FindLoadedWallet(m_context, "w2"), w2);
    EXPECT_EQ(FindLoadedWallet(m_context, "W2"), nullptr);
    EXPECT_EQ(GetLoadedWallets(m_context), (std::vector<std::shared_ptr<CWallet>>{w1, w2}));
}

TEST_F(WalletContextTest, LoadCallbacksRunInOrderUntilTheirHandlerGoes)
{
    std::vector<std::string> calls;
    // The handlers must be kept, since a callback lasts only as long as its handler. The three
    // notifications give a and b, then b alone after the disconnect, then nothing once the second
    // handler is destroyed.
    auto first{HandleLoadWallet(m_context, [&](const std::shared_ptr<CWallet>& w) { calls.push_back("a:" + w->GetName()); })};
    auto second{HandleLoadWallet(m_context, [&](const std::shared_ptr<CWallet>& w) { calls.push_back("b:" + w->GetName()); })};
    auto w1{Shared("w1")};
    NotifyLoadedWalletCallbacks(m_context, w1);
    first->disconnect();
    NotifyLoadedWalletCallbacks(m_context, w1);
    second.reset();
    NotifyLoadedWalletCallbacks(m_context, w1);
    EXPECT_EQ(calls, (std::vector<std::string>{"a:w1", "b:w1", "b:w1"}));
}

TEST_F(WalletContextTest, UnloadWaitsForTheLastReferenceHeldElsewhere)
{
    auto w1{Shared("w1")};
    auto other{w1};
    std::atomic<bool> returned{false};
    std::thread unloader([&] {
        // The lambda captures w1 by reference and empties it here, so the test's thread leaves w1
        // alone once the unloader has started.
        UnloadWalletAndWait(std::move(w1));
        returned = true;
    });
    // The unloader cannot finish while this thread holds a reference; give it the chance to try.
    for (int i = 0; i < 1000 && !returned; ++i) std::this_thread::yield();
    EXPECT_FALSE(returned);
    // Must come before the join: the unloader waits for this reference, so joining first would
    // hang.
    other.reset();
    unloader.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(LinesWith("Releasing wallet w1..").size(), 1u);
}

/** Notes the thread its wallet's file was closed on. */
class ThreadNotingDatabase : public MockableDatabase
{
public:
    explicit ThreadNotingDatabase(std::atomic<std::thread::id>& closed_on) : m_closed_on{closed_on} {}
    ~ThreadNotingDatabase() override { m_closed_on = std::this_thread::get_id(); }

private:
    // A reference to the test's variable, because the database is already destroyed when the test
    // reads the id.
    std::atomic<std::thread::id>& m_closed_on;
};

TEST_F(WalletContextTest, AWalletLastHeldElsewhereIsClosedOnItsUnloadersThread)
{
    // The last reference may be the node scheduler's, whose thread delivers the block
    // notifications: the file's close must not run there.
    std::atomic<std::thread::id> closed_on;
    auto w1{MakeSharedWallet(std::make_unique<CWallet>(nullptr, "w1", std::make_unique<ThreadNotingDatabase>(closed_on)))};
    auto other{w1};
    std::atomic<std::thread::id> unloader_id;
    std::thread unloader([&] {
        unloader_id = std::this_thread::get_id();
        UnloadWalletAndWait(std::move(w1));
    });
    while (other.use_count() > 1) std::this_thread::yield();
    // The count has dropped to one, so this is the last reference and it goes on the test's
    // thread, yet the close is expected on the unloader's.
    other.reset();
    unloader.join();
    EXPECT_EQ(closed_on.load(), unloader_id.load());
    EXPECT_NE(closed_on.load(), std::this_thread::get_id());
    EXPECT_EQ(LinesWith("Releasing wallet w1..").size(), 1u);
}

TEST_F(WalletContextTest, AWalletNobodyUnloadsIsClosedWhereItsLastReferenceGoes)
{
    std::atomic<std::thread::id> closed_on;
    auto w1{MakeSharedWallet(std::make_unique<CWallet>(nullptr, "w1", std::make_unique<ThreadNotingDatabase>(closed_on)))};
    std::thread holder([w = std::move(w1)]() mutable { w.reset(); });
    // Taken before the join, after which the thread object no longer has the id.
    const std::thread::id holder_id{holder.get_id()};
    holder.join();
    EXPECT_EQ(closed_on.load(), holder_id);
}

UniValue Json(const std::string& text)
{
    UniValue value;
    EXPECT_TRUE(value.read(text));
    return value;
}

TEST(WalletSettingTest, AddAndRemoveKeepOtherElements)
{
    struct Case {
        bool add;
        std::string before, name;
        bool changed;
        std::string after;
    };
    // Adding to a bare string or null starts a new array, and an empty name counts as a name.
    // Removing drops every match and keeps the number 5, but leaves a bare string alone even when
    // it equals the name.
    const std::vector<Case> cases{
        {true, R"(["w0"])", "w1", true, R"(["w0","w1"])"},
        {true, R"(["w0","w1"])", "w1", false, R"(["w0","w1"])"},
        {true, R"("w0")", "w1", true, R"(["w1"])"},
        {true, "null", "", true, R"([""])"},
        {false, R"(["w1",5,"w1","w2"])", "w1", true, R"([5,"w2"])"},
        {false, R"("w1")", "w1", false, R"("w1")"},
        {false, R"(["w2"])", "w1", false, R"(["w2"])"},
    };
    for (const auto& c : cases) {
        UniValue value{Json(c.before)};
        const bool changed{c.add ? AddWalletNameToSetting(value, c.name) : RemoveWalletNameFromSetting(value, c.name)};
        EXPECT_EQ(changed, c.changed) << c.before;
        // Compared for unchanged cases too, so a refused edit must leave the value as it was.
        EXPECT_EQ(value.write(), c.after) << c.before;
    }
}

} // namespace
} // namespace wallet
