// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The coin listings keep per-output facts, and the balances cached amounts, with the wallet's
// records between calls. These tests build seeded random wallets, change them in every way that may
// change a listing or a balance, and compare after each change: the listings with a fresh walk (a
// model of the listing rules built from the wallet's own ownership, solving-data and size functions,
// and listunspent's answer once every kept fact has been thrown away), the balances with those of a
// freshly loaded copy of the wallet's file.

#include <addresstype.h>
#include <key_io.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <random.h>
#include <crypto/common.h>
#include <script/descriptor.h>
#include <script/sign.h>
#include <script/solver.h>
#include <univalue.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/receive.h>
#include <wallet/spend.h>
#include <wallet/test/fake_chain.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace wallet {
namespace {

constexpr int TIP{500};

/** What a listed output is, as the listing rules decide it. */
using Row = std::tuple<COutPoint, CAmount, int, int, bool, bool, bool, bool, unsigned int>;
using Listing = std::map<OutputType, std::vector<Row>>;

Row RowOf(const COutput& out)
{
    return {out.outpoint, out.txout.nValue, out.depth, out.input_size, out.spendable, out.solvable, out.safe,
            out.from_me, out.time};
}

/** The output type of the listing rules, from the script templates alone. */
std::optional<OutputType> ModelType(const CScript& script, const SigningProvider* provider, bool solvable)
{
    std::vector<std::vector<unsigned char>> solutions;
    OutputScriptType type{ClassifyOutputScript(script, solutions)};
    bool wrapped{false};
    if (type == OutputScriptType::SCRIPTHASH && solvable) {
        CScript redeem;
        const ScriptId id{Blob160{std::span<const unsigned char, 20>{solutions[0].data(), 20}}};
        if (!provider || !provider->GetScript(id, redeem)) return std::nullopt;
        type = ClassifyOutputScript(redeem, solutions);
        wrapped = true;
    }
    if (type == OutputScriptType::WITNESS_V1_TAPROOT) return OutputType::BECH32M;
    if (type == OutputScriptType::WITNESS_V0_KEYHASH || type == OutputScriptType::WITNESS_V0_SCRIPTHASH) {
        return wrapped ? OutputType::P2SH_SEGWIT : OutputType::BECH32;
    }
    if (type == OutputScriptType::PUBKEYHASH || type == OutputScriptType::SCRIPTHASH) return OutputType::LEGACY;
    return OutputType::UNKNOWN;
}

/** A fresh walk by the listing rules, asking the wallet about every output anew. */
Listing ModelListing(const CWallet& wallet, const CoinControl* cc, const SpendableCoinsFilter& filter)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    Listing listing;
    const bool allow_used{!wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE) || (cc && !cc->m_avoid_address_reuse)};
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        if (wallet.IsImmatureCoinbaseTx(wtx) && !filter.include_immature_coinbase) continue;
        const int depth{wallet.GetTxConfirmationDepth(wtx)};
        if (depth < 0 || (depth == 0 && !wtx.InMempool())) continue;
        bool safe{IsWalletTxTrusted(wallet, wtx)};
        if (depth == 0 && (wtx.mapValue.contains("replaces_txid") || wtx.mapValue.contains("replaced_by_txid"))) {
            safe = false;
        }
        if ((cc ? !cc->m_include_unsafe_inputs : true) && !safe) continue;
        if (depth < (cc ? cc->m_min_depth : 0) || depth > (cc ? cc->m_max_depth : DEFAULT_MAX_DEPTH)) continue;
        const bool from_me{IsWalletTxOutgoing(wallet, wtx, ISMINE_ANY)};
        for (uint32_t i = 0; i < wtx.tx->vout.size(); ++i) {
            const CTxOut& txout{wtx.tx->vout[i]};
            const COutPoint outpoint{wtx.GetHash(), i};
            if (txout.nValue < filter.min_value || txout.nValue > filter.max_value) continue;
            if (cc && cc->IsInputSelected(outpoint)) continue;
            if (filter.skip_locked_outputs && wallet.IsCoinLocked(outpoint)) continue;
            if (wallet.IsOutPointSpent(outpoint)) continue;
            const OwnershipType mine{wallet.IsMineOutput(txout)};
            if (mine == ISMINE_NO) continue;
            if (!allow_used && wallet.IsUsedScript(txout.scriptPubKey)) continue;
            const auto provider{wallet.GetSolvingProviderForScript(txout.scriptPubKey)};
            if (cc && cc->m_segwit_inputs_only) {
                int version;
                std::vector<unsigned char> program;
                if (provider ? !IsWitnessOutputScript(*provider, txout.scriptPubKey)
                             : !txout.scriptPubKey.ExtractWitnessProgram(version, program)) {
                    continue;
                }
            }
            const int size{EstimateMaxSignedInputSize(txout, COutPoint{}, provider.get(),
                                                      wallet.CanUseLowRSignatures(), cc)};
            const bool spendable{(mine & ISMINE_SPENDABLE) != 0 ||
                                 (cc && (mine & ISMINE_WATCHED) && cc->m_include_watch_only && size >= 0)};
            if (!spendable && filter.spendable_only) continue;
            const auto type{ModelType(txout.scriptPubKey, provider.get(), size >= 0)};
            if (!type) continue;
            listing[*type].emplace_back(outpoint, txout.nValue, depth, size, spendable, size >= 0, safe, from_me,
                                        wtx.GetDisplayTime());
        }
    }
    return listing;
}

/** Every total the balance commands report, in a fixed order: getbalances' with and without the
 *  used coins at depths 0 and 1, and getbalance's by ownership kind at depths 0 and 1. */
std::vector<CAmount> BalancesOf(const CWallet& wallet)
{
    std::vector<CAmount> totals;
    for (const bool avoid_reuse : {true, false}) {
        for (const int min_depth : {0, 1}) {
            const BalanceTotals b{ComputeWalletBalance(wallet, min_depth, avoid_reuse)};
            totals.insert(totals.end(), {b.m_spendable_trusted, b.m_spendable_pending, b.m_spendable_immature,
                                         b.m_watch_trusted, b.m_watch_pending, b.m_watch_immature});
        }
    }
    for (const OwnershipFilter filter : {OwnershipFilter{ISMINE_SPENDABLE}, OwnershipFilter{ISMINE_WATCHED}, ISMINE_ANY}) {
        for (const int min_depth : {0, 1}) totals.push_back(GetMinDepthBalance(wallet, filter, min_depth));
    }
    return totals;
}

Listing ListingOf(const SpendableCoins& coins)
{
    Listing listing;
    for (const auto& [type, outputs] : coins.outputs_by_type) {
        for (const COutput& out : outputs) listing[type].push_back(RowOf(out));
    }
    return listing;
}

class CoinListingCacheTest : public WalletRpcCommandTest
{
protected:
    void SetUp() override
    {
        WalletRpcCommandTest::SetUp();
        m_chain = &m_fake_chain;
        wallet = Add(MakeDescriptorWallet("w"), TIP);
    }
    void TearDown() override
    {
        DropCopy();
        std::vector<bilingual_str> warnings;
        RemoveWalletFromContext(m_context, wallet, std::nullopt, warnings);
        wallet.reset();
        WalletRpcCommandTest::TearDown();
    }

    void DropCopy()
    {
        if (!m_copy) return;
        std::vector<bilingual_str> warnings;
        RemoveWalletFromContext(m_context, m_copy, std::nullopt, warnings);
        m_copy.reset();
        fs::remove_all(m_dir / "fresh");
    }

    /** The wallet's file, copied and loaded as the wallet "fresh": nothing it computed is kept. A load
     *  learns from the node where each transaction stands; the copy learns it from the wallet. */
    CWallet& LoadCopy()
    {
        DropCopy();
        fs::create_directories(m_dir / "fresh");
        EXPECT_TRUE(wallet->BackupToFile(PathToUtf8String(m_dir / "fresh" / "wallet.dat")));
        auto loaded{OpenWallet("fresh")};
        EXPECT_EQ(loaded->LoadWallet(), WalletLoadResult::RESULT_OK);
        {
            LOCK2(wallet->m_wallet_mutex, loaded->m_wallet_mutex);
            loaded->SetLastBlockProcessed(wallet->GetLastBlockHeight(), wallet->GetLastBlockHash());
            EXPECT_EQ(loaded->mapWallet.size(), wallet->mapWallet.size());
            for (auto& [txid, wtx] : loaded->mapWallet) {
                const CWalletTx& original{wallet->mapWallet.at(txid)};
                wtx.m_state = original.m_state;
                wtx.m_mempool_conflicts = original.m_mempool_conflicts;
            }
            loaded->ClearCachedAmounts();
        }
        m_copy = MakeSharedWallet(std::move(loaded));
        AddWalletToContext(m_context, m_copy);
        return *m_copy;
    }

    CScript NewScript(OutputType type)
    {
        auto dest{wallet->NewReceivingDestination(type, "")};
        EXPECT_TRUE(dest);
        return DestinationToScript(*dest);
    }

    /** A transaction from outside paying each of `scripts` a random value, in a random state. */
    CTransactionRef Receive(const std::vector<CScript>& scripts, const WalletTxState& state)
    {
        const CTransactionRef tx{MakePayment(scripts)};
        EXPECT_NE(wallet->AddToWallet(tx, state), nullptr);
        return tx;
    }

    /** The same payment, not recorded. */
    CTransactionRef MakePayment(const std::vector<CScript>& scripts)
    {
        CMutableTransaction mtx;
        uint256 prev;
        for (int b = 0; b < 4; ++b) WriteLE64(prev.data() + 8 * b, m_rng.RandomU64());
        mtx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 0}, CScript{}, 0xffffffff);
        for (const CScript& script : scripts) {
            mtx.vout.emplace_back(static_cast<CAmount>(m_rng.RandomBelow(3)) * 1'000 + 1'000 + m_rng.RandomBelow(999),
                                  script);
        }
        return MakeTransactionRef(std::move(mtx));
    }

    WalletTxState RandomState()
    {
        switch (m_rng.RandomBelow(6)) {
        case 0: return WalletTxInMempool{};
        case 1: return WalletTxInactive{};
        case 2: return WalletTxBlockConflicted{uint256::FromByte(2), TIP - 1};
        default:
            return WalletTxConfirmed{m_tip, TIP - static_cast<int>(m_rng.RandomBelow(20)), 0};
        }
    }

    /** Fills the wallet with `count` random payments to its own scripts of every type and to
     *  `foreign`, some of them spent again by the wallet's own unconfirmed spends. */
    void Populate(int count, const std::vector<CScript>& foreign)
    {
        for (OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::BECH32M}) {
            for (int i = 0; i < 3; ++i) m_own.push_back(NewScript(type));
        }
        for (int i = 0; i < count; ++i) {
            std::vector<CScript> scripts;
            const int outputs{1 + static_cast<int>(m_rng.RandomBelow(3))};
            for (int j = 0; j < outputs; ++j) {
                const bool ours{m_rng.RandomBelow(5) != 0 || foreign.empty()};
                scripts.push_back(ours ? m_own[m_rng.RandomBelow(m_own.size())]
                                       : foreign[m_rng.RandomBelow(foreign.size())]);
            }
            const CTransactionRef tx{Receive(scripts, RandomState())};
            if (m_rng.RandomBelow(6) == 0) Spend(COutPoint{tx->GetHash(), 0});
        }
    }

    /** The wallet's own spend of `prevout` in the pool, with change to one of its scripts. */
    CTransactionRef Spend(const COutPoint& prevout)
    {
        const CScript change{m_own[m_rng.RandomBelow(m_own.size())]};
        const CTransactionRef tx{MakeSpend(prevout, change, 500)};
        EXPECT_NE(wallet->AddToWallet(tx, WalletTxInMempool{}), nullptr);
        return tx;
    }

    /** Every listing kind the wallet's callers use, against the model, and listunspent against its
     *  answer with nothing kept. */
    void ExpectFresh(const std::string& step)
    {
        std::vector<std::pair<std::string, CoinControl>> controls(6);
        controls[0].first = "default";
        controls[1].first = "unsafe";
        controls[1].second.m_include_unsafe_inputs = true;
        controls[2].first = "witness only";
        controls[2].second.m_segwit_inputs_only = true;
        controls[3].first = "watch-only";
        controls[3].second.m_include_watch_only = true;
        controls[3].second.m_include_unsafe_inputs = true;
        controls[4].first = "avoid reuse";
        controls[4].second.m_avoid_address_reuse = true;
        controls[5].first = "depth 1..5";
        controls[5].second.m_min_depth = 1;
        controls[5].second.m_max_depth = 5;
        SpendableCoinsFilter all;
        all.spendable_only = false;
        all.skip_locked_outputs = false;
        all.min_value = 0;
        {
            LOCK(wallet->m_wallet_mutex);
            for (const auto& [name, cc] : controls) {
                for (const SpendableCoinsFilter& filter : {SpendableCoinsFilter{}, all}) {
                    const auto listed{ListSpendableCoins(*wallet, &cc, std::nullopt, filter)};
                    ASSERT_TRUE(listed);
                    EXPECT_EQ(ListingOf(*listed), ModelListing(*wallet, &cc, filter)) << step << ", " << name;
                }
            }
            EXPECT_EQ(ListingOf(*ListSpendableCoins(*wallet, nullptr, std::nullopt)),
                      ModelListing(*wallet, nullptr, {}))
                << step << ", no coin control";
        }
        const std::vector<UniValue> args{0, UniValue{}, UniValue{}, true};
        const std::string kept{Call("w", "listunspent", args).write(1)};
        wallet->NewKeyManagerGeneration();
        wallet->NewAddressBookGeneration();
        EXPECT_EQ(kept, Call("w", "listunspent", args).write(1)) << step;
        ExpectBalancesOfACopy(step);
    }

    /** The balances, computed twice so that the second answer comes from what the first kept,
     *  against a freshly loaded copy's. */
    void ExpectBalancesOfACopy(const std::string& step)
    {
        const std::vector<CAmount> computed{BalancesOf(*wallet)};
        const std::vector<CAmount> kept{BalancesOf(*wallet)};
        // getbalance refuses "*" with the avoid-reuse default of a wallet that has the flag.
        const std::vector<std::vector<UniValue>> getbalance_args{{}, {"*", 0, true, false}, {"*", 1, false, false}};
        std::vector<std::string> commands{Call("w", "getbalances").write(1)};
        for (const auto& args : getbalance_args) commands.push_back(Call("w", "getbalance", args).write());
        commands.push_back(Call("w", "getwalletinfo")["balance"].write());

        const auto records{RecordAmountsOf(*wallet)};

        CWallet& copy{LoadCopy()};
        const std::vector<CAmount> loaded{BalancesOf(copy)};
        EXPECT_EQ(computed, loaded) << step;
        EXPECT_EQ(kept, loaded) << step << ", kept amounts";
        EXPECT_EQ(records, RecordAmountsOf(copy)) << step << ", per record";
        std::vector<std::string> loaded_commands{Call("fresh", "getbalances").write(1)};
        for (const auto& args : getbalance_args) loaded_commands.push_back(Call("fresh", "getbalance", args).write());
        loaded_commands.push_back(Call("fresh", "getwalletinfo")["balance"].write());
        EXPECT_EQ(commands, loaded_commands) << step;
    }

    /** What the transaction commands show of each record: its debit and credit by ownership kind,
     *  its change and whether it is trusted. */
    static std::map<uint256, std::vector<CAmount>> RecordAmountsOf(const CWallet& w)
    {
        LOCK(w.m_wallet_mutex);
        std::map<uint256, std::vector<CAmount>> amounts;
        for (const auto& [txid, wtx] : w.mapWallet) {
            auto& row{amounts[txid]};
            for (const OwnershipFilter filter : {OwnershipFilter{ISMINE_SPENDABLE}, OwnershipFilter{ISMINE_WATCHED}, ISMINE_ANY}) {
                row.push_back(CachedWalletTxDebit(w, wtx, filter));
                row.push_back(CachedWalletTxCredit(w, wtx, filter));
            }
            row.push_back(CachedWalletTxChange(w, wtx));
            row.push_back(IsWalletTxTrusted(w, wtx));
        }
        return amounts;
    }

    FastRandomContext m_rng{/*deterministic=*/true};
    FakeChain m_fake_chain;
    std::shared_ptr<CWallet> wallet;
    std::shared_ptr<CWallet> m_copy;
    std::vector<CScript> m_own;
};

const CScript FOREIGN_A{DestinationToScript(WitnessV0KeyHash{Blob160{"0909090909090909090909090909090909090909"}})};
const CScript FOREIGN_B{DestinationToScript(PKHash{Blob160{"0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"}})};

TEST_F(CoinListingCacheTest, ListingsMatchAFreshWalkAfterEveryChange)
{
    // A script the wallet's receiving descriptor reaches only after further top-ups: the same seed
    // in a second wallet hands it out early.
    auto twin{MakeDescriptorWallet("twin")};
    CScript later;
    for (int i = 0; i < 150; ++i) later = DestinationToScript(*twin->NewReceivingDestination(OutputType::BECH32, ""));

    // A watch-only descriptor over positions 0 to 5, and a script of its position 40, which a wider
    // range reaches.
    ExtendedPrivateKey watched_master;
    std::vector<unsigned char> watched_seed(32);
    for (size_t i = 0; i < watched_seed.size(); ++i) watched_seed[i] = static_cast<unsigned char>(90 + i);
    watched_master.SetFromSeed(std::span<const unsigned char>{watched_seed});
    const std::string watched_text{"wpkh(" + EncodeExtendedPublicKey(watched_master.ToPublic()) + "/0/*)"};
    const auto watched_range{[&](int32_t end) {
        FlatSigningProvider keys;
        std::string error;
        auto parsed{ParseDescriptor(watched_text, keys, error)};
        EXPECT_EQ(parsed.size(), 1u) << error;
        WalletDescriptor desc{std::move(parsed.at(0)), 0, 0, end, 0};
        EXPECT_NE(WITH_LOCK(wallet->m_wallet_mutex, return wallet->AddOrUpdateWalletDescriptor(desc, keys, "", false)),
                  nullptr);
    }};
    watched_range(6);
    CScript far_watched;
    {
        FlatSigningProvider keys, out;
        std::string error;
        std::vector<CScript> scripts;
        auto parsed{ParseDescriptor(watched_text, keys, error)};
        ASSERT_EQ(parsed.size(), 1u) << error;
        ASSERT_TRUE(parsed[0]->ExpandScripts(40, keys, scripts, out));
        far_watched = scripts.at(0);
    }
    ASSERT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return wallet->IsMineScript(far_watched)), ISMINE_NO);

    Populate(80, {FOREIGN_A, FOREIGN_B, later, far_watched});
    ExpectFresh("random wallet");
    ExpectFresh("random wallet, kept facts");

    // The receiving descriptor tops up past the twin's script: outputs paying it become the wallet's.
    for (int i = 0; i < 150; ++i) NewScript(OutputType::BECH32);
    ASSERT_NE(WITH_LOCK(wallet->m_wallet_mutex, return wallet->IsMineScript(later)), ISMINE_NO);
    ExpectFresh("top-up");

    // The watch-only descriptor's range widens past position 40.
    watched_range(51);
    ASSERT_NE(WITH_LOCK(wallet->m_wallet_mutex, return wallet->IsMineScript(far_watched)), ISMINE_NO);
    ExpectFresh("range widened");

    // An imported watch-only descriptor makes a foreign script the wallet's, unsolvable.
    {
        FlatSigningProvider keys;
        std::string error;
        auto parsed{ParseDescriptor("addr(" + DestinationToAddress(PKHash{Blob160{"0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"}}) + ")",
                                    keys, error)};
        ASSERT_EQ(parsed.size(), 1u) << error;
        WalletDescriptor desc{std::move(parsed[0]), 0, 0, 0, 0};
        ASSERT_NE(WITH_LOCK(wallet->m_wallet_mutex, return wallet->AddOrUpdateWalletDescriptor(desc, keys, "", false)),
                  nullptr);
    }
    ExpectFresh("import");

    // Locks, labels, spends, a moving tip, abandonment and flags.
    std::vector<COutPoint> owned;
    {
        LOCK(wallet->m_wallet_mutex);
        for (const auto& [txid, wtx] : wallet->mapWallet) {
            for (uint32_t i = 0; i < wtx.tx->vout.size(); ++i) {
                if (wallet->IsMineOutput(wtx.tx->vout[i]) != ISMINE_NO) owned.emplace_back(wtx.GetHash(), i);
            }
        }
    }
    ASSERT_GT(owned.size(), 20u);
    for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(wallet->LockOutput(owned[i]));
    ExpectFresh("locked");
    for (size_t i = 0; i < 5; ++i) ASSERT_TRUE(wallet->UnlockOutput(owned[i]));
    ExpectFresh("unlocked");

    for (size_t i = 0; i < 4; ++i) {
        OutputDestination dest;
        ASSERT_TRUE(ScriptToDestination(m_own[i], dest));
        ASSERT_TRUE(wallet->SetAddressBookEntry(dest, "label " + std::to_string(i), AddressPurpose::RECEIVE));
    }
    ExpectFresh("labels");

    const CTransactionRef spend{Spend(owned[12])};
    Spend(owned[13]);
    ExpectFresh("spends");

    ASSERT_NE(wallet->AddToWallet(spend, WalletTxInactive{}), nullptr);
    ASSERT_TRUE(wallet->AbandonTransaction(spend->GetHash().ToUint256()));
    ExpectFresh("abandoned");

    // Parents recorded after the children that spend them, each after the child's amounts were
    // asked for: a rescan of a range finds the parent in an older block, an imported proof records
    // it confirmed, and a reorganisation brings it back through the pool once the wallet owns it.
    struct LateParent {
        std::string step;
        WalletTxState child_state;
        WalletTxState parent_state;
        bool flush_on_close;
        bool rescanning_old_block;
    };
    const std::vector<LateParent> late_parents{
        {"rescan of a range", WalletTxInMempool{}, WalletTxConfirmed{m_tip, TIP - 3, 1}, false, true},
        {"imported proof", WalletTxConfirmed{m_tip, TIP, 2}, WalletTxConfirmed{m_tip, TIP - 1, 1}, true, false},
        {"reorganisation", WalletTxInMempool{}, WalletTxInMempool{}, false, false},
    };
    for (const LateParent& late : late_parents) {
        const CTransactionRef parent{MakePayment({m_own[6], m_own[7]})};
        CMutableTransaction child;
        child.vin.emplace_back(COutPoint{parent->GetHash(), 0});
        child.vin.emplace_back(COutPoint{parent->GetHash(), 1});
        child.vout.emplace_back(300, FOREIGN_A);
        child.vout.emplace_back(500, m_own[8]);
        ASSERT_NE(wallet->AddToWallet(MakeTransactionRef(std::move(child)), late.child_state), nullptr);
        ExpectFresh(late.step + ", child alone");
        ASSERT_NE(wallet->AddToWallet(parent, late.parent_state, nullptr, late.flush_on_close, late.rescanning_old_block),
                  nullptr);
        ExpectFresh(late.step + ", parent after the child");
    }

    WITH_LOCK(wallet->m_wallet_mutex, wallet->SetLastBlockProcessed(TIP - 10, m_tip));
    ExpectFresh("tip lowered");
    WITH_LOCK(wallet->m_wallet_mutex, wallet->SetLastBlockProcessed(TIP, m_tip));

    wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    {
        OutputDestination dest;
        ASSERT_TRUE(ScriptToDestination(m_own[5], dest));
        WalletBatch batch{wallet->GetWalletDatabase()};
        ASSERT_TRUE(wallet->SetDestinationUsedMark(batch, dest, true));
    }
    ExpectFresh("avoid reuse");
    // The mark stays while the flag is off, and counts again when it comes back.
    wallet->UnsetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    ExpectFresh("avoid reuse off");
    wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    ExpectFresh("avoid reuse on again");

    // Signers cannot be assumed to grind low-R signatures: every size estimate changes.
    wallet->SetWalletFlag(WALLET_FLAG_EXTERNAL_SIGNER);
    ExpectFresh("external signer");
    wallet->UnsetWalletFlag(WALLET_FLAG_EXTERNAL_SIGNER);
    ExpectFresh("external signer off");
}

TEST_F(CoinListingCacheTest, FactsAreKeptUntilTheKeyManagersChange)
{
    Populate(10, {});
    // A payment to others beside the wallet's own output: only the wallet's output keeps facts.
    const CTransactionRef mixed{Receive({FOREIGN_A, m_own[0]}, WalletTxConfirmed{m_tip, TIP, 0})};
    const auto facts_of{[&](const COutPoint& outpoint) {
        LOCK(wallet->m_wallet_mutex);
        const CoinFacts* facts{wallet->GetWalletTx(outpoint.hash.ToUint256())->FindCoinFacts(outpoint.n)};
        return facts ? facts->generation : 0;
    }};
    COutPoint listed;
    {
        LOCK(wallet->m_wallet_mutex);
        const auto coins{ListUnspentCoins(*wallet, nullptr)};
        ASSERT_GT(coins.Count(), 0u);
        listed = coins.AllOutputs()[0].outpoint;
    }
    const uint64_t first{facts_of(listed)};
    EXPECT_EQ(first, wallet->KeyManagerGeneration());
    EXPECT_EQ(facts_of(COutPoint{mixed->GetHash(), 0}), 0u);
    EXPECT_EQ(facts_of(COutPoint{mixed->GetHash(), 1}), first);
    // Handing out addresses only adds scripts nobody owned: what was kept stays valid.
    for (int i = 0; i < 5; ++i) NewScript(OutputType::BECH32);
    EXPECT_EQ(wallet->KeyManagerGeneration(), first);
    // A second wallet's generations never coincide with this one's.
    const auto other{MakeDescriptorWallet("other")};
    EXPECT_NE(other->KeyManagerGeneration(), first);
    EXPECT_NE(other->AddressBookGeneration(), wallet->AddressBookGeneration());
}

} // namespace
} // namespace wallet
