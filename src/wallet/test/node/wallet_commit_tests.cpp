// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Committing wallet transactions to a node in process, the rules of submission to its pool, the
// resubmission window and the pool sync after loading.

#include <wallet/test/node_wallet_fixture.h>

#include <test/lib/failed_check.h>
#include <wallet/context.h>

#include <gtest/gtest.h>

namespace wallet {
namespace {

class WalletCommitTest : public NodeWalletTest
{
protected:
    void SetUp() override
    {
        NodeWalletTest::SetUp();
        m_wallet = CreateWallet("w");
        ASSERT_TRUE(m_wallet) << m_error.original;
        m_funding = m_node->Pay(NewScript(*m_wallet), 100'000);
        // Mined at the mock time, which also ends the initial block download.
        m_node->Mine({m_funding});
    }

    CTransactionRef NewSpend(CAmount value = 90'000)
    {
        return SpendFromWallet(*m_wallet, COutPoint{m_funding->GetHash(), 0}, NewScript(*m_wallet), value);
    }

    size_t Submissions() { return LinesWith("Submitting wtx").size(); }

    std::shared_ptr<CWallet> m_wallet;
    CTransactionRef m_funding;
};

TEST_F(WalletCommitTest, CommitRecordsAndSubmits)
{
    const CTransactionRef spend{NewSpend()};
    std::vector<uint256> updated;
    auto connection{m_wallet->NotifyTransactionChanged.connect(
        [&](const uint256& txid, ChangeType status) { if (status == CHANGE_UPDATED) updated.push_back(txid); })};
    bilingual_str message;
    m_wallet->CommitTransaction(spend, {{"comment", "rent"}}, {{"Message", "March"}}, &message);
    connection.disconnect();
    EXPECT_TRUE(message.empty());
    EXPECT_TRUE(m_node->InPool(spend));
    EXPECT_TRUE(std::holds_alternative<WalletTxInMempool>(StateOf(*m_wallet, spend)));
    EXPECT_EQ(std::count(updated.begin(), updated.end(), m_funding->GetHash().ToUint256()), 1);
    LOCK(m_wallet->m_wallet_mutex);
    const CWalletTx& wtx{*m_wallet->GetWalletTx(spend->GetHash().ToUint256())};
    EXPECT_EQ(wtx.mapValue.at("comment"), "rent");
    EXPECT_EQ(wtx.vOrderForm, (std::vector<std::pair<std::string, std::string>>{{"Message", "March"}}));
    EXPECT_TRUE(wtx.m_from_me);
    EXPECT_EQ(wtx.m_time_received_is_tx_time, 1u);
    EXPECT_EQ(LinesWith("Submitting wtx " + spend->GetHash().ToString() + " to mempool for relay").size(), 1u);
}

TEST_F(WalletCommitTest, CommittingARecordThatHasCommentsAgainIsAnInternalError)
{
    const CTransactionRef spend{NewSpend()};
    m_wallet->CommitTransaction(spend, {{"comment", "rent"}}, {});
    EXPECT_EQ(FailedCheckOf([&] { m_wallet->CommitTransaction(spend, {}, {}); }),
              (FailedCheck{"wtx.mapValue.empty()", "operator()"}));
    const CTransactionRef other{NewSpend(80'000)};
    m_wallet->CommitTransaction(other, {}, {{"Message", "March"}});
    EXPECT_EQ(FailedCheckOf([&] { m_wallet->CommitTransaction(other, {}, {}); }),
              (FailedCheck{"wtx.vOrderForm.empty()", "operator()"}));
}

TEST_F(WalletCommitTest, RefusedSubmissionIsReportedAndRetriedLater)
{
    const CTransactionRef spend{NewSpend()};
    // Ten thousand quintars of fee against a limit of one.
    m_wallet->m_maxtxfee = 1;
    bilingual_str message;
    m_wallet->CommitTransaction(spend, {}, {}, &message);
    const std::string reason{"Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"};
    EXPECT_EQ(message.original, "Transaction was not broadcast yet and is being retried: " + reason);
    EXPECT_EQ(LinesWith("CommitTransaction(): Transaction cannot be broadcast immediately, " + reason).size(), 1u);
    EXPECT_FALSE(m_node->InPool(spend));
    EXPECT_TRUE(std::holds_alternative<WalletTxInactive>(StateOf(*m_wallet, spend)));
    // Committed anyway: forced resubmission with a sane limit gets it into the pool.
    m_wallet->m_maxtxfee = COIN;
    m_wallet->ResubmitWalletTransactions(/*relay=*/false, /*force=*/true);
    EXPECT_TRUE(m_node->InPool(spend));
}

TEST_F(WalletCommitTest, InputWithoutParentInTheWalletDoesNotStopTheCommit)
{
    // A coin paying the wallet whose transaction the wallet never saw, as after a key import
    // without a rescan, spent together with a coin whose parent the wallet holds.
    const CScript script{NewScript(*m_wallet)};
    const COutPoint orphan_coin{m_node->builder.AddCoin(50'000, script)};
    CMutableTransaction mtx;
    mtx.vin.emplace_back(orphan_coin);
    mtx.vin.emplace_back(COutPoint{m_funding->GetHash(), 0});
    mtx.vout.emplace_back(130'000, acceptance_test::AnyoneP2WSH());
    std::map<COutPoint, Coin> coins{{orphan_coin, Coin{CTxOut{50'000, script}, 1, false}},
                                    {COutPoint{m_funding->GetHash(), 0}, Coin{m_funding->vout[0], 1, false}}};
    std::map<int, bilingual_str> input_errors;
    {
        // As the wallet signs: its lock first, then the key managers' own.
        LOCK(m_wallet->m_wallet_mutex);
        ASSERT_TRUE(m_wallet->SignInputsWithKeyManagers(mtx, coins, SIGHASH_DEFAULT, input_errors));
    }
    const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};

    std::vector<uint256> updated;
    auto connection{m_wallet->NotifyTransactionChanged.connect(
        [&](const uint256& txid, ChangeType status) { if (status == CHANGE_UPDATED) updated.push_back(txid); })};
    EXPECT_NO_THROW(m_wallet->CommitTransaction(tx, {}, {}));
    connection.disconnect();
    EXPECT_TRUE(Holds(*m_wallet, tx));
    // The parent the wallet holds was refreshed although it came after the missing one.
    EXPECT_EQ(std::count(updated.begin(), updated.end(), m_funding->GetHash().ToUint256()), 1);
    EXPECT_TRUE(m_node->InPool(tx));
    EXPECT_TRUE(std::holds_alternative<WalletTxInMempool>(StateOf(*m_wallet, tx)));
}

TEST_F(WalletCommitTest, NothingIsSubmittedWithBroadcastOff)
{
    m_wallet->m_broadcast_transactions = false;
    const CTransactionRef spend{NewSpend()};
    std::vector<uint256> updated;
    auto connection{m_wallet->NotifyTransactionChanged.connect(
        [&](const uint256& txid, ChangeType status) { if (status == CHANGE_UPDATED) updated.push_back(txid); })};
    bilingual_str message;
    m_wallet->CommitTransaction(spend, {}, {}, &message);
    connection.disconnect();
    EXPECT_TRUE(Holds(*m_wallet, spend));
    EXPECT_EQ(std::count(updated.begin(), updated.end(), m_funding->GetHash().ToUint256()), 1);
    m_wallet->ResubmitWalletTransactions(/*relay=*/true, /*force=*/true);
    m_wallet->SyncWithMempoolAfterLoad();
    EXPECT_FALSE(m_node->InPool(spend));
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(Submissions(), 0u);
    EXPECT_TRUE(LinesWith("cannot be broadcast").empty());
    EXPECT_TRUE(LinesWith("resubmit").empty());
    EXPECT_FALSE(m_wallet->ShouldResubmit());
}

TEST_F(WalletCommitTest, AbandonedCoinbaseAndConfirmedAreNeverSubmitted)
{
    const CTransactionRef abandoned{NewSpend()};
    ASSERT_TRUE(m_wallet->AddToWallet(abandoned, WalletTxInactive{}));
    ASSERT_TRUE(m_wallet->AbandonTransactionById(abandoned->GetHash().ToUint256()));
    test::BlockOptions opts;
    opts.coinbase_value = 1;
    opts.coinbase_outputs = {CTxOut{5'000, NewScript(*m_wallet)}};
    const CBlock block{m_node->MakeBlock({}, opts)};
    m_node->Process(block);
    const CTransactionRef coinbase{block.vtx[0]};
    ASSERT_TRUE(Holds(*m_wallet, coinbase));

    const size_t before{Submissions()};
    for (const CTransactionRef& tx : {abandoned, coinbase, m_funding}) {
        LOCK(m_wallet->m_wallet_mutex);
        std::string error;
        CWalletTx& wtx{m_wallet->mapWallet.at(tx->GetHash().ToUint256())};
        EXPECT_FALSE(m_wallet->SubmitTxToMempool(wtx, error, /*relay=*/false)) << tx->GetHash().ToString();
    }
    m_wallet->ResubmitWalletTransactions(/*relay=*/false, /*force=*/true);
    EXPECT_EQ(Submissions(), before);
    EXPECT_FALSE(m_node->InPool(abandoned));
    EXPECT_TRUE(std::get<WalletTxInactive>(StateOf(*m_wallet, abandoned)).abandoned);
}

TEST_F(WalletCommitTest, ResubmissionWaitsFiveMinutesAfterReceipt)
{
    const CTransactionRef spend{NewSpend()};
    ASSERT_TRUE(m_wallet->AddToWallet(spend, WalletTxInactive{}));
    // The tip arrives 299 seconds after the transaction: too early.
    SetMockTime(m_start_time + 299);
    m_node->Mine();
    EXPECT_EQ(m_wallet->m_tip_received_time.load(), m_start_time + 299);
    m_wallet->ResubmitWalletTransactions(/*relay=*/false, /*force=*/false);
    EXPECT_FALSE(m_node->InPool(spend));
    EXPECT_TRUE(LinesWith("resubmit").empty());
    // 300 seconds: due.
    SetMockTime(m_start_time + 300);
    m_node->Mine();
    m_wallet->ResubmitWalletTransactions(/*relay=*/false, /*force=*/false);
    EXPECT_TRUE(m_node->InPool(spend));
    EXPECT_EQ(LinesWith("ResubmitWalletTransactions: resubmit 1 unconfirmed transactions").size(), 1u);
    // Not relayed: nothing waits to be announced.
    EXPECT_TRUE(m_node->node.mempool->GetUnbroadcastTxs().empty());
}

TEST_F(WalletCommitTest, PeriodicResubmissionRunsWhenDueAndDrawsTheNextTime)
{
    const CTransactionRef spend{NewSpend()};
    ASSERT_TRUE(m_wallet->AddToWallet(spend, WalletTxInactive{}));
    SetMockTime(m_start_time + 1000);
    m_node->Mine();
    ASSERT_TRUE(AddWalletToContext(m_context, m_wallet));
    // The schedule follows the node's (mock) clock: due between 12 and 36 hours after the draw.
    const auto due{m_wallet->NextResubmitTime()};
    const auto drawn_at{NodeClock::now()};
    EXPECT_GE(due - drawn_at, std::chrono::hours{12} - std::chrono::seconds{1000});
    EXPECT_LT(due - drawn_at, std::chrono::hours{36});
    MaybeResubmitWalletTransactions(m_context);
    EXPECT_FALSE(m_node->InPool(spend));
    // One second before the time nothing happens, at the time it does.
    const int64_t due_seconds{std::chrono::ceil<std::chrono::seconds>(due.time_since_epoch()).count()};
    SetMockTime(due_seconds - 1);
    EXPECT_FALSE(m_wallet->ShouldResubmit());
    MaybeResubmitWalletTransactions(m_context);
    EXPECT_FALSE(m_node->InPool(spend));
    EXPECT_EQ(m_wallet->NextResubmitTime(), due);

    SetMockTime(due_seconds);
    ASSERT_TRUE(m_wallet->ShouldResubmit());
    MaybeResubmitWalletTransactions(m_context);
    EXPECT_TRUE(m_node->InPool(spend));
    EXPECT_EQ(m_node->node.mempool->GetUnbroadcastTxs(), std::set<Txid>{spend->GetHash()});
    const auto ahead{m_wallet->NextResubmitTime() - NodeClock::now()};
    EXPECT_GE(ahead, std::chrono::hours{12});
    EXPECT_LT(ahead, std::chrono::hours{36});
    EXPECT_FALSE(m_wallet->ShouldResubmit());
    std::vector<bilingual_str> warnings;
    ASSERT_TRUE(RemoveWalletFromContext(m_context, m_wallet, std::nullopt, warnings));
}

TEST_F(WalletCommitTest, SyncAfterLoadWaitsForThePoolFile)
{
    const CTransactionRef spend{NewSpend()};
    ASSERT_TRUE(m_wallet->AddToWallet(spend, WalletTxInactive{}));
    ASSERT_TRUE(AddWalletToContext(m_context, m_wallet));
    // The node is still reading its pool file: nothing is offered yet.
    m_node->node.mempool->MarkLoadAttempted(false);
    m_wallet->SyncWithMempoolAfterLoad();
    ResubmitAfterPoolLoad(m_context);
    EXPECT_FALSE(m_node->InPool(spend));
    m_node->Sync();
    EXPECT_EQ(Submissions(), 0u);
    // Once it is read, the waiting resubmission runs once, without relay.
    m_node->node.mempool->MarkLoadAttempted(true);
    ResubmitAfterPoolLoad(m_context);
    EXPECT_TRUE(m_node->InPool(spend));
    EXPECT_TRUE(m_node->node.mempool->GetUnbroadcastTxs().empty());
    ResubmitAfterPoolLoad(m_context);
    // The pool's notice of the spend reaches the wallet, and its log, on the notification thread.
    m_node->Sync();
    EXPECT_EQ(Submissions(), 1u);
    std::vector<bilingual_str> warnings;
    ASSERT_TRUE(RemoveWalletFromContext(m_context, m_wallet, std::nullopt, warnings));
}

TEST_F(WalletCommitTest, SyncAfterLoadSubmitsWithoutRelayAndReadsThePool)
{
    const CTransactionRef spend{NewSpend()};
    ASSERT_TRUE(m_wallet->AddToWallet(spend, WalletTxInactive{}));
    const CScript script{NewScript(*m_wallet)};
    Release(std::move(m_wallet));
    // Paid while the wallet was not loaded.
    const CTransactionRef payment{m_node->Pay(script, 30'000)};
    ASSERT_EQ(m_node->Submit(payment), "");

    m_wallet = CreateWallet("w");
    ASSERT_TRUE(m_wallet) << m_error.original;
    EXPECT_FALSE(Holds(*m_wallet, payment));
    m_wallet->SyncWithMempoolAfterLoad();
    EXPECT_TRUE(m_node->InPool(spend));
    EXPECT_TRUE(m_node->node.mempool->GetUnbroadcastTxs().empty());
    EXPECT_TRUE(std::holds_alternative<WalletTxInMempool>(StateOf(*m_wallet, spend)));
    EXPECT_TRUE(std::holds_alternative<WalletTxInMempool>(StateOf(*m_wallet, payment)));
}

} // namespace
} // namespace wallet
