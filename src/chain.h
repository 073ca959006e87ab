// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CHAIN_H
#define VESSARO_CHAIN_H

#include <arith_uint256.h>
#include <primitives/block.h>
#include <serialize.h>
#include <uint256.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Consensus {
struct Params;
} // namespace Consensus

/** Bits of CBlockIndex::nStatus. The low three bits are a validity level, the others flags. */
enum BlockStatus : uint32_t {
    BLOCK_VALID_UNKNOWN = 0,
    BLOCK_VALID_RESERVED = 1,
    //! The header is valid and all its ancestors are known.
    BLOCK_VALID_TREE = 2,
    BLOCK_VALID_TRANSACTIONS = 3,
    BLOCK_VALID_CHAIN = 4,
    BLOCK_VALID_SCRIPTS = 5,
    BLOCK_VALID_MASK = 7,

    //! The block's data is stored at (nFile, nDataPos).
    BLOCK_HAVE_DATA = 8,
    //! The block's undo data is stored at (nFile, nUndoPos).
    BLOCK_HAVE_UNDO = 16,
    BLOCK_HAVE_MASK = BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO,

    //! The block itself failed validation.
    BLOCK_FAILED_VALID = 32,
    //! An ancestor of the block failed validation.
    BLOCK_FAILED_DESCENDANT = 64,
    BLOCK_FAILED_MASK = BLOCK_FAILED_VALID | BLOCK_FAILED_DESCENDANT,

    //! The block was validated with its witness data.
    BLOCK_OPT_WITNESS = 128,
};

/**
 * A list of block hashes from a block back to the first block: the first 11 one apart, then
 * with gaps doubling, always ending with the first block. Peers answer with the first hash they
 * know, which is a recent common block after a few round trips at most.
 */
struct CBlockLocator {
    /** Version field written on the wire; ignored when read. */
    static constexpr int32_t DUMMY_VERSION = 70016;

    std::vector<uint256> vHave;

    CBlockLocator() = default;
    explicit CBlockLocator(std::vector<uint256>&& have) : vHave{std::move(have)} {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, DUMMY_VERSION);
        ::Serialize(s, vHave);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int32_t version;
        ::Unserialize(s, version);
        ::Unserialize(s, vHave);
    }

    void SetNull() { vHave.clear(); }
    bool IsNull() const { return vHave.empty(); }
};

/**
 * The in-memory record of one known block header. Records form a tree through pprev; block
 * storage creates, links and owns them and keeps the invariants this type relies on (see
 * BuildSkipPointer). Used under the chain-state lock; the record has no lock of its own.
 */
class CBlockIndex : public BlockHeaderFields
{
public:
    // The header fields come from BlockHeaderFields; pprev and nHeight stand for the
    // previous-block hash and the committed height.

    //! The block's hash; points at the key of the block-index map that owns this record.
    const uint256* phashBlock{nullptr};
    //! The parent; null only for the first block.
    CBlockIndex* pprev{nullptr};
    //! An ancestor further back (at SkipHeight(nHeight)), for logarithmic ancestor lookups.
    CBlockIndex* pskip{nullptr};
    //! Height in the tree; 0 for the first block.
    int nHeight{0};
    //! Total work of the chain up to and including this block.
    arith_uint256 nChainWork;
    //! Largest nTime of this block and all its ancestors.
    uint32_t chain_time_max{0};

    // Kept by block storage.
    //! Number of the block and undo file holding this block's records.
    int nFile{0};
    //! Offset of the block's data in its block file.
    uint32_t nDataPos{0};
    //! Offset of the block's undo data in its undo file.
    uint32_t nUndoPos{0};
    //! Transactions in this block; 0 until its data was received.
    uint32_t nTx{0};
    //! Transactions up to and including this block; 0 while an ancestor's count is unknown.
    uint64_t m_chain_tx_count{0};
    //! Validity level and flags (BlockStatus).
    uint32_t nStatus{0};
    //! Order in which the block's data arrived; ties between equal-work chains go to the lowest.
    int32_t nSequenceId{1};

    CBlockIndex() = default;
    explicit CBlockIndex(const CBlockHeader& header);

    uint256 GetBlockHash() const;

    /** The header this record was made from, as it is stored and sent: the previous block's hash,
     *  and the committed height when the header has one. */
    CBlockHeader GetBlockHeader() const;

    /** The ancestor at `height`: the block itself at its own height, null for a negative height
     *  or one above nHeight. A few dozen pointer steps at most, thanks to the skip pointers. */
    const CBlockIndex* GetAncestor(int height) const;
    CBlockIndex* GetAncestor(int height);

    /** Sets pskip from pprev and nHeight; called by the owner once both are set. */
    void BuildSkipPointer();

    /** Median of the times of this block and up to 10 predecessors. */
    int64_t MedianTimePast() const;

    std::string ToString() const;
};

/** Height of the ancestor that a block at height h keeps as its skip pointer. */
int SkipHeight(int height);

/** Work represented by one block of the given index (0 for an unusable nBits). */
arith_uint256 BlockWork(const CBlockIndex& block);

/** Work represented by one block with the given compact target (0 for unusable bits). */
arith_uint256 WorkOfBits(uint32_t bits);

/** The time it would take at the tip's difficulty to produce the work between `from` and `to`
 *  (negative when `to` has less), saturated to the signed 64-bit range. */
int64_t WorkEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip,
                           const Consensus::Params& params);

/** The last common ancestor of two blocks of one tree. */
const CBlockIndex* CommonAncestor(const CBlockIndex* pa, const CBlockIndex* pb);

/** The hashes of a locator for `index`; empty for null. */
std::vector<uint256> LocatorHashes(const CBlockIndex* index);

/** A locator for `index`; empty for null. */
CBlockLocator BuildLocator(const CBlockIndex* index);

/**
 * One branch of the block tree as a vector indexed by height; the last entry is the tip. Holds
 * pointers only: the records belong to block storage.
 */
class IndexedChain
{
public:
    IndexedChain() = default;
    IndexedChain(const IndexedChain&) = delete;
    IndexedChain& operator=(const IndexedChain&) = delete;

    /** The first block, or null when empty. */
    CBlockIndex* Genesis() const { return m_chain.empty() ? nullptr : m_chain.front(); }
    /** The last block, or null when empty. */
    CBlockIndex* Tip() const { return m_chain.empty() ? nullptr : m_chain.back(); }
    /** Height of the tip; -1 when empty. */
    int Height() const { return static_cast<int>(m_chain.size()) - 1; }

    /** The block at `height`, or null when there is none. */
    CBlockIndex* At(int height) const
    {
        if (height < 0 || height >= static_cast<int>(m_chain.size())) return nullptr;
        return m_chain[static_cast<size_t>(height)];
    }

    /** Whether this very record is on the chain. */
    bool Contains(const CBlockIndex* index) const { return index != nullptr && At(index->nHeight) == index; }

    /** Makes `block` the tip, rewriting only the entries above the fork point. */
    void SetTip(CBlockIndex& block);

    /** A locator for the tip; empty when the chain is empty. */
    CBlockLocator TipLocator() const;

    /** The highest block of this chain that is `index` or an ancestor of it; null for null. */
    const CBlockIndex* ForkPoint(const CBlockIndex* index) const;

    /** The first block whose chain_time_max is at least `time` and whose height is at least
     *  `min_height`; null when there is none. */
    CBlockIndex* FirstBlockAtOrAfter(int64_t time, int min_height) const;

private:
    std::vector<CBlockIndex*> m_chain;
};

/** Statistics of block file n and undo file n, kept by block storage. */
class CBlockFileInfo
{
public:
    uint32_t nBlockCount{0};    //!< block records in the block file
    uint32_t nDataBytes{0};     //!< used size of the block file (where the next record goes)
    uint32_t nUndoBytes{0};     //!< used size of the undo file
    uint32_t nLowestHeight{0};  //!< lowest height of a block in the file
    uint32_t nHighestHeight{0}; //!< highest height of a block in the file
    uint64_t nEarliestTime{0};  //!< earliest block time in the file
    uint64_t nLatestTime{0};    //!< latest block time in the file

    SERIALIZE_METHODS(CBlockFileInfo, obj)
    {
        READWRITE(VARINT(obj.nBlockCount), VARINT(obj.nDataBytes), VARINT(obj.nUndoBytes), VARINT(obj.nLowestHeight),
                  VARINT(obj.nHighestHeight), VARINT(obj.nEarliestTime), VARINT(obj.nLatestTime));
    }

    /** Accounts for one more block of the given height and time. */
    void RecordBlock(uint32_t height, uint64_t time)
    {
        if (nBlockCount == 0 || nLowestHeight > height) nLowestHeight = height;
        if (nBlockCount == 0 || nEarliestTime > time) nEarliestTime = time;
        nBlockCount++;
        if (height > nHighestHeight) nHighestHeight = height;
        if (time > nLatestTime) nLatestTime = time;
    }

    friend bool operator==(const CBlockFileInfo&, const CBlockFileInfo&) = default;

    std::string ToString() const;
};

#endif // VESSARO_CHAIN_H
