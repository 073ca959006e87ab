// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Consensus rules on headers and blocks that need no coins.

#include <validation.h>

#include <consensus/merkle.h>
#include <logging.h>
#include <pow.h>
#include <serialize.h>
#include <signet.h>
#include <tinyformat.h>
#include <util/check.h>
#include <common/system.h>
#include <util/time.h>

#include <algorithm>

namespace {

// Holds for an empty span too, as all_of does for an empty range.
bool AllZero(std::span<const unsigned char> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

// One nonzero value or byte in these fields is enough to return true. CheckBlockHeader uses this
// to make sure a header without is_v2 carries nothing in them.
bool HasVersion2Fields(const CBlockHeader& h)
{
    return h.nonce2 != 0 || h.nonce3 != 0 || !AllZero(h.extranonce) || h.time_offset != 0 || h.txcount != 0 ||
           h.header_flags != 0 || h.xor_key_mask_clear_bits != 0 || !AllZero(h.xor_key) || !AllZero(h.mm_rhs) ||
           h.height != 0;
}

/** Serialized size of a block with or without witness data. */
uint64_t BlockSize(const CBlock& block, bool with_witness)
{
    return GetSerializeSize(TransactionFormat{with_witness}(block));
}

} // namespace

// For callers with no hash at hand. A caller that already has it uses the other overload and
// avoids hashing the header twice.
bool CheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const Consensus::Params& params,
                      bool check_pow)
{
    // Without the proof-of-work check the hash is never needed.
    return CheckBlockHeader(block, check_pow ? block.GetHash() : uint256{}, state, params, check_pow);
}

// No chain context is needed, so block.height is only what the header claims;
// ContextualCheckBlockHeaderVolatile compares it with the real height. With check_pow set, the
// hash must belong to this header, as it is taken as given.
bool CheckBlockHeader(const CBlockHeader& block, const uint256& hash, BlockValidationState& state,
                      const Consensus::Params& params, bool check_pow)
{
    if (block.is_v2) {
        // With the fork height at 1000, a v2 header claiming 999 is turned away and one claiming
        // 1000 goes on to the flag test.
        if (static_cast<int64_t>(block.height) < params.nBlake2bHeight) {
            return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "bad-version-sha256d",
                                 tinyformat::formatString("Blocks require SHA256d PoW until height %s", params.nBlake2bHeight));
        }
        // The six low bits may be set: 0x3F (63) passes and 0x40 (64) fails.
        if (block.header_flags > 0x3F) {
            return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "bad-flags-highbits", "High flag bits are set");
        }
    } else if (HasVersion2Fields(block)) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "error-headerv1-with-v2-fields",
                             "THIS SHOULD BE IMPOSSIBLE, PLEASE REPORT IT");
    }
    // The hash is measured against the target the header itself states. Whether nBits is the value
    // the chain demands is left to ContextualCheckBlockHeader.
    if (check_pow && !CheckProofOfWork(hash, block.nBits, params)) {
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "high-hash", "proof of work failed");
    }
    return true;
}

bool ContextualCheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const node::BlockManager& blockman,
                                const ChainstateManager& chainman, const CBlockIndex* pindexPrev)
{
    return ContextualCheckBlockHeader(block, block.GetHash(), state, blockman, chainman, pindexPrev);
}

// The rules that need the predecessor. It must not be null, so a genesis block cannot be passed
// here. The first rule that fails decides the reported reason.
bool ContextualCheckBlockHeader(const CBlockHeader& block, const uint256& hash, BlockValidationState& state,
                                const node::BlockManager& blockman, const ChainstateManager& chainman,
                                const CBlockIndex* pindexPrev)
{
    AssertLockHeld(::cs_main);
    assert(pindexPrev != nullptr);
    const Consensus::Params& params{chainman.GetConsensus()};
    const int height{pindexPrev->nHeight + 1};

    // The comparison is for equality, so a target harder than prescribed is refused just like an
    // easier one.
    if (block.nBits != NextWorkRequired(pindexPrev, block, params)) {
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "bad-diffbits", "incorrect proof of work");
    }

    if (chainman.m_options.checkpoints_enabled) {
        const std::map<int, uint256>& checkpoints{chainman.GetParams().Checkpoints()};
        // The block manager's lookup is not const; the map is only read here.
        const CBlockIndex* last{const_cast<node::BlockManager&>(blockman).FindLastKnownCheckpoint(checkpoints)};
        // With the last known checkpoint at 500, a new block for height 499 is refused, while one
        // for 500 goes on to the hash comparison below. If the lookup finds no checkpoint, last is
        // null and this rule is skipped.
        if (last && height < last->nHeight) {
            LogError("ERROR: %s: forked chain older than last checkpoint (height %d)\n", "ContextualCheckBlockHeader", height);
            return state.Invalid(BlockValidationResult::BLOCK_CHECKPOINT, "bad-fork-prior-to-checkpoint");
        }
        // Independent of the lookup above: a height listed in the map must have the listed hash
        // even if last is null. Heights not in the map pass.
        if (const auto it{checkpoints.find(height)}; it != checkpoints.end() && it->second != hash) {
            LogError("ERROR: %s: rejected by checkpoint lock-in at %d\n", "ContextualCheckBlockHeader", height);
            return state.Invalid(BlockValidationResult::BLOCK_CHECKPOINT, "checkpoint-mismatch");
        }
    }

    // Equality fails as well: after a median of 1000 the earliest time accepted is 1001.
    if (int64_t{block.nTime} <= pindexPrev->MedianTimePast()) {
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "time-too-old", "block's timestamp is too early");
    }

    // Binds the first block of each difficulty period to its parent's time. With an interval of
    // 2016 it applies at heights 2016, 4032 and so on; other heights are held back by the median
    // rule alone. Signed 64-bit arithmetic lets the subtraction go below zero without wrapping.
    if (params.fEnforceBip94 && height % params.DifficultyAdjustmentInterval() == 0 &&
        int64_t{block.nTime} < int64_t{pindexPrev->nTime} - MAX_TIMEWARP) {
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "time-timewarp-attack",
                             "block's timestamp is too early on diff adjustment block");
    }

    const auto now_ns{std::chrono::duration_cast<std::chrono::nanoseconds>(NodeClock::now().time_since_epoch()).count()};
    // Both sides are in nanoseconds, so the clock's fraction of a second counts, and a block
    // exactly at the limit passes. For a 32-bit nTime the product is at most about 4.29e18, below
    // the int64 limit of about 9.22e18.
    if (int64_t{block.nTime} * 1'000'000'000 > now_ns + MAX_FUTURE_BLOCK_TIME * 1'000'000'000) {
        return state.Invalid(BlockValidationResult::BLOCK_TIME_FUTURE, "time-too-new", "block timestamp too far in the future");
    }

    // Each height retires one more version: from nBip34Height version 1 is refused, from
    // nBip66Height version 2, and from nBip65Height version 3.
    if ((block.nVersion < 2 && height >= params.nBip34Height) || (block.nVersion < 3 && height >= params.nBip66Height) ||
        (block.nVersion < 4 && height >= params.nBip65Height)) {
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER,
                             tinyformat::formatString("bad-version(0x%08x)", block.nVersion),
                             tinyformat::formatString("rejected nVersion=0x%08x block", block.nVersion));
    }

    // The block's own timestamp is not enough to report expiry. The median time of an ancestor
    // further back must have passed it too, so a single block with a late time does not trigger
    // the rejection.
    if (IsSoftwareExpired(block.nTime)) {
        // The min keeps the requested height from going below 0: with pindexPrev at 10 and a
        // lookback of 100 it asks for 10 - 10 = 0, the genesis block.
        const CBlockIndex* old{pindexPrev->GetAncestor(pindexPrev->nHeight - std::min(pindexPrev->nHeight, SOFTWARE_EXPIRY_LOOKBACK))};
        Assert(old, "blockindex_old");
        if (IsSoftwareExpired(old->MedianTimePast())) {
            return state.Invalid(BlockValidationResult::BLOCK_TIME_FUTURE, "node-expired", "node software has expired");
        }
    }

    return ContextualCheckBlockHeaderVolatile(block, state, chainman, pindexPrev);
}

// Kept apart so that ConnectBlock can run these rules again when a block is connected. Unlike the
// caller above, it takes a null pindexPrev, which stands for height 0.
bool ContextualCheckBlockHeaderVolatile(const CBlockHeader& block, BlockValidationState& state,
                                        const ChainstateManager& chainman, const CBlockIndex* pindexPrev)
{
    AssertLockHeld(::cs_main);
    const Consensus::Params& params{chainman.GetConsensus()};
    const int height{pindexPrev ? pindexPrev->nHeight + 1 : 0};
    if (block.is_v2) {
        // Works with the fork-height test in CheckBlockHeader to tie the header format to the
        // chain position. With the fork at 1000 and a predecessor at 998, a v2 header claiming 999
        // fails there and one claiming 1000 fails here.
        if (static_cast<int64_t>(block.height) != height) {
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-header-height",
                                 "Height in block header does not match prevblock height+1");
        }
    } else if (height >= params.nBlake2bHeight) {
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "bad-version-blake2b", "New blocks require BLAKE2b PoW");
    }
    return CheckMandatorySignalling(block, state, chainman, pindexPrev);
}

// Success is remembered in the block, so later calls on the same object return at once; a failure
// is not remembered. Code that alters the transactions after a success has to reset the flag, or
// the change goes unnoticed here.
bool CheckBlockMerkleRoot(const CBlock& block, BlockValidationState& state)
{
    if (block.m_checked_merkle_root) return true;
    // A v2 header over three transactions must state 3; a header without is_v2 must state 0
    // however many it has.
    const size_t expected_count{block.is_v2 ? block.vtx.size() : 0};
    if (block.txcount != expected_count) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "bad-txnlist-size", "Transaction list size doesn't match header");
    }
    bool mutated{false};
    const uint256 root{BlockTxMerkleRoot(block, &mutated)};
    if (block.hashMerkleRoot != root) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "bad-txnmrklroot", "hashMerkleRoot mismatch");
    }
    // A matching root alone does not settle the list. In a Bitcoin-style tree an odd last hash is
    // paired with itself, so the lists A, B, C and A, B, C, C share one root, and the flag tells
    // them apart.
    if (mutated) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "bad-txns-duplicate", "duplicate transaction");
    }
    block.m_checked_merkle_root = true;
    return true;
}

// Bytes without witness count in full and witness bytes once. With a scale factor of 4, a block of
// 200 bytes without and 300 with witness weighs 200 * 3 + 300 = 900.
int64_t GetBlockWeight(const CBlock& block)
{
    return static_cast<int64_t>(BlockSize(block, false) * (WITNESS_SCALE_FACTOR - 1) + BlockSize(block, true));
}

bool CheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& params, bool check_pow,
                bool check_merkle_root)
{
    // A block checked once needs no hash; without the proof-of-work check none is needed at all.
    if (block.fChecked) return true;
    return CheckBlock(block, check_pow ? block.GetHash() : uint256{}, state, params, check_pow, check_merkle_root);
}

// Later steps build on earlier ones: the merkle root ties the transactions to the header before
// their content is judged, and the list is known to be non-empty before vtx[0] is read.
bool CheckBlock(const CBlock& block, const uint256& hash, BlockValidationState& state, const Consensus::Params& params,
                bool check_pow, bool check_merkle_root)
{
    if (block.fChecked) return true;
    if (!CheckBlockHeader(block, hash, state, params, check_pow)) return false;
    // The signet solution is treated as part of proof of work, so turning check_pow off skips it
    // as well.
    if (params.fSignetBlocks && check_pow && !CheckSignetBlockSolution(block, params)) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-signet-blksig", "signet block signature validation failure");
    }
    if (check_merkle_root && !CheckBlockMerkleRoot(block, state)) return false;

    // The count is tested before the size because it costs nothing and bounds the serialization
    // that follows. Witness bytes are left out here; the full weight is checked in
    // ContextualCheckBlock, once the witness commitment has been verified.
    if (block.vtx.empty() || block.vtx.size() * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT ||
        BlockSize(block, false) * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-length", "size limits failed");
    }
    if (!block.vtx[0]->IsCoinBase()) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-missing", "first tx is not coinbase");
    }
    for (size_t i{1}; i < block.vtx.size(); ++i) {
        if (block.vtx[i]->IsCoinBase()) {
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-multiple", "more than one coinbase");
        }
    }

    const std::vector<unsigned char>& headline{params.blake2b_headline};
    // Applies at the fork height alone, and an empty headline turns it off. The bytes may stand
    // anywhere in the coinbase's scriptSig, and vin[0] exists because IsCoinBase held above.
    if (!headline.empty() && static_cast<int64_t>(block.height) == params.nBlake2bHeight) {
        const CScript& script{block.vtx[0]->vin[0].scriptSig};
        if (std::search(script.begin(), script.end(), headline.begin(), headline.end()) == script.end() || script.empty()) {
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "bad-headline", "Headline is wrong");
        }
    }

    if (!CheckBlockTransactions(block, state)) return false;

    // A partial check must not be remembered: a later call asking for proof of work and merkle
    // root would return true at the top without testing either.
    if (check_pow && check_merkle_root) block.fChecked = true;
    return true;
}

// The last match wins: if outputs 1 and 3 both carry the header, the result is 3.
std::optional<size_t> GetWitnessCommitmentIndex(const CBlock& block)
{
    if (block.vtx.empty()) return std::nullopt;
    std::optional<size_t> pos;
    const std::vector<CTxOut>& outs{block.vtx[0]->vout};
    for (size_t i{0}; i < outs.size(); ++i) {
        const CScript& script{outs[i].scriptPubKey};
        // The size is tested first because std::equal reads as many script bytes as the header
        // has, with no bound of its own.
        if (script.size() >= MINIMUM_WITNESS_COMMITMENT &&
            std::equal(WITNESS_COMMITMENT_HEADER.begin(), WITNESS_COMMITMENT_HEADER.end(), script.begin())) {
            pos = i;
        }
    }
    return pos;
}

// With a commitment expected and present, the witness data must match it. If none is expected or
// none is found, nothing vouches for witness data, so no transaction may carry any.
bool CheckWitnessMalleation(const CBlock& block, bool expect_witness_commitment, BlockValidationState& state)
{
    if (expect_witness_commitment) {
        if (block.m_checked_witness_commitment || block.vtx.empty()) return true;
        if (const std::optional<size_t> commitpos{GetWitnessCommitmentIndex(block)}) {
            const auto& stack{block.vtx[0]->vin[0].scriptWitness.stack};
            if (stack.size() != 1 || stack[0].size() != 32) {
                return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "bad-witness-nonce-size",
                                     tinyformat::formatString("%s : invalid witness reserved value size", "CheckWitnessMalleation"));
            }
            const uint256 root{BlockWtxidMerkleRoot(block)};
            HashWriter hasher{};
            hasher.write(std::as_bytes(std::span{root}));
            hasher.write(std::as_bytes(std::span{stack[0]}));
            const uint256 commitment{hasher.DoubleHash()};
            const CScript& script{block.vtx[0]->vout[*commitpos].scriptPubKey};
            // The commitment fills bytes 6 to 37 of the output script; bytes beyond that are
            // ignored.
            if (!std::equal(commitment.begin(), commitment.end(), script.begin() + 6)) {
                return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "bad-witness-merkle-match",
                                     tinyformat::formatString("%s : witness merkle commitment mismatch", "CheckWitnessMalleation"));
            }
            block.m_checked_witness_commitment = true;
            return true;
        }
    }
    for (const CTransactionRef& tx : block.vtx) {
        if (tx->HasWitnessData()) {
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "unexpected-witness",
                                 tinyformat::formatString("%s : unexpected witness data found", "CheckWitnessMalleation"));
        }
    }
    return true;
}

// Has to run after CheckBlock, since it reads the coinbase's first input without testing that
// there is one.
bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state, const ChainstateManager& chainman,
                          const CBlockIndex* pindexPrev)
{
    AssertLockHeld(::cs_main);
    const Consensus::Params& params{chainman.GetConsensus()};
    const int height{pindexPrev ? pindexPrev->nHeight + 1 : 0};

    if (!CheckBlockFinality(block, state, params, pindexPrev)) return false;

    if (height >= params.nBip34Height) {
        CScript expect;
        expect.PushInteger(height);
        const CScript& script{block.vtx[0]->vin[0].scriptSig};
        // A prefix comparison, so the miner may add data after the height. Under BIP34, height
        // 500000 (0x07a120) is pushed as the bytes 03 20 a1 07.
        if (script.size() < expect.size() || !std::equal(expect.begin(), expect.end(), script.begin())) {
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-height", "block height mismatch in coinbase");
        }
    }

    // Comes before the weight limits, which count witness bytes. Otherwise witness data added in
    // transit could make a good block fail as BLOCK_CONSENSUS instead of BLOCK_MUTATED.
    if (!CheckWitnessMalleation(block, height >= params.nSegwitHeight, state)) return false;

    const int64_t weight{GetBlockWeight(block)};
    if (weight > MAX_BLOCK_WEIGHT) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-weight",
                             tinyformat::formatString("%s : weight limit failed", "ContextualCheckBlock"));
    }
    if (pindexPrev && ReducedDataInForce(pindexPrev, params) && weight > MAX_BLOCK_WEIGHT_REDUCED_DATA) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-weight-reduced_data",
                             tinyformat::formatString("%s : RDTS weight limit failed", "ContextualCheckBlock"));
    }
    return true;
}

// True means the transactions or witness data may not be those the header was made for, so the
// block's hash should not be blamed. An empty list that passes the merkle check counts as not
// mutated.
bool IsBlockMutated(const CBlock& block, bool check_witness_root)
{
    BlockValidationState state;
    if (!CheckBlockMerkleRoot(block, state)) {
        LogDebug(VXLog::LogFlags::VALIDATION, "Block mutated: %s\n", state.ToString());
        return true;
    }
    if (block.vtx.empty() || !block.vtx[0]->IsCoinBase()) {
        // Without a coinbase, a 64-byte transaction could pose as an inner node of the tree.
        return std::any_of(block.vtx.begin(), block.vtx.end(), [](const CTransactionRef& tx) {
            return GetSerializeSize(TX_NO_WITNESS(*tx)) == 64;
        });
    }
    if (!CheckWitnessMalleation(block, check_witness_root, state)) {
        LogDebug(VXLog::LogFlags::VALIDATION, "Block mutated: %s\n", state.ToString());
        return true;
    }
    return false;
}

// Each header is measured against its own nBits; links between headers and the required difficulty
// are not looked at. An empty list passes.
bool HeadersHavePoW(const std::vector<CBlockHeader>& headers, const Consensus::Params& params)
{
    return std::all_of(headers.begin(), headers.end(), [&](const CBlockHeader& header) {
        return CheckProofOfWork(header.GetHash(), header.nBits, params);
    });
}

// Adds up what the nBits values claim without looking at any hash, so the sum means something only
// together with HeadersHavePoW. No headers give 0.
arith_uint256 ClaimedHeadersWork(std::span<const CBlockHeader> headers)
{
    arith_uint256 total{0};
    for (const CBlockHeader& header : headers) total += WorkOfBits(header.nBits);
    return total;
}

// Answers for the block after pindexPrev. The rules begin by height and end by median time: with
// the fork at 1000, a predecessor at 999 is the first to give true, and one whose median reaches
// nRdtsExpiryTime gives false.
bool ReducedDataInForce(const CBlockIndex* pindexPrev, const Consensus::Params& params)
{
    if (!pindexPrev) return false;
    return pindexPrev->nHeight + 1 >= params.nBlake2bHeight && pindexPrev->MedianTimePast() < params.nRdtsExpiryTime;
}
