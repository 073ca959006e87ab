// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INDEX_TXINDEX_H
#define VESSARO_INDEX_TXINDEX_H

#include <flatfile.h>
#include <index/base.h>
#include <primitives/transaction.h>
#include <serialize.h>

#include <memory>
#include <utility>
#include <vector>

/** Where a transaction is stored: its block's place in the block files and the transaction's
 *  offset from the end of the block header. */
struct CDiskTxPos : public FlatFilePos {
    uint32_t nTxOffset{0};

    CDiskTxPos() = default;
    CDiskTxPos(const FlatFilePos& block_in, uint32_t tx_offset) : FlatFilePos{block_in}, nTxOffset{tx_offset} {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << VARINT_MODE(nFile, VarIntMode::NonNegativeSigned) << VARINT(nPos) << VARINT(nTxOffset);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> VARINT_MODE(nFile, VarIntMode::NonNegativeSigned) >> VARINT(nPos) >> VARINT(nTxOffset);
    }
};

/** The records of the transaction index. */
class TxIndexDB : public IndexDB
{
public:
    /** In "indexes/txindex" under the process's network-specific data directory. */
    TxIndexDB(size_t n_cache_size, bool f_memory, bool f_wipe);
    bool ReadTxPosition(const Txid& txid, CDiskTxPos& pos) const;
    bool WriteTxPositions(const std::vector<std::pair<Txid, CDiskTxPos>>& v_pos);
};

/** Maps the id of every transaction of the chain (but the genesis block's) to where it is stored. */
class TxIndex final : public BaseIndex
{
public:
    TxIndex(std::unique_ptr<interfaces::Chain> chain, size_t n_cache_size, bool f_memory = false, bool f_wipe = false);
    ~TxIndex() override;

    bool FindTx(const Txid& tx_hash, uint256& block_hash, CTransactionRef& tx) const;

    bool AllowPrune() const override { return false; }
    bilingual_str DisableOptionHint() const override;

protected:
    bool CustomAppend(const interfaces::BlockInfo& block) override;
    IndexDB& GetDatabase() const override;

private:
    const std::unique_ptr<TxIndexDB> m_db;
};

/** The one transaction index of the process; empty when -txindex is off. */
extern std::unique_ptr<TxIndex> g_transaction_index;

#endif // VESSARO_INDEX_TXINDEX_H
