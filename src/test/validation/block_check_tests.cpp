// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <consensus/merkle.h>
#include <hash.h>
#include <test/lib/chain_builder.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using test::ChainBuilder;

namespace {

// The headline's characters are copied as raw bytes, without a terminator or length prefix, so a
// test can place the same bytes in a coinbase script and have them match. The returned options are
// meant for the ChainBuilder constructor.
CChainParams::RegTestOptions ForkWithHeadline(int height, const std::string& headline)
{
    CChainParams::RegTestOptions opts;
    opts.activation_heights[Consensus::BURIED_BLAKE2B] = height;
    opts.blake2b_headline = std::vector<unsigned char>(headline.begin(), headline.end());
    return opts;
}

// Turns the outcome of CheckBlock into one comparable string: the empty string for a valid block,
// otherwise the reject reason. The merkle root check stays on in this helper, so a test that must
// get past a wrong root has to call CheckBlock itself.
std::string CheckReason(const CBlock& block, const Consensus::Params& params, bool check_pow = true)
{
    BlockValidationState state;
    if (CheckBlock(block, state, params, check_pow, true)) return "";
    return state.GetRejectReason();
}

/** A transaction with a witness, spending a made-up outpoint. */
CTransactionRef WitnessTx(size_t witness_bytes, size_t script_bytes)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    // The two sizes steer the block weight separately. A witness byte adds 1 weight unit and an
    // output script byte adds 4, which the weight test below uses to hit an exact target.
    tx.vin[0].scriptWitness.stack.emplace_back(witness_bytes, 0x01);
    const std::vector<unsigned char> script(script_bytes, 0x51);
    tx.vout.emplace_back(1, CScript(script.begin(), script.end()));
    return MakeTransactionRef(std::move(tx));
}

} // namespace

TEST(BlockCheck, TransactionCountOfVersion2Header)
{
    // The fork height is 1, so the first block after genesis can already carry a version-2 header.
    ChainBuilder chain{ForkWithHeadline(1, "")};
    test::BlockOptions v2;
    v2.v2 = true;
    CBlock block{chain.MakeBlock(*chain.Tip(), {}, v2)};
    EXPECT_EQ(CheckReason(block, chain.Params().GetConsensus()), "");
    // The block still holds its coinbase, so a count of 0 contradicts the transaction list.
    block.txcount = 0;
    // This same object has just passed CheckReason. The flags that remember a finished check are
    // cleared so that the changed count is really looked at.
    block.fChecked = block.m_checked_merkle_root = false;
    BlockValidationState state;
    EXPECT_FALSE(CheckBlockMerkleRoot(block, state));
    EXPECT_EQ(state.GetRejectReason(), "bad-txnlist-size");
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_MUTATED);

    // A version-1 block carries count 0.
    ChainBuilder v1chain;
    const CBlock v1{v1chain.MakeBlock(*v1chain.Tip())};
    BlockValidationState v1state;
    EXPECT_TRUE(CheckBlockMerkleRoot(v1, v1state));
}

TEST(BlockCheck, MerkleRootDuplicatesAndCoinbasePlacement)
{
    ChainBuilder chain;
    const Consensus::Params& params{chain.Params().GetConsensus()};
    const CTransactionRef tx{test::Spend({COutPoint{Txid::FromUint256(uint256::ONE), 0}}, {1})};

    CBlock bad_root{chain.MakeBlock(*chain.Tip(), {tx})};
    // Changing the root changes the header hash, so the work mined for the old header may no
    // longer hold. The next line therefore turns the proof-of-work check off, to reach the merkle
    // rule.
    bad_root.hashMerkleRoot = uint256::ONE;
    EXPECT_EQ(CheckReason(bad_root, params, false), "bad-txnmrklroot");

    // The last two leaves equal: the tree of [cb, tx, tx2, tx2] equals that of [cb, tx, tx2].
    const CTransactionRef tx2{test::Spend({COutPoint{Txid::FromUint256(uint256::ONE), 1}}, {1})};
    // A merkle level with an odd number of hashes pairs its last one with itself, so three leaves
    // end in hash(tx2, tx2) just as these four do. The root in this header fits the list, and the
    // repeated pair itself has to be noticed.
    CBlock dup{chain.MakeBlock(*chain.Tip(), {tx, tx2, tx2})};
    EXPECT_EQ(CheckReason(dup, params), "bad-txns-duplicate");

    CBlock missing{chain.MakeBlock(*chain.Tip(), {tx})};
    missing.vtx.erase(missing.vtx.begin());
    // Finish has to follow the edit of the transaction list: CheckReason also tests the merkle
    // root and the proof of work, and a stale header would be reported in place of the coinbase
    // rule.
    chain.Finish(missing);
    EXPECT_EQ(CheckReason(missing, params), "bad-cb-missing");

    CBlock two{chain.MakeBlock(*chain.Tip())};
    // The extra byte makes the second coinbase differ from the first. Two equal coinbases would be
    // two equal leaves, and the block would be rejected as a duplicate instead.
    two.vtx.push_back(chain.MakeBlock(*chain.Tip(), {}, test::BlockOptions{.coinbase_extra = {0x01}}).vtx[0]);
    chain.Finish(two);
    EXPECT_EQ(CheckReason(two, params), "bad-cb-multiple");

    CBlock empty{chain.MakeBlock(*chain.Tip())};
    empty.vtx.clear();
    chain.Finish(empty);
    // A block without transactions also lacks a coinbase, so this fixes the order of the rules:
    // the length check speaks before the coinbase check.
    EXPECT_EQ(CheckReason(empty, params), "bad-blk-length");

    // 1,000,001 transactions break the count limit (one shared transaction repeated).
    CBlock many{chain.MakeBlock(*chain.Tip())};
    // The coinbase stays at index 0 and 1,000,000 references to tx follow. The header is left as
    // it was, so the first check stops at the root; the second call switches that check off and so
    // reaches the count limit.
    many.vtx.resize(1'000'001, tx);
    EXPECT_EQ(CheckReason(many, params, false), "bad-txnmrklroot");
    BlockValidationState state;
    EXPECT_FALSE(CheckBlock(many, state, params, false, false));
    EXPECT_EQ(state.GetRejectReason(), "bad-blk-length");
}

TEST(BlockCheck, HeadlineAtTheForkHeightOnly)
{
    const std::string headline{"The Vessaro headline"};
    ChainBuilder chain{ForkWithHeadline(2, headline)};
    const Consensus::Params& params{chain.Params().GetConsensus()};
    // The tip is now at height 1, which makes the next block, at height 2, the one that must carry
    // the headline.
    chain.ExtendBy(1);
    test::BlockOptions opts;
    opts.v2 = true;
    const CBlock plain{chain.MakeBlock(*chain.Tip(), {}, opts)};
    EXPECT_EQ(CheckReason(plain, params), "bad-headline");
    BlockValidationState state;
    // CheckReason returns just the text, so the block is checked once more to see the result class
    // as well.
    CheckBlock(plain, state, params);
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_MUTATED);

    // Anywhere in the coinbase script, not only at its start.
    opts.coinbase_extra = {0x07, 0x07};
    opts.coinbase_extra.insert(opts.coinbase_extra.end(), headline.begin(), headline.end());
    // With two bytes before the headline and one after it, neither a match at the start nor a
    // match at the end of the script would find it.
    opts.coinbase_extra.push_back(0x09);
    const CBlock with{chain.MakeBlock(*chain.Tip(), {}, opts)};
    EXPECT_EQ(CheckReason(with, params), "");
    BlockValidationState accept_state;
    // The block has to become the tip, since the last part of the test builds on it at height 3,
    // one past the fork.
    ASSERT_TRUE(chain.Extend(with, accept_state)) << accept_state.ToString();

    // One block later the headline is not required.
    const CBlock later{chain.MakeBlock(*chain.Tip(), {}, test::BlockOptions{.v2 = true})};
    EXPECT_EQ(CheckReason(later, params), "");
}

TEST(BlockCheck, WitnessCommitment)
{
    ChainBuilder chain;
    const CTransactionRef wtx{WitnessTx(10, 1)};
    CBlock block{chain.MakeBlock(*chain.Tip(), {wtx})};
    BlockValidationState ok;
    EXPECT_TRUE(CheckWitnessMalleation(block, true, ok)) << ok.ToString();

    // Judged by the last of two commitment outputs.
    const std::optional<size_t> pos{GetWitnessCommitmentIndex(block)};
    // Stops the test when there is no commitment output, because the position is dereferenced on
    // the next line.
    ASSERT_TRUE(pos);
    const CTxOut good{block.vtx[0]->vout[*pos]};
    CTxOut wrong{good};
    // The first 6 bytes of a commitment script are its fixed header and the 32-byte hash follows.
    // Byte 10 lies in the hash, so the output is still recognised as a commitment but no longer
    // matches.
    wrong.scriptPubKey[10] ^= 1;
    for (const auto& [outs, expect_ok] : std::vector<std::pair<std::vector<CTxOut>, bool>>{
             {{good, wrong}, false}, {{wrong, good}, true}}) {
        CMutableTransaction cb{*block.vtx[0]};
        // Cutting the list to output 0 drops the original commitment, so the two added outputs
        // alone decide which commitment comes last.
        cb.vout.resize(1);
        cb.vout.insert(cb.vout.end(), outs.begin(), outs.end());
        CBlock b{block};
        // The coinbase counts as a zero hash in the witness merkle tree, so replacing it does not
        // invalidate the good commitment.
        b.vtx[0] = MakeTransactionRef(std::move(cb));
        // The copy inherits the flag from a block that has already passed. Left set, it could let
        // the altered coinbase through without a look.
        b.m_checked_witness_commitment = false;
        BlockValidationState state;
        EXPECT_EQ(CheckWitnessMalleation(b, true, state), expect_ok);
        if (!expect_ok) {
            EXPECT_EQ(state.GetRejectReason(), "bad-witness-merkle-match");
        }
    }

    // Reserved value of the wrong size.
    {
        CMutableTransaction cb{*block.vtx[0]};
        // The witness reserved value must be one item of exactly 32 bytes; the added byte makes it
        // 33.
        cb.vin[0].scriptWitness.stack[0].push_back(0);
        CBlock b{block};
        b.vtx[0] = MakeTransactionRef(std::move(cb));
        b.m_checked_witness_commitment = false;
        BlockValidationState state;
        EXPECT_FALSE(CheckWitnessMalleation(b, true, state));
        EXPECT_EQ(state.GetRejectReason(), "bad-witness-nonce-size");
    }

    // No commitment output but witness data: unexpected even when a commitment is expected.
    CBlock bare{chain.MakeBlock(*chain.Tip(), {wtx}, test::BlockOptions{.witness_commitment = false})};
    BlockValidationState state;
    EXPECT_FALSE(CheckWitnessMalleation(bare, true, state));
    EXPECT_EQ(state.GetRejectReason(), "unexpected-witness");
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_MUTATED);
    EXPECT_TRUE(IsBlockMutated(bare, true));
    // The edits above were made on copies, so the original block is still intact and serves as the
    // counterexample.
    EXPECT_FALSE(IsBlockMutated(block, true));
}

TEST(BlockCheck, ReducedDataWeightUntilExpiry)
{
    ChainBuilder probe;
    probe.ExtendBy(2);
    // The expiry is compared with the median time past of the block's parent. This probe chain has
    // the same length as the chains built below, so it gives the value around which the cases are
    // placed.
    const int64_t mtp{probe.Tip()->MedianTimePast()};
    // The limit of 800,000 is itself allowed, and one unit more fails while the median time is
    // below the expiry. Once the two are equal the rule has ended, so 800,001 passes.
    for (const auto& [expiry, weight, ok] : std::vector<std::tuple<int64_t, int64_t, bool>>{
             {mtp + 1, 800'000, true}, {mtp + 1, 800'001, false}, {mtp, 800'001, true}}) {
        CChainParams::RegTestOptions opts;
        opts.activation_heights[Consensus::BURIED_BLAKE2B] = 3;
        opts.rdts_expiry = expiry;
        ChainBuilder chain{opts};
        chain.ExtendBy(2);
        // The cases sit exactly on the expiry boundary, so they mean something only if this chain
        // reproduces the median time of the probe.
        ASSERT_EQ(chain.Tip()->MedianTimePast(), mtp);
        // Grow the output script (4 weight units a byte) and the witness (1 a byte) to the target.
        size_t script_bytes{1};
        size_t witness_bytes{1};
        CBlock block;
        // One step is not enough, because length prefixes grow with the data. When the script
        // passes 65,535 bytes its prefix widens from 1 to 5 bytes, adding 16 weight units. The
        // first jump then overshoots, four rounds each take a script byte away, and a remainder of
        // 1 to 3 units is filled with witness bytes.
        for (int round{0}; round < 100; ++round) {
            block = chain.MakeBlock(*chain.Tip(), {WitnessTx(witness_bytes, script_bytes)}, test::BlockOptions{.v2 = true});
            const int64_t w{GetBlockWeight(block)};
            if (w == weight) break;
            if (weight - w >= 4) {
                script_bytes += static_cast<size_t>((weight - w) / 4);
            } else if (w < weight) {
                witness_bytes += static_cast<size_t>(weight - w);
            } else {
                script_bytes -= 1;
            }
        }
        // Guards against the loop running out of rounds before it met the target.
        ASSERT_EQ(GetBlockWeight(block), weight);
        LOCK(::cs_main);
        BlockValidationState state;
        EXPECT_EQ(ContextualCheckBlock(block, state, chain.Chainman(), chain.Tip()), ok) << expiry << " " << weight;
        if (!ok) {
            EXPECT_EQ(state.GetRejectReason(), "bad-blk-weight-reduced_data");
            EXPECT_EQ(state.GetDebugMessage(), "ContextualCheckBlock : RDTS weight limit failed");
        }
    }
}

TEST(BlockCheck, HeightInCoinbaseAndFinality)
{
    ChainBuilder chain;
    chain.ExtendBy(20);
    CBlock block{chain.MakeBlock(*chain.Tip())};
    CMutableTransaction cb{*block.vtx[0]};
    // The tip is at height 20, so this block has height 21 and its coinbase script must begin with
    // the push of 21. Here it begins with 20.
    cb.vin[0].scriptSig = CScript{} << 20 << OP_0;
    block.vtx[0] = MakeTransactionRef(std::move(cb));
    chain.Finish(block);
    LOCK(::cs_main);
    BlockValidationState state;
    EXPECT_FALSE(ContextualCheckBlock(block, state, chain.Chainman(), chain.Tip()));
    EXPECT_EQ(state.GetRejectReason(), "bad-cb-height");

    CMutableTransaction locked;
    // The sequence number 0 keeps the lock time in force; if every input had the final sequence
    // number, the lock time would be ignored.
    locked.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0}, CScript{}, 0);
    locked.vout.emplace_back(1, test::TrueScript());
    // A height lock is met when it is below the block's height. At height 21, a lock of 22 fails,
    // and the later value of 20 passes because 20 < 21.
    locked.nLockTime = 22;
    CBlock nonfinal{chain.MakeBlock(*chain.Tip(), {MakeTransactionRef(locked)})};
    BlockValidationState state2;
    EXPECT_FALSE(ContextualCheckBlock(nonfinal, state2, chain.Chainman(), chain.Tip()));
    EXPECT_EQ(state2.GetRejectReason(), "bad-txns-nonfinal");
    locked.nLockTime = 20;
    CBlock final_block{chain.MakeBlock(*chain.Tip(), {MakeTransactionRef(locked)})};
    BlockValidationState state3;
    EXPECT_TRUE(ContextualCheckBlock(final_block, state3, chain.Chainman(), chain.Tip())) << state3.ToString();
}

TEST(BlockCheck, SixtyFourByteTransactionWithoutCoinbase)
{
    // 4 version + 1 count + 41 input + 1 count + 13 output (8 value, 1 length, 4 script) + 4 lock time = 64.
    CMutableTransaction tx64;
    tx64.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    tx64.vout.emplace_back(1, CScript{} << OP_1 << OP_1 << OP_1 << OP_1);
    ASSERT_EQ(GetSerializeSize(TX_NO_WITNESS(CTransaction{tx64})), 64u);
    CMutableTransaction tx65{tx64};
    // A fifth one-byte opcode brings the size to 65 bytes. The length 64 matters because an inner
    // merkle node is also hashed from 64 bytes, two hashes of 32, so such a transaction could be
    // taken for a node.
    tx65.vout[0].scriptPubKey << OP_1;
    for (const auto& [tx, mutated] : std::vector<std::pair<CMutableTransaction, bool>>{{tx64, true}, {tx65, false}}) {
        CBlock block;
        block.vtx.push_back(MakeTransactionRef(tx));
        // The root is made to match, so the size of the transaction is what separates the two
        // cases.
        block.hashMerkleRoot = BlockTxMerkleRoot(block);
        EXPECT_EQ(IsBlockMutated(block, true), mutated);
    }
}

TEST(BlockCheck, SigOpLimitOfLegacyCount)
{
    ChainBuilder chain;
    const Consensus::Params& params{chain.Params().GetConsensus()};
    // Each legacy signature operation costs 4 against a limit of 80,000: 20,000 cost exactly
    // 80,000, and 20,001 cost 80,004. Opcodes in an output script count although nothing runs them
    // here.
    for (const auto& [sigops, ok] : std::vector<std::pair<size_t, bool>>{{20'000, true}, {20'001, false}}) {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
        const std::vector<unsigned char> checksigs(sigops, OP_CHECKSIG);
        tx.vout.emplace_back(1, CScript(checksigs.begin(), checksigs.end()));
        const CBlock block{chain.MakeBlock(*chain.Tip(), {MakeTransactionRef(tx)})};
        EXPECT_EQ(CheckReason(block, params), ok ? "" : "bad-blk-sigops") << sigops;
    }
}

TEST(BlockCheck, RejectionTexts)
{
    ChainBuilder chain;
    chain.ExtendBy(1);
    // A copy, so that the signet settings apply where this object is passed and the chain keeps
    // its own regtest parameters.
    Consensus::Params signet{chain.Params().GetConsensus()};
    signet.fSignetBlocks = true;
    const CScript challenge{CScript{} << OP_1};
    signet.signet_challenge.assign(challenge.begin(), challenge.end());

    CMutableTransaction negative;
    negative.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    negative.vout.emplace_back(-1, test::TrueScript());
    const CTransactionRef negative_tx{MakeTransactionRef(negative)};

    struct Case {
        std::string what;
        // The lambdas capture the chain and the other locals by reference and build their blocks
        // when called, so they must run within this test.
        std::function<bool(BlockValidationState&)> check;
        std::string reason;
        std::string debug;
    };
    const std::vector<Case> cases{
        {"signet block without a solution",
         [&](BlockValidationState& state) { return CheckBlock(chain.MakeBlock(*chain.Tip()), state, signet, true, true); },
         "bad-signet-blksig", "signet block signature validation failure"},
        {"transaction failing its own checks",
         [&](BlockValidationState& state) {
             // The expected debug text ends in a space, which belongs to the message because the
             // texts are compared exactly.
             return CheckBlock(chain.MakeBlock(*chain.Tip(), {negative_tx}), state, chain.Params().GetConsensus(), true, true);
         },
         "bad-txns-vout-negative", "Transaction check failed (tx hash " + negative_tx->GetHash().ToString() + ") "},
        {"witness above the block weight",
         [&](BlockValidationState& state) {
             // The witness alone weighs as much as a whole block may, so the header, the coinbase
             // and the rest of the transaction push the block over the limit.
             const CBlock block{chain.MakeBlock(*chain.Tip(), {WitnessTx(MAX_BLOCK_WEIGHT, 1)})};
             LOCK(::cs_main);
             return ContextualCheckBlock(block, state, chain.Chainman(), chain.Tip());
         },
         "bad-blk-weight", "ContextualCheckBlock : weight limit failed"},
    };
    for (const Case& c : cases) {
        BlockValidationState state;
        EXPECT_FALSE(c.check(state)) << c.what;
        EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_CONSENSUS) << c.what;
        EXPECT_EQ(state.GetRejectReason(), c.reason) << c.what;
        EXPECT_EQ(state.GetDebugMessage(), c.debug) << c.what;
    }
}

TEST(BlockCheckDeathTest, LockTimeCutoffWithoutPredecessor)
{
    // A chain whose CSV rule holds from genesis needs the predecessor's median time past.
    Consensus::Params params{CChainParams::MakeRegTest({})->GetConsensus()};
    params.nCsvHeight = 0;
    BlockValidationState state;
    // EXPECT_DEATH runs the call in a child process and matches the text against its error output,
    // so the assertion does not end the test program.
    EXPECT_DEATH(CheckBlockFinality(CBlock{}, state, params, nullptr), "pindexPrev != nullptr");
}
