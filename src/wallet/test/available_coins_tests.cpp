// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <key.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <wallet/coincontrol.h>
#include <wallet/receive.h>
#include <wallet/spend.h>
#include <wallet/test/fake_chain.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <cstring>

namespace wallet {
namespace {

// Checks which coins ListSpendableCoins returns and the type, size, fee and totals it gives them.
// The tests record transactions in a descriptor wallet attached to a FakeChain, then list under
// the wallet mutex and compare the result. Coins are mostly told apart by amount, so a test gives
// them distinct values and compares sets of amounts. Depth comes from the height in a
// transaction's state against the tip set in SetUp, and bump fees come from the fake chain, which
// can also be told to fail.
const CScript FOREIGN_SCRIPT{DestinationToScript(PKHash{Blob160{"0909090909090909090909090909090909090909"}})};
// The wallet's tip. The tip block itself counts as one confirmation, so a transaction confirmed at
// 500 has depth 1 and one at 495 has depth 6.
constexpr int TIP{500};

// Names a coin of a transaction the wallet has no record of, so spending it looks like a payment
// from outside. Use a new n for each receipt in a test: two receipts with the same n would spend
// the same coin and conflict.
COutPoint Foreign(uint8_t n) { return COutPoint{Txid::FromUint256(uint256::FromByte(n)), 0}; }

// Gives each test a fresh descriptor wallet whose tip is at TIP, with helpers to make addresses,
// record receipts and reduce a listing to its amounts.
class AvailableCoinsTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        // Set before the wallet is made, so that the wallet works with this test's fake chain and
        // sees the bump fees put there.
        m_chain = &chain;
        wallet = MakeDescriptorWallet();
        LOCK(wallet->m_wallet_mutex);
        wallet->SetLastBlockProcessed(TIP, uint256::FromByte(0xaa));
    }

    // Takes a new receiving address on each call, so coins made through it do not share a script.
    CScript NewScript(OutputType type = OutputType::BECH32)
    {
        auto dest{wallet->NewReceivingDestination(type, "")};
        EXPECT_TRUE(dest);
        return DestinationToScript(*dest);
    }

    // Records a payment of one output from outside the wallet. The transaction is returned so that
    // a test can lock or spend that output, which has index 0.
    CTransactionRef Receive(uint8_t from, const CScript& script, CAmount value, const WalletTxState& state)
    {
        const CTransactionRef tx{MakeSpend(Foreign(from), script, value)};
        EXPECT_NE(wallet->AddToWallet(tx, state), nullptr);
        return tx;
    }

    // A set folds equal amounts into one, so this shows which coins are listed but not how many;
    // tests that need the number check Count() as well.
    std::set<CAmount> Values(const SpendableCoins& coins)
    {
        std::set<CAmount> values;
        for (const COutput& out : coins.AllOutputs()) values.insert(out.txout.nValue);
        return values;
    }

    static WalletTxState Confirmed() { return WalletTxConfirmed{uint256::FromByte(1), TIP, 0}; }

    // Declared before the wallet and therefore destroyed after it, since members are destroyed in
    // reverse order.
    FakeChain chain;
    std::unique_ptr<CWallet> wallet;
};

// A wallet without coins gives a successful, empty listing rather than an error.
TEST_F(AvailableCoinsTest, EmptyWallet)
{
    LOCK(wallet->m_wallet_mutex);
    const auto coins{ListSpendableCoins(*wallet, nullptr, std::nullopt)};
    ASSERT_TRUE(coins);
    EXPECT_EQ(coins->Count(), 0u);
    EXPECT_EQ(coins->total_value, 0);
    EXPECT_EQ(coins->total_effective_value, 0);
}

// Of the eight receipts just the first passes the default rules; the others each fail for a
// different reason, and the later listings relax or tighten one rule at a time to bring some back.
TEST_F(AvailableCoinsTest, SafetyDepthAndFilters)
{
    Receive(1, NewScript(), 1000, Confirmed());
    Receive(2, NewScript(), 2000, WalletTxInMempool{});  // from others, unconfirmed
    Receive(3, NewScript(), 3000, WalletTxInactive{});   // not in the pool: never listed
    Receive(4, NewScript(), 4000, WalletTxBlockConflicted{uint256::FromByte(2), TIP});
    Receive(5, NewScript(), 0, Confirmed());              // below the default minimum value
    Receive(6, FOREIGN_SCRIPT, 6000, Confirmed());        // not ours
    const CTransactionRef locked{Receive(7, NewScript(), 7000, Confirmed())};
    ASSERT_TRUE(wallet->LockOutput(COutPoint{locked->GetHash(), 0}));
    const CTransactionRef spent{Receive(8, NewScript(), 8000, Confirmed())};
    // The spend pays a foreign script, so the 8000 coin leaves the listing and no change coin
    // takes its place.
    ASSERT_NE(wallet->AddToWallet(MakeSpend(COutPoint{spent->GetHash(), 0}, FOREIGN_SCRIPT, 7900), Confirmed()),
              nullptr);

    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(Values(*ListSpendableCoins(*wallet, nullptr, std::nullopt)), (std::set<CAmount>{1000}));

    CoinControl unsafe;
    unsafe.m_include_unsafe_inputs = true;
    const auto with_unsafe{*ListSpendableCoins(*wallet, &unsafe, std::nullopt)};
    EXPECT_EQ(Values(with_unsafe), (std::set<CAmount>{1000, 2000}));
    // The 1000 coin has depth 1 and is safe; the 2000 coin is in the pool at depth 0 and is listed
    // as unsafe.
    for (const COutput& out : with_unsafe.AllOutputs()) EXPECT_EQ(out.safe, out.depth > 0);

    SpendableCoinsFilter keep_locked;
    keep_locked.skip_locked_outputs = false;
    EXPECT_EQ(Values(*ListSpendableCoins(*wallet, nullptr, std::nullopt, keep_locked)),
              (std::set<CAmount>{1000, 7000}));

    // Both bounds are inclusive: of the candidates 1000, 2000 and 7000, the two that lie exactly
    // on a bound stay.
    SpendableCoinsFilter bounds;
    bounds.min_value = 2000;
    bounds.max_value = 7000;
    bounds.skip_locked_outputs = false;
    EXPECT_EQ(Values(*ListSpendableCoins(*wallet, &unsafe, std::nullopt, bounds)), (std::set<CAmount>{2000, 7000}));

    CoinControl deep;
    deep.m_include_unsafe_inputs = true;
    // The depth rule applies even where unsafe inputs are allowed, so the 2000 coin at depth 0
    // drops out.
    deep.m_min_depth = 1;
    EXPECT_EQ(Values(*ListSpendableCoins(*wallet, &deep, std::nullopt)), (std::set<CAmount>{1000}));

    // A pre-selected outpoint is left to the caller.
    const auto first{*ListSpendableCoins(*wallet, nullptr, std::nullopt)};
    ASSERT_EQ(first.Count(), 1u);
    CoinControl selected;
    selected.SelectInput(first.AllOutputs()[0].outpoint);
    EXPECT_EQ(ListSpendableCoins(*wallet, &selected, std::nullopt)->Count(), 0u);
}

// A load from the file reads the records in txid order, children before their parents or after:
// what it keeps of each record (how many spends name its outputs, whether any input's parent is a
// record) is what recording them one by one leaves, and debits and spends stay exact, also when a
// parent arrives after the load.
TEST_F(AvailableCoinsTest, ALoadKeepsSpendFactsWhateverTheFileOrder)
{
    const WalletTxState inactive{WalletTxInactive{}};
    std::vector<CTransactionRef> parents, children;
    for (uint8_t i = 0; i < 8; ++i) {
        parents.push_back(MakeSpend(Foreign(10 + i), NewScript(), 1000 * (i + 1)));
        // Child i spends the single output of parent i and pays it all outside the wallet, so its
        // debit must be the parent's value, 1000 * (i + 1), and not the 900 * (i + 1) it pays.
        children.push_back(MakeSpend(COutPoint{parents.back()->GetHash(), 0}, FOREIGN_SCRIPT, 900 * (i + 1)));
    }
    // The file's order is the txids' byte order: both orders of a pair occur.
    const auto file_order_less{[](const CTransactionRef& a, const CTransactionRef& b) {
        return std::memcmp(a->GetHash().data(), b->GetHash().data(), 32) < 0;
    }};
    // Counts the pairs whose child sorts before its parent. The two assertions below demand at
    // least one pair of either order, as the load would otherwise be tried in one order only.
    size_t child_first{0};
    for (size_t i = 0; i < parents.size(); ++i) child_first += file_order_less(children[i], parents[i]);
    ASSERT_GT(child_first, 0u);
    ASSERT_LT(child_first, parents.size());
    // A second spend of the first parent's coin, also naming an output the parent lacks.
    CMutableTransaction twice;
    twice.vin.emplace_back(COutPoint{parents[0]->GetHash(), 0});
    twice.vin.emplace_back(COutPoint{parents[0]->GetHash(), 7});
    twice.vout.emplace_back(500, FOREIGN_SCRIPT);
    const CTransactionRef second_spend{MakeTransactionRef(twice)};
    const CTransactionRef late_parent{MakeSpend(Foreign(99), NewScript(), 5000)};
    // Recorded now, while its parent is held back until after the reload.
    const CTransactionRef orphan{MakeSpend(COutPoint{late_parent->GetHash(), 0}, FOREIGN_SCRIPT, 4000)};
    // Children go in before their parents, so the recording order differs from the file's order
    // for some pairs. The inactive state lets children[0] and second_spend, which spend the same
    // coin, both stay as records.
    for (const auto& tx : children) ASSERT_NE(wallet->AddToWallet(tx, inactive), nullptr);
    for (const auto& tx : parents) ASSERT_NE(wallet->AddToWallet(tx, inactive), nullptr);
    ASSERT_NE(wallet->AddToWallet(second_spend, inactive), nullptr);
    ASSERT_NE(wallet->AddToWallet(orphan, inactive), nullptr);

    wallet = Reload(std::move(wallet));
    // Taken only after the reload, because the mutex belongs to the wallet object that the line
    // above replaced.
    LOCK(wallet->m_wallet_mutex);
    // Looks the record up in the reloaded wallet by txid; the transaction references made earlier
    // stay valid because they share ownership of the transactions.
    const auto record{[&](const CTransactionRef& tx)
                          EXCLUSIVE_LOCKS_REQUIRED(wallet->m_wallet_mutex) -> const CWalletTx& {
        const CWalletTx* wtx{wallet->GetWalletTx(tx->GetHash().ToUint256())};
        EXPECT_NE(wtx, nullptr);
        return *wtx;
    }};
    for (size_t i = 0; i < parents.size(); ++i) {
        SCOPED_TRACE(i);
        const CWalletTx& parent{record(parents[i])};
        const CWalletTx& child{record(children[i])};
        // The first parent has two, from children[0] and second_spend; the input that names output
        // 7, which the parent lacks, adds no third.
        EXPECT_EQ(parent.m_spend_entries, i == 0 ? 2u : 1u);
        EXPECT_EQ(child.m_spend_entries, 0u);
        // Each parent spends a Foreign outpoint, whose transaction has no record here, while each
        // child's parent does.
        EXPECT_TRUE(parent.m_parents_unrecorded);
        EXPECT_FALSE(child.m_parents_unrecorded);
        EXPECT_EQ(CachedWalletTxDebit(*wallet, child, ISMINE_SPENDABLE), 1000 * static_cast<CAmount>(i + 1));
        EXPECT_EQ(CachedWalletTxDebit(*wallet, parent, ISMINE_SPENDABLE), 0);
        // An inactive spender is enough to make the output count as spent.
        EXPECT_TRUE(wallet->IsSpentOutputOf(parent, 0));
        EXPECT_FALSE(wallet->IsSpentOutputOf(child, 0));
    }
    // The input naming output 0 brings 1000 and the one naming output 7 brings nothing.
    EXPECT_EQ(CachedWalletTxDebit(*wallet, record(second_spend), ISMINE_SPENDABLE), 1000);
    EXPECT_TRUE(record(orphan).m_parents_unrecorded);
    EXPECT_EQ(CachedWalletTxDebit(*wallet, record(orphan), ISMINE_SPENDABLE), 0);

    ASSERT_NE(wallet->AddToWallet(late_parent, inactive), nullptr);
    EXPECT_FALSE(record(orphan).m_parents_unrecorded);
    // The debit was asked for, and found to be 0, just before the parent arrived; a 0 kept from
    // that call would show up here.
    EXPECT_EQ(CachedWalletTxDebit(*wallet, record(orphan), ISMINE_SPENDABLE), 5000);
    // The orphan's spend was recorded before this parent existed and must still be counted for it.
    EXPECT_EQ(record(late_parent).m_spend_entries, 1u);
    EXPECT_TRUE(wallet->IsSpentOutputOf(record(late_parent), 0));
}

// The listing keeps with each record whether anything spends its outputs; spends recorded after a
// listing, spenders recorded before their parent and removed spenders all count.
TEST_F(AvailableCoinsTest, SpendsRecordedAfterAListingAreSeen)
{
    // Two outputs in one record, so that spending one must leave the other listed.
    CMutableTransaction pair;
    pair.vin.emplace_back(Foreign(1));
    pair.vout.emplace_back(1000, NewScript());
    pair.vout.emplace_back(2000, NewScript());
    const CTransactionRef two{MakeTransactionRef(pair)};
    ASSERT_NE(wallet->AddToWallet(two, Confirmed()), nullptr);
    // A parent recorded after its child: the child's spend is indexed before the parent exists.
    const CTransactionRef late_parent{MakeSpend(Foreign(2), NewScript(), 3000)};
    ASSERT_NE(wallet->AddToWallet(MakeSpend(COutPoint{late_parent->GetHash(), 0}, FOREIGN_SCRIPT, 2900), Confirmed()),
              nullptr);
    ASSERT_NE(wallet->AddToWallet(late_parent, Confirmed()), nullptr);
    // Locks for the length of one listing only, so the changes between listings run without the
    // test holding the mutex.
    const auto listed = [&] {
        LOCK(wallet->m_wallet_mutex);
        return Values(*ListSpendableCoins(*wallet, nullptr, std::nullopt));
    };
    // The 3000 coin is absent from its first listing on, since its spender was recorded before it.
    EXPECT_EQ(listed(), (std::set<CAmount>{1000, 2000}));

    const CTransactionRef spender{MakeSpend(COutPoint{two->GetHash(), 1}, FOREIGN_SCRIPT, 1900)};
    ASSERT_NE(wallet->AddToWallet(spender, Confirmed()), nullptr);
    EXPECT_EQ(listed(), (std::set<CAmount>{1000}));
    const CTransactionRef other{MakeSpend(COutPoint{two->GetHash(), 0}, FOREIGN_SCRIPT, 900)};
    ASSERT_NE(wallet->AddToWallet(other, Confirmed()), nullptr);
    EXPECT_EQ(listed(), (std::set<CAmount>{}));

    // Removing the spender of output 1 must bring 2000 back while output 0 stays spent by the
    // other transaction.
    ASSERT_TRUE(wallet->RemoveTxs({spender->GetHash().ToUint256()}));
    EXPECT_EQ(listed(), (std::set<CAmount>{2000}));
    ASSERT_TRUE(wallet->RemoveTxs({other->GetHash().ToUint256()}));
    EXPECT_EQ(listed(), (std::set<CAmount>{1000, 2000}));
    // Spends output 0 again after its first spender was removed. The amount of 800 instead of 900
    // makes this a different transaction with its own txid.
    ASSERT_NE(wallet->AddToWallet(MakeSpend(COutPoint{two->GetHash(), 0}, FOREIGN_SCRIPT, 800), Confirmed()), nullptr);
    EXPECT_EQ(listed(), (std::set<CAmount>{2000}));
}

TEST_F(AvailableCoinsTest, OwnChangeIsSafeUnlessReplacedOrZeroConfOff)
{
    const CTransactionRef parent{Receive(1, NewScript(), 5000, Confirmed())};
    // Spends the wallet's own confirmed coin back to the wallet, so the unconfirmed 4000 is change
    // from itself rather than a payment from others.
    const CTransactionRef own{MakeSpend(COutPoint{parent->GetHash(), 0}, NewScript(), 4000)};
    ASSERT_NE(wallet->AddToWallet(own, WalletTxInMempool{}), nullptr);
    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(Values(*ListSpendableCoins(*wallet, nullptr, std::nullopt)), (std::set<CAmount>{4000}));
    // With this off the 4000 coin is no longer listed, and the confirmed parent is already spent,
    // which leaves nothing.
    wallet->m_spendzeroconfchange = false;
    EXPECT_EQ(ListSpendableCoins(*wallet, nullptr, std::nullopt)->Count(), 0u);
    wallet->m_spendzeroconfchange = true;
    // Either mark on the record keeps the change out although zero-confirmation change is allowed
    // again. The mark is erased after each pass so that the second key is tested alone.
    for (const char* key : {"replaced_by_txid", "replaces_txid"}) {
        CWalletTx& wtx{wallet->mapWallet.at(own->GetHash().ToUint256())};
        wtx.mapValue[key] = "00";
        EXPECT_EQ(ListSpendableCoins(*wallet, nullptr, std::nullopt)->Count(), 0u) << key;
        wtx.mapValue.erase(key);
    }
}

TEST_F(AvailableCoinsTest, OutputTypesAndWitnessOnly)
{
    Receive(1, NewScript(OutputType::LEGACY), 1000, Confirmed());
    Receive(2, NewScript(OutputType::P2SH_SEGWIT), 2000, Confirmed());
    Receive(3, NewScript(OutputType::BECH32), 3000, Confirmed());
    Receive(4, NewScript(OutputType::BECH32M), 4000, Confirmed());
    LOCK(wallet->m_wallet_mutex);
    const auto coins{*ListSpendableCoins(*wallet, nullptr, std::nullopt)};
    // One coin per output type, each with its own amount, so the amount shows whether a coin
    // landed under the right type.
    const std::map<OutputType, CAmount> expected{{OutputType::LEGACY, 1000},
                                                 {OutputType::P2SH_SEGWIT, 2000},
                                                 {OutputType::BECH32, 3000},
                                                 {OutputType::BECH32M, 4000}};
    ASSERT_EQ(coins.outputs_by_type.size(), 4u);
    for (const auto& [type, value] : expected) {
        ASSERT_EQ(coins.outputs_by_type.at(type).size(), 1u);
        const COutput& out{coins.outputs_by_type.at(type)[0]};
        EXPECT_EQ(out.txout.nValue, value);
        EXPECT_TRUE(out.spendable && out.solvable);
        // The size in the listing must agree with an estimate made for this output alone.
        EXPECT_EQ(out.input_size, EstimateMaxSignedInputSize(out.txout, *wallet));
        EXPECT_FALSE(out.fee.has_value());
    }
    EXPECT_EQ(coins.total_value, 10000);
    // No fee rate was given, so no coin has a fee and the effective total stays 0, while the plain
    // total is 1000 + 2000 + 3000 + 4000.
    EXPECT_EQ(coins.total_effective_value, 0);

    CoinControl witness_only;
    // Drops the legacy coin alone; the P2SH-wrapped one stays because its spend carries a witness
    // too.
    witness_only.m_segwit_inputs_only = true;
    EXPECT_EQ(Values(*ListSpendableCoins(*wallet, &witness_only, std::nullopt)),
              (std::set<CAmount>{2000, 3000, 4000}));
}

// One descriptor may derive scripts of several forms (combo), and descriptors of one form may need
// different inputs: each coin is listed with the size and type of its own form and descriptor,
// also when coins of other forms and descriptors were listed before it.
TEST_F(AvailableCoinsTest, EachFormOfEachDescriptorIsSizedAsItsOwn)
{
    // The seed is 32 copies of one byte, so a fill value gives the same master key on every run
    // and different values give unrelated keys.
    const auto xprv = [](uint8_t fill) {
        ExtendedPrivateKey master;
        master.SetFromSeed(std::vector<unsigned char>(32, fill));
        return EncodeExtendedPrivateKey(master);
    };
    struct Form {
        std::string descriptor;
        size_t script_index; // which script of an index (combo derives four)
        OutputType listed;
        int input_size;
    };
    // Low-R signatures (71 bytes with the hash type) and compressed keys; a transaction with witness
    // inputs counts one byte of empty witness for each other input. P2PK: 41 + 72 bytes; P2PKH:
    // 41 + 106; P2WPKH: 41 + 107/4; P2SH-P2WPKH: 64 + 107/4; P2WSH single key: 41 + (1 + 72 + 36)/4;
    // P2WSH 2-of-2: 41 + (1 + 1 + 72 + 72 + 1 + 71)/4.
    const std::string combo{"combo(" + xprv(0x11) + "/0/*)"};
    // Sizes are in virtual bytes, rounded up: the 2-of-2 comes to 41 + 218/4 = 95.5 and counts as
    // 96, and P2PK comes to 113 plus a quarter for its empty witness byte and counts as 114.
    const std::vector<Form> forms{
        {combo, 0, OutputType::UNKNOWN, 114},
        {combo, 1, OutputType::LEGACY, 148},
        {combo, 2, OutputType::BECH32, 68},
        {combo, 3, OutputType::P2SH_SEGWIT, 91},
        {"wsh(pk(" + xprv(0x22) + "/0/*))", 0, OutputType::BECH32, 69},
        {"wsh(multi(2," + xprv(0x33) + "/0/*," + xprv(0x44) + "/0/*))", 0, OutputType::BECH32, 96},
    };
    // The pointers lead into forms, which is const and outlives the map, so they stay valid.
    std::map<CAmount, const Form*> by_value;
    uint8_t from{1};
    for (const Form& form : forms) {
        FlatSigningProvider keys;
        std::string error;
        auto parsed{ParseDescriptor(form.descriptor, keys, error, /*require_checksum=*/false)};
        ASSERT_EQ(parsed.size(), 1u) << error;
        std::shared_ptr<Descriptor> desc{std::move(parsed[0])};
        WalletDescriptor wallet_desc{desc, 0, 0, 3, 0};
        // The combo descriptor comes round four times but is added on the first pass only; the
        // other passes find its manager already there.
        if (!WITH_LOCK(wallet->m_wallet_mutex, return wallet->FindDescriptorKeyManager(wallet_desc))) {
            ASSERT_NE(WITH_LOCK(wallet->m_wallet_mutex,
                                return wallet->AddOrUpdateWalletDescriptor(wallet_desc, keys, "", false)),
                      nullptr)
                << form.descriptor;
        }
        // Two indices of each form, so that the second meets what the listing kept from the first.
        for (int pos = 0; pos < 2; ++pos) {
            std::vector<CScript> scripts;
            FlatSigningProvider out;
            ASSERT_TRUE(desc->ExpandScripts(pos, keys, scripts, out));
            // The script is picked by index below, so the index is checked first: combo gives four
            // scripts per position, the wsh forms one.
            ASSERT_LT(form.script_index, scripts.size());
            // from runs from 1 to 12 over six forms and two positions, so the amounts 10,000 to
            // 120,000 are distinct and can serve as keys. It is read here before the next line
            // advances it.
            const CAmount value{10'000 * from};
            Receive(from++, scripts[form.script_index], value, Confirmed());
            by_value[value] = &form;
        }
    }
    LOCK(wallet->m_wallet_mutex);
    const auto coins{*ListSpendableCoins(*wallet, nullptr, std::nullopt)};
    // All twelve coins must be listed; this also makes sure the loop below does not pass by having
    // nothing to check.
    ASSERT_EQ(coins.Count(), by_value.size());
    for (const auto& [type, outputs] : coins.outputs_by_type) {
        for (const COutput& out : outputs) {
            const Form& form{*by_value.at(out.txout.nValue)};
            EXPECT_EQ(type, form.listed) << form.descriptor << " script " << form.script_index;
            EXPECT_EQ(out.input_size, form.input_size) << form.descriptor << " script " << form.script_index;
            EXPECT_TRUE(out.spendable && out.solvable);
        }
    }
}

// Bump fees are added after the walk over the wallet's coins has ended, so a walk stopped early by
// a limit returns coins without them.
TEST_F(AvailableCoinsTest, LimitsStopTheWalkBeforeBumpFees)
{
    const CTransactionRef a{Receive(1, NewScript(), 1000, WalletTxInMempool{})};
    const CTransactionRef b{Receive(2, NewScript(), 3000, WalletTxInMempool{})};
    chain.bump_fees[COutPoint{a->GetHash(), 0}] = 70;
    chain.bump_fees[COutPoint{b->GetHash(), 0}] = 90;
    CoinControl unsafe;
    unsafe.m_include_unsafe_inputs = true;
    const CFeeRate rate{1000};
    LOCK(wallet->m_wallet_mutex);

    const auto all{*ListSpendableCoins(*wallet, &unsafe, rate)};
    ASSERT_EQ(all.Count(), 2u);
    CAmount before_bump{0};
    for (const COutput& out : all.AllOutputs()) {
        // 68 virtual bytes at 1 quintar per byte, plus the ancestors' bump fee.
        const CAmount bump{out.txout.nValue == 1000 ? 70 : 90};
        EXPECT_EQ(out.ancestor_bump_fee, bump);
        EXPECT_EQ(out.fee, 68 + bump);
        EXPECT_EQ(out.effective_value, out.txout.nValue - 68 - bump);
        before_bump += out.txout.nValue - 68;
    }
    // The total is summed during the walk and leaves bump fees out: 932 + 2932 = 3864, although
    // the coins' own effective values add up to 160 less.
    EXPECT_EQ(all.total_effective_value, before_bump);

    SpendableCoinsFilter one;
    one.max_outputs = 1;
    const auto first{*ListSpendableCoins(*wallet, &unsafe, rate, one)};
    ASSERT_EQ(first.Count(), 1u);
    // Reaching max_outputs returns at once, so the coin's bump fee stays 0 although the fake chain
    // holds one for it.
    EXPECT_EQ(first.AllOutputs()[0].ancestor_bump_fee, 0);

    SpendableCoinsFilter enough;
    // The first coin met already reaches a target of 1, whichever of the two it is.
    enough.min_total_value = 1;
    EXPECT_EQ(ListSpendableCoins(*wallet, &unsafe, rate, enough)->Count(), 1u);
    // The two coins add up to 4000 and cannot reach this target, so the walk runs to its end and
    // lists both.
    enough.min_total_value = MAX_MONEY;
    EXPECT_EQ(ListSpendableCoins(*wallet, &unsafe, rate, enough)->Count(), 2u);
}

TEST_F(AvailableCoinsTest, TotalsOfAForgedRecordStopAtTheMoneyRange)
{
    // A damaged wallet file may hold a record with more outputs of the largest listed value than a
    // 64-bit total holds: 4,393 of MAX_MONEY pass 2^63 - 1.
    CMutableTransaction forged;
    forged.vin.emplace_back(Foreign(1));
    const CScript script{NewScript()};
    // Every output pays the same script of the wallet, so they all count as its own coins.
    for (int i = 0; i < 4'393; ++i) forged.vout.emplace_back(MAX_MONEY, script);
    ASSERT_NE(wallet->AddToWallet(MakeTransactionRef(forged), Confirmed()), nullptr);
    LOCK(wallet->m_wallet_mutex);
    const auto coins{ListSpendableCoins(*wallet, nullptr, CFeeRate{1000})};
    ASSERT_TRUE(coins);
    EXPECT_EQ(coins->Count(), 4'393u);
    // The coins are all counted, but both sums are held at MAX_MONEY instead of overflowing. The
    // effective total reaches that limit too, since the 68 taken off each coin is small beside its
    // value.
    EXPECT_EQ(coins->total_value, MAX_MONEY);
    EXPECT_EQ(coins->total_effective_value, MAX_MONEY);
}

// Lists coins at depths 1, 6 and 0 and checks both the fees given and the exact queries the fake
// chain received.
TEST_F(AvailableCoinsTest, ThePoolPricesOnlyUnconfirmedOutputs)
{
    const CTransactionRef first{Receive(1, NewScript(), 1000, Confirmed())};
    const CTransactionRef second{Receive(2, NewScript(), 2000, WalletTxConfirmed{uint256::FromByte(1), TIP - 5, 0})};
    const CTransactionRef pending{Receive(3, NewScript(), 3000, WalletTxInMempool{})};
    const COutPoint pending_out{pending->GetHash(), 0};
    chain.bump_fees[pending_out] = 50;
    // Prices the pool would give confirmed outputs if it were asked: a confirmed output has no
    // unconfirmed ancestor, so they must not count.
    chain.bump_fees[COutPoint{first->GetHash(), 0}] = 7;
    chain.bump_fees[COutPoint{second->GetHash(), 0}] = 9;
    CoinControl unsafe;
    unsafe.m_include_unsafe_inputs = true;
    const CFeeRate rate{1000};
    LOCK(wallet->m_wallet_mutex);

    const auto all{ListSpendableCoins(*wallet, &unsafe, rate)};
    ASSERT_TRUE(all);
    ASSERT_EQ(all->Count(), 3u);
    for (const COutput& out : all->AllOutputs()) {
        // 68 virtual bytes at 1 quintar per byte, plus the unconfirmed parent's bump fee.
        const CAmount bump{out.depth == 0 ? 50 : 0};
        EXPECT_EQ(out.ancestor_bump_fee, bump) << out.txout.nValue;
        EXPECT_EQ(out.fee, 68 + bump) << out.txout.nValue;
        EXPECT_EQ(out.effective_value, out.txout.nValue - 68 - bump) << out.txout.nValue;
    }
    // One query, naming the unconfirmed output alone; the prices of 7 and 9 were not asked for.
    EXPECT_EQ(chain.individual_queries, (std::vector<std::vector<COutPoint>>{{pending_out}}));

    // Confirmed candidates only: the pool is not asked at all, even one that could not answer.
    chain.individual_queries.clear();
    // This makes a bump fee query fail, so the listing below can succeed only if it makes none.
    // The minimum depth of 1 has removed the sole unconfirmed candidate.
    chain.huge_cluster = true;
    CoinControl confirmed;
    confirmed.m_min_depth = 1;
    const auto listed{ListSpendableCoins(*wallet, &confirmed, rate)};
    ASSERT_TRUE(listed) << util::ErrorString(listed).original;
    EXPECT_EQ(Values(*listed), (std::set<CAmount>{1000, 2000}));
    for (const COutput& out : listed->AllOutputs()) {
        EXPECT_EQ(out.ancestor_bump_fee, 0);
        EXPECT_EQ(out.fee, 68);
        EXPECT_EQ(out.effective_value, out.txout.nValue - 68);
    }
    EXPECT_TRUE(chain.individual_queries.empty());
}

TEST_F(AvailableCoinsTest, EnormousClusterFailsWithTheBumpFeeMessage)
{
    // The coin must be unconfirmed, as confirmed ones cause no query and the failure would not be
    // met.
    Receive(1, NewScript(), 1000, WalletTxInMempool{});
    chain.huge_cluster = true;
    CoinControl unsafe;
    unsafe.m_include_unsafe_inputs = true;
    LOCK(wallet->m_wallet_mutex);
    const auto coins{ListSpendableCoins(*wallet, &unsafe, CFeeRate{1000})};
    // A failed query fails the whole listing: no partial list comes back, and the error carries
    // the text checked below.
    ASSERT_FALSE(coins);
    EXPECT_EQ(util::ErrorString(coins).original,
              "Failed to calculate bump fees, because unconfirmed UTXOs depend on an enormous cluster of unconfirmed "
              "transactions.");
    // Without a fee rate the pool is not asked.
    EXPECT_EQ(ListSpendableCoins(*wallet, &unsafe, std::nullopt)->Count(), 1u);
}

} // namespace
} // namespace wallet
