// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/bloom.h>

#include <hash.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/script.h>
#include <streams.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

//! The BIP37 seed step between hash functions.
constexpr uint32_t HASH_SEED_STEP{0xFBA4C795};
//! Most hash functions of a generational filter, whatever rate it is built for.
constexpr int GENERATIONAL_MAX_HASH_FUNCS{50};

//! -1 / (ln 2)^2: bits per element for a rate r are this times ln r.
constexpr double NEG_INV_LN2_SQUARED{-2.0813689810056077};
constexpr double LN2{0.6931471805599453};
constexpr uint32_t MAX_BLOOM_FILTER_BITS{MAX_BLOOM_FILTER_SIZE * 8};

/** The ideal bit count truncated and capped. Negative and NaN counts (rates outside 0..1) give
 *  no bits; converting them to an integer would be undefined. */
uint32_t CappedBitCount(double ideal_bits)
{
    if (!(ideal_bits >= 0.0)) return 0;
    if (ideal_bits >= static_cast<double>(MAX_BLOOM_FILTER_BITS)) return MAX_BLOOM_FILTER_BITS;
    return static_cast<uint32_t>(ideal_bits);
}

} // namespace

ConnectionBloomFilter::ConnectionBloomFilter(uint32_t element_count, double fp_rate, uint32_t tweak, uint8_t flags)
    : m_tweak{tweak}, m_flags{flags}
{
    if (element_count == 0) return;
    const double ideal_bits{static_cast<double>(element_count) * NEG_INV_LN2_SQUARED * std::log(fp_rate)};
    m_data.assign(CappedBitCount(ideal_bits) / 8, 0);
    if (m_data.empty()) return;
    // The quotient is taken in integers from the bits actually allocated; its remainder is dropped.
    const uint64_t bits_per_element{uint64_t{m_data.size()} * 8 / element_count};
    const auto hash_funcs{static_cast<uint32_t>(static_cast<double>(bits_per_element) * LN2)};
    m_hash_funcs = std::min(hash_funcs, MAX_HASH_FUNCS);
}

bool ConnectionBloomFilter::IsWithinSizeLimits() const
{
    return m_data.size() <= MAX_BLOOM_FILTER_SIZE && m_hash_funcs <= MAX_HASH_FUNCS;
}

uint32_t ConnectionBloomFilter::Hash(uint32_t hash_num, std::span<const unsigned char> key) const
{
    const uint32_t h = Murmur3Hash32(hash_num * HASH_SEED_STEP + m_tweak, key);
    return static_cast<uint32_t>(uint64_t{h} % (uint64_t{m_data.size()} * 8));
}

void ConnectionBloomFilter::Insert(std::span<const unsigned char> key)
{
    if (m_data.empty()) return;
    for (uint32_t i = 0; i < m_hash_funcs; ++i) {
        const uint32_t index = Hash(i, key);
        m_data[index >> 3] |= static_cast<unsigned char>(1 << (7 & index));
    }
}

namespace {
std::vector<unsigned char> OutPointBytes(const COutPoint& outpoint)
{
    DataStream stream{};
    stream << outpoint;
    const auto bytes = std::as_bytes(std::span{stream});
    return {reinterpret_cast<const unsigned char*>(bytes.data()), reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()};
}
} // namespace

void ConnectionBloomFilter::Insert(const COutPoint& outpoint) { Insert(OutPointBytes(outpoint)); }

bool ConnectionBloomFilter::Contains(std::span<const unsigned char> key) const
{
    if (m_data.empty()) return true;
    for (uint32_t i = 0; i < m_hash_funcs; ++i) {
        const uint32_t index = Hash(i, key);
        if (!(m_data[index >> 3] & (1 << (7 & index)))) return false;
    }
    return true;
}

bool ConnectionBloomFilter::Contains(const COutPoint& outpoint) const { return Contains(OutPointBytes(outpoint)); }

bool ConnectionBloomFilter::MatchAndUpdate(const CTransaction& tx, bool (*is_pubkey_or_multisig)(const CScript&))
{
    if (m_data.empty()) return true;
    const Txid& hash = tx.GetHash();
    bool fFound = Contains(std::span<const unsigned char>{hash.begin(), hash.size()});

    for (unsigned int i = 0; i < tx.vout.size(); ++i) {
        const CTxOut& txout = tx.vout[i];
        // Any data push of the output script matching the filter makes the transaction relevant.
        CScript::const_iterator pc = txout.scriptPubKey.begin();
        std::vector<unsigned char> data;
        while (pc < txout.scriptPubKey.end()) {
            ScriptOpcode opcode;
            if (!ReadScriptOp(pc, txout.scriptPubKey.end(), opcode, &data)) break;
            if (data.empty() || !Contains(data)) continue;
            fFound = true;
            const uint8_t mode = m_flags & BLOOM_UPDATE_MASK;
            if (mode == BLOOM_UPDATE_ALL) {
                Insert(COutPoint{hash, i});
            } else if (mode == BLOOM_UPDATE_P2PUBKEY_ONLY && is_pubkey_or_multisig &&
                       is_pubkey_or_multisig(txout.scriptPubKey)) {
                Insert(COutPoint{hash, i});
            }
            break;
        }
    }
    if (fFound) return true;

    for (const CTxIn& txin : tx.vin) {
        if (Contains(txin.prevout)) return true;
        CScript::const_iterator pc = txin.scriptSig.begin();
        std::vector<unsigned char> data;
        while (pc < txin.scriptSig.end()) {
            ScriptOpcode opcode;
            if (!ReadScriptOp(pc, txin.scriptSig.end(), opcode, &data)) break;
            if (!data.empty() && Contains(data)) return true;
        }
    }
    return false;
}

GenerationalBloomFilter::GenerationalBloomFilter(uint32_t element_count, double fp_rate)
{
    const double log_fp_rate = std::log(fp_rate);
    // Optimal for a plain filter: -log2(rate) hash functions.
    m_hash_funcs = std::clamp(static_cast<int>(std::lround(log_fp_rate / std::log(0.5))), 1, GENERATIONAL_MAX_HASH_FUNCS);
    m_entries_per_generation = static_cast<int>((element_count + 1u) / 2);
    const uint32_t max_elements = 3u * static_cast<uint32_t>(m_entries_per_generation);
    // Solving rate = (1 - exp(-k * n / bits))^k for bits.
    const double ideal_bits = std::ceil(-1.0 * m_hash_funcs * max_elements / std::log(1.0 - std::exp(log_fp_rate / m_hash_funcs)));
    const uint32_t filter_bits = ideal_bits >= 0.0 && ideal_bits < 4294967296.0 ? static_cast<uint32_t>(ideal_bits) : 0;
    // Each position takes two bits (one in each word of a pair).
    m_data.assign(((uint64_t{filter_bits} + 63) / 64) << 1, 0);
    Reset();
}

namespace {
/** The multiply-shift reduction of a 32-bit hash to [0, n). */
inline uint32_t FastRange32(uint32_t x, uint32_t n)
{
    return static_cast<uint32_t>((uint64_t{x} * uint64_t{n}) >> 32);
}
} // namespace

void GenerationalBloomFilter::Insert(std::span<const unsigned char> key)
{
    if (m_data.empty()) return;
    if (m_entries_this_generation == m_entries_per_generation) {
        m_entries_this_generation = 0;
        ++m_generation;
        if (m_generation == 4) m_generation = 1;
        const uint64_t mask1 = 0 - static_cast<uint64_t>(m_generation & 1);
        const uint64_t mask2 = 0 - static_cast<uint64_t>(m_generation >> 1);
        // Empty exactly the positions that held the new generation's number.
        for (size_t p = 0; p < m_data.size(); p += 2) {
            const uint64_t p1 = m_data[p];
            const uint64_t p2 = m_data[p + 1];
            const uint64_t mask = (p1 ^ mask1) | (p2 ^ mask2);
            m_data[p] = p1 & mask;
            m_data[p + 1] = p2 & mask;
        }
    }
    ++m_entries_this_generation;

    // Every hash first, then every write: the words are spread over a large table that is rarely
    // in the cache, and loads that do not wait for the next hash miss the cache side by side
    // instead of one after another. The writes keep the order of the hash functions.
    const uint32_t words = static_cast<uint32_t>(m_data.size());
    std::array<uint32_t, GENERATIONAL_MAX_HASH_FUNCS> hashes;
    for (int n = 0; n < m_hash_funcs; ++n) {
        hashes[n] = Murmur3Hash32(static_cast<uint32_t>(n) * HASH_SEED_STEP + m_tweak, key);
    }
    for (int n = 0; n < m_hash_funcs; ++n) {
        const uint32_t h = hashes[n];
        const int bit = h & 0x3F;
        const uint32_t pos = FastRange32(h, words);
        m_data[pos & ~1u] = (m_data[pos & ~1u] & ~(uint64_t{1} << bit)) | (static_cast<uint64_t>(m_generation & 1) << bit);
        m_data[pos | 1] = (m_data[pos | 1] & ~(uint64_t{1} << bit)) | (static_cast<uint64_t>(m_generation >> 1) << bit);
    }
}

bool GenerationalBloomFilter::Contains(std::span<const unsigned char> key) const
{
    if (m_data.empty()) return false;
    const uint32_t words = static_cast<uint32_t>(m_data.size());
    for (int n = 0; n < m_hash_funcs; ++n) {
        const uint32_t h = Murmur3Hash32(static_cast<uint32_t>(n) * HASH_SEED_STEP + m_tweak, key);
        const int bit = h & 0x3F;
        const uint32_t pos = FastRange32(h, words);
        if (!(((m_data[pos & ~1u] | m_data[pos | 1]) >> bit) & 1)) return false;
    }
    return true;
}

void GenerationalBloomFilter::Reset()
{
    m_tweak = static_cast<uint32_t>(FastRandomContext{}.RandomBits(32));
    m_entries_this_generation = 0;
    m_generation = 1;
    std::fill(m_data.begin(), m_data.end(), 0);
}
