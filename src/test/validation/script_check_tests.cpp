// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <checkqueue.h>
#include <hash.h>
#include <key.h>
#include <script/interpreter.h>
#include <script/sighash.h>
#include <test/lib/chain_builder.h>
#include <test/lib/failed_check.h>
#include <test/lib/notifications.h>
#include <test/lib/scratch_dir.h>
#include <util/signalinterrupt.h>
#include <tinyformat.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using test::ChainBuilder;

TEST(ScriptCheck, BlockFlagsByHeight)
{
    constexpr int FORK{3};
    CChainParams::RegTestOptions opts;
    opts.activation_heights[Consensus::BURIED_BLAKE2B] = FORK;
    opts.activation_heights[Consensus::BURIED_BIP66] = 2;
    opts.activation_heights[Consensus::BURIED_BIP65] = 2;
    opts.activation_heights[Consensus::BURIED_CSV] = 2;
    opts.activation_heights[Consensus::BURIED_SEGWIT] = 2;
    opts.rdts_expiry = std::numeric_limits<int64_t>::max();
    ChainBuilder chain{opts};
    chain.ExtendBy(FORK - 1);
    chain.ExtendBy(1, test::BlockOptions{.v2 = true});
    LOCK(::cs_main);
    const IndexedChain& c{chain.Chainman().ActiveChain()};
    const ChainstateManager& cm{chain.Chainman()};
    // Genesis: the base flags only, never the reduced-data bits.
    EXPECT_EQ(GetBlockScriptFlags(*c.At(0), cm), 0x20801u);
    EXPECT_EQ(GetBlockScriptFlags(*c.At(1), cm), 0x20801u);
    EXPECT_EQ(GetBlockScriptFlags(*c.At(2), cm), 0x20801u | 0x4 | 0x200 | 0x400 | 0x10);
    // The fork height adds the unified signature-hash bit and, while in force, the reduced-data bits.
    EXPECT_EQ(GetBlockScriptFlags(*c.At(3), cm), 0x20801u | 0x4 | 0x200 | 0x400 | 0x10 | 0x400000 | 0x2c1000);
}

TEST(ScriptCheck, ReducedDataBitsEndAtExpiry)
{
    CChainParams::RegTestOptions opts;
    opts.activation_heights[Consensus::BURIED_BLAKE2B] = 1;
    ChainBuilder probe;
    opts.rdts_expiry = probe.Tip()->MedianTimePast();
    ChainBuilder chain{opts};
    chain.ExtendBy(1, test::BlockOptions{.v2 = true});
    LOCK(::cs_main);
    const uint32_t flags{GetBlockScriptFlags(*chain.Tip(), chain.Chainman())};
    EXPECT_TRUE(flags & 0x400000);
    EXPECT_EQ(flags & REDUCED_DATA_SCRIPT_FLAGS, 0u);
}

namespace {
/** A manager over the given chain's parameters with an empty block index: enough to ask for the
 *  script flags of block index entries made by the test. */
struct ParamsManager {
    explicit ParamsManager(std::unique_ptr<const CChainParams> params_in) : params{std::move(params_in)} {}
    std::unique_ptr<const CChainParams> params;
    RecordingNotifications notifications;
    util::SignalInterrupt interrupt;
    ScratchDir dir;
    const bool blocks_dir_made{std::filesystem::create_directories(dir.path() / "blocks")};
    ChainstateManager chainman{
        interrupt,
        ChainstateManager::Options{.chainparams = *params, .datadir = dir.path(), .notifications = notifications},
        node::BlockManager::Options{
            .chainparams = *params,
            .blocks_dir = dir.path() / "blocks",
            .notifications = notifications,
            .block_tree_db_params = DBParams{.path = dir.path() / "blocks" / "index", .cache_bytes = 1 << 20,
                                             .memory_only = true}}};
};
} // namespace

TEST(ScriptCheck, PerBlockExceptionsReplaceTheBaseFlags)
{
    struct Case {
        std::string network;
        std::function<std::unique_ptr<const CChainParams>()> make;
        std::map<uint256, uint32_t> exceptions;
    };
    const std::vector<Case> cases{
        {"main", CChainParams::MakeMain,
         {{uint256{"00000000000002dc756eebf4f49723ed8d30cc28a5f108eb94b1ba88ac4f9c22"}, 0},
          {uint256{"0000000000000000000f14c35b2d841e986ab5441de8c585d5ffe55ea1e395ad"}, 0x801}}},
        {"testnet3", CChainParams::MakeTestNet3,
         {{uint256{"00000000dd30457c001f4095d208cc1296b0eed002427aa599874af7a432b105"}, 0}}},
        {"testnet4", CChainParams::MakeTestNet4, {}},
        {"regtest", [] { return CChainParams::MakeRegTest({}); }, {}},
    };
    for (const Case& c : cases) {
        ParamsManager manager{c.make()};
        const std::map<uint256, uint32_t>& expected{c.exceptions};
        EXPECT_EQ(manager.params->GetConsensus().scriptFlagExceptions, expected) << c.network;
        // Each exception block, at several heights: its own flags replace the base 0x20801, and the flags
        // the height adds are those any other block at that height gets.
        for (const int height : {1, 500'000, 1'000'000, 3'000'000}) {
            CBlockIndex parent;
            const uint256 parent_hash{uint256::ONE};
            parent.phashBlock = &parent_hash;
            parent.nHeight = height - 1;
            const uint256 other_hash{uint256::FromByte(0x77)};
            CBlockIndex other;
            other.phashBlock = &other_hash;
            other.pprev = &parent;
            other.nHeight = height;
            LOCK(::cs_main);
            const uint32_t ordinary{GetBlockScriptFlags(other, manager.chainman)};
            ASSERT_EQ(ordinary & 0x20801u, 0x20801u) << c.network;
            for (const auto& [hash, flags] : expected) {
                CBlockIndex exception;
                exception.phashBlock = &hash;
                exception.pprev = &parent;
                exception.nHeight = height;
                EXPECT_EQ(GetBlockScriptFlags(exception, manager.chainman), (ordinary & ~0x20801u) | flags)
                    << c.network << " " << hash.GetHex() << " " << height;
            }
        }
    }
}

namespace {
struct ScriptFixture {
    ChainBuilder chain;
    CTransactionRef tx;
    ScriptFixture(const CScript& spent)
    {
        tx = test::Spend({chain.AddCoin(COIN, spent)}, {COIN});
    }
    bool Check(uint32_t flags, bool store, std::vector<uint32_t> per_input, TxValidationState& state)
    {
        LOCK(::cs_main);
        PrecomputedTransactionData txdata;
        return CheckInputScripts(*tx, state, chain.Active().CoinsTip(), flags, store, store, txdata,
                                 chain.Chainman().m_validation_cache, nullptr, per_input);
    }
};
} // namespace

TEST(ScriptCheck, ExecutionCacheRules)
{
    // The death checks re-run the test in a new process rather than fork this threaded one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t flags{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS};
    // Checks the transaction against a view without its coin: only a cache hit can pass, a miss
    // trips the internal check on the missing coin.
    const auto check_without_coins{[&](ScriptFixture& f, std::vector<uint32_t> per_input) {
        LOCK(::cs_main);
        CCoinsView empty;
        CCoinsViewCache no_coins{&empty};
        PrecomputedTransactionData txdata;
        TxValidationState state;
        return CheckInputScripts(*f.tx, state, no_coins, flags, false, false, txdata, f.chain.Chainman().m_validation_cache,
                                 nullptr, per_input);
    }};
    ScriptFixture f{test::TrueScript()};
    TxValidationState state;
    // Verified with per-input flags: not cached.
    ASSERT_TRUE(f.Check(flags, true, {flags}, state));
    EXPECT_DEATH(check_without_coins(f, {}), "");
    // Verified without the cache-result flag: not cached either.
    ASSERT_TRUE(f.Check(flags, false, {}, state));
    EXPECT_DEATH(check_without_coins(f, {}), "");
    // Stored now; later lookups pass without the coins, with the result flag unset (which only
    // marks the entry removable) and with per-input flags.
    ASSERT_TRUE(f.Check(flags, true, {}, state));
    EXPECT_TRUE(check_without_coins(f, {}));
    EXPECT_TRUE(check_without_coins(f, {flags}));
}

TEST(ScriptCheck, AnnouncedLaterCheckStoresUnderItsOwnFlags)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t first{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS};
    const uint32_t later{first | SCRIPT_VERIFY_STRICT_DER};
    ScriptFixture f{test::TrueScript()};
    // Against the chain's coins, or with `view` against that view.
    const auto check{[&](PrecomputedTransactionData& txdata, const CCoinsViewCache* view, uint32_t flags, bool store) {
        LOCK(::cs_main);
        TxValidationState state;
        return CheckInputScripts(*f.tx, state, view ? *view : f.chain.Active().CoinsTip(), flags, store, store, txdata,
                                 f.chain.Chainman().m_validation_cache);
    }};
    // As a pool acceptance runs them: the first check announces the later one, which then uses
    // the key the first one computed for it, and stores the result.
    PrecomputedTransactionData txdata;
    txdata.ExpectLaterScriptCheck(later);
    ASSERT_TRUE(check(txdata, nullptr, first, false));
    ASSERT_TRUE(check(txdata, nullptr, later, true));
    // Only a cache hit passes without the coin: the result is stored under the later flags alone.
    const auto without_coins{[&](uint32_t flags) {
        CCoinsView empty;
        CCoinsViewCache no_coins{&empty};
        PrecomputedTransactionData fresh;
        return check(fresh, &no_coins, flags, false);
    }};
    EXPECT_TRUE(without_coins(later));
    EXPECT_DEATH(without_coins(first), "");
}

TEST(ScriptCheck, SignatureDataOfAnotherInputCountIsAnInternalBug)
{
    ScriptFixture f{test::TrueScript()};
    const ChecksThrow checks_throw;
    PrecomputedTransactionData txdata;
    txdata.m_spent_outputs = {CTxOut{}, CTxOut{}};
    txdata.m_spent_outputs_ready = true;
    TxValidationState state;
    const FailedCheck failed{FailedCheckOf([&] {
        LOCK(::cs_main);
        (void)CheckInputScripts(*f.tx, state, f.chain.Active().CoinsTip(), SCRIPT_VERIFY_P2SH, false, false, txdata,
                                f.chain.Chainman().m_validation_cache, nullptr, {});
    })};
    EXPECT_EQ(failed.text, "txdata.m_spent_outputs.size() == tx.vin.size()");
}

TEST(ScriptCheck, PolicyVersusMandatoryReason)
{
    ScriptFixture f{CScript{} << OP_0};
    TxValidationState mandatory;
    EXPECT_FALSE(f.Check(SCRIPT_VERIFY_P2SH, false, {}, mandatory));
    EXPECT_EQ(mandatory.GetResult(), TxValidationResult::TX_CONSENSUS);
    EXPECT_EQ(mandatory.GetRejectReason().rfind("mandatory-script-verify-flag-failed (", 0), 0u);
    EXPECT_EQ(mandatory.GetDebugMessage().rfind("input 0 of ", 0), 0u);
    TxValidationState policy;
    EXPECT_FALSE(f.Check(SCRIPT_VERIFY_P2SH | 0x1000, false, {}, policy));
    EXPECT_EQ(policy.GetResult(), TxValidationResult::TX_POLICY_NONSTANDARD);
    EXPECT_EQ(policy.GetRejectReason().rfind("mempool-script-verify-flag-failed (", 0), 0u);
    // A coinbase passes at once.
    LOCK(::cs_main);
    const CBlock genesis{f.chain.Params().GenesisBlock()};
    PrecomputedTransactionData txdata;
    TxValidationState cb;
    EXPECT_TRUE(CheckInputScripts(*genesis.vtx[0], cb, f.chain.Active().CoinsTip(), SCRIPT_VERIFY_P2SH, false, false,
                                  txdata, f.chain.Chainman().m_validation_cache));
}

namespace {
/**
 * Transactions of several inputs each, witness key-hash and taproot key-path spends alternating,
 * signed with one key; `bad` names an input (over all transactions) whose signature is spoilt.
 */
struct SignedSpends {
    ChainBuilder chain;
    std::vector<CTransactionRef> txs;

    SignedSpends(int tx_count, int inputs_per_tx, std::optional<int> bad)
    {
        CKey key;
        key.Set(std::vector<unsigned char>(32, 0x17), true);
        const CPubKey pub{key.DerivePublicKey()};
        std::array<unsigned char, 20> keyhash;
        Hash160Hasher{}.Write(std::span<const unsigned char>{pub.data(), pub.size()}).Finalize(keyhash);
        CScript wpkh{CScript{} << OP_0};
        wpkh.PushData(keyhash);
        CScript script_code{CScript{} << OP_DUP << OP_HASH160};
        script_code.PushData(keyhash);
        script_code << OP_EQUALVERIFY << OP_CHECKSIG;
        const uint256 no_root{};
        const XOnlyPublicKey output_key{key.MakeSchnorrKeyPair(&no_root).GetXOnlyPubKey()};
        CScript tr{CScript{} << OP_1};
        tr.PushData(std::span<const unsigned char>(output_key.data(), size_t{32}));

        int input{0};
        for (int t{0}; t < tx_count; ++t) {
            CMutableTransaction mtx;
            std::vector<CTxOut> spent;
            for (int n{0}; n < inputs_per_tx; ++n) {
                spent.emplace_back(COIN, (t + n) % 2 ? tr : wpkh);
                mtx.vin.emplace_back(chain.AddCoin(COIN, spent.back().scriptPubKey));
            }
            mtx.vout.emplace_back(inputs_per_tx * COIN - 1000, test::TrueScript());
            PrecomputedTransactionData txdata;
            txdata.Prepare(mtx, std::vector<CTxOut>{spent}, true);
            for (int n{0}; n < inputs_per_tx; ++n, ++input) {
                const unsigned int in{static_cast<unsigned int>(n)};
                if (spent[in].scriptPubKey == tr) {
                    ScriptExecContext execdata;
                    execdata.m_annex_init = true;
                    execdata.m_annex_present = false;
                    uint256 hash;
                    std::vector<unsigned char> sig(64);
                    EXPECT_TRUE(ComputeSchnorrSignatureHash(hash, execdata, mtx, in, SIGHASH_DEFAULT, SigVersion::TAPROOT,
                                                            txdata, MissingDataBehavior::RETURN_FALSE));
                    EXPECT_TRUE(key.SignSchnorr(hash, sig, &no_root, uint256{}));
                    mtx.vin[in].scriptWitness.stack = {sig};
                } else {
                    const uint256 hash{ComputeSignatureHash(script_code, mtx, in, SIGHASH_ALL, COIN, SigVersion::WITNESS_V0, &txdata)};
                    std::vector<unsigned char> sig;
                    EXPECT_TRUE(key.SignEcdsa(hash, sig));
                    sig.push_back(SIGHASH_ALL);
                    mtx.vin[in].scriptWitness.stack = {sig, std::vector<unsigned char>(pub.data(), pub.data() + pub.size())};
                }
                if (bad == input) mtx.vin[in].scriptWitness.stack[0][5] ^= 1;
            }
            txs.push_back(MakeTransactionRef(std::move(mtx)));
        }
    }

    /** Every transaction's inputs checked at once, each with data prepared before its checks. */
    std::optional<std::string> CheckPrepared(uint32_t flags)
    {
        LOCK(::cs_main);
        for (const CTransactionRef& tx : txs) {
            PrecomputedTransactionData txdata;
            TxValidationState state;
            if (!CheckInputScripts(*tx, state, chain.Active().CoinsTip(), flags, false, false, txdata,
                                   chain.Chainman().m_validation_cache)) {
                return state.GetRejectReason() + " " + state.GetDebugMessage();
            }
        }
        return std::nullopt;
    }

    /** The same checks with deferred data, run by a queue of `workers` threads and the caller. */
    std::optional<std::string> CheckDeferred(uint32_t flags, int workers)
    {
        LOCK(::cs_main);
        std::vector<DeferredTxData> txsdata(txs.size());
        CCheckQueue<CScriptCheck> queue{/*batch_size=*/4, workers};
        CheckQueueScope<CScriptCheck> scope{&queue};
        for (size_t t{0}; t < txs.size(); ++t) {
            std::vector<CScriptCheck> checks;
            TxValidationState state;
            EXPECT_TRUE(CheckInputScripts(*txs[t], state, chain.Active().CoinsTip(), flags, false, false, txsdata[t],
                                          chain.Chainman().m_validation_cache, &checks));
            EXPECT_EQ(checks.size(), txs[t]->vin.size());
            scope.Add(std::move(checks));
        }
        if (auto failure{scope.Complete()}) {
            return tinyformat::formatString("mandatory-script-verify-flag-failed (%s) %s", ScriptErrorText(failure->first),
                                            failure->second);
        }
        return std::nullopt;
    }
};
} // namespace

TEST(ScriptCheck, DeferredDataGivesTheResultsOfPreparedData)
{
    const EllipticCurveContext ecc;
    const uint32_t base{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT_RULES};
    // Without and with the unified hash's flag, which makes preparing fill every hash.
    for (const uint32_t flags : {base, base | SCRIPT_VERIFY_UNIFIED_SIGHASH}) {
        SCOPED_TRACE(flags);
        {
            SignedSpends spends{/*tx_count=*/24, /*inputs_per_tx=*/5, std::nullopt};
            ASSERT_EQ(spends.CheckPrepared(flags), std::nullopt);
            // Several workers take inputs of one transaction at the same time: the first one
            // prepares its data while the others wait for it.
            for (const int workers : {0, 1, 4}) EXPECT_EQ(spends.CheckDeferred(flags, workers), std::nullopt) << workers;
        }
        // One spoilt signature, of either kind: the same failure, naming the same input, both ways.
        for (const int bad : {37, 62}) {
            SignedSpends spends{/*tx_count=*/24, /*inputs_per_tx=*/5, bad};
            const std::optional<std::string> prepared{spends.CheckPrepared(flags)};
            ASSERT_NE(prepared, std::nullopt);
            EXPECT_NE(prepared->find(tinyformat::formatString("input %d of %s", bad % 5, spends.txs[bad / 5]->GetHash().ToString())),
                      std::string::npos);
            for (const int workers : {0, 4}) EXPECT_EQ(spends.CheckDeferred(flags, workers), prepared) << workers;
        }
    }
}
