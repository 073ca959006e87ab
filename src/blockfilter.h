// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BLOCKFILTER_H
#define VESSARO_BLOCKFILTER_H

#include <uint256.h>
#include <util/hasher.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

class CBlock;
class CBlockUndo;

/** A filter element: a script's bytes. */
using FilterElement = std::vector<unsigned char>;
/** An element's bytes where they lie. */
using ElementBytes = std::span<const unsigned char>;
/** The distinct elements of a filter. The salted hash only spreads the set's buckets; it has no
 *  part in the filter itself. */
using FilterElementSet = std::unordered_set<FilterElement, ByteVectorSaltedHasher>;

/**
 * A Golomb-coded set: the elements are hashed into [0, N * M), sorted, and the gaps between
 * neighbours are written as Golomb-Rice codes with P remainder bits. A set member always
 * matches; any other element matches with a probability of about 1/M.
 *
 * Encoding: N as a compact size, then the N codes as one bit stream (most significant bit of
 * each byte first), zero bits completing the last byte. The empty set is the single byte 00.
 */
class GolombCodedSetFilter
{
public:
    struct Params {
        uint64_t siphash_k0;
        uint64_t siphash_k1;
        uint8_t P;  //!< remainder bits of the Golomb-Rice code
        uint32_t M; //!< inverse of the target false-positive rate

        Params(uint64_t k0 = 0, uint64_t k1 = 0, uint8_t p = 0, uint32_t m = 1) : siphash_k0{k0}, siphash_k1{k1}, P{p}, M{m} {}
    };

    /** The empty filter of these parameters. */
    explicit GolombCodedSetFilter(const Params& params = Params());

    /**
     * A filter from its encoding. Unless skip_decode_check is set, every code is decoded and no
     * whole byte may follow the last one; a bad encoding throws (a stream failure, or
     * "encoded_filter contains excess data").
     */
    GolombCodedSetFilter(const Params& params, std::vector<unsigned char> encoded_filter, bool skip_decode_check);

    /** The filter of a set; throws std::invalid_argument "N must be <2^32" for too many
     *  elements. */
    GolombCodedSetFilter(const Params& params, const FilterElementSet& elements);

    uint32_t GetN() const { return m_N; }
    const Params& GetParams() const { return m_params; }
    const std::vector<unsigned char>& GetEncoded() const { return m_encoded; }

    /** SipHash-2-4 of the element under the filter's keys, mapped to [0, F) by the high half of
     *  a 128-bit product. */
    uint64_t HashToRange(const FilterElement& element) const;

    /** HashToRange of every element, ascending (duplicates kept). */
    std::vector<uint64_t> SortedRangeHashes(const FilterElementSet& elements) const;

    /** Probable membership of one element. */
    bool Matches(const FilterElement& element) const;

    /** Whether any of the elements probably is a member; false for an empty set. One pass over
     *  the encoding serves the whole query. */
    bool MatchesAny(const FilterElementSet& elements) const;

    /** The same answer for the set of these elements (repeats allowed), for a caller that keeps a
     *  large query in flat storage: walking a hash set's nodes costs more than hashing them. */
    bool MatchesAnyOf(std::span<const ElementBytes> elements) const;

private:
    /** Every code's value, ascending; empty when the encoding does not decode. */
    std::optional<std::vector<uint64_t>> DecodedValues() const;
    /** Walks the codes in step with the ascending query hashes; stops at the first hit. */
    bool MatchInternal(const uint64_t* element_hashes, size_t size) const;

    Params m_params;
    uint32_t m_N{0};
    uint64_t m_F{0};
    std::vector<unsigned char> m_encoded;
};

/** The kinds of block filter this system builds. */
enum class BlockFilterType : uint8_t {
    BASIC = 0, //!< every created script except data carriers, and every spent script
    V0 = 2,    //!< the same, restricted to version-0 witness programs of 20 or 32 bytes
};

/** Remainder bits and inverse false-positive rate of both filter types. */
static constexpr uint8_t FILTER_P = 19;
static constexpr uint32_t FILTER_M = 784931;

/** The name of a filter type; empty for an unknown type. */
const std::string& NameOfBlockFilterType(BlockFilterType filter_type);

/** The type with this exact (case-sensitive) name; false for an unknown name. */
bool BlockFilterTypeFromName(const std::string& name, BlockFilterType& filter_type);

/** Every known filter type. */
const std::set<BlockFilterType>& AllBlockFilterTypeSet();

/** The names of all filter types in type order, joined with ", ". */
const std::string& ListBlockFilterTypeNames();

/**
 * The scripts of a block's filter: of each transaction's outputs every non-empty script that
 * does not start with OP_RETURN, and every non-empty script of the outputs the block spends (as
 * its undo data records them). With v0_only, only version-0 witness programs of 20 or 32 bytes.
 */
FilterElementSet BlockFilterElements(const CBlock& block, const CBlockUndo& block_undo, bool v0_only);

/** The filter of one block, of one type. */
class BlockFilter
{
public:
    BlockFilter() = default;

    /** A stored filter; the type must be known (std::invalid_argument "unknown filter_type"),
     *  and the encoding is checked as GolombCodedSetFilter's constructor does. */
    BlockFilter(BlockFilterType filter_type, const uint256& block_hash, std::vector<unsigned char> filter,
                bool skip_decode_check);

    /** Builds the filter of the block from the block and its undo data; the type must be known
     *  (std::invalid_argument "unknown filter_type"). */
    BlockFilter(BlockFilterType filter_type, const CBlock& block, const CBlockUndo& block_undo);

    BlockFilterType GetFilterType() const { return m_filter_type; }
    const uint256& GetBlockHash() const { return m_block_hash; }
    const GolombCodedSetFilter& GetFilter() const { return m_filter; }
    const std::vector<unsigned char>& GetEncodedFilter() const { return m_filter.GetEncoded(); }

    /** Double SHA-256 of the encoded filter. */
    uint256 FilterHash() const;

    /** Double SHA-256 of the filter hash followed by the previous block's filter header. */
    uint256 FilterHeader(const uint256& prev_header) const;

    /** The parameters of the filter's type for its block: the SipHash keys are the first two
     *  little-endian 64-bit words of the block hash. False for an unknown type. */
    bool MakeParams(GolombCodedSetFilter::Params& params) const;

private:
    BlockFilterType m_filter_type{BlockFilterType::BASIC};
    uint256 m_block_hash;
    GolombCodedSetFilter m_filter;
};

#endif // VESSARO_BLOCKFILTER_H
