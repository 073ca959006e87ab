// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <blockfilter.h>

#include <crypto/common.h>
#include <crypto/siphash.h>
#include <hash.h>
#include <primitives/block.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <undo.h>
#include <util/check.h>
#include <util/golombrice.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <ios>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

namespace {

/** The type-name table, in type order. Made on first use, so it is ready for any caller. */
const std::map<BlockFilterType, std::string>& FilterTypeNames()
{
    static const std::map<BlockFilterType, std::string> names{
        {BlockFilterType::BASIC, "basic"},
        {BlockFilterType::V0, "v0"},
    };
    return names;
}

uint64_t MapIntoRange(uint64_t x, uint64_t n)
{
    // The high half of the 128-bit product spreads x over [0, n) without a division.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * n) >> 64);
}

//! Elements hashed per step of a large query.
constexpr size_t MATCH_BATCH{256};

/**
 * A filter's decoded values, asked about many candidates. Nearly every candidate of a wallet scan
 * is no member: a bitmap over the values' low bits (at least 64 bits per value, so at most one bit
 * in 64 is set) turns those away with one load and a branch that is rarely taken; the sorted
 * values settle the rest.
 */
class DecodedMembers
{
public:
    explicit DecodedMembers(std::vector<uint64_t> sorted_values)
        : m_values{std::move(sorted_values)}, m_bitmap(std::bit_ceil(std::max<size_t>(m_values.size(), 1))),
          m_mask{m_bitmap.size() * 64 - 1}
    {
        for (const uint64_t value : m_values) m_bitmap[(value & m_mask) / 64] |= uint64_t{1} << (value % 64);
    }

    bool Contains(uint64_t value) const
    {
        if (((m_bitmap[(value & m_mask) / 64] >> (value % 64)) & 1) == 0) return false;
        return std::binary_search(m_values.begin(), m_values.end(), value);
    }

private:
    std::vector<uint64_t> m_values;
    std::vector<uint64_t> m_bitmap;
    uint64_t m_mask;
};

/** Whether the range hash of any element of the batch (at most MATCH_BATCH) is a member. */
bool AnyMember(const GolombCodedSetFilter::Params& params, uint64_t F, const DecodedMembers& members,
               std::span<const ElementBytes> batch)
{
    std::array<uint64_t, MATCH_BATCH> hashes;
    SipHashMany(params.siphash_k0, params.siphash_k1, batch, std::span{hashes}.first(batch.size()));
    return std::any_of(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(batch.size()),
                       [&](uint64_t hash) { return members.Contains(MapIntoRange(hash, F)); });
}

bool IsV0WitnessProgram(const CScript& script)
{
    int version;
    std::vector<unsigned char> program;
    return script.ExtractWitnessProgram(version, program) && version == 0 &&
           (program.size() == 20 || program.size() == 32);
}

} // namespace

GolombCodedSetFilter::GolombCodedSetFilter(const Params& params) : m_params{params}, m_encoded{0} {}

GolombCodedSetFilter::GolombCodedSetFilter(const Params& params, std::vector<unsigned char> encoded_filter,
                                           bool skip_decode_check)
    : m_params{params}, m_encoded{std::move(encoded_filter)}
{
    SpanReader stream{m_encoded};
    // The compact-size reader's range check bounds N far below 2^32.
    const uint64_t N{ReadCompactSize(stream)};
    m_N = static_cast<uint32_t>(N);
    m_F = uint64_t{m_N} * m_params.M;
    if (skip_decode_check) return;

    BitReader<SpanReader> reader{stream};
    for (uint64_t i = 0; i < N; ++i) {
        ReadGolombRiceValue(reader, m_params.P);
    }
    // Bits left in the last byte are padding; a whole byte more is not.
    if (!stream.empty()) throw StreamFailure("encoded_filter contains excess data");
}

GolombCodedSetFilter::GolombCodedSetFilter(const Params& params, const FilterElementSet& elements) : m_params{params}
{
    const size_t N{elements.size()};
    if (N > std::numeric_limits<uint32_t>::max()) throw std::invalid_argument("N must be <2^32");
    m_N = static_cast<uint32_t>(N);
    m_F = uint64_t{m_N} * m_params.M;

    PutCompactSize(m_encoded, m_N);
    if (elements.empty()) return;

    ByteVectorWriter stream{m_encoded, m_encoded.size()};
    BitWriter<ByteVectorWriter> writer{stream};
    uint64_t last{0};
    for (const uint64_t value : SortedRangeHashes(elements)) {
        GolombRiceEncode(writer, m_params.P, value - last);
        last = value;
    }
    writer.Flush();
}

uint64_t GolombCodedSetFilter::HashToRange(const FilterElement& element) const
{
    const uint64_t hash{SipHasher(m_params.siphash_k0, m_params.siphash_k1).Write(element).Finalize()};
    return MapIntoRange(hash, m_F);
}

std::vector<uint64_t> GolombCodedSetFilter::SortedRangeHashes(const FilterElementSet& elements) const
{
    std::vector<ElementBytes> messages{elements.begin(), elements.end()};
    std::vector<uint64_t> hashes(messages.size());
    SipHashMany(m_params.siphash_k0, m_params.siphash_k1, messages, hashes);
    for (uint64_t& hash : hashes) hash = MapIntoRange(hash, m_F);
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

bool GolombCodedSetFilter::MatchInternal(const uint64_t* element_hashes, size_t size) const
{
    SpanReader stream{m_encoded};
    const uint64_t N{ReadCompactSize(stream)};
    Assert(N == m_N);

    BitReader<SpanReader> reader{stream};
    uint64_t value{0};
    size_t i{0};
    for (uint32_t j = 0; j < m_N; ++j) {
        value += ReadGolombRiceValue(reader, m_params.P);
        while (true) {
            if (i == size) return false;
            if (element_hashes[i] == value) return true;
            if (element_hashes[i] > value) break;
            ++i;
        }
    }
    return false;
}

bool GolombCodedSetFilter::Matches(const FilterElement& element) const
{
    const uint64_t query{HashToRange(element)};
    return MatchInternal(&query, 1);
}

std::optional<std::vector<uint64_t>> GolombCodedSetFilter::DecodedValues() const
{
    try {
        SpanReader stream{m_encoded};
        ReadCompactSize(stream);
        BitReader<SpanReader> reader{stream};
        std::vector<uint64_t> values;
        values.reserve(m_N);
        uint64_t value{0};
        for (uint32_t j = 0; j < m_N; ++j) {
            value += ReadGolombRiceValue(reader, m_params.P);
            values.push_back(value);
        }
        return values;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

// A query larger than the filter (a wallet's scripts against one block's filter) probes each hash
// among the filter's few decoded values and stops at the first hit, instead of sorting every hash
// to walk both in step. The hashes are taken a batch at a time, so that the hasher runs several
// elements in step while a batch stays in the cache and a hit ends the work soon. An encoding that
// does not decode is left to the walk, which fails (or finds a hit before the damage) as it always
// has.
bool GolombCodedSetFilter::MatchesAny(const FilterElementSet& elements) const
{
    if (elements.size() > m_N) {
        if (std::optional<std::vector<uint64_t>> values{DecodedValues()}) {
            const DecodedMembers members{std::move(*values)};
            std::array<ElementBytes, MATCH_BATCH> batch;
            size_t size{0};
            for (const FilterElement& element : elements) {
                batch[size++] = element;
                if (size == MATCH_BATCH) {
                    if (AnyMember(m_params, m_F, members, batch)) return true;
                    size = 0;
                }
            }
            return AnyMember(m_params, m_F, members, std::span{batch}.first(size));
        }
    }
    const std::vector<uint64_t> queries{SortedRangeHashes(elements)};
    return MatchInternal(queries.data(), queries.size());
}

bool GolombCodedSetFilter::MatchesAnyOf(std::span<const ElementBytes> elements) const
{
    if (elements.size() > m_N) {
        if (std::optional<std::vector<uint64_t>> values{DecodedValues()}) {
            const DecodedMembers members{std::move(*values)};
            for (size_t start = 0; start < elements.size(); start += MATCH_BATCH) {
                const std::span<const ElementBytes> batch{elements.subspan(start, std::min(MATCH_BATCH, elements.size() - start))};
                if (AnyMember(m_params, m_F, members, batch)) return true;
            }
            return false;
        }
    }
    std::vector<uint64_t> queries(elements.size());
    SipHashMany(m_params.siphash_k0, m_params.siphash_k1, elements, queries);
    for (uint64_t& query : queries) query = MapIntoRange(query, m_F);
    std::sort(queries.begin(), queries.end());
    return MatchInternal(queries.data(), queries.size());
}

const std::string& NameOfBlockFilterType(BlockFilterType filter_type)
{
    static const std::string unknown;
    const auto it{FilterTypeNames().find(filter_type)};
    return it != FilterTypeNames().end() ? it->second : unknown;
}

bool BlockFilterTypeFromName(const std::string& name, BlockFilterType& filter_type)
{
    for (const auto& [type, type_name] : FilterTypeNames()) {
        if (type_name == name) {
            filter_type = type;
            return true;
        }
    }
    return false;
}

const std::set<BlockFilterType>& AllBlockFilterTypeSet()
{
    static const std::set<BlockFilterType> types{[] {
        std::set<BlockFilterType> all;
        for (const auto& entry : FilterTypeNames()) all.insert(entry.first);
        return all;
    }()};
    return types;
}

const std::string& ListBlockFilterTypeNames()
{
    static const std::string names{[] {
        std::string joined;
        for (const auto& [type, name] : FilterTypeNames()) {
            if (!joined.empty()) joined += ", ";
            joined += name;
        }
        return joined;
    }()};
    return names;
}

FilterElementSet BlockFilterElements(const CBlock& block, const CBlockUndo& block_undo, bool v0_only)
{
    FilterElementSet elements;
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxOut& txout : tx->vout) {
            const CScript& script{txout.scriptPubKey};
            if (script.empty() || script[0] == OP_RETURN) continue;
            if (v0_only && !IsV0WitnessProgram(script)) continue;
            elements.emplace(script.begin(), script.end());
        }
    }
    // Spent scripts count whatever they hold: a spent output was created by an earlier block.
    for (const TxUndo& tx_undo : block_undo.vtxundo) {
        for (const Coin& prevout : tx_undo.vprevout) {
            const CScript& script{prevout.out.scriptPubKey};
            if (script.empty()) continue;
            if (v0_only && !IsV0WitnessProgram(script)) continue;
            elements.emplace(script.begin(), script.end());
        }
    }
    return elements;
}

BlockFilter::BlockFilter(BlockFilterType filter_type, const uint256& block_hash, std::vector<unsigned char> filter,
                         bool skip_decode_check)
    : m_filter_type{filter_type}, m_block_hash{block_hash}
{
    GolombCodedSetFilter::Params params;
    if (!MakeParams(params)) throw std::invalid_argument("unknown filter_type");
    m_filter = GolombCodedSetFilter(params, std::move(filter), skip_decode_check);
}

BlockFilter::BlockFilter(BlockFilterType filter_type, const CBlock& block, const CBlockUndo& block_undo)
    : m_filter_type{filter_type}, m_block_hash{block.GetHash()}
{
    GolombCodedSetFilter::Params params;
    if (!MakeParams(params)) throw std::invalid_argument("unknown filter_type");
    m_filter = GolombCodedSetFilter(params, BlockFilterElements(block, block_undo, filter_type == BlockFilterType::V0));
}

bool BlockFilter::MakeParams(GolombCodedSetFilter::Params& params) const
{
    switch (m_filter_type) {
    case BlockFilterType::BASIC:
    case BlockFilterType::V0:
        params.siphash_k0 = ReadLE64(m_block_hash.data());
        params.siphash_k1 = ReadLE64(m_block_hash.data() + 8);
        params.P = FILTER_P;
        params.M = FILTER_M;
        return true;
    }
    return false;
}

uint256 BlockFilter::FilterHash() const
{
    HashWriter hasher;
    hasher.write(std::as_bytes(std::span{GetEncodedFilter()}));
    return hasher.DoubleHash();
}

uint256 BlockFilter::FilterHeader(const uint256& prev_header) const
{
    HashWriter hasher;
    hasher << FilterHash() << prev_header;
    return hasher.DoubleHash();
}
