// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Transactions the wallet builds and bumps, on a node in process: every one is accepted by the
// real memory pool (replacements under its replacement rules) and mined.

#include <wallet/test/node_wallet_fixture.h>

#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/spend.h>
#include <wallet/test/spend_check.h>

#include <gtest/gtest.h>

#include <array>

namespace wallet {
namespace {

// Runs wallet transactions through their whole life against a live node: built, checked against a
// spending model, accepted by the pool, replaced or mined. SetUp gives the spender wallet
// confirmed coins of each type in TYPES, and the payee wallet supplies the addresses paid. One
// test builds a transaction for every recipient layout, commits them all and mines them in a
// single block. The other follows one payment through two successive fee bumps, where each
// replacement becomes the next one's original, and mines only the last. Both rely on the coins
// being confirmed and on broadcasting being on before the first commit.
constexpr std::array<OutputType, 4> TYPES{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                          OutputType::BECH32M};

class SpendNodeTest : public NodeWalletTest
{
protected:
    void SetUp() override
    {
        NodeWalletTest::SetUp();
        wallet = CreateWallet("spender");
        ASSERT_TRUE(wallet);
        // Switched on before anything is committed, because Commit expects its transaction to be
        // in the node's pool straight afterwards.
        wallet->m_broadcast_transactions = true;
        payee = CreateWallet("payee");
        ASSERT_TRUE(payee);
        // Coins of every type, confirmed.
        std::vector<CTransactionRef> funding;
        // Two rounds over four types give eight coins of 20'000'000 each. The largest case below
        // pays 4'500'000 in total, so any one coin covers its payments, and there are more coins
        // than the seven transactions built.
        for (int round = 0; round < 2; ++round) {
            for (OutputType type : TYPES) funding.push_back(m_node->Pay(NewScript(*wallet, type), 20'000'000));
        }
        m_node->Mine(funding);
        // An empty block on top, so that the funding block is no longer the tip when the tests
        // start.
        m_node->Mine();
    }

    int Tip() { return m_node->Tip()->nHeight; }

    // Returns the outputs in the order of the inputs, so entry i belongs to vin[i]. Each input
    // must spend a transaction the wallet has a record of: the looked-up record is dereferenced at
    // once, and at() throws on an output index out of range.
    std::vector<CTxOut> SpentOutputs(const CTransaction& tx)
    {
        LOCK(wallet->m_wallet_mutex);
        std::vector<CTxOut> spent;
        for (const CTxIn& txin : tx.vin) {
            spent.push_back(wallet->GetWalletTx(txin.prevout.hash.ToUint256())->tx->vout.at(txin.prevout.n));
        }
        return spent;
    }

    // Gives the model the transaction, the coins it spends, its largest possible signed size and
    // the tip height. The answer is text, so that a mismatch is readable in the test output;
    // "ok\n" means that nothing differed.
    std::string Check(const CreatedTransaction& created, const CoinControl& cc)
    {
        const SignedTxSize size{
            WITH_LOCK(wallet->m_wallet_mutex, return EstimateMaxSignedTxSize(*created.tx, *wallet, &cc))};
        return SpendModelCheck(created, cc, SpentOutputs(*created.tx), size.vsize, Tip());
    }

    /** Stores and broadcasts the transaction; whether the pool took it. */
    bool Commit(const CTransactionRef& tx)
    {
        bilingual_str message;
        wallet->CommitTransaction(tx, {}, {}, &message);
        // A refusal text fails the test here but does not stop it; the caller still learns from
        // the pool itself whether the transaction arrived.
        EXPECT_TRUE(message.empty()) << message.original;
        return m_node->InPool(tx);
    }

    // The address belongs to the payee wallet, so that wallet records the payment too and its view
    // can be compared with the spender's.
    OutputDestination PayeeDestination(OutputType type)
    {
        auto dest{payee->NewReceivingDestination(type, "")};
        EXPECT_TRUE(dest);
        return *dest;
    }

    // The rate is per 1000 virtual bytes: 1000 means 1 per byte, and 25'000 means 25. Everything
    // else in the coin control keeps its default, so coins are chosen automatically.
    static CoinControl AtRate(CAmount rate)
    {
        CoinControl cc;
        cc.m_fee_rate = CFeeRate{rate};
        return cc;
    }

    std::shared_ptr<CWallet> wallet;
    std::shared_ptr<CWallet> payee;
};

TEST_F(SpendNodeTest, BuiltTransactionsAreAcceptedAndMined)
{
    struct Case {
        // Only the pointer is kept, so the string behind it has to outlive the loop that traces
        // it.
        const char* name;
        std::vector<std::pair<OutputType, bool>> recipients; // type, subtract fee
        // Empty leaves the place of the change to the builder.
        std::optional<unsigned int> change_pos;
        CAmount rate;
    };
    std::vector<Case> cases;
    for (OutputType type : TYPES) cases.push_back({OutputTypeName(type).c_str(), {{type, false}}, {}, 1000});
    // Change is asked for between the recipients, at index 1 of up to four outputs. The uneven
    // rate exercises rounding: 201 virtual bytes at 2345 would cost 471.345.
    cases.push_back({"several", {{OutputType::BECH32, false}, {OutputType::LEGACY, false}, {OutputType::BECH32M, false}}, 1, 2345});
    cases.push_back({"fee from one", {{OutputType::BECH32, true}, {OutputType::P2SH_SEGWIT, false}}, {}, 3000});
    // Both recipients bear the fee together, and the change is asked for in front of them.
    cases.push_back({"fee from two", {{OutputType::BECH32M, true}, {OutputType::LEGACY, true}}, 0, 1777});

    std::vector<CTransactionRef> built;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PaymentRecipient> recipients;
        for (const auto& [type, sffo] : c.recipients) recipients.push_back({PayeeDestination(type), 1'500'000, sffo});
        const CoinControl cc{AtRate(c.rate)};
        const auto created{CreateWalletTransaction(*wallet, recipients, c.change_pos, cc, /*sign=*/true)};
        ASSERT_TRUE(created) << util::ErrorString(created).original;
        // A transaction may come out without change even when a place was asked for, so the
        // position is compared only when both exist.
        if (c.change_pos && created->change_position) {
            EXPECT_EQ(*created->change_position, *c.change_pos);
        }
        EXPECT_EQ(Check(*created, cc), "ok\n");
        EXPECT_TRUE(Commit(created->tx));
        // Nothing is mined until the loop ends, so each case is built while the earlier ones still
        // wait in the pool. A coin they already spend must not be chosen again, or the pool would
        // see a conflict.
        built.push_back(created->tx);
    }
    m_node->Mine(built);
    for (const auto& tx : built) {
        EXPECT_FALSE(m_node->InPool(tx));
        EXPECT_TRUE(std::holds_alternative<WalletTxConfirmed>(StateOf(*wallet, tx)));
        // The payee never sent anything: its record can only come from noticing the payment to its
        // own address.
        EXPECT_TRUE(std::holds_alternative<WalletTxConfirmed>(StateOf(*payee, tx)));
    }
}

// A replacement built without a rate, and then one of it at a given rate: each passes the pool's
// replacement rules, and the records name each other.
TEST_F(SpendNodeTest, BumpedTransactionsReplaceTheirOriginals)
{
    const CoinControl cc{AtRate(1000)};
    const auto created{CreateWalletTransaction(*wallet, {{PayeeDestination(OutputType::BECH32), 5'000'000, false}},
                                               std::nullopt, cc, true)};
    ASSERT_TRUE(created);
    ASSERT_TRUE(Commit(created->tx));
    const uint256 original{created->tx->GetHash().ToUint256()};
    EXPECT_TRUE(feebumper::IsTransactionBumpable(*wallet, original));

    // current (the id) and previous (the transaction) always describe the same one, the latest in
    // the chain of replacements, and move on together at the end of each round.
    uint256 current{original};
    CTransactionRef previous{created->tx};
    // The first round leaves the rate to the bumper. The second has to outbid the first
    // replacement, not just the original, hence a rate 25 times the starting 1000.
    for (const std::optional<CAmount> rate : {std::optional<CAmount>{}, std::optional<CAmount>{25'000}}) {
        CoinControl bump_cc;
        if (rate) bump_cc.m_fee_rate = CFeeRate{*rate};
        std::vector<bilingual_str> errors;
        CAmount old_fee{0}, new_fee{0};
        CMutableTransaction mtx;
        ASSERT_EQ(feebumper::CreateFeeBumpTransaction(*wallet, current, bump_cc, errors, old_fee, new_fee, mtx,
                                                      /*require_mine=*/true, {}),
                  feebumper::BumpResult::OK)
            << (errors.empty() ? "" : errors[0].original);
        EXPECT_GT(new_fee, old_fee);
        // Every old input stays, first and in order.
        for (size_t i = 0; i < previous->vin.size(); ++i) EXPECT_EQ(mtx.vin.at(i).prevout, previous->vin[i].prevout);
        // Signing changes mtx in place and has to come before the commit, which takes mtx by move.
        ASSERT_TRUE(feebumper::SignBumpTransaction(*wallet, mtx));
        uint256 bumped;
        ASSERT_EQ(feebumper::CommitBumpTransaction(*wallet, current, std::move(mtx), errors, bumped),
                  feebumper::BumpResult::OK);
        EXPECT_TRUE(errors.empty()) << errors[0].original;
        const CTransactionRef replacement{WITH_LOCK(wallet->m_wallet_mutex, return wallet->GetWalletTx(bumped)->tx)};
        EXPECT_TRUE(m_node->InPool(replacement));
        EXPECT_FALSE(m_node->InPool(previous));
        {
            LOCK(wallet->m_wallet_mutex);
            EXPECT_EQ(wallet->GetWalletTx(current)->mapValue.at("replaced_by_txid"), bumped.GetHex());
            EXPECT_EQ(wallet->GetWalletTx(bumped)->mapValue.at("replaces_txid"), current.GetHex());
            // The replaced record left the pool with its replacement's arrival, not only once
            // the pool's notification comes.
            EXPECT_FALSE(wallet->GetWalletTx(current)->InMempool());
        }
        // Only the newest in a chain of replacements can be bumped, which is why the next round
        // goes on from the replacement.
        EXPECT_FALSE(feebumper::IsTransactionBumpable(*wallet, current));
        // A second bump of the replaced one is refused, quoting its replacement.
        std::vector<bilingual_str> again;
        CMutableTransaction unused;
        EXPECT_EQ(feebumper::CreateFeeBumpTransaction(*wallet, current, CoinControl{}, again, old_fee, new_fee, unused,
                                                      true, {}),
                  feebumper::BumpResult::WALLET_ERROR);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].original, tinyformat::formatString("Cannot bump transaction %s which was already bumped by "
                                                              "transaction %s",
                                                              current.GetHex(), bumped.GetHex()));
        current = bumped;
        previous = replacement;
    }
    m_node->Mine({previous});
    EXPECT_TRUE(std::holds_alternative<WalletTxConfirmed>(StateOf(*wallet, previous)));
    // Mined: its inputs are spent now, which the bump reports first; the precondition says why.
    std::vector<bilingual_str> errors;
    CAmount old_fee{0}, new_fee{0};
    CMutableTransaction mtx;
    // With the inputs gone the bump stops at the first of them, so the single error names vin[0].
    EXPECT_EQ(feebumper::CreateFeeBumpTransaction(*wallet, current, CoinControl{}, errors, old_fee, new_fee, mtx, true, {}),
              feebumper::BumpResult::MISC_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].original, tinyformat::formatString("%s:%u is already spent",
                                                           previous->vin[0].prevout.hash.GetHex(),
                                                           previous->vin[0].prevout.n));
    // Emptied so that the count of one below covers the precondition's message alone.
    errors.clear();
    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(feebumper::CheckBumpPreconditions(*wallet, *wallet->GetWalletTx(current), true, errors),
              feebumper::BumpResult::WALLET_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].original, "Transaction has been mined, or is conflicted with a mined transaction");
}

} // namespace
} // namespace wallet
