// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/coinstats.h>

#include <chain.h>
#include <coins.h>
#include <hash.h>
#include <kernel/cs_main.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <serialize.h>
#include <streams.h>
#include <util/check.h>
#include <util/overflow.h>

#include <map>
#include <variant>

namespace kernel {

namespace {
//! The fixed charge per output in the bogo size.
constexpr uint64_t BOGO_SIZE_PER_OUTPUT{50};

/** The record one coin stands for in both digests. */
template <typename Stream>
void WriteCoinForHash(Stream& s, const COutPoint& outpoint, const Coin& coin)
{
    s << outpoint.hash;
    s << outpoint.n;
    s << static_cast<uint32_t>(coin.nHeight * 2 + coin.fCoinBase);
    s << coin.out.nValue;
    s << coin.out.scriptPubKey;
}

DataStream CoinRecord(const COutPoint& outpoint, const Coin& coin)
{
    DataStream record{};
    WriteCoinForHash(record, outpoint, coin);
    return record;
}

std::span<const unsigned char> Bytes(const DataStream& stream)
{
    return {reinterpret_cast<const unsigned char*>(stream.data()), stream.size()};
}

using Hasher = std::variant<std::monostate, HashWriter, MuHash3072>;

void ApplyGroup(CCoinsStats& stats, Hasher& hasher, const Txid& txid, const std::map<uint32_t, Coin>& outputs)
{
    assert(!outputs.empty());
    ++stats.transaction_count;
    for (const auto& [n, coin] : outputs) {
        ++stats.transaction_output_count;
        if (stats.total_amount) stats.total_amount = CheckedAdd(*stats.total_amount, coin.out.nValue);
        stats.bogo_size += ScriptBogoSize(coin.out.scriptPubKey);
    }
    for (const auto& [n, coin] : outputs) {
        const COutPoint outpoint{txid, n};
        if (auto* writer{std::get_if<HashWriter>(&hasher)}) {
            WriteCoinForHash(*writer, outpoint, coin);
        } else if (auto* muhash{std::get_if<MuHash3072>(&hasher)}) {
            MuHashAddCoin(*muhash, outpoint, coin);
        }
    }
}
} // namespace

uint64_t ScriptBogoSize(const CScript& script) { return BOGO_SIZE_PER_OUTPUT + script.size(); }

void MuHashAddCoin(MuHash3072& muhash, const COutPoint& outpoint, const Coin& coin)
{
    muhash.Insert(Bytes(CoinRecord(outpoint, coin)));
}

void MuHashRemoveCoin(MuHash3072& muhash, const COutPoint& outpoint, const Coin& coin)
{
    muhash.Remove(Bytes(CoinRecord(outpoint, coin)));
}

std::optional<CCoinsStats> ComputeUTXOStats(CoinStatsHashType hash_type, CCoinsView* view, node::BlockManager& blockman,
                                            const std::function<void()>& interruption_point)
{
    CCoinsStats stats;
    std::unique_ptr<CCoinsViewCursor> pcursor;
    {
        // Flushes run under the main lock: the cursor opened under it sees the set of the block it
        // names. The walk itself runs without the lock.
        LOCK(::cs_main);
        pcursor = view->Cursor();
        assert(pcursor);
        const CBlockIndex* pindex{blockman.LookupBlockIndex(pcursor->BestBlock())};
        assert(pindex);
        stats = CCoinsStats{pindex->nHeight, pindex->GetBlockHash()};
    }
    Hasher hasher;
    if (hash_type == CoinStatsHashType::SERIALIZED_HASH) hasher.emplace<HashWriter>();
    if (hash_type == CoinStatsHashType::MUHASH) hasher.emplace<MuHash3072>();

    Txid current;
    std::map<uint32_t, Coin> outputs;
    while (pcursor->IsValid()) {
        if (interruption_point) interruption_point();
        COutPoint key;
        Coin coin;
        if (!pcursor->ReadKey(key) || !pcursor->ReadValue(coin)) {
            LogError("%s: unable to read value\n", "ComputeUTXOStats");
            return std::nullopt;
        }
        if (!outputs.empty() && key.hash != current) {
            ApplyGroup(stats, hasher, current, outputs);
            outputs.clear();
        }
        current = key.hash;
        outputs.insert_or_assign(key.n, std::move(coin));
        ++stats.coins_count;
        pcursor->Advance();
    }
    if (!outputs.empty()) ApplyGroup(stats, hasher, current, outputs);
    // The size query takes the view's hold that the cursor keeps, and a thread must not take it
    // twice; letting go first also lets a resize that waits for the walk go on.
    pcursor.reset();

    if (auto* writer{std::get_if<HashWriter>(&hasher)}) {
        stats.utxo_set_hash = writer->DoubleHash();
    } else if (auto* muhash{std::get_if<MuHash3072>(&hasher)}) {
        muhash->Finalize(stats.utxo_set_hash);
    }
    stats.disk_size = view->EstimatedSize();
    return stats;
}

} // namespace kernel
