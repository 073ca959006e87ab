// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_MEMPOOL_ACCEPTANCE_TEST_UTIL_H
#define VESSARO_TEST_MEMPOOL_ACCEPTANCE_TEST_UTIL_H

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <kernel/cs_main.h>
#include <mempool_accept.h>
#include <test/lib/scoped_chain.h>
#include <test/mempool/test_outpoints.h>
#include <policy/policy.h>
#include <script/interpreter.h>
#include <script/sighash.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>

#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace acceptance_test {

/** OP_TRUE behind a witness script hash: spendable with the witness {OP_TRUE}. */
inline CScript AnyoneP2WSH()
{
    CScript script;
    script << 0;
    script.PushData(*TryParseHexBytes("4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260"));
    return script;
}

/** A chain of 101 blocks (tip height 100), 10 minutes apart, with a coins cache at its tip. */
class FakeChain final : public MempoolChainContext
{
public:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    std::deque<uint256> hashes;
    std::deque<CBlockIndex> blocks;
    IndexedChain chain;
    CCoinsView base;
    CCoinsViewCache coins{&base};
    bool scripts_always_pass{false};
    /** When set, scripts are verified for real through the validation caches. */
    ValidationCache* validation_cache{nullptr};
    /** Transactions whose scripts fail under the next block's rules only. */
    std::set<Txid> consensus_failures;
    /** The flags of each script check that stores no full-script result (the policy pass), in order. */
    std::vector<uint32_t> policy_flags;
    int flushes{0};

    FakeChain()
    {
        for (int h = 0; h <= 100; ++h) {
            uint256 hash;
            hash.begin()[0] = static_cast<unsigned char>(h);
            hash.begin()[1] = 0xb1;
            hashes.push_back(hash);
            CBlockIndex& index = blocks.emplace_back();
            index.phashBlock = &hashes.back();
            index.nHeight = h;
            index.nTime = 1'600'000'000 + 600 * static_cast<uint32_t>(h);
            index.pprev = h == 0 ? nullptr : &blocks[static_cast<size_t>(h - 1)];
            index.BuildSkipPointer();
        }
        chain.SetTip(blocks.back());
        coins.SetBestBlock(hashes.back());
    }

    const CChainParams& ChainParams() const override { return CurrentChainParams(); }
    const IndexedChain& ActiveChain() const override { return chain; }
    CCoinsViewCache& CoinsTip() override { return coins; }
    const CBlockIndex* LookupBlockIndex(const uint256& hash) const override
    {
        // From the tip down: acceptance asks for the tip, and a node answers that from a hash map,
        // so a benchmark built on this chain must not pay for a walk from genesis.
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
            if (*b->phashBlock == hash) return &*b;
        }
        return nullptr;
    }
    bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& view, uint32_t flags, bool cache_sigs,
                           bool cache_full, PrecomputedTransactionData& txdata) override
    {
        if (!cache_full) policy_flags.push_back(flags);
        if (cache_full && consensus_failures.contains(tx.GetHash())) {
            return state.Invalid(TxValidationResult::TX_CONSENSUS, "block-script-verify-flag-failed");
        }
        if (scripts_always_pass) return true;
        AssertLockHeld(::cs_main);
        if (validation_cache) return ::CheckInputScripts(tx, state, view, flags, cache_sigs, cache_full, txdata, *validation_cache);
        for (const CTxIn& in : tx.vin) {
            const Coin& coin = view.GetCoinRef(in.prevout);
            ScriptError_t error;
            if (!VerifyInputScript(in.scriptSig, coin.out.scriptPubKey, &in.scriptWitness, flags, BaseSignatureChecker{}, &error)) {
                return state.Invalid(TxValidationResult::TX_CONSENSUS, "mandatory-script-verify-flag-failed");
            }
        }
        return true;
    }
    uint32_t ConsensusScriptFlags() const override { return 0x2e1e15; }
    bool IsChainCurrentForFees() const override { return true; }
    void FlushPeriodic() override { ++flushes; }
};

struct AcceptFixture {
    FakeChain chain;
    std::unique_ptr<CTxMemPool> pool;
    uint32_t next_coin{0};

    explicit AcceptFixture(kernel::MemPoolOptions opts = Defaults())
    {
        SetMockTime(1'700'000'000);
        bilingual_str error;
        pool = std::make_unique<CTxMemPool>(std::move(opts), error);
    }

    ~AcceptFixture() { SetMockTime(0); }

    static kernel::MemPoolOptions Defaults()
    {
        kernel::MemPoolOptions opts;
        opts.consistency_check_ratio = 1;
        return opts;
    }

    /** A confirmed coin paying `value` to `script` at `height`. */
    COutPoint Coin(CAmount value = 1'000'000, int height = 90, bool coinbase = false, const CScript& script = AnyoneP2WSH())
    {
        const COutPoint outpoint = mempool_test::CoinOutpoint(++next_coin);
        chain.coins.AddCoin(outpoint, ::Coin{CTxOut{value, script}, static_cast<uint32_t>(height), coinbase}, false);
        return outpoint;
    }

    PackageMempoolAcceptResult AcceptPackage(const Package& package, bool test_only = false, const IgnoreRejectsType& ignore = {},
                                             const std::optional<CFeeRate>& max_feerate = std::nullopt)
    {
        LOCK(::cs_main);
        auto result = AcceptPackageToMemoryPool(chain, *pool, package, test_only, max_feerate, ignore);
        pool->check(chain.coins, 101);
        return result;
    }

    MempoolAcceptResult Accept(const CTransactionRef& tx, const IgnoreRejectsType& ignore = {}, bool test_only = false)
    {
        LOCK(::cs_main);
        auto result = AcceptToMemoryPool(chain, *pool, tx, 1'700'000'000, ignore, test_only);
        pool->check(chain.coins, 101);
        return result;
    }
};

/** A transaction spending `inputs` (each with the witness {OP_TRUE}) into `outputs`. */
inline CTransactionRef Tx(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& outputs, uint32_t version = 2,
                          uint32_t sequence = 0xfffffffe, const CScript& out_script = AnyoneP2WSH())
{
    CMutableTransaction mtx;
    mtx.version = version;
    for (const COutPoint& in : inputs) {
        mtx.vin.emplace_back(in.hash, in.n, CScript{}, sequence);
        mtx.vin.back().scriptWitness.stack = {{0x51}};
    }
    for (CAmount value : outputs) mtx.vout.emplace_back(value, out_script);
    return MakeTransactionRef(std::move(mtx));
}

/**
 * Three pool transactions whose modified fees lie at the ends of the range: A and B (30 outputs
 * each, paying 10,000) prioritised by +(2^63 - 1), C (one output, paying about 1,000) by
 * -(2^63 - 1), C's txid sorting before both others' or after them. Exactly they pay
 * `base_fees` + (2^63 - 1) together; a sum in txid order clamped on the way gives another figure.
 */
struct ConflictsAcrossTheRange {
    std::vector<COutPoint> coins;
    std::vector<CTransactionRef> txs;
    CAmount base_fees{0};
    //! Whether the pool took all three.
    bool in_pool{true};

    ConflictsAcrossTheRange(AcceptFixture& f, bool c_sorts_first)
    {
        constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
        for (int i = 0; i < 3; ++i) coins.push_back(f.Coin());
        for (int i = 0; i < 2; ++i) txs.push_back(Tx({coins[i]}, std::vector<CAmount>(30, (1'000'000 - 10'000) / 30)));
        const auto sorts_as_asked = [&](const CTransactionRef& c) {
            const bool first{c->GetHash() < txs[0]->GetHash() && c->GetHash() < txs[1]->GetHash()};
            const bool last{txs[0]->GetHash() < c->GetHash() && txs[1]->GetHash() < c->GetHash()};
            return c_sorts_first ? first : last;
        };
        CAmount c_fee{1'000};
        while (!sorts_as_asked(Tx({coins[2]}, {1'000'000 - c_fee}))) ++c_fee;
        txs.push_back(Tx({coins[2]}, {1'000'000 - c_fee}));
        base_fees = 20'000 + c_fee;
        for (size_t i = 0; i < txs.size(); ++i) {
            in_pool &= f.Accept(txs[i]).m_result_type == MempoolAcceptResult::ResultType::VALID;
            f.pool->PrioritiseTransaction(txs[i]->GetHash(), 0, i < 2 ? MAX : -MAX);
        }
    }
};

/** The pay-to-anchor output script: witness version 1, program 0x4e73. */
inline CScript AnchorScript()
{
    CScript anchor;
    anchor << OP_1;
    anchor.PushData(std::vector<unsigned char>{0x4e, 0x73});
    return anchor;
}

/** The transaction with a zero-value anchor output appended. */
inline CTransactionRef WithAnchor(const CTransactionRef& tx)
{
    CMutableTransaction mtx{*tx};
    mtx.vout.emplace_back(0, AnchorScript());
    return MakeTransactionRef(std::move(mtx));
}

} // namespace acceptance_test

#endif // VESSARO_TEST_MEMPOOL_ACCEPTANCE_TEST_UTIL_H
