// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <script/interpreter.h>
#include <test/lib/chain_builder.h>

#include <gtest/gtest.h>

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
