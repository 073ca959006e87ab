// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain.h>

#include <rpc/blockchain_activity.h>
#include <rpc/blockchain_blockfiles.h>
#include <rpc/blockchain_deployments.h>
#include <rpc/blockchain_filters.h>
#include <rpc/blockchain_overrides.h>
#include <rpc/blockchain_prune.h>
#include <rpc/blockchain_snapshot.h>
#include <rpc/blockchain_stats.h>
#include <rpc/blockchain_utxo.h>

#include <chain.h>
#include <common/args.h>
#include <consensus/amount.h>
#include <crypto/hex_base.h>
#include <kernel/chainparams.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/warnings.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <interfaces/mining.h>
#include <validation.h>
#include <validationinterface.h>

#include <array>
#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <vector>

using node::BlockManager;

// ---------------------------------------------------------------------------------------------
// Shared lookups

const CBlockIndex* ParseHashOrHeight(const UniValue& param, ChainstateManager& chainman)
{
    // The lock covers both the tip height read and the At() lookup below, so a reorganisation
    // cannot shorten the chain between the range check and the read.
    LOCK(cs_main);
    const IndexedChain& active_chain{chainman.ActiveChain()};
    // A number is looked up on the active chain, while a string is looked up in the whole block
    // index. A hash can therefore yield a block on a side branch, and a caller that needs an
    // active-chain block has to check that itself.
    if (param.isNum()) {
        const int height{uv::GetInt32(param)};
        // Both bounds are tested before At() so that the caller gets an error naming the height
        // instead of a null entry. With the tip at 100, heights 0 to 100 pass, while -1 and 101
        // are refused with different messages.
        if (height < 0) {
            throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Target block height %d is negative", height));
        }
        const int current_tip{active_chain.Height()};
        if (height > current_tip) {
            throw MakeJSONRPCError(BAD_PARAMETER,
                                   tinyformat::formatString("Target block height %d after current tip %d", height, current_tip));
        }
        return active_chain.At(height);
    }
    const uint256 hash{ParseHashValue(param, "hash_or_height")};
    const CBlockIndex* pindex{chainman.m_blockman.LookupBlockIndex(hash)};
    // An unknown hash has a different error code from a height out of range, so a client can tell
    // a missing block from a bad argument.
    if (!pindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
    return pindex;
}

// Returns quietly when the wanted data is recorded as stored and throws otherwise. The answer
// holds only while the caller keeps cs_main: pruning can remove the files once it is released,
// which is why the readers below still test the result of the disk read.
void CheckBlockDataAvailable(const BlockManager& blockman, const CBlockIndex& blockindex, bool check_for_undo)
{
    AssertLockHeld(cs_main);
    // Block data and undo data have separate status bits. A block that was downloaded but not yet
    // connected can have the first without the second, so the caller says which one it is about to
    // read.
    const uint32_t flag{check_for_undo ? BLOCK_HAVE_UNDO : BLOCK_HAVE_DATA};
    if (blockindex.nStatus & flag) return;
    // The status bit alone cannot say why data is missing. This second question picks the message:
    // data that was removed by pruning, or data that was never stored.
    if (blockman.IsBlockDataPruned(blockindex)) {
        throw MakeJSONRPCError(GENERAL_FAILURE,
                               tinyformat::formatString("%s not available (pruned data)", check_for_undo ? "Undo data" : "Block"));
    }
    if (check_for_undo) throw MakeJSONRPCError(GENERAL_FAILURE, "Undo data not available");
    throw MakeJSONRPCError(GENERAL_FAILURE, "Block not available (not fully downloaded)");
}

// The status check comes first because it gives the precise reason for missing data; a failed read
// could only report that the block was not found. The lock is confined to the check, so slow disk
// work does not hold up validation.
CBlock ReadBlockOrThrow(const BlockManager& blockman, const CBlockIndex& blockindex)
{
    CBlock block;
    {
        LOCK(cs_main);
        CheckBlockDataAvailable(blockman, blockindex, /*check_for_undo=*/false);
    }
    // Reached without cs_main, so the block may have been pruned since the check. That case, like
    // a damaged file, ends in the error below and no half-read block is returned.
    if (!blockman.ReadBlockForIndex(block, blockindex)) {
        throw MakeJSONRPCError(GENERAL_FAILURE, "Block not found on disk");
    }
    return block;
}

// Works like ReadBlockOrThrow, with one more case: height 0 yields an empty record before any
// status is tested. Without that early return the availability check would throw for the first
// block, as its undo bit is not set.
CBlockUndo ReadBlockUndoOrThrow(const BlockManager& blockman, const CBlockIndex& blockindex)
{
    CBlockUndo blockUndo;
    // The first block spends nothing and has no undo record of its own.
    if (blockindex.nHeight == 0) return blockUndo;
    {
        LOCK(cs_main);
        CheckBlockDataAvailable(blockman, blockindex, /*check_for_undo=*/true);
    }
    if (!blockman.ReadBlockUndo(blockUndo, blockindex)) {
        throw MakeJSONRPCError(GENERAL_FAILURE, "Can't read undo data from disk");
    }
    return blockUndo;
}

// Returns the height of the last block lacking block or undo data, or nothing when no block is
// missing any. If the tip is at 1000 and blocks from 713 up are complete, the result is 712. The
// caller must hold cs_main, since status bits and the chain are read together.
std::optional<int> GetPruneHeight(const BlockManager& blockman, const IndexedChain& chain)
{
    AssertLockHeld(cs_main);
    // With no block above height 0 there is nothing that could be pruned, and At(1) below would
    // have no entry to return.
    if (chain.Height() < 1) return std::nullopt;
    // The search is bounded at block 1 because block 0 has no undo record. It would fail the test
    // for both bits and make an unpruned node look pruned.
    const CBlockIndex* first_block{chain.At(1)};
    const CBlockIndex* chain_tip{chain.Tip()};
    // The mask holds the data and undo bits together, so comparing with the whole mask demands
    // both; a plain non-zero test would accept either one. A tip that fails has no complete run of
    // blocks ending at it, so the tip's own height is the answer.
    if ((chain_tip->nStatus & BLOCK_HAVE_MASK) != BLOCK_HAVE_MASK) return chain_tip->nHeight;
    // Goes back from the tip over blocks that have both bits and gives the lowest one of that
    // unbroken run, never going below block 1. Reaching block 1 means that nothing is missing.
    const CBlockIndex& first_unpruned{blockman.GetFirstBlock(*chain_tip, BLOCK_HAVE_MASK, first_block)};
    if (&first_unpruned == first_block) return std::nullopt;
    // The run starts above block 1 here, so a predecessor exists. That predecessor is the highest
    // block with something missing.
    return CHECK_NONFATAL(first_unpruned.pprev)->nHeight;
}

// ---------------------------------------------------------------------------------------------
// Headers and difficulty

double GetDifficulty(const CBlockIndex& blockindex)
{
    // The top byte of nBits is a base-256 exponent and the low three bytes are the mantissa.
    // Difficulty 1 corresponds to 0x1d00ffff: exponent 29 and mantissa 65535, which is where both
    // constants come from.
    int shift{static_cast<int>((blockindex.nBits >> 24) & 0xff)};
    double difficulty{65535.0 / static_cast<double>(blockindex.nBits & 0x00ffffff)};
    // Each exponent step below 29 makes the target 256 times smaller and so the difficulty 256
    // times larger. For 0x1b0404cb the mantissa is 263371, 65535 / 263371 is about 0.24883, and
    // two steps from 27 to 29 give about 16307.42.
    while (shift < 29) {
        difficulty *= 256.0;
        ++shift;
    }
    // Exponents above 29 mean a target easier than difficulty 1, so the result falls below 1. For
    // 0x207fffff, three divisions bring 0.0078 down to about 4.66e-10. At most one of the two
    // loops runs for a given block.
    while (shift > 29) {
        difficulty /= 256.0;
        --shift;
    }
    return difficulty;
}

namespace {

// Gives the bytes in the order they are serialized. This differs from GetHex() on a hash, which
// prints the bytes reversed, so the two forms must not be swapped for one another in a reply.
template <typename T>
std::string SerializeToHex(const T& value)
{
    DataStream ss;
    ss << value;
    return HexStrOf(std::span<const std::byte>{ss});
}

/** "%08x" of a 32-bit value: eight lower-case hexadecimal digits, most significant first. */
std::string Hex32(uint32_t value)
{
    // The bytes are taken by shifts, not by copying memory, so the digits come out the same on any
    // host byte order. Leading zeros stay: 0x1d00ffff gives "1d00ffff" and 4 gives "00000004".
    const std::array<unsigned char, 4> bytes{static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                             static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return HexStrOf(bytes);
}

/** The most members a header object has (a version-2 header with a predecessor and a successor). */
constexpr size_t MAX_HEADER_JSON_MEMBERS{26};

/** The active tip; an orderly error rather than a null read while the chain is still empty. */
const CBlockIndex& ActiveTipOrThrow(ChainstateManager& chainman) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // The caller needs cs_main for more than this lookup: the returned reference is to whatever
    // was the tip at that moment, and a later block can replace it once the lock is gone.
    const CBlockIndex* tip{chainman.ActiveChain().Tip()};
    if (!tip) throw MakeJSONRPCError(GENERAL_FAILURE, "The active chain has no tip yet");
    return *tip;
}

} // namespace

// Builds the header part shared by getblockheader and getblock. The tip is passed in, not looked
// up, so confirmations and the next hash are computed against one fixed chain even if a new block
// connects meanwhile. The block itself may be on a side branch.
UniValue WriteBlockHeaderJSON(const CBlockIndex& tip, const CBlockIndex& blockindex, const uint256& pow_limit)
{
    // Validation sets nTx when the block's data arrives; read it under the same lock.
    const uint32_t tx_count{WITH_LOCK(cs_main, return blockindex.nTx)};

    // A header is written on every call of the block commands: every member is new, so it is
    // appended without the replacing form's search and moved in rather than copied, into room
    // made once; numbers are written without the library's string stream.
    UniValue result(UniValue::VOBJ);
    // The bound is 15 members written for any header, one optional txcount, eight for version 2
    // and two neighbour hashes. A member added below should raise it; if it is too low the object
    // still grows, at the cost of a reallocation. As keys are not searched for, writing a name
    // twice would put it in the reply twice.
    result.reserve(MAX_HEADER_JSON_MEMBERS);
    uv::PushKVEnd(result, "hash", uv::String(blockindex.GetBlockHash().GetHex()));
    // Tests whether the block is on the tip's chain by taking that chain's block one height up and
    // asking whether its predecessor is this block. With the tip at 100, a main-chain block at 98
    // finds 99 pointing back to it and gets 100 - 98 + 1 = 3 confirmations.
    const CBlockIndex* next{tip.GetAncestor(blockindex.nHeight + 1)};
    int confirmations{-1};
    if (next && next->pprev == &blockindex) {
        confirmations = tip.nHeight - blockindex.nHeight + 1;
    } else {
        // A side-branch block at 98 also finds a block at 99, but one with another predecessor.
        // Clearing the pointer keeps that unrelated hash out of "nextblockhash", and confirmations
        // stay at -1. The tip has no block above it either, so it is recognised by identity and
        // gets 1.
        next = nullptr;
        if (&blockindex == &tip) confirmations = 1;
    }
    uv::PushKVEnd(result, "confirmations", uv::Integer(confirmations));
    uv::PushKVEnd(result, "height", uv::Integer(blockindex.nHeight));
    uv::PushKVEnd(result, "version", uv::Integer(blockindex.nVersion));
    // The signed version is converted to unsigned first, so that a version with the top bit set
    // prints as its eight hexadecimal digits. The "version" member above shows the same value as a
    // signed number.
    uv::PushKVEnd(result, "versionHex", uv::String(Hex32(static_cast<uint32_t>(blockindex.nVersion))));
    uv::PushKVEnd(result, "merkleroot", uv::String(blockindex.hashMerkleRoot.GetHex()));
    uv::PushKVEnd(result, "time", uv::Integer(static_cast<int64_t>(blockindex.nTime)));
    uv::PushKVEnd(result, "mediantime", uv::Integer(blockindex.MedianTimePast()));
    uv::PushKVEnd(result, "nonce", uv::Integer(static_cast<uint64_t>(blockindex.nNonce)));
    uv::PushKVEnd(result, "bits", uv::String(Hex32(blockindex.nBits)));
    uv::PushKVEnd(result, "target", uv::String(GetTarget(blockindex, pow_limit).GetHex()));
    uv::PushKVEnd(result, "difficulty", uv::Real(GetDifficulty(blockindex)));
    uv::PushKVEnd(result, "chainwork", uv::String(blockindex.nChainWork.GetHex()));
    uv::PushKVEnd(result, "nTx", uv::Integer(static_cast<uint64_t>(tx_count)));
    // The count from stored block data takes precedence. Before that data arrives nTx is 0, and a
    // version-2 header can still supply the count it commits to. Otherwise the member is left out,
    // so a client can tell "unknown" from a number, which "nTx" alone does not allow.
    if (tx_count != 0) {
        uv::PushKVEnd(result, "txcount", uv::Integer(static_cast<uint64_t>(tx_count)));
    } else if (blockindex.is_v2) {
        uv::PushKVEnd(result, "txcount", uv::Integer(static_cast<uint64_t>(blockindex.txcount)));
    }
    // Headers that are not version 2 report 0 here, not 1. Clients should use this member to
    // decide whether to expect the version-2 group that follows.
    uv::PushKVEnd(result, "header_version", uv::Integer(blockindex.is_v2 ? 2 : 0));
    if (blockindex.is_v2) {
        // These two nonces are given as serialized bytes, unlike "nonce" above, which is a number.
        // Reading their digits as one big-endian number would give a different value.
        uv::PushKVEnd(result, "nonce2", uv::String(SerializeToHex(blockindex.nonce2)));
        uv::PushKVEnd(result, "nonce3", uv::String(SerializeToHex(blockindex.nonce3)));
        uv::PushKVEnd(result, "extranonce", uv::String(HexStrOf(blockindex.extranonce)));
        uv::PushKVEnd(result, "time_offset", uv::Integer(static_cast<uint64_t>(blockindex.time_offset)));
        uv::PushKVEnd(result, "header_flags", uv::Integer(static_cast<int>(blockindex.header_flags)));
        uv::PushKVEnd(result, "xor_key_mask_clear_bits", uv::Integer(static_cast<int>(blockindex.xor_key_mask_clear_bits)));
        uv::PushKVEnd(result, "xor_key", uv::String(HexStrOf(blockindex.xor_key)));
        uv::PushKVEnd(result, "mm_rhs", uv::String(HexStrOf(blockindex.mm_rhs)));
    }
    // The first block has no predecessor, so the member is left out, not filled with a
    // placeholder. The help text marks both neighbour hashes as optional for this reason.
    if (blockindex.pprev) {
        uv::PushKVEnd(result, "previousblockhash", uv::String(blockindex.pprev->GetBlockHash().GetHex()));
    }
    if (next) uv::PushKVEnd(result, "nextblockhash", uv::String(next->GetBlockHash().GetHex()));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Block JSON

void CountCompactSize(uint64_t& size, uint64_t value)
{
    // Adds the length of the variable-size count prefix: one byte for small values, otherwise a
    // marker byte followed by 2, 4 or 8 bytes. So 252 adds 1, 253 adds 3, 65535 adds 3 and 65536
    // adds 5. The result is added to the running total, which the caller must have initialised.
    if (value < 253) {
        size += 1;
    } else if (value <= 0xffff) {
        size += 3;
    } else if (value <= 0xffffffff) {
        size += 5;
    } else {
        size += 9;
    }
}

namespace {
// Counts a length-prefixed byte string: a 107-byte script adds 1 + 107 = 108, and a 300-byte one
// adds 3 + 300 = 303. An empty string still costs one byte for its zero length.
void CountBytes(uint64_t& size, uint64_t length)
{
    CountCompactSize(size, length);
    size += length;
}
} // namespace

// Adds up the serialized length without producing any bytes, so it must follow the wire format
// field by field. For one input with an empty script, one output with a 22-byte script and witness
// items of 71 and 33 bytes, it adds 82 without the witness and 191 with it.
void CountTransactionSize(uint64_t& size, const CTransaction& tx, bool include_witness)
{
    // A transaction without witness data is serialized in the old form even when witnesses are
    // wanted. Both counts are then equal, and the marker and flag bytes must not be added.
    const bool witness{include_witness && tx.HasWitnessData()};
    size += 4; // version
    if (witness) size += 2; // marker and flag
    CountCompactSize(size, tx.vin.size());
    for (const CTxIn& in : tx.vin) {
        size += 32 + 4 + 4; // outpoint and sequence
        CountBytes(size, in.scriptSig.size());
    }
    CountCompactSize(size, tx.vout.size());
    for (const CTxOut& out : tx.vout) {
        // The amount is a fixed 8-byte field, unlike the script that follows with its own length
        // prefix.
        size += 8;
        CountBytes(size, out.scriptPubKey.size());
    }
    // Once a transaction has witness data, a stack count is written for each input, including
    // those with no witness of their own. Such an input adds one byte for a count of zero. The
    // number of stacks is not stored, because it equals the number of inputs.
    if (witness) {
        for (const CTxIn& in : tx.vin) {
            CountCompactSize(size, in.scriptWitness.stack.size());
            for (const auto& item : in.scriptWitness.stack) CountBytes(size, item.size());
        }
    }
    size += 4; // lock time
}

// Starts from the header object, then adds the sizes and the transactions. Callers pass the block
// already decoded; this function reads the disk only for undo data, and only when more than
// transaction ids is asked for. It must be called with a tip taken together with the block's index
// entry.
UniValue WriteBlockJSON(const BlockManager& blockman, const CBlock& block, const CBlockIndex& tip,
                        const CBlockIndex& blockindex, TxVerbosity verbosity, const uint256& pow_limit)
{
    UniValue result{WriteBlockHeaderJSON(tip, blockindex, pow_limit)};

    // Both totals start from the same base and the same transaction count prefix, since neither
    // part depends on witnesses. They diverge only through the include_witness flag in the loop.
    const uint64_t header_size{block.SerializedSize()};
    uint64_t stripped{header_size};
    uint64_t size{header_size};
    CountCompactSize(stripped, block.vtx.size());
    CountCompactSize(size, block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        CountTransactionSize(stripped, *tx, /*include_witness=*/false);
        CountTransactionSize(size, *tx, /*include_witness=*/true);
    }
    result.pushKV("strippedsize", stripped);
    result.pushKV("size", size);
    // Bytes outside the witness are in both totals and so weigh four units, while witness bytes
    // are only in the full size and weigh one. A block of 1400 bytes, of which 400 are witness
    // data, has 1000 stripped bytes and a weight of 1000 * 3 + 1400 = 4400.
    result.pushKV("weight", stripped * 3 + size);

    UniValue txs(UniValue::VARR);
    txs.reserve(block.vtx.size());
    // The id form returns without touching undo data, so a block whose undo record is missing or
    // unreadable can still be listed at this level.
    if (verbosity == TxVerbosity::SHOW_IDS) {
        for (const CTransactionRef& tx : block.vtx) txs.push_back(tx->GetHash().GetHex());
    } else {
        CBlockUndo blockUndo;
        // Stays false when the data was pruned or no undo record was ever stored. The transactions
        // are then still written, but without what depends on the spent outputs, such as the fee.
        bool have_undo{false};
        if (!WITH_LOCK(cs_main, return blockman.IsBlockDataPruned(blockindex))) {
            const bool undo_stored{WITH_LOCK(cs_main, return (blockindex.nStatus & BLOCK_HAVE_UNDO) != 0)};
            if (undo_stored) {
                // A status bit that says the record exists, followed by a failed read, is an error
                // and not a missing extra. Carrying on would return a reply without fees that
                // looks like the ordinary case of a block with no undo data.
                if (!blockman.ReadBlockUndo(blockUndo, blockindex)) {
                    throw MakeJSONRPCError(INTERNAL_ERROR,
                                           "Undo data expected but can't be read. This could be due to disk "
                                           "corruption or a conflict with a pruning event.");
                }
                have_undo = true;
            }
        }
        for (size_t i = 0; i < block.vtx.size(); ++i) {
            // The coinbase spends no earlier output and has no undo entry, so the undo list is one
            // shorter than the transaction list: transaction 1 uses entry 0, transaction 2 uses
            // entry 1. The checked at() raises an exception if the record is too short, where
            // plain indexing would read out of bounds.
            const TxUndo* txundo{have_undo && i > 0 ? &blockUndo.vtxundo.at(i - 1) : nullptr};
            UniValue entry(UniValue::VOBJ);
            TxToUniv(*block.vtx[i], uint256{}, entry, /*include_hex=*/true, txundo, verbosity);
            txs.push_back(std::move(entry));
        }
    }
    result.pushKV("tx", std::move(txs));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

// Describes the members that WriteBlockHeaderJSON writes, plus the sizes and the id list when the
// reply is a whole block. The two functions have to change together: a member added to the reply
// needs an entry here, marked optional if some blocks lack it.
std::vector<RPCResult> HeaderResultDoc(bool block_object)
{
    // Shorthand for an optional member. It is used for those that WriteBlockHeaderJSON writes
    // under a condition: the transaction count, the version-2 group and the neighbour hashes.
    const auto o = [](RPCResult::Type t, std::string key, std::string text) {
        return RPCResult{t, std::move(key), /*optional=*/true, std::move(text)};
    };
    std::vector<RPCResult> doc{
        {RPCResult::Type::STR_HEX, "hash", "the block hash (same as provided)"},
        {RPCResult::Type::NUM, "confirmations", "The number of confirmations, or -1 if the block is not on the main chain"},
    };
    if (block_object) {
        doc.push_back({RPCResult::Type::NUM, "size", "The block size"});
        doc.push_back({RPCResult::Type::NUM, "strippedsize", "The block size excluding witness data"});
        doc.push_back({RPCResult::Type::NUM, "weight", "The block weight as defined in BIP 141"});
    }
    doc.push_back({RPCResult::Type::NUM, "height", "The block height or index"});
    doc.push_back({RPCResult::Type::NUM, "version", "The block version"});
    doc.push_back({RPCResult::Type::STR_HEX, "versionHex", "The block version formatted in hexadecimal"});
    doc.push_back({RPCResult::Type::STR_HEX, "merkleroot", "The merkle root"});
    if (block_object) {
        doc.push_back({RPCResult::Type::ARR, "tx", "The transaction ids",
                       {{RPCResult::Type::STR_HEX, "", "The transaction id"}}});
    }
    doc.push_back({RPCResult::Type::TIMESTAMP, "time", "The block time expressed in " + UNIX_EPOCH_TIME_TEXT});
    doc.push_back({RPCResult::Type::TIMESTAMP, "mediantime", "The median block time expressed in " + UNIX_EPOCH_TIME_TEXT});
    doc.push_back({RPCResult::Type::NUM, "nonce", "The nonce"});
    doc.push_back({RPCResult::Type::STR_HEX, "bits", "nBits: compact representation of the block difficulty target"});
    doc.push_back({RPCResult::Type::STR_HEX, "target", "The difficulty target"});
    doc.push_back({RPCResult::Type::NUM, "difficulty", "The difficulty"});
    doc.push_back({RPCResult::Type::STR_HEX, "chainwork", "Expected number of hashes required to produce the current chain"});
    doc.push_back({RPCResult::Type::NUM, "nTx",
                   "The number of transactions in the block, or 0 if only the block header is available (DEPRECATED)"});
    doc.push_back(o(RPCResult::Type::NUM, "txcount",
                    "The number of transactions in the block; for entries where only the header has been seen this is "
                    "the count committed in the v2 header, and it is omitted when unknown"));
    doc.push_back({RPCResult::Type::NUM, "header_version", "2 for a BLAKE2b v2 header, 0 otherwise"});
    doc.push_back(o(RPCResult::Type::STR_HEX, "nonce2", "The second nonce, in wire byte order (only present for v2 headers)"));
    doc.push_back(o(RPCResult::Type::STR_HEX, "nonce3", "The third nonce, in wire byte order (only present for v2 headers)"));
    doc.push_back(o(RPCResult::Type::STR_HEX, "extranonce", "The 128-bit extranonce (only present for v2 headers)"));
    doc.push_back(o(RPCResult::Type::NUM, "time_offset",
                    "The offset subtracted from the block time on the wire, per header flags bit 2 (only present for v2 headers)"));
    doc.push_back(o(RPCResult::Type::NUM, "header_flags",
                    "The header flags: bits 0-1 ASIC profile, bit 2 time offset in use (only present for v2 headers)"));
    doc.push_back(o(RPCResult::Type::NUM, "xor_key_mask_clear_bits",
                    "The number of high bits cleared in the proof-of-work XOR mask (only present for v2 headers)"));
    doc.push_back(o(RPCResult::Type::STR_HEX, "xor_key", "The 128-bit proof-of-work XOR key (only present for v2 headers)"));
    doc.push_back(o(RPCResult::Type::STR_HEX, "mm_rhs", "The merge-mining hook right-hand side (only present for v2 headers)"));
    doc.push_back(o(RPCResult::Type::STR_HEX, "previousblockhash", "The hash of the previous block (if available)"));
    doc.push_back(o(RPCResult::Type::STR_HEX, "nextblockhash", "The hash of the next block (if available)"));
    return doc;
}

RPCHelpMan getblockcount()
{
    // Like the other commands here, this returns a description whose last part is the handler;
    // building it runs nothing on the node. The handler returns the height, not a number of
    // blocks, so a chain with only the genesis block reports 0.
    return RPCHelpMan{
        "getblockcount",
        "\nReturns the height of the most-work fully-validated chain.\nThe genesis block has height 0.\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The current block count"},
        RPCHelpExamples{CliHelpExample("getblockcount", "") + RpcHelpExample("getblockcount", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(cs_main);
            return chainman.ActiveChain().Height();
        },
    };
}

RPCHelpMan getbestblockhash()
{
    return RPCHelpMan{
        "getbestblockhash",
        "\nReturns the hash of the best (tip) block in the most-work fully-validated chain.\n",
        {},
        RPCResult{RPCResult::Type::STR_HEX, "", "the block hash, hex-encoded"},
        RPCHelpExamples{CliHelpExample("getbestblockhash", "") + RpcHelpExample("getbestblockhash", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The chain manager is found before cs_main is taken, as the lookup needs only the
            // request context. The hash is turned into text while the lock is held, so it belongs
            // to the tip that was read.
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(cs_main);
            return ActiveTipOrThrow(chainman).GetBlockHash().GetHex();
        },
    };
}

RPCHelpMan getdifficulty()
{
    return RPCHelpMan{
        "getdifficulty",
        "\nReturns the proof-of-work difficulty as a multiple of the minimum difficulty.\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "the proof-of-work difficulty as a multiple of the minimum difficulty."},
        RPCHelpExamples{CliHelpExample("getdifficulty", "") + RpcHelpExample("getdifficulty", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(cs_main);
            // The check turns a missing tip into an exception, as GetDifficulty takes a reference
            // and could not represent an empty chain.
            return GetDifficulty(*CHECK_NONFATAL(chainman.ActiveChain().Tip()));
        },
    };
}

RPCHelpMan getblockhash()
{
    return RPCHelpMan{
        "getblockhash",
        "\nReturns hash of block in best-block-chain at height provided.\n",
        {{"height", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The height index"}},
        RPCResult{RPCResult::Type::STR_HEX, "", "The block hash"},
        RPCHelpExamples{CliHelpExample("getblockhash", "1000") + RpcHelpExample("getblockhash", "1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(cs_main);
            const IndexedChain& active_chain{chainman.ActiveChain()};
            const int height{uv::GetInt32(request.params[0])};
            // At() below is dereferenced directly, so the range test must come first and under the
            // same lock. With the tip at 100, height 100 is accepted and 101 is refused. Unlike
            // getblockheader, this command can only name blocks on the active chain.
            if (height < 0 || height > active_chain.Height()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Block height out of range");
            }
            return active_chain.At(height)->GetBlockHash().GetHex();
        },
    };
}

RPCHelpMan getblockheader()
{
    return RPCHelpMan{
        "getblockheader",
        "\nIf verbose is false, returns a string that is serialized, hex-encoded data for blockheader 'hash'.\n"
        "If verbose is true, returns an Object with information about blockheader <hash>.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The block hash"},
            {"verbose", RPCArg::Type::BOOL, RPCArg::Default{true}, "true for a json object, false for the hex-encoded data"},
        },
        {
            RPCResult{"for verbose = true", RPCResult::Type::OBJ, "", "", HeaderResultDoc(/*block_object=*/false)},
            RPCResult{"for verbose=false", RPCResult::Type::STR_HEX, "",
                      "A string that is serialized, hex-encoded data for block 'hash'"},
        },
        RPCHelpExamples{
            CliHelpExample("getblockheader", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\"") +
            RpcHelpExample("getblockheader", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The arguments are read before the node is consulted, so a malformed hash is refused
            // without taking cs_main.
            const uint256 hash{ParseHashValue(request.params[0], "hash")};
            bool verbose{true};
            // The default is applied by hand and has to agree with the one stated in the argument
            // list above, which the help text shows.
            if (!request.params[1].isNull()) verbose = uv::GetBool(request.params[1]);

            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            const CBlockIndex* pblockindex;
            const CBlockIndex* tip;
            {
                // Entry and tip are taken in one lock hold so that the confirmations describe one
                // state of the chain. Both pointers are used after the lock is released, which
                // relies on index entries staying in place while the node runs.
                LOCK(cs_main);
                pblockindex = chainman.m_blockman.LookupBlockIndex(hash);
                tip = chainman.ActiveChain().Tip();
            }
            if (!pblockindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
            // The raw form is answered before the tip is tested, because it needs nothing but the
            // entry. A known header can thus be returned as hex even while the active chain is
            // still empty; only the object form requires a tip.
            if (!verbose) return SerializeToHex(pblockindex->GetBlockHeader());
            if (!tip) throw MakeJSONRPCError(GENERAL_FAILURE, "The active chain has no tip yet");
            return WriteBlockHeaderJSON(*tip, *pblockindex, chainman.GetConsensus().nPowLimit);
        },
    };
}

// The description of an input with its spent output, used for verbosity 3. It is a function-local
// static, so it is built on the first call, after the start-up of other static objects it may draw
// on, and the returned reference stays valid.
const RPCResult& PrevoutVinDoc()
{
    static const RPCResult doc{
        RPCResult::Type::ARR, "vin", "",
        {{RPCResult::Type::OBJ, "", "",
          {
              {RPCResult::Type::ELIDED, "", "The same output as verbosity = 2"},
              {RPCResult::Type::OBJ, "prevout", "(Only if undo information is available)",
               {
                   {RPCResult::Type::BOOL, "generated", "Coinbase or not"},
                   {RPCResult::Type::NUM, "height", "The height of the prevout"},
                   {RPCResult::Type::AMOUNT, "value", "The value in VSR"},
                   {RPCResult::Type::OBJ, "scriptPubKey", "", OutputScriptResultDoc()},
               }},
          }}}};
    return doc;
}

} // namespace

// The handler finds the index entry, reads the stored bytes once, then either returns them as hex
// or decodes them for WriteBlockJSON. The argument is called "verbosity|verbose" and its type
// check is switched off so that a boolean is accepted as well as a number.
RPCHelpMan getblock()
{
    std::vector<RPCResult> level1{HeaderResultDoc(/*block_object=*/true)};
    return RPCHelpMan{
        "getblock",
        "\nIf verbosity is 0, returns a string that is serialized, hex-encoded data for block 'hash'.\n"
        "If verbosity is 1, returns an Object with information about block <hash>.\n"
        "If verbosity is 2, returns an Object with information about block <hash> and information about each transaction.\n"
        "If verbosity is 3, returns an Object with information about block <hash> and information about each transaction, "
        "including prevout information for inputs (only for unpruned blocks in the current best chain).\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The block hash"},
            {"verbosity|verbose", RPCArg::Type::NUM, RPCArg::Default{1},
             "0 for hex-encoded data, 1 for a JSON object, 2 for JSON object with transaction data, and 3 for JSON "
             "object with transaction data including prevout information for inputs",
             RPCArgDisplayOptions{.no_type_check = true}},
        },
        {
            RPCResult{"for verbosity = 0", RPCResult::Type::STR_HEX, "", "A string that is serialized, hex-encoded data for block 'hash'"},
            RPCResult{"for verbosity = 1", RPCResult::Type::OBJ, "", "", std::move(level1)},
            RPCResult{"for verbosity = 2", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::ELIDED, "", "Same output as verbosity = 1"},
                          {RPCResult::Type::ARR, "tx", "",
                           {{RPCResult::Type::OBJ, "", "",
                             {
                                 {RPCResult::Type::ELIDED, "",
                                  "The transactions in the format of the getrawtransaction RPC. Different from verbosity = 1 \"tx\" result"},
                                 {RPCResult::Type::NUM, "fee", /*optional=*/true,
                                  "The transaction fee in VSR, omitted if block undo data is not available"},
                             }}}},
                      }},
            RPCResult{"for verbosity = 3", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::ELIDED, "", "Same output as verbosity = 2"},
                          {RPCResult::Type::ARR, "tx", "", {{RPCResult::Type::OBJ, "", "", {PrevoutVinDoc()}}}},
                      }},
        },
        RPCHelpExamples{
            CliHelpExample("getblock", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\"") +
            RpcHelpExample("getblock", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash{ParseHashValue(request.params[0], "blockhash")};
            // The number is not limited to the documented range here. Values of 0 or less select
            // the hex reply, and values above 3 behave as 3, because the mapping further down
            // treats whatever is neither 1 nor 2 as the fullest form.
            const int verbosity{ParseVerbosityArg(request.params[1], /*default_verbosity=*/1, /*allow_bool=*/true)};
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};

            const CBlockIndex* pblockindex;
            const CBlockIndex* tip;
            {
                // The tip is read in the same lock hold as the entry, so that later confirmations
                // match the chain on which the block was found. A missing entry throws at once,
                // since the steps below dereference it.
                LOCK(cs_main);
                pblockindex = chainman.m_blockman.LookupBlockIndex(hash);
                tip = chainman.ActiveChain().Tip();
                if (!pblockindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
            }
            FlatFilePos pos;
            {
                // Status, file number and offset are read in one hold of cs_main, so the position
                // belongs to the state that was just checked. The check throws when the data bit
                // is not set, before a position is formed.
                LOCK(cs_main);
                CheckBlockDataAvailable(chainman.m_blockman, *pblockindex, /*check_for_undo=*/false);
                pos = (pblockindex->nStatus & BLOCK_HAVE_DATA) ? FlatFilePos{pblockindex->nFile, pblockindex->nDataPos}
                                                               : FlatFilePos{};
            }
            std::vector<std::byte> data;
            // The read happens without the lock, so the file may be pruned after its position was
            // copied. The failure is then reported as a block not found on disk, not as pruned
            // data.
            if (!chainman.m_blockman.ReadRawBlock(data, pos)) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Block not found on disk");
            }
            // The stored bytes are returned as they are, without decoding and encoding them again.
            // This keeps the cheapest request cheap and means the decoding below is paid for only
            // by the object forms.
            if (verbosity <= 0) return HexStrOf(std::span<const std::byte>{data});

            CBlock block;
            // The block has to be decoded with witnesses allowed. Otherwise transactions in the
            // extended form would not parse, and the size and weight computed from the block would
            // lack the witness part.
            SpanReader{std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(data.data()), data.size()}} >>
                TX_WITH_WITNESS(block);
            TxVerbosity tx_verbosity{TxVerbosity::SHOW_PREVOUTS};
            if (verbosity == 1) {
                tx_verbosity = TxVerbosity::SHOW_IDS;
            } else if (verbosity == 2) {
                tx_verbosity = TxVerbosity::SHOW_DETAILS;
            }
            // The tip is read together with the entry; a block with stored data implies a chain.
            return WriteBlockJSON(chainman.m_blockman, block, *CHECK_NONFATAL(tip), *pblockindex, tx_verbosity,
                                  chainman.GetConsensus().nPowLimit);
        },
    };
}

// The shape of "warnings" depends on a start-up option: one string when the deprecated form is
// enabled, an array otherwise. The getblockchaininfo handler asks for the same option when it
// writes the member, so description and reply must keep testing the same name.
RPCResult WarningsResultDoc()
{
    if (IsRPCDeprecationEnabled("warnings")) {
        return RPCResult{RPCResult::Type::STR, "warnings", "any network and blockchain warnings (DEPRECATED)"};
    }
    return RPCResult{RPCResult::Type::ARR, "warnings",
                     "any network and blockchain warnings (run with `-deprecatedrpc=warnings` to return the latest "
                     "warning as a single string)",
                     {{RPCResult::Type::STR, "", "warning"}}};
}

RPCHelpMan getblockchaininfo()
{
    return RPCHelpMan{
        "getblockchaininfo",
        "Returns an object containing various state info regarding blockchain processing.\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "chain", "current network name (main, test, testnet4, signet, regtest)"},
                {RPCResult::Type::NUM, "blocks", "the height of the most-work fully-validated chain. The genesis block has height 0"},
                {RPCResult::Type::NUM, "headers", "the current number of headers we have validated"},
                {RPCResult::Type::STR, "bestblockhash", "the hash of the currently best block"},
                {RPCResult::Type::STR_HEX, "bits", "nBits: compact representation of the block difficulty target"},
                {RPCResult::Type::STR_HEX, "target", "The difficulty target"},
                {RPCResult::Type::NUM, "difficulty", "the current difficulty"},
                {RPCResult::Type::TIMESTAMP, "time", "The block time expressed in " + UNIX_EPOCH_TIME_TEXT},
                {RPCResult::Type::TIMESTAMP, "mediantime", "The median block time expressed in " + UNIX_EPOCH_TIME_TEXT},
                {RPCResult::Type::NUM, "verificationprogress", "estimate of verification progress [0..1]"},
                {RPCResult::Type::BOOL, "initialblockdownload",
                 "(debug information) estimate of whether this node is in Initial Block Download mode"},
                {RPCResult::Type::STR_HEX, "chainwork", "total amount of work in active chain, in hexadecimal"},
                {RPCResult::Type::NUM, "size_on_disk", "the estimated size of the block and undo files on disk"},
                {RPCResult::Type::BOOL, "pruned", "if the blocks are subject to pruning"},
                {RPCResult::Type::NUM, "pruneheight", /*optional=*/true,
                 "height of the last block pruned, plus one (only present if pruning is enabled)"},
                {RPCResult::Type::BOOL, "automatic_pruning", /*optional=*/true,
                 "whether automatic pruning is enabled (only present if pruning is enabled)"},
                {RPCResult::Type::NUM, "prune_target_size", /*optional=*/true,
                 "the target size used by pruning (only present if automatic pruning is enabled)"},
                {RPCResult::Type::STR_HEX, "signet_challenge", /*optional=*/true,
                 "the block challenge (aka. block script), in hexadecimal (only present if the current network is a signet)"},
                WarningsResultDoc(),
            }},
        RPCHelpExamples{CliHelpExample("getblockchaininfo", "") + RpcHelpExample("getblockchaininfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            // One lock hold covers the whole reply, so height, hash, difficulty and work describe
            // the same tip. Releasing it midway could mix the values of two blocks.
            LOCK(cs_main);
            Chainstate& active_chainstate{chainman.GetActiveChainstate()};
            const CBlockIndex& tip{*CHECK_NONFATAL(active_chainstate.m_chain.Tip())};
            const int height{tip.nHeight};
            const CChainParams& params{chainman.GetParams()};
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("chain", ChainKindToName(params.GetChainKind()));
            obj.pushKV("blocks", height);
            // The best header is the one with the most work seen so far and can be ahead of the
            // tip while blocks are still downloading. Without any header the member is -1, which
            // cannot be confused with height 0.
            obj.pushKV("headers", chainman.m_best_header ? chainman.m_best_header->nHeight : -1);
            obj.pushKV("bestblockhash", tip.GetBlockHash().GetHex());
            obj.pushKV("bits", tinyformat::formatString("%08x", tip.nBits));
            obj.pushKV("target", GetTarget(tip, params.GetConsensus().nPowLimit).GetHex());
            obj.pushKV("difficulty", GetDifficulty(tip));
            obj.pushKV("time", static_cast<int64_t>(tip.nTime));
            obj.pushKV("mediantime", tip.MedianTimePast());
            obj.pushKV("verificationprogress", chainman.GuessVerificationProgress(&tip));
            obj.pushKV("initialblockdownload", chainman.IsInInitialBlockDownload());
            obj.pushKV("chainwork", tip.nChainWork.GetHex());
            obj.pushKV("size_on_disk", chainman.m_blockman.GetTotalFileUsage());
            obj.pushKV("pruned", chainman.m_blockman.IsPruneMode());
            // The pruning members appear only in prune mode; clients should look at "pruned"
            // before expecting them.
            if (chainman.m_blockman.IsPruneMode()) {
                const std::optional<int> prune_height{GetPruneHeight(chainman.m_blockman, active_chainstate.m_chain)};
                // GetPruneHeight gives the last incomplete block, while the reply gives the first
                // height from which the data is complete, hence the added 1. A result of 712 is
                // reported as 713. When nothing has been pruned yet, 0 is reported.
                obj.pushKV("pruneheight", prune_height ? *prune_height + 1 : 0);
                const uint64_t target{chainman.m_blockman.GetOptions().prune_target_bytes};
                // The largest 64-bit value marks pruning that has no target size. It is not a real
                // size, so "prune_target_size" is left out in that case and "automatic_pruning" is
                // false.
                const bool automatic{target != std::numeric_limits<uint64_t>::max()};
                obj.pushKV("automatic_pruning", automatic);
                if (automatic) obj.pushKV("prune_target_size", target);
            }
            if (params.GetChainKind() == ChainKind::SIGNET) {
                obj.pushKV("signet_challenge", HexStrOf(params.GetConsensus().signet_challenge));
            }
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            obj.pushKV("warnings", GetWarningsForRpc(*CHECK_NONFATAL(node.warnings), IsRPCDeprecationEnabled("warnings")));
            return obj;
        },
    };
}

namespace {

/** Greater height first; equal heights by identity, stable within one call. */
struct CompareBlocksByHeight {
    // The second comparison is needed for correctness, not just for order. A std::set treats
    // elements that compare equal as one, so with heights alone two competing tips at the same
    // height would collapse into a single entry. std::less gives a total order even for unrelated
    // pointers.
    bool operator()(const CBlockIndex* a, const CBlockIndex* b) const
    {
        if (a->nHeight != b->nHeight) return a->nHeight > b->nHeight;
        return std::less<const CBlockIndex*>{}(a, b);
    }
};

std::string ChainTipStatusHelp()
{
    const auto line = [](int n, const std::string& value, const std::string& text) {
        std::string left{tinyformat::formatString("%d.  \"%s\"", n, value)};
        // Pads the left part to 28 columns so that the explanations line up: the entry for
        // "invalid" is 13 characters long and gets 15 spaces. The test guards the subtraction,
        // which is unsigned and would wrap to a huge count for a longer text.
        if (left.size() < 28) left.append(28 - left.size(), ' ');
        return left + text;
    };
    return "status of the chain, \"active\" for the main chain\nPossible values for status:\n" +
           line(1, "invalid", "This branch contains at least one invalid block") + "\n" +
           line(2, "headers-only", "Not all blocks for this branch are available, but the headers are valid") + "\n" +
           line(3, "valid-headers", "All blocks are available for this branch, but they were never fully validated") + "\n" +
           line(4, "valid-fork", "This branch is not part of the active chain, but is fully validated") + "\n" +
           line(5, "active", "This is the tip of the active main chain, which is certainly valid");
}

RPCHelpMan getchaintips()
{
    return RPCHelpMan{
        "getchaintips",
        "Return information about all known tips in the block tree, including the main chain as well as orphaned branches.\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::OBJ, "", "",
                    {
                        {RPCResult::Type::NUM, "height", "height of the chain tip"},
                        {RPCResult::Type::STR_HEX, "hash", "block hash of the tip"},
                        {RPCResult::Type::NUM, "branchlen",
                         "zero for main chain, otherwise length of branch connecting the tip to the main chain"},
                        {RPCResult::Type::STR, "status", ChainTipStatusHelp()},
                    }}}},
        RPCHelpExamples{CliHelpExample("getchaintips", "") + RpcHelpExample("getchaintips", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(cs_main);
            const IndexedChain& active_chain{chainman.ActiveChain()};

            // Holds the blocks off the active chain, and the next set the predecessors they name.
            // A block that no side block names as its predecessor is the end of a branch. One pass
            // over the index is enough, and the index need not be in any order.
            std::set<const CBlockIndex*> side;
            std::set<const CBlockIndex*> predecessors;
            for (const auto& [_, index] : chainman.m_blockman.m_block_index) {
                if (active_chain.Contains(&index)) continue;
                side.insert(&index);
                predecessors.insert(index.pprev);
            }
            std::set<const CBlockIndex*, CompareBlocksByHeight> tips;
            for (const CBlockIndex* index : side) {
                // For a branch 3a, 4a leaving the active chain after block 2, the side set is {3a,
                // 4a} and the predecessors are {2, 3a}. Block 3a is erased and so is no tip; 4a is
                // not found and becomes one. Block 2 stays in the set unused, as it is on the
                // active chain.
                if (predecessors.erase(index) == 0) tips.insert(index);
            }
            // An empty active chain has no tip to list: only side branches are reported then.
            if (active_chain.Tip()) tips.insert(active_chain.Tip());

            UniValue res(UniValue::VARR);
            for (const CBlockIndex* block : tips) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("height", block->nHeight);
                obj.pushKV("hash", block->phashBlock->GetHex());
                // The active tip and the side tips share this code. Without a common block the
                // fork counts as height -1, so the length includes the branch's own block at
                // height 0. A tip at 7 that leaves the chain at 5 has length 2; a tip at 4 with no
                // fork point has length 5.
                const CBlockIndex* fork{active_chain.ForkPoint(block)};
                obj.pushKV("branchlen", block->nHeight - (fork ? fork->nHeight : -1));
                std::string status;
                // The tests run from the most decisive to the weakest. A failed block is reported
                // as invalid even when its data is also missing, so that question must come before
                // the one about data.
                if (active_chain.Contains(block)) {
                    status = "active";
                } else if (block->nStatus & BLOCK_FAILED_MASK) {
                    // Covers a block that failed itself as well as one that descends from a failed
                    // block, as the mask combines both flags.
                    status = "invalid";
                } else if (block->m_chain_tx_count == 0) {
                    // A zero cumulative count means that the transactions of this block or of some
                    // ancestor have not arrived. The tip's own data may be present while an
                    // earlier block of the branch is still missing.
                    status = "headers-only";
                } else if ((block->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_SCRIPTS) {
                    // Validity is a level, not a set of independent flags, so the masked value is
                    // compared by order. A block with checked scripts also passes the weaker tree
                    // test below, which is why the stronger level has to be tried first.
                    status = "valid-fork";
                } else if ((block->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TREE) {
                    status = "valid-headers";
                } else {
                    status = "unknown";
                }
                obj.pushKV("status", status);
                res.push_back(std::move(obj));
            }
            return res;
        },
    };
}

RPCHelpMan getchainstates()
{
    return RPCHelpMan{
        "getchainstates",
        "\nReturn information about chainstates.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "headers", "the number of headers seen so far"},
                      {RPCResult::Type::ARR, "chainstates",
                       "list of the chainstates ordered by work, with the most-work (active) chainstate last",
                       {{RPCResult::Type::OBJ, "", "",
                         {
                             {RPCResult::Type::NUM, "blocks", "number of blocks in this chainstate"},
                             {RPCResult::Type::STR_HEX, "bestblockhash", "blockhash of the tip"},
                             {RPCResult::Type::STR_HEX, "bits", "nBits: compact representation of the block difficulty target"},
                             {RPCResult::Type::STR_HEX, "target", "The difficulty target"},
                             {RPCResult::Type::NUM, "difficulty", "difficulty of the tip"},
                             {RPCResult::Type::NUM, "verificationprogress", "progress towards the network tip"},
                             {RPCResult::Type::STR_HEX, "snapshot_blockhash", /*optional=*/true,
                              "the base block of the snapshot this chainstate is based on, if any"},
                             {RPCResult::Type::NUM, "coins_db_cache_bytes", "size of the coinsdb cache"},
                             {RPCResult::Type::NUM, "coins_tip_cache_bytes", "size of the coinstip cache"},
                             {RPCResult::Type::BOOL, "validated",
                              "whether the chainstate is fully validated. True if all blocks in the chainstate were "
                              "validated, false if the chain is based on a snapshot and the snapshot has not yet been validated."},
                         }}}},
                  }},
        RPCHelpExamples{CliHelpExample("getchainstates", "") + RpcHelpExample("getchainstates", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The lock covers the list of chainstates and the reads from each one, so the raw
            // pointers returned by GetAll() stay usable and the tips belong to one moment.
            LOCK(cs_main);
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("headers", chainman.m_best_header ? chainman.m_best_header->nHeight : -1);
            const std::vector<Chainstate*> chainstates{chainman.GetAll()};
            const uint256& pow_limit{chainman.GetConsensus().nPowLimit};
            UniValue list(UniValue::VARR);
            for (const Chainstate* cs : chainstates) {
                UniValue data(UniValue::VOBJ);
                const CBlockIndex* tip{cs->m_chain.Tip()};
                // A chainstate that has no tip yet is still listed, as an empty object, so the
                // number of entries equals the number of chainstates.
                if (tip) {
                    data.pushKV("blocks", cs->m_chain.Height());
                    data.pushKV("bestblockhash", tip->GetBlockHash().GetHex());
                    data.pushKV("bits", tinyformat::formatString("%08x", tip->nBits));
                    data.pushKV("target", GetTarget(*tip, pow_limit).GetHex());
                    data.pushKV("difficulty", GetDifficulty(*tip));
                    data.pushKV("verificationprogress", chainman.GuessVerificationProgress(tip));
                    data.pushKV("coins_db_cache_bytes", static_cast<uint64_t>(cs->m_coinsdb_cache_size_bytes));
                    data.pushKV("coins_tip_cache_bytes", static_cast<uint64_t>(cs->m_coinstip_cache_size_bytes));
                    if (cs->m_from_snapshot_blockhash) {
                        data.pushKV("snapshot_blockhash", cs->m_from_snapshot_blockhash->GetHex());
                    }
                    // A chainstate not based on a snapshot counts as validated. One that is based
                    // on a snapshot does so only when it is the sole chainstate left. While a
                    // second one exists beside it, the snapshot one reports false and the ordinary
                    // one true.
                    data.pushKV("validated", !cs->m_from_snapshot_blockhash || chainstates.size() == 1);
                }
                list.push_back(std::move(data));
            }
            obj.pushKV("chainstates", std::move(list));
            return obj;
        },
    };
}

// Shared by the three waiting commands and matched by TipToJSON. Both members are required, which
// holds because these commands return a tip even when the wait ends early.
const RPCResult TIP_RESULT{RPCResult::Type::OBJ, "", "",
                           {
                               {RPCResult::Type::STR_HEX, "hash", "The blockhash"},
                               {RPCResult::Type::NUM, "height", "Block height"},
                           }};

RPCArg TimeoutArg()
{
    return RPCArg{"timeout", RPCArg::Type::NUM, RPCArg::Default{0},
                  "Time in milliseconds to wait for a response. 0 indicates no timeout."};
}

int ReadTimeout(const UniValue& value)
{
    // An omitted timeout and an explicit 0 mean the same: wait without limit. Negative values are
    // refused here so that WaitForTip never computes a deadline that lies in the past from the
    // start.
    const int timeout{value.isNull() ? 0 : uv::GetInt32(value)};
    if (timeout < 0) throw MakeJSONRPCError(GENERAL_FAILURE, "Negative timeout");
    return timeout;
}

UniValue TipToJSON(const interfaces::BlockRef& block)
{
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("hash", block.hash.GetHex());
    ret.pushKV("height", block.height);
    return ret;
}

/** Waits on the tip until `done` holds, the timeout passes (0: none) or the node shuts down. */
template <typename Done>
interfaces::BlockRef WaitForTip(interfaces::Mining& miner, interfaces::BlockRef current, int timeout, Done done)
{
    // The deadline is fixed once, before the loop. Tip changes that do not satisfy the condition
    // therefore do not extend the wait: with a timeout of 1000 and an unrelated block after 400
    // ms, the next wait lasts at most 600 ms. The steady clock keeps changes of the system time
    // out of this.
    const auto deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds{timeout}};
    // The condition is tested before the first wait, so a request that the current tip already
    // satisfies returns at once.
    while (!done(current)) {
        std::optional<interfaces::BlockRef> block;
        if (timeout) {
            const auto now{std::chrono::steady_clock::now()};
            // Leaving here when the time is up also keeps the remaining duration passed below
            // above zero. The limit is a fraction of milliseconds, so no part of the rest is
            // rounded away.
            if (now >= deadline) break;
            block = miner.waitTipChanged(current.hash, std::chrono::duration<double, std::milli>{deadline - now}.count());
        } else {
            // A timeout of 0 takes the form without a limit. Passing 0 on as a duration would mean
            // not waiting at all.
            block = miner.waitTipChanged(current.hash);
        }
        // No block means that the wait timed out or the node is shutting down. The last tip seen
        // is then returned as an ordinary result, so a caller has to compare the reply with what
        // it asked for.
        if (!block) break;
        current = *block;
    }
    return current;
}

RPCHelpMan waitfornewblock()
{
    return RPCHelpMan{
        "waitfornewblock",
        "\nWaits for any new block and returns useful info about it.\n\nReturns the current block on timeout or exit.\n\n"
        "Make sure to use no RPC timeout (vessaro-cli -rpcclienttimeout=0)",
        {
            TimeoutArg(),
            {"current_tip", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "Method waits for the chain tip to differ from this."},
        },
        TIP_RESULT,
        RPCHelpExamples{CliHelpExample("waitfornewblock", "1000") + RpcHelpExample("waitfornewblock", "1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // This command waits once and does not use WaitForTip, since any change of tip ends
            // it. The tip fetched first is kept as the answer for a wait that ends without a
            // change.
            const int timeout{ReadTimeout(request.params[0])};
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            interfaces::Mining& miner{EnsureNodeMining(node)};
            interfaces::BlockRef current{*CHECK_NONFATAL(miner.getTip())};
            // A client that passes the last tip it knows does not miss a block that arrived
            // between its previous call and this one: the tip already differs and the wait ends at
            // once. Without the argument, waiting starts from the tip at the time of this call.
            const uint256 tip_hash{request.params[1].isNull() ? current.hash
                                                              : ParseHashValue(request.params[1], "current_tip")};
            const std::optional<interfaces::BlockRef> block{
                timeout ? miner.waitTipChanged(tip_hash, timeout) : miner.waitTipChanged(tip_hash)};
            if (block) current = *block;
            return TipToJSON(current);
        },
    };
}

RPCHelpMan waitforblock()
{
    return RPCHelpMan{
        "waitforblock",
        "\nWaits for a specific new block and returns useful info about it.\n\nReturns the current block on timeout or exit.\n\n"
        "Make sure to use no RPC timeout (vessaro-cli -rpcclienttimeout=0)",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "Block hash to wait for."},
            TimeoutArg(),
        },
        TIP_RESULT,
        RPCHelpExamples{CliHelpExample("waitforblock", "\"00000000006960a8e303d2ded91c85b463bbfd48b449cfb17c3904ef25ce20e0\" 1000") +
                        RpcHelpExample("waitforblock", "\"00000000006960a8e303d2ded91c85b463bbfd48b449cfb17c3904ef25ce20e0\", 1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash{ParseHashValue(request.params[0], "blockhash")};
            const int timeout{ReadTimeout(request.params[1])};
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            interfaces::Mining& miner{EnsureNodeMining(node)};
            const interfaces::BlockRef current{*CHECK_NONFATAL(miner.getTip())};
            // The condition looks at the tip itself. A hash that is already deeper in the chain
            // does not end the wait; the caller then gets the current tip after the timeout.
            return TipToJSON(WaitForTip(miner, current, timeout, [&](const interfaces::BlockRef& b) { return b.hash == hash; }));
        },
    };
}

RPCHelpMan waitforblockheight()
{
    return RPCHelpMan{
        "waitforblockheight",
        "\nWaits for (at least) block height and returns the height and hash\nof the current tip.\n\n"
        "Returns the current block on timeout or exit.\n\nMake sure to use no RPC timeout (vessaro-cli -rpcclienttimeout=0)",
        {
            {"height", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "Block height to wait for."},
            TimeoutArg(),
        },
        TIP_RESULT,
        RPCHelpExamples{CliHelpExample("waitforblockheight", "100 1000") + RpcHelpExample("waitforblockheight", "100, 1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const int height{uv::GetInt32(request.params[0])};
            const int timeout{ReadTimeout(request.params[1])};
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            interfaces::Mining& miner{EnsureNodeMining(node)};
            const interfaces::BlockRef current{*CHECK_NONFATAL(miner.getTip())};
            // The comparison accepts greater heights because several blocks can connect between
            // two looks at the tip. With a wanted height of 100, a tip that moves from 98 straight
            // to 101 still ends the wait.
            return TipToJSON(WaitForTip(miner, current, timeout, [&](const interfaces::BlockRef& b) { return b.height >= height; }));
        },
    };
}

RPCHelpMan syncwithvalidationinterfacequeue()
{
    return RPCHelpMan{
        "syncwithvalidationinterfacequeue",
        "\nWaits for the validation interface queue to catch up on everything that was there when we entered this function.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("syncwithvalidationinterfacequeue", "") +
                        RpcHelpExample("syncwithvalidationinterfacequeue", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            // cs_main is not taken in this handler. Callbacks in the queue may need that lock, and
            // waiting for them while holding it could block both sides for good.
            CHECK_NONFATAL(node.validation_signals)->SyncWithValidationInterfaceQueue();
            return UniValue::VNULL;
        },
    };
}

} // namespace

void RegisterBlockchainRPCs(CRPCCommandTable& t, const CRPCCommand* wallet_command)
{
    // The table receives the addresses of these entries, so the array has to outlive this call; an
    // automatic array would leave dangling pointers behind. A new command needs a line here to
    // become callable, and the "hidden" category is for those that are not meant for the general
    // command list.
    static const CRPCCommand commands[]{
        {"blockchain", &getblockchaininfo},
        {"blockchain", &getchaintxstats},
        {"blockchain", &getblockstats},
        {"blockchain", &getbestblockhash},
        {"blockchain", &getblockcount},
        {"blockchain", &getblock},
        {"blockchain", &getblockfrompeer},
        {"blockchain", &getblockhash},
        {"blockchain", &getblockheader},
        {"blockchain", &getchaintips},
        {"blockchain", &getdifficulty},
        {"blockchain", &getdeploymentinfo},
        {"blockchain", &gettxout},
        {"blockchain", &gettxoutsetinfo},
        {"blockchain", &listprunelocks},
        {"blockchain", &setprunelock},
        {"blockchain", &pruneblockchain},
        {"blockchain", &verifychain},
        {"blockchain", &scriptthreadsinfo},
        {"blockchain", &setscriptthreadsenabled},
        {"blockchain", &preciousblock},
        {"blockchain", &scantxoutset},
        {"blockchain", &scanblocks},
        {"blockchain", &getdescriptoractivity},
        {"blockchain", &getblockfilter},
        {"blockchain", &dumptxoutset},
        {"blockchain", &loadtxoutset},
        {"blockchain", &getchainstates},
        {"hidden", &getblockfileinfo},
        {"hidden", &invalidateblock},
        {"hidden", &reconsiderblock},
        {"blockchain", &waitfornewblock},
        {"blockchain", &waitforblock},
        {"blockchain", &waitforblockheight},
        {"hidden", &syncwithvalidationinterfacequeue},
        {"hidden", &getblocklocations},
    };
    // The loop takes each entry by reference. With a copy, the address passed on would be that of
    // the loop variable and not of the array element.
    for (const auto& c : commands) t.appendCommand(c.name, &c);
    // The table's last entry, sweepprivkeys, needs the wallet; wallet builds hand it in.
    if (wallet_command) t.appendCommand(wallet_command->name, wallet_command);
}
