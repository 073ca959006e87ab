// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <consensus/amount.h>
#include <key.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <script/sighash.h>
#include <util/time.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/spend.h>
#include <wallet/walletdb.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/spend_chain.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace wallet {
namespace {

using feebumper::BumpResult;

// Runs the wallet's fee bumping against a scripted chain: which transactions may be bumped, what
// fee a replacement must reach, how it is built and how it is committed. Tests typically fund the
// wallet, enter a spend as if it were in the pool, call a feebumper function and compare the
// result code, error list and fees. Wallet and chain hold separate state, so changing one side
// provokes a refusal. A full bump is bound to an order: create fills the replacement, sign
// completes it, and commit takes it over with an empty error list.
constexpr int TIP{500};
constexpr int64_t NOW{1'800'000'000};
const uint256 TIP_HASH{uint256::FromByte(0xaa)};
const CScript FOREIGN_SCRIPT{DestinationToScript(PKHash{Blob160{"0909090909090909090909090909090909090909"}})};

// The same n gives the same outpoint, so tests that need distinct inputs must pass distinct bytes.
// Fund uses the low values, counting up from 1.
COutPoint Foreign(uint8_t n) { return COutPoint{Txid::FromUint256(uint256::FromByte(n)), 0}; }

class FeeBumpTest : public SpendChainWalletFixture
{
protected:
    // Calls WalletFixture::SetUp by name and then passes StartAtTip a factory, which is how
    // FeeBumpCommitFaultTest can start the same way on a different kind of wallet.
    void SetUp() override
    {
        WalletFixture::SetUp();
        StartAtTip(TIP, TIP_HASH, NOW, [this] { return MakeDescriptorWallet(); });
    }

    /** A confirmed coin the chain knows, paying `script`. */
    COutPoint Fund(const CScript& script, CAmount value)
    {
        // The counter goes up before use, so each coin spends another input. Without that, two
        // coins with the same script and value would share a transaction id and be one coin.
        const CTransactionRef tx{MakeSpend(Foreign(++m_funded), script, value)};
        // The coin is entered twice: here as a confirmed wallet transaction and below in
        // chain.coins at the same height, 490. The wallet's copy makes it spendable, while the
        // chain's copy is what CreateFeeBumpTransaction needs to see the input as unspent.
        EXPECT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{uint256::FromByte(m_funded), TIP - 10, 0}), nullptr);
        const COutPoint outpoint{tx->GetHash(), 0};
        chain.coins[outpoint] = Coin{tx->vout[0], TIP - 10, false};
        return outpoint;
    }
    COutPoint Fund(CAmount value)
    {
        auto dest{wallet->NewReceivingDestination(OutputType::BECH32, "")};
        EXPECT_TRUE(dest);
        return Fund(DestinationToScript(*dest), value);
    }

    /** A signed payment of the wallet, held as in the pool. */
    CTransactionRef Payment(CAmount amount = 1'000'000)
    {
        CoinControl cc;
        // At 2000 per kvB the payment pays about 2 per vbyte, low enough that CreateRefusals can
        // ask for less with a rate of 1000.
        cc.m_fee_rate = CFeeRate{2000};
        const auto created{CreateWalletTransaction(*wallet, {{PKHash{Blob160{"0808080808080808080808080808080808080808"}},
                                                              amount, false}},
                                                   std::nullopt, cc, true)};
        EXPECT_TRUE(created) << util::ErrorString(created).original;
        // The state alone says the payment is in the pool; nothing is sent to the chain here.
        EXPECT_NE(wallet->AddToWallet(created->tx, WalletTxInMempool{}), nullptr);
        return created->tx;
    }

    // The transaction must already be in the wallet, because the lookup is dereferenced unchecked.
    // Callers may hold m_wallet_mutex already, as Preconditions does, so the lock taken here
    // relies on the mutex being recursive. The reference outlives this lock and is good only while
    // the wallet keeps the record.
    const CWalletTx& Record(const CTransactionRef& tx)
    {
        LOCK(wallet->m_wallet_mutex);
        return *wallet->GetWalletTx(tx->GetHash().ToUint256());
    }

    uint8_t m_funded{0};
};

// With 200 vbytes the least total is 1000 + 200 = 1200. A rate of 6000 gives 6000 * 200 / 1000 =
// 1200 and passes; 5000 gives 1000, so a bump fee of 200 just passes and 199 stops at 1199. The
// first case is also far below 1200 yet reports the pool minimum, which shows that this check
// comes first.
TEST_F(FeeBumpTest, FeeRateChecks)
{
    Fund(5'000'000);
    const CTransactionRef tx{Payment()};
    const CMutableTransaction mtx{*tx};
    struct Case {
        const char* name;
        CAmount rate;
        CAmount mempool_min{0};
        std::optional<CAmount> combined_bump{0};
        CAmount mintxfee{1000};
        CAmount maxtxfee{10'000'000};
        BumpResult result;
        std::string message;
    };
    // Size 200 vbytes, old fee 1000, incremental 1000 per kvB (200 for the size).
    const Case cases[]{
        {"under the pool minimum", 1999, 2000, 0, 1000, 10'000'000, BumpResult::WALLET_ERROR,
         "New fee rate (0.00001999) is lower than the minimum fee rate (0.00002) to get into the mempool -- "},
        {"at the pool minimum but not above the old fee", 2000, 2000, 0, 1000, 10'000'000, BumpResult::INVALID_PARAMETER,
         "Insufficient total fee 0.000004, must be at least 0.000012 (oldFee 0.00001 + incrementalFee 0.000002)"},
        {"an enormous cluster", 6000, 0, std::nullopt, 1000, 10'000'000, BumpResult::WALLET_ERROR,
         "Failed to calculate bump fees, because unconfirmed UTXOs depend on an enormous cluster of unconfirmed "
         "transactions."},
        {"exactly the minimum total", 6000, 0, 0, 1000, 10'000'000, BumpResult::OK, ""},
        {"the ancestors' bump fee counts", 5000, 0, 200, 1000, 10'000'000, BumpResult::OK, ""},
        {"one short with the bump fee", 5000, 0, 199, 1000, 10'000'000, BumpResult::INVALID_PARAMETER,
         "Insufficient total fee 0.00001199, must be at least 0.000012 (oldFee 0.00001 + incrementalFee 0.000002)"},
        {"under the required fee", 6000, 0, 0, 10000, 10'000'000, BumpResult::INVALID_PARAMETER,
         "Insufficient total fee (cannot be less than required fee 0.00002)"},
        {"exactly the required fee", 10000, 0, 0, 10000, 10'000'000, BumpResult::OK, ""},
        {"exactly -maxtxfee", 6000, 0, 0, 1000, 1200, BumpResult::OK, ""},
        {"above -maxtxfee", 6000, 0, 0, 1000, 1199, BumpResult::WALLET_ERROR,
         "Specified or calculated fee 0.000012 is too high (cannot be higher than -maxtxfee 0.00001199)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chain.mempool_min = CFeeRate{c.mempool_min};
        // A null combined_bump_fee makes FakeChain fall back to the sum of bump_fees, which is a
        // valid answer. Only huge_cluster makes the query answer nothing, so the empty case has to
        // set it.
        chain.huge_cluster = !c.combined_bump.has_value();
        chain.combined_bump_fee = c.combined_bump;
        wallet->m_mintxfee = CFeeRate{c.mintxfee};
        wallet->m_maxtxfee = c.maxtxfee;
        std::vector<bilingual_str> errors{Untranslated("earlier")};
        // The size 200 and old fee 1000 are passed in rather than taken from the payment, so the
        // amounts in the messages do not depend on how large the real transaction came out.
        const BumpResult result{WITH_LOCK(wallet->m_wallet_mutex, return feebumper::CheckBumpFeeRate(
                                                                      *wallet, mtx, CFeeRate{c.rate}, 200, 1000, errors))};
        EXPECT_EQ(result, c.result);
        // The list is never cleared; a refusal appends exactly one message.
        ASSERT_EQ(errors.size(), c.message.empty() ? 1u : 2u);
        if (!c.message.empty()) {
            EXPECT_EQ(errors[1].original, c.message);
        }
    }
}

// One payment is put through a series of states, and each obstacle is removed before the next is
// tried, so that a refusal has a known cause. The mined states come last because they are not
// undone.
TEST_F(FeeBumpTest, Preconditions)
{
    const COutPoint coin{Fund(5'000'000)};
    const CTransactionRef tx{Payment()};
    std::vector<bilingual_str> errors;
    const auto check{[&](bool require_mine) {
        // Cleared on each call so that errors.at(0) is the message of this call and not of an
        // earlier stage.
        errors.clear();
        LOCK(wallet->m_wallet_mutex);
        return feebumper::CheckBumpPreconditions(*wallet, Record(tx), require_mine, errors);
    }};
    EXPECT_EQ(check(true), BumpResult::OK);
    EXPECT_TRUE(feebumper::IsTransactionBumpable(*wallet, tx->GetHash().ToUint256()));
    EXPECT_FALSE(feebumper::IsTransactionBumpable(*wallet, uint256::FromByte(0x77)));

    // Only the pool knows of a descendant.
    chain.with_descendants.insert(tx->GetHash());
    // The wallet has no child of the payment yet, so this refusal can only come from the chain's
    // answer.
    EXPECT_EQ(check(true), BumpResult::INVALID_PARAMETER);
    EXPECT_EQ(errors.at(0).original, "Transaction has descendants in the mempool");

    // A wallet descendant is reported first; an abandoned one does not count.
    uint32_t change_index{0};
    while (change_index < tx->vout.size() && tx->vout[change_index].scriptPubKey == DestinationToScript(
                                                 PKHash{Blob160{"0808080808080808080808080808080808080808"}})) {
        // The change position was left open when the payment was created, so it is searched for as
        // the first output that does not pay the recipient. The assertion after the loop stops the
        // test if there is none, before the index is used.
        ++change_index;
    }
    ASSERT_LT(change_index, tx->vout.size());
    const CTransactionRef child{MakeSpend(COutPoint{tx->GetHash(), change_index}, FOREIGN_SCRIPT, 1000)};
    ASSERT_NE(wallet->AddToWallet(child, WalletTxInMempool{}), nullptr);
    // The chain still reports a descendant as well, so both refusals apply and the message tells
    // which one is checked first.
    EXPECT_EQ(check(true), BumpResult::INVALID_PARAMETER);
    EXPECT_EQ(errors.at(0).original, "Transaction has descendants in the wallet");
    ASSERT_NE(wallet->AddToWallet(child, WalletTxInactive{/*abandoned=*/true}), nullptr);
    // The chain's descendant has to go too; otherwise the pool check would refuse and hide that
    // the abandoned child no longer counts.
    chain.with_descendants.clear();
    EXPECT_EQ(check(true), BumpResult::OK);

    // Already bumped: the stored value is quoted as it stands.
    WITH_LOCK(wallet->m_wallet_mutex, wallet->mapWallet.at(tx->GetHash().ToUint256()).mapValue["replaced_by_txid"] = "beef");
    EXPECT_EQ(check(true), BumpResult::WALLET_ERROR);
    EXPECT_EQ(errors.at(0).original,
              "Cannot bump transaction " + tx->GetHash().GetHex() + " which was already bumped by transaction beef");
    // The mark must be gone before the mined states are tried, since it causes a WALLET_ERROR of
    // its own.
    WITH_LOCK(wallet->m_wallet_mutex, wallet->mapWallet.at(tx->GetHash().ToUint256()).mapValue.erase("replaced_by_txid"));

    // Mined, or conflicted by a block.
    for (const WalletTxState& state : {WalletTxState{WalletTxConfirmed{uint256::FromByte(9), TIP, 1}},
                                       WalletTxState{WalletTxBlockConflicted{uint256::FromByte(9), TIP}}}) {
        // Adding the same transaction again changes the state of its record, which check looks up
        // afresh. The payment stays conflicted after the loop, so the last part builds another
        // transaction.
        ASSERT_NE(wallet->AddToWallet(tx, state), nullptr);
        EXPECT_EQ(check(true), BumpResult::WALLET_ERROR);
        EXPECT_EQ(errors.at(0).original, "Transaction has been mined, or is conflicted with a mined transaction");
    }
    (void)coin;

    // An input of someone else's: refused only when every input must be the wallet's.
    const CTransactionRef mixed{[&] {
        CMutableTransaction mtx{*MakeSpend(Fund(2'000'000), FOREIGN_SCRIPT, 1'000'000)};
        // This outpoint is in neither the wallet nor chain.coins, which makes the input someone
        // else's. The sequence 0xfffffffd is the highest that signals replaceability under BIP
        // 125.
        mtx.vin.emplace_back(Foreign(0xf0), CScript{}, 0xfffffffd);
        return MakeTransactionRef(std::move(mtx));
    }()};
    ASSERT_NE(wallet->AddToWallet(mixed, WalletTxInMempool{}), nullptr);
    std::vector<bilingual_str> mixed_errors;
    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(feebumper::CheckBumpPreconditions(*wallet, Record(mixed), true, mixed_errors), BumpResult::WALLET_ERROR);
    EXPECT_EQ(mixed_errors.at(0).original, "Transaction contains inputs that don't belong to this wallet");
    mixed_errors.clear();
    EXPECT_EQ(feebumper::CheckBumpPreconditions(*wallet, Record(mixed), false, mixed_errors), BumpResult::OK);
}

// The estimate is the old rate plus 1 plus the larger of 5000 and the relay increment, but not
// less than the wallet's own rate. For 144 vbytes and an old fee of 1000 the old rate is 6944, so
// the first two cases expect 11945 and 14945, and the fallback of 90,000 overrides the third.
TEST_F(FeeBumpTest, EstimatedRate)
{
    Fund(5'000'000);
    const CTransactionRef tx{Payment()};
    // The virtual size of the signed transaction, from its two serializations.
    const int64_t weight{static_cast<int64_t>(GetSerializeSize(TX_NO_WITNESS(*tx)) * 3 + GetSerializeSize(TX_WITH_WITNESS(*tx)))};
    // Rounds up to whole vbytes: a weight of 573 gives (573 + 3) / 4 = 144.
    const int64_t vsize{(weight + 3) / 4};
    struct Case {
        CAmount incremental;
        CAmount fallback;
        CAmount expected;
    };
    // The division rounds down, so the old rate may be slightly understated; the 1 added in the
    // expected values lifts the result above the true rate.
    const CAmount old_rate{1000 * 1000 / vsize};
    const Case cases[]{
        {1000, 0, old_rate + 1 + 5000},
        {8000, 0, old_rate + 1 + 8000},
        {1000, 90'000, 90'000},
    };
    for (const Case& c : cases) {
        chain.relay_incremental = CFeeRate{c.incremental};
        wallet->m_fallbackfee = CFeeRate{c.fallback};
        LOCK(wallet->m_wallet_mutex);
        EXPECT_EQ(feebumper::EstimateBumpFeeRate(*wallet, Record(tx), 1000, CoinControl{}), CFeeRate{c.expected});
    }
}

TEST_F(FeeBumpTest, CreateRefusals)
{
    Fund(5'000'000);
    const CTransactionRef tx{Payment()};
    const uint256 txid{tx->GetHash().ToUint256()};
    CAmount old_fee{-1}, new_fee{-1};
    CMutableTransaction mtx;
    // The fees and the replacement are captured by reference and shared by all calls, while the
    // error list is passed in so that a test can see what happens to earlier entries.
    const auto bump{[&](const uint256& id, const CoinControl& cc, std::vector<bilingual_str>& errors,
                        const std::vector<CTxOut>& outputs, std::optional<uint32_t> change) {
        return feebumper::CreateFeeBumpTransaction(*wallet, id, cc, errors, old_fee, new_fee, mtx, true, outputs, change);
    }};

    // Both options: refused before anything else, even for an unknown id, and the list is kept.
    std::vector<bilingual_str> errors{Untranslated("earlier")};
    EXPECT_EQ(bump(uint256::FromByte(0x66), {}, errors, {CTxOut{1000, FOREIGN_SCRIPT}}, 0), BumpResult::INVALID_PARAMETER);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].original, "The options 'outputs' and 'original_change_index' are incompatible. You can only "
                                  "either specify a new set of outputs, or designate a change output to be recycled.");

    // The list goes in with two entries and comes out with one: once the option check is passed,
    // earlier messages are dropped.
    EXPECT_EQ(bump(uint256::FromByte(0x66), {}, errors, {}, std::nullopt), BumpResult::INVALID_ADDRESS_OR_KEY);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].original, "Invalid or non-wallet transaction id");

    // The output count is the first index out of range; the last valid one, a step lower, is
    // accepted further down.
    EXPECT_EQ(bump(txid, {}, errors, {}, static_cast<uint32_t>(tx->vout.size())), BumpResult::INVALID_PARAMETER);
    EXPECT_EQ(errors.at(0).original, "Change position is out of range");
    // New outputs adding up to one quintar past 21,000,000 VSR, and ones whose 64-bit sum would wrap.
    const std::vector<std::vector<CTxOut>> past_the_limit{
        {CTxOut{MAX_MONEY, FOREIGN_SCRIPT}, CTxOut{1, FOREIGN_SCRIPT}},
        {CTxOut{std::numeric_limits<CAmount>::max(), FOREIGN_SCRIPT}, CTxOut{std::numeric_limits<CAmount>::max(), FOREIGN_SCRIPT}},
    };
    // In 64-bit two's complement the second pair adds up to -2, which a test of the sum against
    // the upper limit alone would let through. The range has to be tested before the amounts are
    // added.
    for (const auto& outputs : past_the_limit) {
        EXPECT_EQ(bump(txid, {}, errors, outputs, std::nullopt), BumpResult::INVALID_PARAMETER);
        EXPECT_EQ(errors.at(0).original, "Total transaction amount out of range");
    }
    EXPECT_EQ(bump(txid, {}, errors, {}, static_cast<uint32_t>(tx->vout.size() - 1)), BumpResult::OK);
    EXPECT_GT(new_fee, old_fee);

    // A coin the chain no longer has.
    const auto saved{chain.coins};
    // The wallet still has its own record of the coin, so the refusal shows that inputs are looked
    // up in the chain.
    chain.coins.clear();
    EXPECT_EQ(bump(txid, {}, errors, {}, std::nullopt), BumpResult::MISC_ERROR);
    EXPECT_EQ(errors.at(0).original,
              tx->vin[0].prevout.hash.GetHex() + ":" + std::to_string(tx->vin[0].prevout.n) + " is already spent");
    // The remaining bumps need the coin again, or they would stop at the spent-input error before
    // reaching their own.
    chain.coins = saved;

    // A rate refused by the checks, and creation failing.
    CoinControl low;
    low.m_fee_rate = CFeeRate{1000};
    EXPECT_EQ(bump(txid, low, errors, {}, std::nullopt), BumpResult::INVALID_PARAMETER);
    // Only the start of the message is compared, because the amounts after it depend on the size
    // of the transaction. rfind with position 0 can match only at the very beginning.
    EXPECT_EQ(errors.at(0).original.rfind("Insufficient total fee ", 0), 0u) << errors.at(0).original;
    CoinControl high;
    high.m_fee_rate = CFeeRate{50'000'000};
    // At 50,000 per vbyte anything over 100 vbytes costs more than the 5,000,000 coin. The fee cap
    // is raised so that it does not refuse the bump before coin selection runs out of funds.
    wallet->m_maxtxfee = COIN;
    EXPECT_EQ(bump(txid, high, errors, {}, std::nullopt), BumpResult::WALLET_ERROR);
    EXPECT_EQ(errors.at(0).original, "Unable to create transaction. Insufficient funds");

    // A commit refuses a non-empty list without a word, and an unknown or zero id.
    uint256 bumped;
    std::vector<bilingual_str> pending{Untranslated("x")};
    // The commit gets a copy, so mtx is still there for the second call. The list keeps its single
    // entry, so a caller has only the result code to go by.
    EXPECT_EQ(feebumper::CommitBumpTransaction(*wallet, txid, CMutableTransaction{mtx}, pending, bumped),
              BumpResult::MISC_ERROR);
    EXPECT_EQ(pending.size(), 1u);
    std::vector<bilingual_str> none;
    EXPECT_EQ(feebumper::CommitBumpTransaction(*wallet, uint256{}, CMutableTransaction{mtx}, none, bumped),
              BumpResult::MISC_ERROR);
    EXPECT_EQ(none.at(0).original, "Invalid or non-wallet transaction id");
}

// A transfer to the wallet itself: every output is change, so the replacement pays their sum to
// the last of them with the fee taken off it.
TEST_F(FeeBumpTest, TransferToSelfBecomesOneSubtractingRecipient)
{
    const COutPoint coin{Fund(5'000'000)};
    auto change1{wallet->NewChangeDestination(OutputType::BECH32)};
    auto change2{wallet->NewChangeDestination(OutputType::BECH32)};
    ASSERT_TRUE(change1 && change2);
    CMutableTransaction self{*MakeSpend(coin, DestinationToScript(*change1), 2'000'000)};
    // The outputs add up to 4,990,000 of the 5,000,000 coin, which leaves the old fee of 10,000.
    self.vout.emplace_back(2'990'000, DestinationToScript(*change2));
    for (CTxIn& txin : self.vin) txin.nSequence = 0xfffffffd;
    // Signing comes last because the signature covers the outputs and sequence numbers set above.
    ASSERT_TRUE(WITH_LOCK(wallet->m_wallet_mutex, return wallet->SignWithWalletCoins(self)));
    const CTransactionRef tx{MakeTransactionRef(std::move(self))};
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInMempool{}), nullptr);

    std::vector<bilingual_str> errors;
    CAmount old_fee{0}, new_fee{0};
    CMutableTransaction mtx;
    // No rate is given, so the bump picks its own and the checks below are written in terms of
    // new_fee. The errors.at(0) in the failure text is evaluated only when the assertion fails; on
    // success the list is empty.
    ASSERT_EQ(feebumper::CreateFeeBumpTransaction(*wallet, tx->GetHash().ToUint256(), CoinControl{}, errors, old_fee,
                                                  new_fee, mtx, true, {}),
              BumpResult::OK)
        << errors.at(0).original;
    EXPECT_EQ(old_fee, 10'000);
    // The old fee comes back as fresh change; the recipient carries the new fee.
    const auto paid{std::find_if(mtx.vout.begin(), mtx.vout.end(),
                                 [&](const CTxOut& out) { return out.scriptPubKey == DestinationToScript(*change2); })};
    ASSERT_NE(paid, mtx.vout.end());
    EXPECT_EQ(paid->nValue, 4'990'000 - new_fee);
    CAmount out_total{0};
    for (const CTxOut& out : mtx.vout) out_total += out.nValue;
    // The recipient has 4,990,000 - new_fee, so this total leaves exactly 10,000 for the other
    // outputs.
    EXPECT_EQ(out_total, 5'000'000 - new_fee);
    EXPECT_EQ(mtx.vin.size(), 1u);
}

// An input the wallet watches but cannot solve: with a rate given there is no size to check it
// against, and the bump says so instead of pricing the largest possible size.
TEST_F(FeeBumpTest, UnsizeableReplacementFailsWithMissingSolvingData)
{
    FlatSigningProvider keys;
    std::string error;
    // Script byte 51 is OP_1, the script funded below. A raw descriptor lets the wallet recognise
    // the script but carries nothing about how to spend it. The string has no checksum, hence
    // require_checksum is false.
    auto parsed{ParseDescriptor("raw(51)", keys, error, /*require_checksum=*/false)};
    ASSERT_EQ(parsed.size(), 1u) << error;
    WalletDescriptor desc{std::move(parsed[0]), NOW, 0, 0, 0};
    ASSERT_NE(WITH_LOCK(wallet->m_wallet_mutex, return wallet->AddOrUpdateWalletDescriptor(desc, keys, "", false)),
              nullptr);
    const COutPoint watched{Fund(CScript{} << OP_1, 3'000'000)};
    CMutableTransaction spend{*MakeSpend(watched, FOREIGN_SCRIPT, 2'990'000)};
    spend.vin[0].nSequence = 0xfffffffd;
    const CTransactionRef tx{MakeTransactionRef(std::move(spend))};
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInMempool{}), nullptr);

    CoinControl cc;
    cc.m_fee_rate = CFeeRate{20'000};
    std::vector<bilingual_str> errors;
    CAmount old_fee{0}, new_fee{0};
    CMutableTransaction mtx;
    EXPECT_EQ(feebumper::CreateFeeBumpTransaction(*wallet, tx->GetHash().ToUint256(), cc, errors, old_fee, new_fee, mtx,
                                                  /*require_mine=*/false, {}),
              BumpResult::WALLET_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].original, "Missing solving data for estimating transaction size");
    // The old fee, 3,000,000 - 2,990,000, is reported even though the bump fails, so a caller must
    // go by the result code and not by whether the fee was filled in.
    EXPECT_EQ(old_fee, 10'000);
}

// A foreign P2PKH input is sized for a 72-byte signature however long its current one is: the
// replacement's fee at 100 qnt/vB is the fee of the size estimated with that input weight.
TEST_F(FeeBumpTest, ForeignInputWeightAssumesTheLargestSignature)
{
    // The key is never given to the wallet, which therefore can neither sign nor size the input by
    // itself.
    CKey key;
    const std::array<unsigned char, 32> secret{9};
    key.Set(std::span<const unsigned char>{secret}, /*compressed=*/true);
    const CPubKey pubkey{key.DerivePublicKey()};
    const CScript foreign_script{DestinationToScript(PKHash{pubkey})};
    auto change{wallet->NewChangeDestination(OutputType::BECH32)};
    ASSERT_TRUE(change);

    // Both sizes include the sighash byte, so the DER signatures sought are 70 and 71 bytes long.
    for (const size_t sig_size : {71u, 72u}) {
        SCOPED_TRACE(sig_size);
        const COutPoint own{Fund(2'000'000)};
        // The sum is narrowed to a byte: 0xe0 + 71 = 295 becomes 39 and the next round gives 40.
        // The two rounds thus use different outpoints, away from the low numbers used by Fund.
        const COutPoint foreign{Foreign(static_cast<uint8_t>(0xe0 + sig_size))};
        const CTxOut foreign_out{1'000'000, foreign_script};
        // The wallet has no record of this output, so the bump has to get its value and script
        // from the chain.
        chain.coins[foreign] = Coin{foreign_out, TIP - 20, false};

        CMutableTransaction old;
        old.vin.emplace_back(foreign, CScript{}, 0xfffffffd);
        old.vin.emplace_back(own, CScript{}, 0xfffffffd);
        old.vout.emplace_back(2'500'000, FOREIGN_SCRIPT);
        old.vout.emplace_back(490'000, DestinationToScript(*change));
        // The foreign input is at index 0, which the hash, the script set below and the final
        // check on mtx.vin all rely on. SIGHASH_ALL covers the outputs and sequences, so they must
        // be complete by now; the input scripts are not covered and can be filled in later.
        const uint256 hash{ComputeSignatureHash(foreign_script, old, 0, SIGHASH_ALL, foreign_out.nValue, SigVersion::BASE)};
        // A DER signature has 6 bytes of framing around R and S. With both at 32 bytes it is 70
        // long, and a high R needs a padding byte, which makes 71. The empty vector matches
        // neither target, so the loop signs at least once.
        std::vector<unsigned char> sig;
        // Without grinding about half the signatures carry a high R and come out a byte longer.
        for (uint32_t attempt = 0; sig.size() + 1 != sig_size; ++attempt) {
            // Each attempt number gives another signature; the limit ends the test instead of
            // looping forever if the wanted length does not turn up.
            ASSERT_LT(attempt, 64u);
            ASSERT_TRUE(key.SignEcdsa(hash, sig, /*grind=*/sig_size == 71, attempt));
        }
        sig.push_back(SIGHASH_ALL);
        CScript script_sig;
        script_sig.PushData(sig);
        script_sig.PushData(std::span<const unsigned char>{pubkey.begin(), pubkey.end()});
        old.vin[0].scriptSig = script_sig;
        const CTransactionRef old_tx{MakeTransactionRef(old)};
        ASSERT_NE(wallet->AddToWallet(old_tx, WalletTxInMempool{}), nullptr);

        CoinControl cc;
        cc.m_fee_rate = CFeeRate{100'000};
        std::vector<bilingual_str> errors;
        CAmount old_fee{0}, new_fee{0};
        CMutableTransaction mtx;
        ASSERT_EQ(feebumper::CreateFeeBumpTransaction(*wallet, old_tx->GetHash().ToUint256(), cc, errors, old_fee, new_fee,
                                                      mtx, /*require_mine=*/false, {}),
                  BumpResult::OK)
            << errors.at(0).original;
        EXPECT_EQ(old_fee, 10'000);

        // Outpoint, script length, script and sequence at four units a byte, an empty witness
        // count, and the signature topped up to 72 bytes.
        const size_t script_size{old.vin[0].scriptSig.size()};
        // The script is two push bytes, the signature and a 33-byte key: 106 bytes for a 71-byte
        // signature and 107 for 72. That gives 4 * 147 + 1 + 4 = 593 and 4 * 148 + 1 + 0 = 593, so
        // both rounds expect the same input weight.
        const int64_t weight{4 * static_cast<int64_t>(32 + 4 + 1 + script_size + 4) + 1 +
                             4 * static_cast<int64_t>(72 - sig_size)};
        // A separate CoinControl feeds the estimator the foreign output and its weight, which the
        // wallet cannot work out. The one passed to the bump holds only the rate, so the bump has
        // to arrive at the same weight on its own.
        CoinControl sized;
        sized.SelectInput(foreign).SetTxOut(foreign_out);
        sized.SetInputWeight(foreign, weight);
        const SignedTxSize size{
            WITH_LOCK(wallet->m_wallet_mutex, return EstimateMaxSignedTxSize(CTransaction{mtx}, *wallet, &sized))};
        ASSERT_GT(size.vsize, 0);
        // 100,000 per kvB is 100 per vbyte, so one vbyte of difference in the size would show up
        // as 100 in the fee.
        EXPECT_EQ(new_fee, CFeeRate{100'000}.FeeForSize(static_cast<uint32_t>(size.vsize)));
        EXPECT_EQ(mtx.vin.at(0).prevout, foreign);
        chain.coins.erase(own);
    }
}

TEST_F(FeeBumpTest, LongChainCheckFollowsTheOption)
{
    Fund(5'000'000);
    chain.chain_limits_error = "too-long-mempool-chain";
    CoinControl cc;
    cc.m_fee_rate = CFeeRate{2000};
    const std::vector<PaymentRecipient> recipients{
        {PKHash{Blob160{"0707070707070707070707070707070707070707"}}, 100'000, false}};
    // The transactions are only created and not committed, so the same coin serves both attempts.
    auto refused{CreateWalletTransaction(*wallet, recipients, std::nullopt, cc)};
    ASSERT_FALSE(refused);
    EXPECT_EQ(util::ErrorString(refused).original, "too-long-mempool-chain");
    g_process_args.LockSettings([](common::Settings& settings) { settings.forced_values["walletrejectlongchains"] = "0"; });
    const auto allowed{CreateWalletTransaction(*wallet, recipients, std::nullopt, cc)};
    // The settings are process-wide, so the override is removed right after the call; left in
    // place, it would switch the check off for later tests in the same process.
    g_process_args.LockSettings([](common::Settings& settings) { settings.forced_values.erase("walletrejectlongchains"); });
    EXPECT_TRUE(allowed);
}

// A failure after the change key was reserved gives it back; a success keeps it even without a
// change output.
TEST_F(FeeBumpTest, ChangeKeyIsReturnedOnFailureAndKeptOnSuccess)
{
    Fund(5'000'000);
    CoinControl cc;
    cc.m_fee_rate = CFeeRate{2000};
    const std::vector<PaymentRecipient> recipients{
        {WitnessV0KeyHash{Blob160{"0606060606060606060606060606060606060606"}}, 100'000, false}};
    // At 2000 per kvB even 100 vbytes cost 200, so a cap of 1 makes the creation fail on its fee,
    // after the change key was taken.
    wallet->m_maxtxfee = 1;
    ASSERT_FALSE(CreateWalletTransaction(*wallet, recipients, std::nullopt, cc));
    wallet->m_maxtxfee = COIN;
    const auto created{CreateWalletTransaction(*wallet, recipients, std::nullopt, cc)};
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->change_position);
    // The failed attempt gave its key back, so the success took the first change key of the seed
    // (derived by test/models/hd_wallet.py); the next one is the second.
    const auto& expected{PYTHON_ADDRESSES.at({OutputType::BECH32, true})};
    OutputDestination used;
    ASSERT_TRUE(ScriptToDestination(created->tx->vout[*created->change_position].scriptPubKey, used));
    // Had the failed attempt kept its key, this would be expected[1].
    EXPECT_EQ(DestinationToAddress(used), expected[0]);
    auto next{wallet->NewChangeDestination(OutputType::BECH32)};
    ASSERT_TRUE(next);
    // Had the success given its key back, this would be expected[0] again.
    EXPECT_EQ(DestinationToAddress(*next), expected[1]);
}

// The commit's failures after the replacement is stored leave it stored and answer OK; they reach
// the caller as warnings. The wallet sits on a database whose writes the test fails.
class FeeBumpCommitFaultTest : public FeeBumpTest
{
protected:
    void SetUp() override
    {
        // Goes to WalletFixture directly and not through FeeBumpTest::SetUp, which would start
        // with a wallet on an ordinary database.
        WalletFixture::SetUp();
        StartAtTip(TIP, TIP_HASH, NOW, [this] { return MakeMockWallet(); });
    }

    std::unique_ptr<CWallet> MakeMockWallet() { return MakeMockDescriptorWallet("m", db); }

    // Null until MakeMockWallet has run. It belongs to the wallet made last, so it has to be used
    // only after the wallet of the current case is in place.
    MockableDatabase* db{nullptr};
};

TEST_F(FeeBumpCommitFaultTest, RelayAndMarkFailuresAreWarnings)
{
    const std::string not_broadcast{"Transaction was not broadcast yet and is being retried: min relay fee not met"};
    const std::string not_marked{"Created new bumpfee transaction but could not mark the original transaction as replaced"};
    struct Case {
        std::string name;
        bool broadcast;
        bool fail_mark;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases{
        {"relay refused", true, false, {not_broadcast}},
        {"mark not written", false, true, {not_marked}},
        {"both", true, true, {not_broadcast, not_marked}},
    };
    chain.broadcast_error = "min relay fee not met";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new wallet and database, so no mark or stored replacement carries over
        // from the case before.
        wallet = MakeMockWallet();
        {
            LOCK(wallet->m_wallet_mutex);
            // The new wallet has to be told the tip before it is funded: the coin is confirmed at
            // height 490, and its depth is counted from the last block processed.
            wallet->SetLastBlockProcessed(TIP, TIP_HASH);
        }
        Fund(5'000'000);
        const CTransactionRef tx{Payment()};
        const uint256 txid{tx->GetHash().ToUint256()};
        CAmount old_fee{-1}, new_fee{-1};
        CMutableTransaction mtx;
        std::vector<bilingual_str> errors;
        ASSERT_EQ(feebumper::CreateFeeBumpTransaction(*wallet, txid, {}, errors, old_fee, new_fee, mtx, true, {},
                                                      std::nullopt),
                  BumpResult::OK);
        ASSERT_TRUE(feebumper::SignBumpTransaction(*wallet, mtx));
        // Taken here because the commit below moves mtx away.
        const uint256 expected_id{CTransaction{mtx}.GetHash().ToUint256()};

        // Switched on only now, so that in the relay cases the refusal set in broadcast_error
        // meets the commit.
        wallet->m_broadcast_transactions = c.broadcast;
        DataStream original_key;
        original_key << std::make_pair(DBKeys::TX, txid);
        const MockableDatabase::Bytes original{original_key.begin(), original_key.end()};
        // Only the write of the original's record fails, so the replacement can still be stored.
        // The function refers to locals of this iteration, which is one reason it is replaced
        // right after the commit.
        db->m_fail_write = [&](const MockableDatabase::Bytes& key) { return c.fail_mark && key == original; };
        // Drops the log lines of the set-up, so the counts below cover the commit alone.
        m_lines.clear();
        uint256 bumped;
        // The error list must still be empty here, since the commit refuses any other; what it
        // holds afterwards are warnings beside an OK result.
        EXPECT_EQ(feebumper::CommitBumpTransaction(*wallet, txid, std::move(mtx), errors, bumped), BumpResult::OK);
        db->m_fail_write = [](const MockableDatabase::Bytes&) { return false; };

        std::vector<std::string> texts;
        for (const bilingual_str& e : errors) texts.push_back(e.original);
        EXPECT_EQ(texts, c.errors);
        EXPECT_EQ(bumped, expected_id);
        EXPECT_EQ(LinesWith("CommitTransaction(): Transaction cannot be broadcast immediately, min relay fee not met")
                      .size(),
                  c.broadcast ? 1u : 0u);
        EXPECT_EQ(LinesWith("MarkReplaced: Updating batch tx " + txid.ToString() + " failed").size(),
                  c.fail_mark ? 1u : 0u);
        // The replacement is stored, and the mark holds in memory even when its write failed.
        LOCK(wallet->m_wallet_mutex);
        EXPECT_NE(wallet->GetWalletTx(bumped), nullptr);
        EXPECT_EQ(Record(tx).mapValue.at("replaced_by_txid"), bumped.ToString());
    }
}

} // namespace
} // namespace wallet
