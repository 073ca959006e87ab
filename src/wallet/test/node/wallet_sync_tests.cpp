// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet following a node in process: payments seen in the pool and in blocks, conflicts by
// confirmed double spends and their undoing, pool conflicts, disconnected coinbases and the
// best-block record.

#include <wallet/test/node_wallet_fixture.h>

#include <chain.h>
#include <node/blockstorage.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace wallet {
namespace {

// The helpers read one wallet's view of the chain. Depth and PoolConflicts take the wallet mutex
// themselves, so the tests call them outside their own locked scopes; StoredBestBlock goes to the
// database instead.
class WalletSyncTest : public NodeWalletTest
{
protected:
    /** The front of the stored best-block locator; the zero hash when none is stored. */
    uint256 StoredBestBlock(CWallet& wallet)
    {
        // This reads what was written to the database, which may lag behind the position the
        // wallet keeps in memory. A failed read and an empty locator both give the zero hash.
        CBlockLocator locator;
        WalletBatch batch{wallet.GetWalletDatabase()};
        if (!batch.ReadBestBlockLocator(locator) || locator.vHave.empty()) return uint256{};
        return locator.vHave.front();
    }

    int Depth(CWallet& wallet, const CTransactionRef& tx)
    {
        LOCK(wallet.m_wallet_mutex);
        // The transaction must already be in the wallet, since the lookup result is dereferenced
        // directly. The depth is negative for a transaction that conflicts with a block.
        return wallet.GetTxConfirmationDepth(*wallet.GetWalletTx(tx->GetHash().ToUint256()));
    }

    std::set<Txid> PoolConflicts(CWallet& wallet, const CTransactionRef& tx)
    {
        LOCK(wallet.m_wallet_mutex);
        // The set is returned by value, so a test can compare it after the lock is gone. As in
        // Depth, the wallet must already hold the transaction.
        return wallet.GetWalletTx(tx->GetHash().ToUint256())->m_mempool_conflicts;
    }
};

// Follows one payment from pool to block, with a second transaction to a foreign script as the
// control that the wallet must ignore at both stages.
TEST_F(WalletSyncTest, PaymentSeenInThePoolThenInABlock)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const CTransactionRef payment{m_node->Pay(NewScript(*wallet), 50'000)};
    const CTransactionRef unrelated{m_node->Pay(acceptance_test::AnyoneP2WSH(), 50'000)};
    ASSERT_EQ(m_node->Submit(payment), "");
    ASSERT_EQ(m_node->Submit(unrelated), "");
    EXPECT_TRUE(std::holds_alternative<WalletTxInMempool>(StateOf(*wallet, payment)));
    EXPECT_FALSE(Holds(*wallet, unrelated));

    const CBlockIndex* block{m_node->Mine({unrelated, payment})};
    // The state is kept in a local because get_if returns a pointer into it; a pointer into the
    // temporary would dangle after this statement.
    const WalletTxState state{StateOf(*wallet, payment)};
    const auto* conf{std::get_if<WalletTxConfirmed>(&state)};
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(conf->confirmed_block_hash, block->GetBlockHash());
    EXPECT_EQ(conf->confirmed_block_height, block->nHeight);
    // The coinbase takes index 0 and the unrelated transaction index 1, so the payment, listed
    // second, has index 2.
    EXPECT_EQ(conf->index_in_block, 2);
    // A transaction in the tip has depth 1, and the empty block mined below raises it to 2.
    EXPECT_EQ(Depth(*wallet, payment), 1);
    EXPECT_FALSE(Holds(*wallet, unrelated));
    {
        LOCK(wallet->m_wallet_mutex);
        EXPECT_EQ(wallet->GetLastBlockHeight(), block->nHeight);
        EXPECT_EQ(wallet->GetLastBlockHash(), block->GetBlockHash());
    }
    m_node->Mine();
    EXPECT_EQ(Depth(*wallet, payment), 2);
    // The payment's address is no longer handed out and is in the address book as receiving.
    OutputDestination dest;
    ASSERT_TRUE(ScriptToDestination(payment->vout[0].scriptPubKey, dest));
    const auto entry{wallet->LookupAddressBookEntry(dest)};
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->purpose, AddressPurpose::RECEIVE);
}

TEST_F(WalletSyncTest, ConfirmedDoubleSpendConflictsDescendantsAndDisconnectRestoresThem)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const CTransactionRef funding{m_node->Pay(NewScript(*wallet), 100'000)};
    // The amounts step down from 100,000 to 90,000 to 80,000, so each spend pays out less than the
    // coin it takes.
    m_node->Mine({funding});
    // A spend of the wallet's coin and a child of that spend, both in the pool.
    const CTransactionRef spend{SpendFromWallet(*wallet, COutPoint{funding->GetHash(), 0}, NewScript(*wallet), 90'000)};
    ASSERT_EQ(m_node->Submit(spend), "");
    const CTransactionRef child{SpendFromWallet(*wallet, COutPoint{spend->GetHash(), 0}, NewScript(*wallet), 80'000)};
    ASSERT_EQ(m_node->Submit(child), "");
    EXPECT_TRUE(std::holds_alternative<WalletTxInMempool>(StateOf(*wallet, child)));

    // A double spend of the same coin confirms without passing through the pool.
    const CTransactionRef double_spend{
        SpendFromWallet(*wallet, COutPoint{funding->GetHash(), 0}, acceptance_test::AnyoneP2WSH(), 70'000)};
    const CBlockIndex* conflicting{m_node->Mine({double_spend})};
    const int conflict_height{conflicting->nHeight};
    const uint256 conflict_hash{conflicting->GetBlockHash()};
    EXPECT_FALSE(m_node->InPool(spend));
    // Only the spend shares an input with the double spend. The child is conflicted because its
    // parent can no longer confirm, and it must carry the same block hash and height.
    for (const CTransactionRef& tx : {spend, child}) {
        const WalletTxState now{StateOf(*wallet, tx)};
        const auto* state{std::get_if<WalletTxBlockConflicted>(&now)};
        ASSERT_NE(state, nullptr) << TxStateString(now);
        EXPECT_EQ(state->conflicting_block_hash, conflict_hash);
        EXPECT_EQ(state->conflicting_block_height, conflict_height);
        // Depth counts down from the conflicting block: -1 while that block is the tip, and -3
        // once two more blocks are mined on it below.
        EXPECT_EQ(Depth(*wallet, tx), -1);
    }
    EXPECT_EQ(LinesWith("conflicts with wallet transaction " + spend->GetHash().ToString()).size(), 1u);
    m_node->Mine();
    m_node->Mine();
    EXPECT_EQ(Depth(*wallet, spend), -3);
    EXPECT_EQ(Depth(*wallet, child), -3);
    {
        LOCK(wallet->m_wallet_mutex);
        // Spent by a confirmed transaction only.
        EXPECT_TRUE(wallet->IsOutPointSpent(COutPoint{funding->GetHash(), 0}));
        // The only spender of this output is the child, and a block-conflicted transaction does
        // not count as spending its inputs.
        EXPECT_FALSE(wallet->IsOutPointSpent(COutPoint{spend->GetHash(), 0}));
    }

    // Undoing the conflicting block (and the two on it) makes both inactive again; the double
    // spend goes back to the pool and is now their pool conflict.
    BlockValidationState state;
    // Invalidating the block at conflict_height also takes off the two above it, so the wallet's
    // last block ends at conflict_height - 1. The call goes straight to the chain state, so the
    // wallet has to catch up through Sync before its state is read.
    ASSERT_TRUE(m_node->builder.Active().InvalidateBlock(state, m_node->At(conflict_height)));
    m_node->Sync();
    for (const CTransactionRef& tx : {spend, child}) {
        const WalletTxState now{StateOf(*wallet, tx)};
        ASSERT_TRUE(std::holds_alternative<WalletTxInactive>(now)) << TxStateString(now);
        // Losing the conflict leaves the transactions inactive but not abandoned, so they can
        // still confirm later. A disconnected coinbase is treated differently, as
        // DisconnectedCoinbaseIsAbandoned shows.
        EXPECT_FALSE(std::get<WalletTxInactive>(now).abandoned);
    }
    {
        LOCK(wallet->m_wallet_mutex);
        EXPECT_EQ(wallet->GetLastBlockHeight(), conflict_height - 1);
    }
    ASSERT_TRUE(m_node->InPool(double_spend));
    EXPECT_EQ(PoolConflicts(*wallet, spend), std::set<Txid>{double_spend->GetHash()});
    // The child takes over its parent's pool conflict, although the double spend does not touch
    // the output the child spends.
    EXPECT_EQ(PoolConflicts(*wallet, child), std::set<Txid>{double_spend->GetHash()});
}

TEST_F(WalletSyncTest, PoolConflictsAreSetAndCleared)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const CTransactionRef funding{m_node->Pay(NewScript(*wallet), 100'000)};
    m_node->Mine({funding});
    // The wallet's own spend and its child, known to the wallet only.
    const CTransactionRef spend{SpendFromWallet(*wallet, COutPoint{funding->GetHash(), 0}, NewScript(*wallet), 90'000)};
    // Recorded in the wallet without being submitted, so the coin has no spender in the pool and
    // the later transaction enters as an ordinary one, not as a replacement.
    ASSERT_TRUE(wallet->AddToWallet(spend, WalletTxInactive{}));
    const CTransactionRef child{SpendFromWallet(*wallet, COutPoint{spend->GetHash(), 0}, NewScript(*wallet), 80'000)};
    ASSERT_TRUE(wallet->AddToWallet(child, WalletTxInactive{}));

    const CTransactionRef other{
        SpendFromWallet(*wallet, COutPoint{funding->GetHash(), 0}, acceptance_test::AnyoneP2WSH(), 85'000)};
    ASSERT_EQ(m_node->Submit(other), "");
    EXPECT_EQ(PoolConflicts(*wallet, spend), std::set<Txid>{other->GetHash()});
    EXPECT_EQ(PoolConflicts(*wallet, child), std::set<Txid>{other->GetHash()});
    // The wallet holds this transaction too, because it spends the wallet's coin. Being the one in
    // the pool, it has no conflict of its own.
    EXPECT_TRUE(PoolConflicts(*wallet, other).empty());
    {
        LOCK(wallet->m_wallet_mutex);
        // The spend with a pool conflict no longer spends its parent's output; the pool's does.
        EXPECT_FALSE(wallet->IsOutPointSpent(COutPoint{spend->GetHash(), 0}));
        EXPECT_TRUE(wallet->IsOutPointSpent(COutPoint{funding->GetHash(), 0}));
        // Record conflicts are the other wallet transactions that spend the same coin. The child
        // spends a different output, so it is not in the list.
        EXPECT_EQ(wallet->ListRecordConflicts(*wallet->GetWalletTx(spend->GetHash().ToUint256())),
                  std::set<uint256>{other->GetHash().ToUint256()});
    }

    // Leaving the pool for any reason takes the conflict away.
    {
        LOCK2(cs_main, m_node->node.mempool->cs);
        // A cutoff one past the current time makes every entry old enough to expire. The returned
        // count of 1 also shows that the spend and its child never entered the pool.
        EXPECT_EQ(m_node->node.mempool->ExpireOlderThan(NodeTimeSeconds() + 1), 1);
    }
    m_node->Sync();
    EXPECT_TRUE(PoolConflicts(*wallet, spend).empty());
    EXPECT_TRUE(PoolConflicts(*wallet, child).empty());
    const WalletTxState other_state{StateOf(*wallet, other)};
    // Expiry takes the transaction out of the pool, not out of the wallet, where it stays as
    // inactive.
    EXPECT_TRUE(std::holds_alternative<WalletTxInactive>(other_state)) << TxStateString(other_state);
}

TEST_F(WalletSyncTest, DisconnectedCoinbaseIsAbandoned)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const CScript script{NewScript(*wallet)};
    test::BlockOptions opts;
    opts.coinbase_value = 1;
    // The output pays a wallet script, so the wallet records the coinbase itself once the block is
    // processed.
    opts.coinbase_outputs = {CTxOut{5'000, script}};
    const CBlock block{m_node->MakeBlock({}, opts)};
    m_node->Process(block);
    const CTransactionRef coinbase{block.vtx[0]};
    ASSERT_TRUE(std::holds_alternative<WalletTxConfirmed>(StateOf(*wallet, coinbase)));
    {
        LOCK(wallet->m_wallet_mutex);
        const CWalletTx& wtx{*wallet->GetWalletTx(coinbase->GetHash().ToUint256())};
        // The coinbase is in the tip at depth 1, and 4320 further blocks must come before it can
        // be spent.
        EXPECT_EQ(wallet->BlocksUntilCoinbaseMature(wtx), 4320);
        EXPECT_TRUE(wallet->IsImmatureCoinbaseTx(wtx));
        EXPECT_FALSE(wallet->CanAbandonTransaction(coinbase->GetHash().ToUint256()));
    }
    m_node->DisconnectTip();
    const WalletTxState state{StateOf(*wallet, coinbase)};
    ASSERT_TRUE(std::holds_alternative<WalletTxInactive>(state)) << TxStateString(state);
    // A coinbase is valid only in its own block and cannot go back to the pool, so the wallet
    // abandons it on disconnect without being asked. While the block was connected, abandoning was
    // refused.
    EXPECT_TRUE(std::get<WalletTxInactive>(state).abandoned);
}

// The write at 144 comes only four blocks after the one at 140, so it follows the block height,
// not the number of blocks since the last write. Block 145 changes nothing and is not stored,
// while 146 is stored because it pays the wallet.
TEST_F(WalletSyncTest, BestBlockIsWrittenEvery144BlocksAndWhenABlockChangedTheWallet)
{
    // Old blocks below the wallet's birth, made before it exists.
    m_node->builder.ExtendBy(140);
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    // Attaching scanned the tip and wrote it.
    EXPECT_EQ(StoredBestBlock(*wallet), m_node->At(140)->GetBlockHash());
    for (int height{141}; height <= 143; ++height) {
        m_node->Mine();
        EXPECT_EQ(StoredBestBlock(*wallet), m_node->At(140)->GetBlockHash()) << height;
        LOCK(wallet->m_wallet_mutex);
        // The position in memory moves with each block even while the stored locator stays at 140.
        EXPECT_EQ(wallet->GetLastBlockHeight(), height);
    }
    m_node->Mine();
    EXPECT_EQ(StoredBestBlock(*wallet), m_node->At(144)->GetBlockHash());
    m_node->Mine();
    EXPECT_EQ(StoredBestBlock(*wallet), m_node->At(144)->GetBlockHash());
    m_node->Mine({m_node->Pay(NewScript(*wallet), 20'000)});
    EXPECT_EQ(StoredBestBlock(*wallet), m_node->At(146)->GetBlockHash());
    // A disconnected block writes its parent.
    m_node->DisconnectTip();
    EXPECT_EQ(StoredBestBlock(*wallet), m_node->At(145)->GetBlockHash());
}

TEST_F(WalletSyncTest, AForgedCreationTimeKeepsBlocksInView)
{
    // Creation times before any window subtracted from them: the birth time is the earliest.
    for (const int64_t forged : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1}) {
        SCOPED_TRACE(forged);
        // Each forged value gets a wallet name of its own, so the second round does not open the
        // database changed by the first.
        const std::string name{"forged " + std::to_string(forged)};
        auto wallet{CreateWallet(name)};
        ASSERT_TRUE(wallet) << m_error.original;
        const CScript script{NewScript(*wallet)};
        {
            LOCK(wallet->m_wallet_mutex);
            WalletBatch batch{wallet->GetWalletDatabase()};
            for (ScriptPubKeyMan* spkm : wallet->GetAllKeyManagers()) {
                auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
                ASSERT_NE(desc_spkm, nullptr);
                LOCK(desc_spkm->cs_descriptor_manager);
                // Only this copy and the stored record are changed. The running key manager keeps
                // its real creation time, so the wallet must be released and opened again for the
                // forged one to count.
                WalletDescriptor desc{desc_spkm->GetWalletDescriptorCopy()};
                desc.creation_time = forged;
                ASSERT_TRUE(batch.WriteDescriptorRecord(desc_spkm->KeyManagerId(), desc));
            }
        }
        Release(std::move(wallet));
        auto loaded{CreateWallet(name)};
        ASSERT_TRUE(loaded) << m_error.original;
        EXPECT_EQ(loaded->GetBirthTime(), forged);
        const CTransactionRef payment{m_node->Pay(script, 30'000)};
        m_node->Mine({payment});
        // Taking a time window off the smallest int64_t gives a value the type cannot hold. If it
        // wrapped round to a large positive time, this block would seem older than the wallet and
        // be skipped, and the payment would be missing.
        EXPECT_TRUE(std::holds_alternative<WalletTxConfirmed>(StateOf(*loaded, payment)));
    }
}

TEST_F(WalletSyncTest, SnapshotRolesMoveOnlyTheValidatedHeight)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const CTransactionRef first{m_node->Pay(NewScript(*wallet), 10'000)};
    const CBlockIndex* tip{m_node->Mine({first})};
    const int height{tip->nHeight};
    const uint256 tip_hash{tip->GetBlockHash()};

    // Blocks as a node running a snapshot chain state reports them.
    const auto attach = [&](ChainstateRole role, int block_height, const CTransactionRef& tx) {
        // The block is built but not handed to the node. The wallet's handler is called directly
        // with a chosen role and height, so the node's own tip stays where it was.
        CBlock block{m_node->MakeBlock({tx})};
        const uint256 hash{block.GetHash()};
        interfaces::BlockInfo info{hash};
        // The info holds pointers to the previous hash and the block, so both must outlive the
        // blockAttached call. The previous hash is the same for each call, whatever height is
        // passed.
        info.prev_hash = &tip_hash;
        info.height = block_height;
        info.data = &block;
        info.chain_time_max = block.nTime;
        wallet->blockAttached(role, info);
    };
    const auto assumed = [&](const CTransactionRef& tx) {
        LOCK(wallet->m_wallet_mutex);
        return wallet->IsConfirmationAssumed(*wallet->GetWalletTx(tx->GetHash().ToUint256()));
    };
    // With no snapshot block seen yet, a confirmed transaction is not assumed.
    EXPECT_FALSE(assumed(first));

    const CTransactionRef second{m_node->Pay(NewScript(*wallet), 10'000)};
    attach(ChainstateRole::ASSUMEDVALID, height + 1, second);
    ASSERT_TRUE(Holds(*wallet, second));
    // No background block yet: everything confirmed counts as assumed.
    EXPECT_TRUE(assumed(first));
    EXPECT_TRUE(assumed(second));

    // The background validation reaches the first payment's block; its own block is not scanned
    // and the wallet's position stays.
    const CTransactionRef background{m_node->Pay(NewScript(*wallet), 10'000)};
    // The validated height becomes the first payment's height. That payment is at or below it and
    // stops being assumed, while the second, one block higher, stays assumed. The block pays the
    // wallet so that a scan of it would show.
    attach(ChainstateRole::BACKGROUND, height, background);
    EXPECT_FALSE(Holds(*wallet, background));
    {
        LOCK(wallet->m_wallet_mutex);
        EXPECT_EQ(wallet->GetLastBlockHeight(), height + 1);
    }
    EXPECT_FALSE(assumed(first));
    EXPECT_TRUE(assumed(second));
    // A block in the normal role ends the assumption altogether: the second payment is no longer
    // assumed, though background validation never reached its height.
    attach(ChainstateRole::NORMAL, height + 2, m_node->Pay(acceptance_test::AnyoneP2WSH(), 10'000));
    EXPECT_FALSE(assumed(second));
}

TEST_F(WalletSyncTest, AbandonedSpendFreesItsCoinAndStopsAtConflicts)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const CTransactionRef funding{m_node->Pay(NewScript(*wallet), 100'000)};
    m_node->Mine({funding});
    const CTransactionRef spend{SpendFromWallet(*wallet, COutPoint{funding->GetHash(), 0}, NewScript(*wallet), 90'000)};
    // The spend and its child are recorded in the wallet only and never submitted to the pool.
    ASSERT_TRUE(wallet->AddToWallet(spend, WalletTxInactive{}));
    const CTransactionRef child{SpendFromWallet(*wallet, COutPoint{spend->GetHash(), 0}, NewScript(*wallet), 80'000)};
    ASSERT_TRUE(wallet->AddToWallet(child, WalletTxInactive{}));
    std::vector<uint256> notified;
    // The slot writes to a local vector that is destroyed before the wallet, so it is disconnected
    // as soon as the abandoning is done.
    auto connection{wallet->NotifyTransactionChanged.connect(
        [&](const uint256& txid, ChangeType status) { if (status == CHANGE_UPDATED) notified.push_back(txid); })};
    EXPECT_TRUE(wallet->CanAbandonTransaction(spend->GetHash().ToUint256()));
    EXPECT_TRUE(wallet->AbandonTransactionById(spend->GetHash().ToUint256()));
    connection.disconnect();
    EXPECT_TRUE(std::get<WalletTxInactive>(StateOf(*wallet, spend)).abandoned);
    EXPECT_TRUE(std::get<WalletTxInactive>(StateOf(*wallet, child)).abandoned);
    // Abandoning the spend carries on to its child, and both are announced. Comparing as sets
    // leaves out the order and any repeated notices.
    EXPECT_EQ(std::set<uint256>(notified.begin(), notified.end()),
              (std::set<uint256>{spend->GetHash().ToUint256(), child->GetHash().ToUint256()}));
    // An already abandoned transaction cannot be abandoned a second time.
    EXPECT_FALSE(wallet->CanAbandonTransaction(spend->GetHash().ToUint256()));
    {
        LOCK(wallet->m_wallet_mutex);
        // An abandoned spend no longer holds its input, so the funding coin can be spent again.
        EXPECT_FALSE(wallet->IsOutPointSpent(COutPoint{funding->GetHash(), 0}));
    }
    // A confirmed transaction cannot be abandoned.
    EXPECT_FALSE(wallet->CanAbandonTransaction(funding->GetHash().ToUint256()));
    EXPECT_FALSE(wallet->AbandonTransactionById(funding->GetHash().ToUint256()));
}

} // namespace
} // namespace wallet
