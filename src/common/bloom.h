// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_BLOOM_H
#define VESSARO_COMMON_BLOOM_H

#include <serialize.h>

#include <cstdint>
#include <span>
#include <vector>

class COutPoint;
class CTransaction;
class CScript;

/** Largest bit array a connection bloom filter may have, in bytes (288000 bits). */
inline constexpr unsigned int MAX_BLOOM_FILTER_SIZE = 36000;
/** Largest number of hash functions a connection bloom filter may use. */
inline constexpr unsigned int MAX_HASH_FUNCS = 50;

/** How matching a transaction adds the outpoints of matched outputs (the low two flag bits). */
enum BloomFlags : uint8_t {
    BLOOM_UPDATE_NONE = 0,
    BLOOM_UPDATE_ALL = 1,
    //! only outputs that pay to a public key or a bare multisig
    BLOOM_UPDATE_P2PUBKEY_ONLY = 2,
    BLOOM_UPDATE_MASK = 3,
};

/**
 * The bloom filter a peer loads on its connection, so that only matching transactions are
 * relayed to it. Filter bit k is bit k mod 8 (least significant first) of byte k / 8. A filter
 * whose bit array is empty, or that has no hash functions, matches every item.
 */
class ConnectionBloomFilter
{
public:
    /** An empty filter: no bits, no hash functions. */
    ConnectionBloomFilter() = default;

    /**
     * A new, all-zero filter sized for element_count items at the false-positive rate fp_rate
     * (meaningful from 0 to 1). The size never exceeds the limits of IsWithinSizeLimits: a
     * request for more is capped. A rate that gives no size (above 1, negative, not a number)
     * yields an empty filter. tweak and flags are stored as given.
     */
    ConnectionBloomFilter(uint32_t element_count, double fp_rate, uint32_t tweak, uint8_t flags);

    /** At most MAX_BLOOM_FILTER_SIZE bytes and MAX_HASH_FUNCS hash functions. */
    bool IsWithinSizeLimits() const;

    /** Sets the item's bits; nothing for a filter without bits. */
    void Insert(std::span<const unsigned char> key);
    /** Inserts the 36-byte serialization of the outpoint. */
    void Insert(const COutPoint& outpoint);
    /** Whether every bit of the item is set; always true for a filter without bits. */
    bool Contains(std::span<const unsigned char> key) const;
    bool Contains(const COutPoint& outpoint) const;

    /**
     * Whether the transaction is relevant to the filter's owner: its id, a data push of an output
     * script, a spent outpoint or a data push of an input script matches. In the update modes the
     * outpoints of matched outputs are added, so that spends of them match later;
     * is_pubkey_or_multisig tells which outputs BLOOM_UPDATE_P2PUBKEY_ONLY adds.
     */
    bool MatchAndUpdate(const CTransaction& tx, bool (*is_pubkey_or_multisig)(const CScript&));

    SERIALIZE_METHODS(ConnectionBloomFilter, obj) { READWRITE(obj.m_data, obj.m_hash_funcs, obj.m_tweak, obj.m_flags); }

    const std::vector<unsigned char>& GetData() const { return m_data; }
    uint32_t GetHashFuncs() const { return m_hash_funcs; }
    uint32_t GetTweak() const { return m_tweak; }
    uint8_t GetFlags() const { return m_flags; }

private:
    uint32_t Hash(uint32_t hash_num, std::span<const unsigned char> key) const;

    std::vector<unsigned char> m_data;
    uint32_t m_hash_funcs{0};
    uint32_t m_tweak{0};
    //! The low two bits select how matching adds outpoints to the filter.
    uint8_t m_flags{0};
};

/**
 * A bounded set of recently seen byte strings with a chosen false-positive rate. It remembers the
 * most recent 2m to 3m entries (m = (element count + 1) / 2) and forgets older ones a whole
 * generation at a time: every position holds the 2-bit number of the generation that last set it.
 * Not thread-safe: its owner guards it.
 */
class GenerationalBloomFilter
{
public:
    /** Sized for element_count (at least 1) entries at fp_rate (strictly between 0 and 1). */
    GenerationalBloomFilter(uint32_t element_count, double fp_rate);

    void Insert(std::span<const unsigned char> key);
    bool Contains(std::span<const unsigned char> key) const;

    /** Forgets everything and draws a new tweak. */
    void Reset();

    int HashFuncs() const { return m_hash_funcs; }
    int EntriesPerGeneration() const { return m_entries_per_generation; }
    size_t WordCount() const { return m_data.size(); }

private:
    int m_entries_per_generation;
    int m_entries_this_generation{0};
    int m_generation{1};
    //! word pairs: bit j of words 2k and 2k+1 hold the generation of one position (0: empty)
    std::vector<uint64_t> m_data;
    uint32_t m_tweak{0};
    int m_hash_funcs;
};

#endif // VESSARO_COMMON_BLOOM_H
