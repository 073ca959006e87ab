// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Everything one block changes in a wallet reaches its database in one transaction: the records,
// the key managers' top-ups, the address book and the best-block locator, on a database that
// counts its commits and refuses them on request.

#include <wallet/test/mock_db.h>
#include <wallet/test/node_wallet_fixture.h>

#include <chain.h>
#include <node/wallet_tx_signal.h>
#include <wallet/test/util.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace wallet {
namespace {

class BlockCommitTest : public NodeWalletTest
{
protected:
    /** A descriptor wallet on a counting in-memory database, attached to the node. */
    std::shared_ptr<CWallet> CreateCountedWallet()
    {
        auto owned{std::make_unique<MockableDatabase>()};
        m_db = owned.get();
        std::vector<bilingual_str> warnings;
        std::shared_ptr<CWallet> wallet{
            CWallet::Create(m_context, "counted", std::move(owned), WALLET_FLAG_DESCRIPTORS, m_error, warnings)};
        if (wallet) m_wallets.push_back(wallet);
        return wallet;
    }

    /** Commits and changes outside a transaction: each is one journal commit on a real file. */
    int DurableUnits() const { return m_db->m_commits + m_db->m_unbatched_changes; }

    bool Stored(const CTransactionRef& tx) const
    {
        DataStream key;
        key << std::make_pair(DBKeys::TX, tx->GetHash().ToUint256());
        return m_db->m_records.contains(MockableDatabase::Bytes(key.begin(), key.end()));
    }

    uint256 StoredBestBlock(CWallet& wallet) const
    {
        CBlockLocator locator;
        WalletBatch batch{wallet.GetWalletDatabase()};
        return batch.ReadBestBlockLocator(locator) && !locator.vHave.empty() ? locator.vHave.front() : uint256{};
    }

    /** The node processes the block and the test hands it to the wallet's handling itself, as the
     *  chain's notification would without its guard, so that it can catch what the wallet throws. */
    void AttachByHand(CWallet& wallet, const CBlock& block)
    {
        const CBlockIndex* index{m_node->Process(block)};
        const uint256 hash{index->GetBlockHash()};
        const uint256 prev{index->pprev->GetBlockHash()};
        interfaces::BlockInfo info{hash};
        info.prev_hash = &prev;
        info.height = index->nHeight;
        info.data = &block;
        info.chain_time_max = block.nTime;
        wallet.SyncBlockAttached(ChainstateRole::NORMAL, info);
    }

    /** Payments to `count` fresh addresses of the wallet: each moves its descriptor's next index
     *  and tops the key pool up, so the key manager writes for every one of them. */
    std::vector<CTransactionRef> PaymentsTo(CWallet& wallet, int count)
    {
        std::vector<CTransactionRef> txs;
        for (int i{0}; i < count; ++i) txs.push_back(m_node->Pay(NewScript(wallet), 10'000 + i));
        return txs;
    }

    MockableDatabase* m_db{nullptr};
};

TEST_F(BlockCommitTest, OneBlockIsOneCommit)
{
    auto wallet{CreateCountedWallet()};
    ASSERT_TRUE(wallet) << m_error.original;
    const std::vector<CTransactionRef> payments{PaymentsTo(*wallet, 30)};

    int before{DurableUnits()};
    const CBlockIndex* paying{m_node->Mine(payments)};
    EXPECT_EQ(DurableUnits() - before, 1);
    for (const CTransactionRef& tx : payments) EXPECT_TRUE(Stored(tx)) << tx->GetHash().ToString();
    EXPECT_EQ(StoredBestBlock(*wallet), paying->GetBlockHash());

    // A block that leaves the wallet alone, below a multiple of 144, writes nothing at all.
    ASSERT_NE(m_node->Tip()->nHeight % 144, 143);
    before = DurableUnits();
    m_node->Mine({m_node->Pay(acceptance_test::AnyoneP2WSH(), 10'000)});
    EXPECT_EQ(DurableUnits(), before);

    // Disconnecting the paying block (and the one on it): one commit each, the parent's locator
    // with the records' new states. The payments go back to the pool, which announces each on its
    // own: one commit apiece.
    before = DurableUnits();
    m_node->DisconnectTip();
    m_node->DisconnectTip();
    for (const CTransactionRef& tx : payments) ASSERT_TRUE(m_node->InPool(tx));
    EXPECT_EQ(DurableUnits() - before, 2 + static_cast<int>(payments.size()));
    EXPECT_EQ(StoredBestBlock(*wallet), paying->pprev->GetBlockHash());
}

TEST_F(BlockCommitTest, AFailedCommitWritesNothingOfTheBlockAndHoldsTheLocator)
{
    auto wallet{CreateCountedWallet()};
    ASSERT_TRUE(wallet) << m_error.original;
    const uint256 attached_at{m_node->Tip()->GetBlockHash()};
    ASSERT_EQ(StoredBestBlock(*wallet), attached_at);
    // From here the test hands the node's blocks to the wallet itself.
    wallet->DetachChainNotifications();
    const auto attach = [&](const CBlock& block) { AttachByHand(*wallet, block); };

    const std::vector<CTransactionRef> refused{PaymentsTo(*wallet, 5)};
    m_db->m_fail_txn_commit = true;
    const int before{DurableUnits()};
    try {
        attach(m_node->MakeBlock(refused));
        ADD_FAILURE() << "the refused commit was not reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DB error adding transaction to wallet, write failed");
    }
    EXPECT_EQ(DurableUnits(), before);
    for (const CTransactionRef& tx : refused) EXPECT_FALSE(Stored(tx)) << tx->GetHash().ToString();
    EXPECT_EQ(StoredBestBlock(*wallet), attached_at);
    EXPECT_EQ(LinesWith("WriteChainChanges: commit failed, the stored best block stays where it is").size(), 1u);
    // As after a refused record write, memory keeps what the block changed.
    for (const CTransactionRef& tx : refused) EXPECT_TRUE(Holds(*wallet, tx));

    // The next block commits its own records, but a locator past the lost block would leave its
    // records out of the rescan at the next start: the stored best block stays.
    m_db->m_fail_txn_commit = false;
    const std::vector<CTransactionRef> next{PaymentsTo(*wallet, 2)};
    attach(m_node->MakeBlock(next));
    for (const CTransactionRef& tx : next) EXPECT_TRUE(Stored(tx));
    EXPECT_EQ(StoredBestBlock(*wallet), attached_at);
}

TEST_F(BlockCommitTest, ABlockTheWalletCannotRecordEndsTheNodeInOrder)
{
    // Delivered by the node's own notification, on its scheduler thread: nothing may escape it.
    auto wallet{CreateCountedWallet()};
    ASSERT_TRUE(wallet) << m_error.original;
    const uint256 attached_at{m_node->Tip()->GetBlockHash()};
    const std::vector<CTransactionRef> refused{PaymentsTo(*wallet, 2)};
    m_db->m_fail_txn_commit = true;
    ASSERT_EQ(m_node->node.exit_status.load(), 0);
    m_node->Mine(refused);
    EXPECT_EQ(m_node->node.exit_status.load(), 1);
    EXPECT_EQ(LinesWith("DB error adding transaction to wallet, write failed; the node shuts down").size(), 1u);
    for (const CTransactionRef& tx : refused) EXPECT_FALSE(Stored(tx)) << tx->GetHash().ToString();
    // The next start rescans from the block before the one that was lost, even when a later
    // block's records could be written.
    m_db->m_fail_txn_commit = false;
    m_node->Mine(PaymentsTo(*wallet, 1));
    EXPECT_EQ(StoredBestBlock(*wallet), attached_at);
}

TEST_F(BlockCommitTest, AFileThatCannotBeOpenedAnyMoreKeepsItsStoredLocatorAndThrowsNothing)
{
    auto wallet{CreateCountedWallet()};
    ASSERT_TRUE(wallet) << m_error.original;
    const uint256 stored{StoredBestBlock(*wallet)};
    m_db->m_refuse_batches = true;
    {
        LOCK(wallet->m_wallet_mutex);
        EXPECT_NO_THROW(wallet->SaveBestBlockLocator());
    }
    EXPECT_EQ(LinesWith("Unable to store the best block: MockableDatabase: the file cannot be opened").size(), 1u);
    m_db->m_refuse_batches = false;
    EXPECT_EQ(StoredBestBlock(*wallet), stored);
}

// The wallet's listeners (its own signal, the ZMQ publishers' signal and the -walletnotify commands)
// hear of a block's records once the file holds them: after the block's commit, never for a block
// whose commit failed.
TEST_F(BlockCommitTest, NotificationsFollowTheCommitAndNeverARefusedOne)
{
    auto wallet{CreateCountedWallet()};
    ASSERT_TRUE(wallet) << m_error.original;
    const fs::path notified{m_dir / "notified"};
    wallet->m_walletnotify_commands.push_back("echo %s >> '" + PathToUtf8String(notified) + "'");
    wallet->DetachChainNotifications();
    // Each signal notes how many commits the database had made when it came.
    std::vector<std::pair<uint256, int>> changed, published;
    boost::signals2::scoped_connection own{wallet->NotifyTransactionChanged.connect(
        [&](const uint256& txid, ChangeType) { changed.emplace_back(txid, m_db->m_commits); })};
    boost::signals2::scoped_connection any{ConnectAnyWalletTransaction(
        [&](const CTransactionRef& tx, const uint256&) { published.emplace_back(tx->GetHash().ToUint256(), m_db->m_commits); })};

    const std::vector<CTransactionRef> refused{PaymentsTo(*wallet, 3)};
    m_db->m_fail_txn_commit = true;
    EXPECT_THROW(AttachByHand(*wallet, m_node->MakeBlock(refused)), std::runtime_error);
    m_db->m_fail_txn_commit = false;
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(published.empty());

    const std::vector<CTransactionRef> paid{PaymentsTo(*wallet, 2)};
    const int commits_before{m_db->m_commits};
    AttachByHand(*wallet, m_node->MakeBlock(paid));
    ASSERT_EQ(m_db->m_commits, commits_before + 1);
    std::vector<std::pair<uint256, int>> expected;
    for (const CTransactionRef& tx : paid) expected.emplace_back(tx->GetHash().ToUint256(), commits_before + 1);
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(published, expected);

    // The commands run on detached threads: wait, bounded, for the committed block's two; the
    // refused block's, started earlier if at all, would be there by then.
    std::set<std::string> wanted;
    for (const CTransactionRef& tx : paid) wanted.insert(tx->GetHash().GetHex());
    std::multiset<std::string> lines;
    for (int i = 0; i < 500; ++i) {
        lines.clear();
        std::istringstream text{FileBytes(notified)};
        for (std::string line; std::getline(text, line);) lines.insert(line);
        if (std::includes(lines.begin(), lines.end(), wanted.begin(), wanted.end())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_EQ(lines, std::multiset<std::string>(wanted.begin(), wanted.end()));
}

} // namespace
} // namespace wallet
