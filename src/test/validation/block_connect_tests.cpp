// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <crypto/common.h>
#include <crypto/sha256.h>
#include <random.h>
#include <script/interpreter.h>
#include <test/lib/chain_builder.h>
#include <test/lib/failed_check.h>
#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using test::ChainBuilder;

namespace {

/**
 * Digest of every coin of the chain state's database with its best block, from a serialization
 * written here: hash, index, height, coinbase flag, amount, script length and script.
 */
uint256 CoinsDigest(ChainBuilder& chain)
{
    LOCK(::cs_main);
    // The cursor below reads the database, not the cache above it. Without the flush, recent coins
    // and spends would be absent from the digest.
    EXPECT_TRUE(chain.Active().CoinsTip().Flush());
    Sha256Hasher hasher;
    const uint256 best{chain.Active().CoinsDB().GetBestBlock()};
    // The best block goes in first, so two states with equal coins but different best blocks get
    // different digests.
    hasher.Write(best.begin(), 32);
    const auto cursor{chain.Active().CoinsDB().Cursor()};
    // The database returns its keys in sorted order, so equal contents give equal digests whatever
    // the order in which the coins were written.
    for (; cursor->IsValid(); cursor->Advance()) {
        COutPoint out;
        Coin coin;
        EXPECT_TRUE(cursor->ReadKey(out));
        EXPECT_TRUE(cursor->ReadValue(coin));
        unsigned char buf[8];
        hasher.Write(out.hash.begin(), 32);
        WriteLE32(buf, out.n);
        hasher.Write(buf, 4);
        WriteLE32(buf, coin.nHeight);
        hasher.Write(buf, 4);
        buf[0] = coin.fCoinBase ? 1 : 0;
        hasher.Write(buf, 1);
        WriteLE64(buf, static_cast<uint64_t>(coin.out.nValue));
        hasher.Write(buf, 8);
        // Writing the length before the script marks where each record ends, so bytes cannot move
        // between neighbouring records without changing the digest.
        WriteLE32(buf, static_cast<uint32_t>(coin.out.scriptPubKey.size()));
        hasher.Write(buf, 4);
        hasher.Write(coin.out.scriptPubKey.data(), coin.out.scriptPubKey.size());
    }
    uint256 digest;
    hasher.Finalize(digest.begin());
    return digest;
}

// Returns the empty string when the block connects. It is then the new tip, so calls on one chain
// are not independent: the next block has to be built on a fresh Tip(). After a rejection the same
// coins can be used again.
std::string ConnectReason(ChainBuilder& chain, const CBlock& block)
{
    BlockValidationState state;
    if (chain.Extend(block, state)) return "";
    return state.GetRejectReason();
}

CScript P2WSH(const CScript& witness_script)
{
    uint256 h;
    // Witness version 0 commits to the single SHA-256 of the script, not to a double hash. The
    // result is 34 bytes: OP_0, a length byte and the 32-byte hash.
    Sha256Hasher{}.Write(witness_script.data(), witness_script.size()).Finalize(h.begin());
    CScript out{CScript{} << OP_0};
    out.PushData(std::span<const unsigned char>{h.begin(), h.end()});
    return out;
}

} // namespace

TEST(BlockConnect, RandomBlockDisconnectRestoresCoins)
{
    // The fixed seed makes each run build the same blocks, so a failing round can be reproduced.
    FastRandomContext rng{/*deterministic=*/true};
    for (int round{0}; round < 5; ++round) {
        ChainBuilder chain;
        chain.ExtendBy(2);
        std::vector<COutPoint> coins;
        // The coins alternate between heights 1 and 2, so the disconnect has to bring back the
        // right height for each and not just the amount.
        for (int i{0}; i < 12; ++i) coins.push_back(chain.AddCoin(static_cast<CAmount>(rng.RandomBelow(COIN) + 1000), test::TrueScript(), 1 + i % 2));
        const uint256 before{CoinsDigest(chain)};

        // Random transactions: each spends a few coins (some made earlier in the block).
        std::vector<CTransactionRef> txs;
        CAmount fees{0};
        std::vector<std::pair<COutPoint, CAmount>> pool;
        {
            LOCK(::cs_main);
            // AddCoin hands back only the outpoint, so the random amounts are read again from the
            // coins view.
            for (const COutPoint& c : coins) pool.emplace_back(c, chain.Active().CoinsTip().GetCoinRef(c).out.nValue);
        }
        const int ntx{1 + static_cast<int>(rng.RandomBelow(4))};
        for (int t{0}; t < ntx && !pool.empty(); ++t) {
            // Picks 1 to 3 inputs, but no more than the pool holds. The loop condition has made
            // sure that the pool is not empty.
            const size_t nin{1 + rng.RandomBelow(std::min<uint64_t>(3, pool.size()))};
            std::vector<COutPoint> ins;
            CAmount total{0};
            for (size_t k{0}; k < nin; ++k) {
                const size_t pick{rng.RandomBelow(pool.size())};
                ins.push_back(pool[pick].first);
                total += pool[pick].second;
                // A chosen coin leaves the pool at once, so no two inputs in the block spend the
                // same one.
                pool.erase(pool.begin() + pick);
            }
            const CAmount fee{static_cast<CAmount>(rng.RandomBelow(100))};
            // The half is rounded down and the second output takes the rest, so outputs and fee
            // add up to the inputs. With a total of 1001 and no fee, the outputs are 500 and 501.
            const CAmount a{(total - fee) / 2};
            const CTransactionRef tx{test::Spend(ins, {a, total - fee - a})};
            fees += fee;
            // The first output can be spent by a later transaction of this block, while the second
            // stays unspent. Transactions are appended in the order they are made, so a coin is
            // created before it is used.
            pool.emplace_back(COutPoint{tx->GetHash(), 0}, a);
            txs.push_back(tx);
        }
        test::BlockOptions opts;
        opts.fees = fees;
        const CBlock block{chain.MakeBlock(*chain.Tip(), txs, opts)};
        BlockValidationState state;
        CBlockIndex* index{chain.Extend(block, state)};
        ASSERT_TRUE(index) << state.ToString();
        const uint256 after{CoinsDigest(chain)};
        // Shows that the block did change the coins; otherwise the equality after the disconnect
        // would prove nothing.
        EXPECT_NE(after, before);

        LOCK(::cs_main);
        // The disconnect works on this layer. Its Flush passes the changes down to the tip's
        // cache, and CoinsDigest then flushes them to the database it reads. CoinsDigest also
        // takes cs_main again, which relies on that mutex being recursive.
        CCoinsViewCache view{&chain.Active().CoinsTip()};
        EXPECT_EQ(chain.Active().DisconnectBlock(block, index, view), DisconnectResult::DISCONNECT_OK);
        ASSERT_TRUE(view.Flush());
        EXPECT_EQ(CoinsDigest(chain), before) << "round " << round;
    }
}

TEST(BlockConnect, ExtendsRegtestChain)
{
    ChainBuilder chain;
    EXPECT_EQ(chain.Tip()->nHeight, 0);
    chain.ExtendBy(3);
    EXPECT_EQ(chain.Tip()->nHeight, 3);
    const COutPoint coin{chain.AddCoin(10 * COIN, test::TrueScript())};
    BlockValidationState state;
    test::BlockOptions opts;
    opts.fees = COIN;
    // 10 coins go in and 9 come out, so the transaction pays the one coin of fee that the options
    // let the coinbase claim.
    const CBlock block{chain.MakeBlock(*chain.Tip(), {test::Spend({coin}, {9 * COIN})}, opts)};
    ASSERT_TRUE(chain.Extend(block, state)) << state.ToString();
    LOCK(::cs_main);
    EXPECT_FALSE(chain.Active().CoinsTip().HaveCoin(coin));
    EXPECT_TRUE(chain.Active().CoinsTip().HaveCoin(COutPoint{block.vtx[1]->GetHash(), 0}));
}

TEST(BlockConnect, Subsidy)
{
    const auto params{CChainParams::MakeRegTest({})};
    const Consensus::Params& c{params->GetConsensus()};
    const int interval{c.nHalvingInterval};
    EXPECT_EQ(CalculateBlockSubsidy(0, c), 5'000'000'000);
    EXPECT_EQ(CalculateBlockSubsidy(interval - 1, c), 5'000'000'000);
    EXPECT_EQ(CalculateBlockSubsidy(interval, c), 2'500'000'000);
    // The subsidy is halved by shifting right. 5,000,000,000 shifted by 32 bits is 1, as 2^32 is
    // 4,294,967,296, and one more halving gives 0.
    EXPECT_EQ(CalculateBlockSubsidy(interval * 32, c), 1);
    EXPECT_EQ(CalculateBlockSubsidy(interval * 33, c), 0);
    EXPECT_EQ(CalculateBlockSubsidy(interval * 63, c), 0);
    // Shifting a 64-bit value by 64 is undefined in C++, so this many halvings must be handled
    // apart from the shift. 63, tested above, is the largest count a shift could take.
    EXPECT_EQ(CalculateBlockSubsidy(interval * 64, c), 0);
}

TEST(BlockConnect, CoinbaseAmountAndFeeLimits)
{
    ChainBuilder chain;
    chain.ExtendBy(1);
    const CAmount subsidy{CalculateBlockSubsidy(2, chain.Params().GetConsensus())};
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const CTransactionRef tx{test::Spend({coin}, {4 * COIN})};
    test::BlockOptions over;
    // The transaction pays a fee of 5 - 4 = 1 coin, so the coinbase may take the subsidy plus
    // COIN. This is a single unit more.
    over.coinbase_value = subsidy + COIN + 1;
    EXPECT_EQ(ConnectReason(chain, chain.MakeBlock(*chain.Tip(), {tx}, over)), "bad-cb-amount");
    test::BlockOptions exact;
    exact.coinbase_value = subsidy + COIN;
    // The same transaction can be used again because the rejected block left its coin unspent.
    EXPECT_EQ(ConnectReason(chain, chain.MakeBlock(*chain.Tip(), {tx}, exact)), "");

    // Fees of exactly the money limit are valid.
    const COutPoint rich{chain.AddCoin(MAX_MONEY, test::TrueScript())};
    EXPECT_EQ(ConnectReason(chain, chain.MakeBlock(*chain.Tip(), {test::Spend({rich}, {0})})), "");
}

TEST(BlockConnect, SigOpCostLimit)
{
    // 19,999 output OP_CHECKSIGs (cost 4 each) plus one witness sigop per P2WSH input: 4 inputs give
    // exactly 80,000, 5 give 80,001. The witness script leaves true without running its CHECKSIG.
    const CScript witness_script{CScript{} << OP_1 << OP_IF << OP_1 << OP_ELSE << OP_CHECKSIG << OP_ENDIF};
    for (const auto& [inputs, ok] : std::vector<std::pair<int, bool>>{{4, true}, {5, false}}) {
        ChainBuilder chain;
        chain.ExtendBy(1);
        CMutableTransaction tx;
        for (int i{0}; i < inputs; ++i) {
            tx.vin.emplace_back(chain.AddCoin(COIN, P2WSH(witness_script)));
            // The witness holds just the script, with no arguments, because the script pushes its
            // own condition for OP_IF.
            tx.vin.back().scriptWitness.stack.emplace_back(witness_script.begin(), witness_script.end());
        }
        // On their own these cost 79,996, which stays within the limit of CheckBlock. The excess
        // shows only when the block is connected and the spent outputs are known, so that witness
        // operations can be counted.
        const std::vector<unsigned char> checksigs(19'999, OP_CHECKSIG);
        tx.vout.emplace_back(COIN, CScript(checksigs.begin(), checksigs.end()));
        const CBlock block{chain.MakeBlock(*chain.Tip(), {MakeTransactionRef(tx)})};
        EXPECT_EQ(ConnectReason(chain, block), ok ? "" : "bad-blk-sigops") << inputs;
    }
}

TEST(BlockConnect, DuplicateOutputsGiveOneReason)
{
    ChainBuilder chain;
    chain.ExtendBy(2);
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const CTransactionRef tx{test::Spend({coin}, {COIN, COIN})};
    const CBlock block{chain.MakeBlock(*chain.Tip(), {tx})};
    {
        LOCK(::cs_main);
        // Both outputs that the transaction is about to create are put in the view beforehand,
        // still unspent. Two collisions must still lead to one rejection and one log line.
        for (uint32_t n : {0u, 1u}) {
            chain.Active().CoinsTip().AddCoin(COutPoint{tx->GetHash(), n}, Coin{CTxOut{COIN, test::TrueScript()}, 1, false}, false);
        }
    }
    LogCapture capture;
    BlockValidationState state;
    CBlockIndex* index{chain.Accept(block, state)};
    ASSERT_TRUE(index);
    // The block was accepted without being connected, so this call is the one that meets the
    // planted outputs.
    EXPECT_FALSE(chain.ConnectTip(block, index, state));
    EXPECT_EQ(state.GetRejectReason(), "bad-txns-BIP30");
    EXPECT_EQ(state.GetDebugMessage(), "tried to overwrite transaction");
    size_t errors{0};
    // Each line that contains the text adds 1, since the comparison yields a bool.
    for (const std::string& line : capture.Lines()) errors += line.find("Block validation error: bad-txns-BIP30") != std::string::npos;
    EXPECT_EQ(errors, 1u);
    // The transaction loop did not run: the spent coin is still there.
    LOCK(::cs_main);
    EXPECT_TRUE(chain.Active().CoinsTip().HaveCoin(coin));
}

TEST(BlockConnect, ReducedDataExemptionBelowForkHeight)
{
    constexpr int FORK{3};
    // A witness version 2 program: spendable by anyone unless upgradable witness programs are refused.
    CScript v2program{CScript{} << OP_2};
    // A witness program has 2 to 40 bytes, so this one is as short as it can be.
    v2program.PushData(std::vector<unsigned char>{0x01, 0x01});
    for (const auto& [coin_height, ok] : std::vector<std::pair<int, bool>>{{FORK - 1, true}, {FORK, false}}) {
        CChainParams::RegTestOptions opts;
        opts.activation_heights[Consensus::BURIED_BLAKE2B] = FORK;
        // With the largest possible expiry, the reduced-data rule cannot have ended by the time of
        // the tested block.
        opts.rdts_expiry = std::numeric_limits<int64_t>::max();
        ChainBuilder chain{opts};
        chain.ExtendBy(FORK - 1);
        // The chain now stands at height 3, the fork height, so the tested block has height 4. A
        // coin from height 2 is exempt from the stricter script rule and one from height 3 is not.
        chain.ExtendBy(1, test::BlockOptions{.v2 = true});
        const COutPoint coin{chain.AddCoin(COIN, v2program, coin_height)};
        const CBlock block{chain.MakeBlock(*chain.Tip(), {test::Spend({coin}, {COIN})}, test::BlockOptions{.v2 = true})};
        const std::string reason{ConnectReason(chain, block)};
        if (ok) {
            EXPECT_EQ(reason, "") << coin_height;
        } else {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the script error in the brackets open.
            EXPECT_EQ(reason.rfind("mempool-script-verify-flag-failed (", 0), 0u) << reason;
        }
    }
}

TEST(BlockConnect, AssumedValidSkipsScriptsNotFees)
{
    // Blocks built once to learn the hash of the header that will be assumed valid.
    const CScript failing{CScript{} << OP_0};
    // Must give the same block and headers on every fresh chain. The hash to assume valid is an
    // option of the chain's construction, so it is learned on one chain and then used on another.
    const auto build{[&](ChainBuilder& chain, CAmount coinbase_extra) {
        const COutPoint coin{chain.AddCoin(COIN, failing)};
        test::BlockOptions opts;
        // The transaction spends COIN into COIN and pays no fee, so an extra of 1 makes the
        // coinbase claim one unit too much.
        opts.fees = coinbase_extra;
        const CBlock first{chain.MakeBlock(*chain.Tip(), {test::Spend({coin}, {COIN})}, opts)};
        std::vector<CBlockHeader> headers{first};
        // The first block has height 1, so the headers end at height 2100. The 2,099 that follow
        // it at 600 seconds each span 1,259,400 seconds, just over two weeks, which buries the
        // tested block deeply below the assumed-valid one.
        for (int h{2}; h <= 2100; ++h) {
            CBlockHeader next{headers.back()};
            // Each header copies its predecessor, including the merkle root. That is enough
            // because these later blocks are handed over as headers alone, without transactions.
            next.hashPrevBlock = headers.back().GetHash();
            next.nTime += 600;
            chain.Mine(next);
            headers.push_back(next);
        }
        return std::make_pair(first, headers);
    }};
    for (const auto& [extra, expected] : std::vector<std::pair<CAmount, std::string>>{{0, ""}, {1, "bad-cb-amount"}}) {
        ChainBuilder probe;
        const auto [block0, headers0]{build(probe, extra)};
        const uint256 assumed{headers0.back().GetHash()};
        ChainBuilder chain{{}, [&](ChainstateManager::Options& o) { o.assumed_valid_block = assumed; }};
        const auto [block, headers]{build(chain, extra)};
        // If the two builds differed in any byte, the assumed hash would name a header this chain
        // does not have, and the scripts would be checked after all.
        ASSERT_EQ(headers.back().GetHash(), assumed);
        BlockValidationState hstate;
        // The headers come before the block, so that the chain already knows the block to be an
        // ancestor of the assumed-valid one when it is connected.
        ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders(headers, true, hstate)) << hstate.ToString();
        EXPECT_EQ(ConnectReason(chain, block), expected) << extra;
    }
    // Without the assumed-valid block the failing script is checked.
    ChainBuilder plain;
    const COutPoint coin{plain.AddCoin(COIN, failing)};
    const std::string reason{ConnectReason(plain, plain.MakeBlock(*plain.Tip(), {test::Spend({coin}, {COIN})}))};
    // The same failing script that was skipped above is now the reason for rejection, which shows
    // that the earlier success came from the assumed-valid setting.
    EXPECT_EQ(reason.rfind("mandatory-script-verify-flag-failed (", 0), 0u) << reason;
}

TEST(BlockConnect, DisconnectWithMismatchedUndo)
{
    ChainBuilder chain;
    chain.ExtendBy(1);
    const COutPoint coin{chain.AddCoin(COIN, test::TrueScript())};
    const CBlock block{chain.MakeBlock(*chain.Tip(), {test::Spend({coin}, {COIN})})};
    BlockValidationState state;
    CBlockIndex* index{chain.Extend(block, state)};
    ASSERT_TRUE(index);
    // A block stored but never connected has no undo data.
    const CBlock stored{chain.MakeBlock(*chain.Tip())};
    // Accept stores the block and gives it an index entry without connecting it, and undo data is
    // written on connecting.
    CBlockIndex* stored_index{chain.Accept(stored, state)};
    ASSERT_TRUE(stored_index) << state.ToString();

    CBlock fewer{block};
    // Undo data has one entry for each transaction except the coinbase, here one. This copy has no
    // such transaction left, and the next copy has two.
    fewer.vtx.pop_back();
    CBlock more{block};
    more.vtx.push_back(test::Spend({COutPoint{Txid::FromUint256(uint256::ONE), 0}}, {1}));
    CBlock two_inputs{block};
    // The number of transactions still fits the undo data, but this one has two inputs while its
    // entry holds one coin, so the mismatch appears a level deeper.
    two_inputs.vtx[1] = test::Spend({coin, COutPoint{Txid::FromUint256(uint256::ONE), 0}}, {COIN});
    struct Case {
        std::string what;
        // A reference, so the blocks declared above must outlive the table.
        const CBlock& block;
        const CBlockIndex* index;
        std::string log;
    };
    const std::vector<Case> cases{
        {"no undo data", stored, stored_index, "DisconnectBlock(): failure reading undo data"},
        {"one transaction fewer than the undo data", fewer, index, "DisconnectBlock(): block and undo data inconsistent"},
        {"one transaction more than the undo data", more, index, "DisconnectBlock(): block and undo data inconsistent"},
        {"a transaction with more inputs than its undo entry", two_inputs, index,
         "DisconnectBlock(): transaction and undo data inconsistent"},
    };
    LOCK(::cs_main);
    for (const Case& c : cases) {
        // A new capture for each case, so that a message from an earlier case cannot satisfy this
        // one.
        LogCapture capture;
        CCoinsViewCache view{&chain.Active().CoinsTip()};
        EXPECT_EQ(chain.Active().DisconnectBlock(c.block, c.index, view), DisconnectResult::DISCONNECT_FAILED) << c.what;
        EXPECT_TRUE(capture.Contains(c.log)) << c.what;
        // A failed disconnect must not move the view back to the parent. The view is dropped
        // without a flush, so the next case starts from the untouched tip.
        EXPECT_EQ(view.GetBestBlock(), index->GetBlockHash()) << c.what;
    }
    // Outputs already spent: unclean, but the inputs come back and the best block moves back.
    CCoinsViewCache view{&chain.Active().CoinsTip()};
    // Spending the output first means the disconnect does not find what the block created. That is
    // reported as unclean, yet the work is carried through to the end.
    ASSERT_TRUE(view.SpendCoin(COutPoint{block.vtx[1]->GetHash(), 0}));
    EXPECT_EQ(chain.Active().DisconnectBlock(block, index, view), DisconnectResult::DISCONNECT_UNCLEAN);
    EXPECT_TRUE(view.HaveCoin(coin));
    EXPECT_EQ(view.GetBestBlock(), index->pprev->GetBlockHash());
}

TEST(BlockConnect, RestoreCoinFromSiblingHeight)
{
    CCoinsView empty;
    CCoinsViewCache view{&empty, true};
    const Txid txid{Txid::FromUint256(uint256::ONE)};
    // No sibling: the height cannot be recovered.
    EXPECT_EQ(RestoreSpentCoin(Coin{CTxOut{5, test::TrueScript()}, 0, false}, view, COutPoint{txid, 0}),
              DisconnectResult::DISCONNECT_FAILED);
    // A height of 0 in the coin to restore stands for a height that was not recorded. This
    // sibling, an unspent output of the same transaction, can supply it.
    view.AddCoin(COutPoint{txid, 1}, Coin{CTxOut{7, test::TrueScript()}, 7, true}, false);
    EXPECT_EQ(RestoreSpentCoin(Coin{CTxOut{5, test::TrueScript()}, 0, false}, view, COutPoint{txid, 0}),
              DisconnectResult::DISCONNECT_OK);
    // The height 7 and the coinbase flag come from the sibling, although the coin passed in said
    // height 0 and no coinbase.
    const Coin& restored{view.GetCoinRef(COutPoint{txid, 0})};
    EXPECT_EQ(restored.nHeight, 7u);
    EXPECT_TRUE(restored.IsCoinBase());
    // Restoring over an unspent coin is unclean.
    EXPECT_EQ(RestoreSpentCoin(Coin{CTxOut{5, test::TrueScript()}, 3, false}, view, COutPoint{txid, 0}),
              DisconnectResult::DISCONNECT_UNCLEAN);
}

TEST(BlockConnect, ParallelScriptChecks)
{
    ChainBuilder chain{{}, [](ChainstateManager::Options& o) { o.worker_threads_num = 2; }};
    chain.ExtendBy(1);
    std::vector<CTransactionRef> txs;
    // Every transaction spends its own coin, so none depends on another and the script checks can
    // be spread over the workers.
    for (int i{0}; i < 20; ++i) txs.push_back(test::Spend({chain.AddCoin(COIN, test::TrueScript())}, {COIN}));
    EXPECT_EQ(ConnectReason(chain, chain.MakeBlock(*chain.Tip(), txs)), "");
    // The first 20 coins were spent by the block that just connected, so the second block needs
    // new ones.
    txs.clear();
    for (int i{0}; i < 20; ++i) txs.push_back(test::Spend({chain.AddCoin(COIN, test::TrueScript())}, {COIN}));
    // One failing script after 20 good ones has to sink the whole block, with the same kind of
    // reason as a check without workers.
    txs.push_back(test::Spend({chain.AddCoin(COIN, CScript{} << OP_0)}, {COIN}));
    const std::string reason{ConnectReason(chain, chain.MakeBlock(*chain.Tip(), txs))};
    EXPECT_EQ(reason.rfind("mandatory-script-verify-flag-failed (", 0), 0u) << reason;
}

TEST(BlockConnect, BrokenInputRuleWinsOverFailingScriptWithAndWithoutWorkers)
{
    // Every transaction below also carries an input whose script fails. With workers its checks
    // may be queued before its other rules are checked; the block must still report the rule, as
    // it does when the scripts are verified inline after the rules.
    const CScript failing{CScript{} << OP_0};
    // Five of these inputs cost 80,001 sigops with the output's OP_CHECKSIGs; the script itself
    // runs its CHECKSIG on an empty stack and fails.
    const CScript failing_witness_script{CScript{} << OP_0 << OP_IF << OP_1 << OP_ELSE << OP_CHECKSIG << OP_ENDIF};
    enum class Broken { IN_BELOW_OUT, SIGOPS, MISSING_COIN, NONE };
    // The expected texts are compared in full, so for NONE the workers must hand back the exact
    // script error. That case also shows that the failing script is reported when no other rule is
    // broken.
    const std::vector<std::pair<Broken, std::string>> cases{
        {Broken::IN_BELOW_OUT, "bad-txns-in-belowout"},
        {Broken::SIGOPS, "bad-blk-sigops"},
        {Broken::MISSING_COIN, "bad-txns-inputs-missingorspent"},
        {Broken::NONE, "mandatory-script-verify-flag-failed (Script evaluated without error but finished with a false/empty top stack element)"},
    };
    for (const int workers : {0, 2}) {
        for (const auto& [broken, reason] : cases) {
            ChainBuilder chain{{}, [workers](ChainstateManager::Options& o) { o.worker_threads_num = workers; }};
            chain.ExtendBy(1);
            // Valid transactions first, so that checks are already queued when the broken one comes.
            std::vector<CTransactionRef> txs;
            for (int i{0}; i < 20; ++i) txs.push_back(test::Spend({chain.AddCoin(COIN, test::TrueScript())}, {COIN}));
            CMutableTransaction tx;
            tx.vin.emplace_back(chain.AddCoin(COIN, failing));
            // The input holds one coin, so an output of two exceeds it.
            tx.vout.emplace_back(broken == Broken::IN_BELOW_OUT ? 2 * COIN : COIN, test::TrueScript());
            if (broken == Broken::SIGOPS) {
                for (int i{0}; i < 5; ++i) {
                    // The added coins are worth 0, so the sums of the transaction stay balanced
                    // and the signature operation count is the one broken rule besides the
                    // scripts.
                    tx.vin.emplace_back(chain.AddCoin(0, P2WSH(failing_witness_script)));
                    tx.vin.back().scriptWitness.stack.emplace_back(failing_witness_script.begin(), failing_witness_script.end());
                }
                const std::vector<unsigned char> checksigs(19'999, OP_CHECKSIG);
                tx.vout[0].scriptPubKey = CScript(checksigs.begin(), checksigs.end());
            }
            if (broken == Broken::MISSING_COIN) tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 7});
            txs.push_back(MakeTransactionRef(tx));
            const std::string got{ConnectReason(chain, chain.MakeBlock(*chain.Tip(), txs))};
            EXPECT_EQ(got, reason) << "workers " << workers;
        }
    }
}

TEST(BlockConnect, TestBlockValidityStoresNothing)
{
    ChainBuilder chain;
    chain.ExtendBy(1);
    const COutPoint coin{chain.AddCoin(COIN, test::TrueScript())};
    const CBlock good{chain.MakeBlock(*chain.Tip(), {test::Spend({coin}, {COIN})})};
    test::BlockOptions over;
    // Far above the subsidy, so this block passes the checks that need no coins and fails when the
    // coinbase amount is compared with what it may claim.
    over.coinbase_value = 100 * COIN;
    const CBlock bad{chain.MakeBlock(*chain.Tip(), {}, over)};
    LOCK(::cs_main);
    // Counted before either call, so the later comparison shows that neither the valid nor the
    // invalid block left an index entry.
    const size_t entries{chain.Chainman().m_blockman.m_block_index.size()};
    BlockValidationState state;
    EXPECT_TRUE(TestBlockValidity(state, chain.Params(), chain.Active(), good, chain.Tip())) << state.ToString();
    BlockValidationState bad_state;
    EXPECT_FALSE(TestBlockValidity(bad_state, chain.Params(), chain.Active(), bad, chain.Tip()));
    EXPECT_EQ(bad_state.GetRejectReason(), "bad-cb-amount");
    EXPECT_EQ(chain.Chainman().m_blockman.m_block_index.size(), entries);
    EXPECT_TRUE(chain.Active().CoinsTip().HaveCoin(coin));
    // The coins view still names the old tip, so even the successful run worked on something other
    // than the live view.
    EXPECT_EQ(chain.Active().CoinsTip().GetBestBlock(), chain.Tip()->GetBlockHash());
}

TEST(BlockConnect, MutatedCopyIsAFatalErrorNotAnInvalidBlock)
{
    ChainBuilder chain;
    const CTransactionRef tx1{test::Spend({chain.AddCoin(COIN, test::TrueScript())}, {COIN})};
    const CTransactionRef tx{test::Spend({chain.AddCoin(COIN, test::TrueScript())}, {COIN})};
    const CBlock block{chain.MakeBlock(*chain.Tip(), {tx1, tx})};
    BlockValidationState accept_state;
    CBlockIndex* index{chain.Accept(block, accept_state)};
    ASSERT_TRUE(index);
    // Three transactions with the last one repeated: the merkle root still matches the header.
    CBlock mutated{block};
    mutated.vtx.push_back(tx);
    // The flags copied from the accepted block would vouch for the changed list. They are cleared
    // so that ConnectBlock checks the block again.
    mutated.fChecked = mutated.m_checked_merkle_root = false;
    LOCK(::cs_main);
    CCoinsViewCache view{&chain.Active().CoinsTip()};
    BlockValidationState state;
    EXPECT_FALSE(chain.Active().ConnectBlock(mutated, state, index, view));
    // An error, not an invalid block: the stored data is at fault and nothing is said about the
    // block that the index entry stands for.
    EXPECT_TRUE(state.IsError());
    // The state was already invalid, so it keeps the check's reason.
    EXPECT_EQ(state.GetRejectReason(), "bad-txns-duplicate");
    // Exactly one notification is required here, since the next line reads the first element.
    ASSERT_EQ(chain.m_notifications.FatalErrors().size(), 1u);
    EXPECT_EQ(chain.m_notifications.FatalErrors()[0], "Corrupt block found indicating potential hardware failure.");
    // The entry must not be marked as failed, or an intact copy of the same block could no longer
    // be connected.
    EXPECT_FALSE(index->nStatus & BLOCK_FAILED_MASK);
}

TEST(BlockConnect, ViewOfAnotherBlockFailsItsCheck)
{
    ChainBuilder chain;
    chain.ExtendBy(1);
    BlockValidationState accept_state;
    // A block on the tip, and a sibling of the tip: neither fits a view whose best block is not its parent.
    const CBlock on_tip{chain.MakeBlock(*chain.Tip())};
    CBlockIndex* on_tip_index{chain.Accept(on_tip, accept_state)};
    // Built on the parent of the tip. The extra byte gives this block a different coinbase from
    // the tip's, so that it is a block of its own at the same height.
    const CBlock sibling{chain.MakeBlock(*chain.Tip()->pprev, {}, test::BlockOptions{.coinbase_extra = {0x05}})};
    CBlockIndex* sibling_index{chain.Accept(sibling, accept_state)};
    ASSERT_TRUE(on_tip_index && sibling_index);
    struct Case {
        const CBlock& block;
        CBlockIndex* index;
        // When empty, the view keeps the tip as its best block, which is already wrong for the
        // sibling because its parent is one block lower.
        std::optional<uint256> best_block;
    };
    const Case cases[]{{on_tip, on_tip_index, uint256::ONE}, {sibling, sibling_index, std::nullopt}};
    const ChecksThrow checks_throw;
    for (const Case& c : cases) {
        // The failure is identified by the text of the condition and the name of the function, so
        // rewording either in ConnectBlock means changing this expectation.
        EXPECT_EQ(FailedCheckOf([&] {
                      LOCK(::cs_main);
                      CCoinsViewCache view{&chain.Active().CoinsTip()};
                      if (c.best_block) view.SetBestBlock(*c.best_block);
                      BlockValidationState state;
                      (void)chain.Active().ConnectBlock(c.block, state, c.index, view);
                  }),
                  (FailedCheck{"hashPrevBlock == view.GetBestBlock()", "ConnectBlock"}));
    }
}

TEST(BlockConnect, RejectionTexts)
{
    struct Case {
        std::string what;
        // Builds the block on the chain; the expected debug message may name its transactions.
        std::function<std::pair<CBlock, std::string>(ChainBuilder&)> build;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"fees of two transactions together above the money limit",
         [](ChainBuilder& chain) {
             // Each transaction pays a fee of exactly MAX_MONEY, which is valid alone. The second
             // brings the running sum to twice the limit.
             const CTransactionRef a{test::Spend({chain.AddCoin(MAX_MONEY, test::TrueScript())}, {0})};
             const CTransactionRef b{test::Spend({chain.AddCoin(MAX_MONEY, test::TrueScript())}, {0})};
             return std::make_pair(chain.MakeBlock(*chain.Tip(), {a, b}), std::string{"accumulated fee in the block out of range"});
         },
         "bad-txns-accumulated-fee-outofrange"},
        {"relative lock of five blocks on a coin of the tip's height",
         [](ChainBuilder& chain) {
             CMutableTransaction tx{*test::Spend({chain.AddCoin(COIN, test::TrueScript(), chain.Tip()->nHeight)}, {COIN})};
             // A sequence of 5 asks for five blocks on top of the coin's height. The coin is at
             // height 2, so the earliest block that may hold the spend is at height 7, and the
             // tested one is at height 3.
             tx.vin[0].nSequence = 5;
             const CTransactionRef locked{MakeTransactionRef(std::move(tx))};
             return std::make_pair(chain.MakeBlock(*chain.Tip(), {locked}),
                                   "contains a non-BIP68-final transaction " + locked->GetHash().ToString());
         },
         "bad-txns-nonfinal"},
    };
    for (const Case& c : cases) {
        // Each case gets its own chain, because building the block also adds coins to it.
        ChainBuilder chain;
        chain.ExtendBy(2);
        const auto [block, debug]{c.build(chain)};
        BlockValidationState state;
        EXPECT_FALSE(chain.Extend(block, state)) << c.what;
        EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_CONSENSUS) << c.what;
        EXPECT_EQ(state.GetRejectReason(), c.reason) << c.what;
        EXPECT_EQ(state.GetDebugMessage(), debug) << c.what;
    }
}
