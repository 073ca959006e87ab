// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BLOCKENCODINGS_H
#define VESSARO_BLOCKENCODINGS_H

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

class CTxMemPool;

/** Most transactions a compact block may describe (short ids plus transactions sent in full). */
inline constexpr size_t MAX_COMPACT_BLOCK_ENTRIES{100'000};
/** Most short ids that may share one bucket of the reconstruction map before it gives up. */
inline constexpr size_t MAX_SHORT_ID_BUCKET_OCCUPANCY{12};
/** Short ids are the low 48 bits of a SipHash. */
inline constexpr uint64_t SHORT_ID_MASK{0xffff'ffff'ffffULL};

/** The "blocktxn" payload: transactions of one block, in the order of the request's positions. */
class BlockTransactions
{
public:
    uint256 blockhash;
    std::vector<CTransactionRef> txn;

    BlockTransactions() = default;
    explicit BlockTransactions(const uint256& hash, size_t count) : blockhash{hash}, txn(count) {}

    SERIALIZE_METHODS(BlockTransactions, obj) { READWRITE(obj.blockhash, TX_WITH_WITNESS(obj.txn)); }
};

/** Reads a "blocktxn" payload (block hash, then the transactions with their witnesses) into `txs`. */
void ReadBlockTransactions(DataStream& stream, BlockTransactions& txs);

/** The "getblocktxn" payload: a block hash and strictly rising transaction positions, written as gaps. */
class BlockTxnRequest
{
public:
    uint256 blockhash;
    std::vector<uint16_t> indexes;

    SERIALIZE_METHODS(BlockTxnRequest, obj) { READWRITE(obj.blockhash, Using<DeltaFormatter>(obj.indexes)); }
};

/** A transaction sent in full inside a compact block, with its position stored as a gap from the
 *  previous one (the distance minus one; the first counts from position 0). */
struct PrefilledTx {
    uint16_t index{0};
    CTransactionRef tx;

    SERIALIZE_METHODS(PrefilledTx, obj)
    {
        READWRITE(Using<CompactSizeFormatter<false>>(obj.index), TX_WITH_WITNESS(obj.tx));
    }
};

/** The "cmpctblock" payload: a header, a nonce, 48-bit short ids of the transactions not sent in
 *  full, and the transactions sent in full. */
class CBlockHeaderAndShortTxIDs
{
public:
    CBlockHeader header;
    uint64_t nonce{0};
    std::vector<uint64_t> shorttxids;
    std::vector<PrefilledTx> prefilledtxn;

    /** An empty record, to be read from a stream. */
    CBlockHeaderAndShortTxIDs() = default;
    /** The compact form of `block` (which must hold its coinbase) salted with `nonce`: the coinbase
     *  is the only transaction sent in full, every other one is a short id, in block order. */
    CBlockHeaderAndShortTxIDs(const CBlock& block, uint64_t nonce);

    /** Sets the short-id keys from the header's wire bytes and the nonce. */
    void DeriveShortIdKeys();
    /** The 48-bit short id of a witness transaction id under this record's keys. */
    uint64_t ShortIdOf(const Wtxid& wtxid) const;

    size_t BlockTxCount() const { return shorttxids.size() + prefilledtxn.size(); }
    uint64_t KeyK0() const { return m_k0; }
    uint64_t KeyK1() const { return m_k1; }

    SERIALIZE_METHODS(CBlockHeaderAndShortTxIDs, obj)
    {
        READWRITE(obj.header, obj.nonce, Using<VectorFormatter<CustomUintFormatter<6>>>(obj.shorttxids), obj.prefilledtxn);
        SER_READ(obj, {
            if (obj.BlockTxCount() > std::numeric_limits<uint16_t>::max()) {
                throw StreamFailure("indexes overflowed 16 bits");
            }
            obj.DeriveShortIdKeys();
        });
    }

private:
    uint64_t m_k0{0};
    uint64_t m_k1{0};
};

/** Writes a compact block record into a byte vector. */
void WriteShortIdList(ByteVectorWriter& writer, const CBlockHeaderAndShortTxIDs& cmpctblock);
/** Writes a transaction request into a byte vector; throws "differential value overflow" when
 *  the positions do not rise strictly. */
void WriteBlockTxnRequest(ByteVectorWriter& writer, const BlockTxnRequest& request);

enum ReadStatus : int {
    READ_OK = 0,
    READ_INVALID = 1, //!< the peer sent inconsistent data
    READ_FAILED = 2,  //!< the data cannot be used by this node (short-id collisions, a mutated result)
};

/**
 * The reconstruction of one block from its compact form: transactions already in the memory pool
 * or among recently seen ones fill their slots, the rest are requested and supplied to FillBlock.
 * Initialised once and filled once, after which it is empty again. Belongs to the message handler
 * thread; no lock of its own.
 */
class PartiallyDownloadedBlock
{
public:
    /** Replaces the mutation check (block, witness active) → mutated, for tests. */
    using MutationCheck = std::function<bool(const CBlock&, bool)>;

    explicit PartiallyDownloadedBlock(const CTxMemPool* pool) : m_pool{pool} {}

    /** Takes the header and places the transactions sent in full and those found in the pool or
     *  in `extra_txn` (empty entries skipped). Takes the pool's lock for the scan only. */
    ReadStatus InitData(const CBlockHeaderAndShortTxIDs& cmpctblock, std::span<const CTransactionRef> extra_txn);
    /** Whether the slot at `index` is filled; false while uninitialised. */
    bool HasTransaction(size_t index) const;
    /** Completes `block` with `vtx_missing` (the empty slots' transactions in block order) and
     *  resets this object, whatever the outcome. */
    ReadStatus FillBlock(CBlock& block, std::span<const CTransactionRef> vtx_missing, bool segwit_active);

    bool IsNull() const { return m_header.nBits == 0; }
    size_t SlotCount() const { return m_txn_available.size(); }
    size_t PrefilledCount() const { return m_prefilled_count; }
    size_t MempoolCount() const { return m_mempool_count; }
    size_t ExtraCount() const { return m_extra_count; }
    const CBlockHeader& Header() const { return m_header; }

    MutationCheck m_check_block_mutated_mock;

private:
    std::vector<CTransactionRef> m_txn_available;
    size_t m_prefilled_count{0};
    size_t m_mempool_count{0};
    size_t m_extra_count{0};
    const CTxMemPool* m_pool;
    CBlockHeader m_header;
};

#endif // VESSARO_BLOCKENCODINGS_H
