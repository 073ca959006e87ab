// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_MEMPOOL_PERSIST_TXIDS_H
#define VESSARO_NODE_MEMPOOL_PERSIST_TXIDS_H

#include <primitives/transaction_identifier.h>
#include <util/hasher.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace node {

/**
 * The txids of the records of a pool file that went without entering, as its loader remembers
 * them, in at most a quarter of the loader's budget (or a small floor) beside it.
 *
 * A child read after its parent went must know that the parent went: waiting for it as for a
 * parent still to come, it would hold on to room that parents kept for children still to come then
 * give up, and in a file of parents first (the node's own order) those parents go before their
 * children are read, one after the other, until nothing enters. A set of 32-byte txids would grow
 * with the file past any bound of the budget, so the txids are kept as a Bloom filter: a txid noted
 * lately is never missed, and a txid never noted may be taken for one noted, which makes its child
 * go first for room.
 *
 * The filter grows with what is noted, in layers of doubling size, each made for a number of txids
 * at three bytes each (a chance of about 1 in 70,000 that a txid never noted is taken for one by a
 * full layer). Once no larger layer fits the bound, the oldest layers go to make room for a new one
 * of the size of the last: no layer ever holds more than it was made for, so the chance of error
 * stays that of a few full layers however many records go, and what is forgotten is only what was
 * noted longest ago (at least the last layer's worth is always held: at five megabytes about
 * 175,000 txids). A filter that kept every txid would instead take, past its design, nearly every
 * txid for one noted, and every child waiting for a parent still to come would go first, before
 * the parents nothing pays for, until the pool stayed nearly empty. Noting and looking up are
 * constant time (two salted hashes, a fixed number of bits in each layer).
 */
class GoneTxids
{
public:
    /** Bits per txid a layer is made for, and bits set per txid. */
    static constexpr uint64_t BITS_PER_TXID{24};
    static constexpr uint64_t HASHES{12};
    /** The first layer's size, and the least bound of all layers together. */
    static constexpr size_t FIRST_BYTES{1024};
    static constexpr size_t MIN_BYTES{64 * 1024};
    static_assert(MIN_BYTES >= 2 * FIRST_BYTES);

    /** For a loader that keeps back at most `budget` bytes. */
    explicit GoneTxids(size_t budget);

    void Note(const Txid& txid);
    bool contains(const Txid& txid) const;
    void clear();

    /** The memory of the layers now, and the most they may take. */
    size_t Bytes() const { return m_bytes; }
    size_t MostBytes() const { return m_most_bytes; }

private:
    struct Layer {
        std::vector<uint64_t> words;
        uint64_t mask;
        uint64_t capacity;
        uint64_t noted{0};

        explicit Layer(size_t bytes);
        size_t Bytes() const { return words.size() * sizeof(uint64_t); }
        bool Holds(std::pair<uint64_t, uint64_t> hashes) const;
        void Set(std::pair<uint64_t, uint64_t> hashes);
    };

    /** Adds a layer twice the size of the last when that fits the bound; else one of the size of
     *  the last, letting the oldest layers go until it fits. */
    void AddLayer();

    /** Two independent salted hashes; the second odd, so that the bits of one txid differ. */
    std::pair<uint64_t, uint64_t> Hashes(const Txid& txid) const
    {
        return {uint64_t{m_hash1(txid)}, uint64_t{m_hash2(txid)} | 1};
    }

    const size_t m_most_bytes;
    size_t m_bytes{0};
    /** The oldest first. */
    std::deque<Layer> m_layers;
    TxidSaltedHasher m_hash1;
    TxidSaltedHasher m_hash2;
};

} // namespace node

#endif // VESSARO_NODE_MEMPOOL_PERSIST_TXIDS_H
