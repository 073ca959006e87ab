// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addrman.h>
#include <addrman_impl.h>

#include <config/vessaro-config.h>
#include <crypto/common.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <logging.h>
#include <logging/timer.h>
#include <netgroup.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/check.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

/** The fixed placement key of deterministic managers (any non-zero value would do). */
constexpr uint256 DETERMINISTIC_BUCKET_KEY{"0000000000000000000000000000000000000000000000000000000000000001"};

/** The format written, and the oldest format a reader must understand to read it. */
constexpr uint8_t FILE_FORMAT{4};
constexpr uint8_t LOWEST_COMPATIBLE_FORMAT{4};
/** Added to the lowest compatible format in the compatibility byte. */
constexpr uint8_t INCOMPATIBILITY_BASE{32};
/** Bucket counts are stored XOR this value from format 1 on. */
constexpr int32_t BUCKET_COUNT_XOR{1 << 30};

/** The longest key bytes of a service: a 32-byte address and the port. */
constexpr size_t MAX_KEY_BYTES{ADDR_TORV3_SIZE + 2};

/** A service's key bytes (address bytes, then the port high byte first) without allocating. */
class ServiceKey
{
public:
    explicit ServiceKey(const CService& service)
    {
        if (service.FitsLegacyEncoding()) {
            uint8_t legacy[ADDR_IPV6_SIZE];
            service.WriteLegacyBytes(legacy);
            std::memcpy(m_bytes.data(), legacy, sizeof(legacy));
            m_size = sizeof(legacy);
        } else {
            const std::vector<unsigned char> raw = service.GetRawBytes();
            Assert(raw.size() + 2 <= m_bytes.size());
            std::memcpy(m_bytes.data(), raw.data(), raw.size());
            m_size = raw.size();
        }
        m_bytes[m_size++] = static_cast<unsigned char>(service.GetPortNumber() >> 8);
        m_bytes[m_size++] = static_cast<unsigned char>(service.GetPortNumber() & 0xFF);
    }
    std::span<const unsigned char> bytes() const { return {m_bytes.data(), m_size}; }

private:
    std::array<unsigned char, MAX_KEY_BYTES> m_bytes{};
    size_t m_size{0};
};

/**
 * The cheap hash of the placement rules: the first 8 bytes, little-endian, of the double SHA-256
 * of the inputs. The inputs are laid out in one buffer in the same encoding a hash writer gives
 * them and hashed with a single write, since every input is short and placements are hashed for
 * every announced address.
 */
class PlacementHash
{
public:
    explicit PlacementHash(const uint256& key) { Append(key.begin(), uint256::size()); }

    /** A byte vector: its compact-size length, then the bytes. */
    PlacementHash& Vector(std::span<const unsigned char> bytes)
    {
        // Groups and key bytes are a few dozen bytes: the length is always one byte.
        Assert(bytes.size() < 253);
        const auto len = static_cast<unsigned char>(bytes.size());
        Append(&len, 1);
        Append(bytes.data(), bytes.size());
        return *this;
    }
    PlacementHash& Tag(unsigned char tag)
    {
        Append(&tag, 1);
        return *this;
    }
    PlacementHash& Int32(int32_t v)
    {
        unsigned char le[4];
        WriteLE32(le, static_cast<uint32_t>(v));
        Append(le, sizeof(le));
        return *this;
    }
    PlacementHash& UInt64(uint64_t v)
    {
        unsigned char le[8];
        WriteLE64(le, v);
        Append(le, sizeof(le));
        return *this;
    }
    uint64_t Cheap() const
    {
        unsigned char digest[Sha256Hasher::OUTPUT_SIZE];
        Sha256Hasher hasher;
        hasher.Write(m_buf.data(), m_size).DoubleFinalize(digest);
        return ReadLE64(digest);
    }
    /** Cheap() of two hashes at once: where the processor can, their blocks are compressed in pairs. */
    static std::pair<uint64_t, uint64_t> CheapBoth(const PlacementHash& a, const PlacementHash& b)
    {
        unsigned char digest_a[Sha256Hasher::OUTPUT_SIZE];
        unsigned char digest_b[Sha256Hasher::OUTPUT_SIZE];
        Sha256Hasher hasher_a;
        Sha256Hasher hasher_b;
        Sha256Hasher::WriteEach(hasher_a, a.m_buf.data(), a.m_size, hasher_b, b.m_buf.data(), b.m_size);
        Sha256Hasher::DoubleFinalizeBoth(hasher_a, digest_a, hasher_b, digest_b);
        return {ReadLE64(digest_a), ReadLE64(digest_b)};
    }

private:
    void Append(const unsigned char* data, size_t len)
    {
        Assert(len <= m_buf.size() - m_size);
        std::memcpy(m_buf.data() + m_size, data, len);
        m_size += len;
    }

    // Key, two short vectors and a few integers at most.
    std::array<unsigned char, 128> m_buf;
    size_t m_size{0};
};

/** The tried bucket is chosen in two steps: first one of the group's buckets from the service... */
PlacementHash TriedFirstHash(const uint256& key, const ServiceKey& service_key)
{
    return PlacementHash{key}.Vector(service_key.bytes());
}

/** ...then the bucket from the group and that choice. */
PlacementHash TriedSecondHash(const uint256& key, std::span<const unsigned char> group, uint64_t first)
{
    return PlacementHash{key}.Vector(group).UInt64(first % ADDRMAN_TRIED_BUCKETS_PER_GROUP);
}

int TriedBucketFor(const uint256& key, const ServiceKey& service_key, std::span<const unsigned char> group)
{
    return static_cast<int>(TriedSecondHash(key, group, TriedFirstHash(key, service_key).Cheap()).Cheap() %
                            ADDRMAN_TRIED_BUCKET_COUNT);
}

int NewBucketFor(const uint256& key, std::span<const unsigned char> group, std::span<const unsigned char> source_group)
{
    const uint64_t hash1 = PlacementHash{key}.Vector(group).Vector(source_group).Cheap();
    return static_cast<int>(
        PlacementHash{key}.Vector(source_group).UInt64(hash1 % ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP).Cheap() %
        ADDRMAN_NEW_BUCKET_COUNT);
}

PlacementHash SlotHash(const uint256& key, bool fNew, int bucket, const ServiceKey& service_key)
{
    return PlacementHash{key}.Tag(fNew ? uint8_t{'N'} : uint8_t{'K'}).Int32(bucket).Vector(service_key.bytes());
}

int SlotFor(const uint256& key, bool fNew, int bucket, const ServiceKey& service_key)
{
    return static_cast<int>(SlotHash(key, fNew, bucket, service_key).Cheap() % ADDRMAN_BUCKET_SIZE);
}

/** Cheap() of each input into out, two at a time where the processor compresses pairs together. */
void CheapEach(std::span<const PlacementHash> in, std::span<uint64_t> out)
{
    Assert(out.size() >= in.size());
    size_t i = 0;
    for (; i + 1 < in.size(); i += 2) std::tie(out[i], out[i + 1]) = PlacementHash::CheapBoth(in[i], in[i + 1]);
    if (i < in.size()) out[i] = in[i].Cheap();
}

/**
 * The new-table slot under a key of each stored (bucket, new entry) reference of a payload
 * being loaded, given the key bytes of every new entry; 0 for the references of entries marked
 * invalid. The references are hashed in the order of their entries, which keeps the key bytes
 * read in order, and two at a time.
 */
std::vector<uint8_t> StoredNewSlots(const uint256& key, std::span<const std::pair<int, int32_t>> refs,
                                    std::span<const ServiceKey> service_keys, std::span<const uint8_t> valid)
{
    // The references of each entry together: a counting sort on the entry index.
    std::vector<uint32_t> first(valid.size() + 1, 0);
    for (const auto& ref : refs) ++first[ref.second + 1];
    for (size_t e = 0; e < valid.size(); ++e) first[e + 1] += first[e];
    std::vector<uint32_t> order(refs.size());
    for (size_t r = 0; r < refs.size(); ++r) order[first[refs[r].second]++] = static_cast<uint32_t>(r);

    std::vector<uint8_t> slots(refs.size(), 0);
    // References of entries that cannot be placed need no slot; the rest are hashed in batches.
    constexpr size_t BATCH{64};
    std::vector<PlacementHash> messages;
    messages.reserve(BATCH);
    std::array<uint32_t, BATCH> batch_refs;
    std::array<uint64_t, BATCH> hashes;
    const auto flush = [&] {
        CheapEach(messages, hashes);
        for (size_t i = 0; i < messages.size(); ++i) slots[batch_refs[i]] = static_cast<uint8_t>(hashes[i] % ADDRMAN_BUCKET_SIZE);
        messages.clear();
    };
    for (const uint32_t r : order) {
        if (!valid[refs[r].second]) continue;
        batch_refs[messages.size()] = r;
        messages.push_back(SlotHash(key, true, refs[r].first, service_keys[refs[r].second]));
        if (messages.size() == BATCH) flush();
    }
    flush();
    return slots;
}

/**
 * The least a record of an entry takes in any format: the version word, the time, a one-byte
 * service field, network byte, length and port of the address, network byte and length of the
 * source, the success time and the attempt count.
 */
constexpr uint64_t MIN_RECORD_BYTES{4 + 4 + 1 + 1 + 1 + 2 + 1 + 1 + 8 + 4};

/**
 * A payload being loaded, taken from its stream in pieces of up to 64 KiB and handed out from
 * memory. Records are read field by field, a dozen reads each, and every read of a checksummed
 * stream is hashed on its own. The reader takes from the stream only what was asked for or what
 * the payload is known to hold (Guarantee), so nothing after the payload is ever consumed.
 */
template <typename Source>
class PayloadReader
{
public:
    explicit PayloadReader(Source& source) : m_source{source} {}

    /** The payload holds at least this many more bytes after what has been read from here. */
    void Guarantee(uint64_t bytes) { m_known_end = std::max(m_known_end, m_consumed + bytes); }

    void read(std::span<std::byte> dst)
    {
        if (dst.empty()) return;
        const size_t buffered = m_buf.size() - m_pos;
        if (dst.size() <= buffered) {
            std::memcpy(dst.data(), m_buf.data() + m_pos, dst.size());
            m_pos += dst.size();
            m_consumed += dst.size();
            return;
        }
        if (buffered > 0) std::memcpy(dst.data(), m_buf.data() + m_pos, buffered);
        const size_t missing = dst.size() - buffered;
        // The buffer is used up: refill with what is asked for, or more when it is known to be there.
        const uint64_t known = m_known_end > m_fetched ? m_known_end - m_fetched : 0;
        const size_t take = std::max<size_t>(missing, static_cast<size_t>(std::min<uint64_t>(known, PIECE)));
        m_buf.resize(take);
        m_source.read(m_buf);
        m_fetched += take;
        std::memcpy(dst.data() + buffered, m_buf.data(), missing);
        m_pos = missing;
        m_consumed += dst.size();
    }

    /** Bytes taken from the stream and not yet read from here. */
    size_t Buffered() const { return m_buf.size() - m_pos; }

private:
    static constexpr size_t PIECE{64 << 10};

    Source& m_source;
    std::vector<std::byte> m_buf;
    size_t m_pos{0};
    //! bytes read from here, bytes taken from the stream, and where the payload surely extends to
    uint64_t m_consumed{0};
    uint64_t m_fetched{0};
    uint64_t m_known_end{0};
};

} // namespace

int AddrInfo::TriedBucketOf(const uint256& key, const NetGroupManager& netgroupman) const
{
    return TriedBucketFor(key, ServiceKey{*this}, netgroupman.GetGroup(*this));
}

int AddrInfo::NewBucketOf(const uint256& key, const CNetAddr& src, const NetGroupManager& netgroupman) const
{
    return NewBucketFor(key, netgroupman.GetGroup(*this), netgroupman.GetGroup(src));
}

int AddrInfo::SlotOf(const uint256& key, bool fNew, int bucket) const
{
    return SlotFor(key, fNew, bucket, ServiceKey{*this});
}

bool AddrInfo::IsUseless(NodeSeconds now) const
{
    // Never drop an entry right after trying it.
    if (now - m_last_attempt <= 1min) return false;
    // Came in a flying DeLorean.
    if (nTime > now + 10min) return true;
    if (now - nTime > ADDRMAN_HORIZON) return true;
    if (m_last_success_time == NodeSeconds{0s} && nAttemptCount >= ADDRMAN_RETRIES) return true;
    if (now - m_last_success_time > ADDRMAN_MIN_FAIL && nAttemptCount >= ADDRMAN_MAX_FAILURES) return true;
    return false;
}

double AddrInfo::SelectionWeight(NodeSeconds now) const
{
    double fChance = 1.0;
    // Strongly prefer addresses not tried in the last few minutes.
    if (now - m_last_attempt < 10min) fChance = 0.01;
    // Each failed attempt since the last success lowers the chance by a third.
    fChance *= std::pow(0.66, std::min(nAttemptCount, 8));
    return fChance;
}

AddrManImpl::AddrManImpl(const NetGroupManager& netgroupman, bool deterministic, int32_t consistency_check_ratio)
    : m_rng{deterministic}, m_check_ratio{consistency_check_ratio}, m_netgroups{netgroupman}
{
    LOCK(m_mutex);
    if (deterministic) {
        m_bucket_key = DETERMINISTIC_BUCKET_KEY;
    } else {
        m_rng.FillRandom(std::span<unsigned char>{m_bucket_key.begin(), uint256::size()});
    }
    for (auto& bucket : vvNew) bucket.fill(-1);
    for (auto& bucket : vvTried) bucket.fill(-1);
}

AddrManImpl::~AddrManImpl()
{
    LOCK(m_mutex);
    // The placement key is secret: whoever learns it can aim addresses at chosen slots.
    m_bucket_key.SetNull();
}

template <typename Stream>
void AddrManImpl::Serialize(Stream& s_) const
{
    LOCK(m_mutex);
    // The payload is gathered in memory and handed to the stream in one write: a file and
    // checksum writer then hashes it in whole blocks instead of field by field. Roughly the size
    // of a payload of IPv4 entries, so that the buffer seldom grows.
    AppendBuffer payload{4096 + (static_cast<size_t>(nNew) + static_cast<size_t>(nTried)) * 48};
    // Entries are always written in the variable-length form.
    StreamWithParams s{payload, CAddress::V2_DISK};

    s << FILE_FORMAT;
    s << static_cast<uint8_t>(INCOMPATIBILITY_BASE + LOWEST_COMPATIBLE_FORMAT);
    s << m_bucket_key;
    s << nNew;
    s << nTried;
    s << int32_t{ADDRMAN_NEW_BUCKET_COUNT ^ BUCKET_COUNT_XOR};

    // The bucket section refers to new entries by their position among the written records.
    std::vector<int32_t> record_of(m_entries.size());
    // The tried entries follow the new ones; their positions are noted on the way.
    std::vector<size_t> tried_positions;
    tried_positions.reserve(static_cast<size_t>(nTried));
    int nIds = 0;
    for (size_t pos = 0; pos < m_entries.size(); ++pos) {
        if (m_entry_ids[pos] == -1) continue;
        const AddrInfo& info = m_entries[pos];
        if (info.nRefCount) {
            Assert(nIds != nNew);
            record_of[pos] = nIds;
            s << info;
            ++nIds;
        }
        if (info.fInTried) tried_positions.push_back(pos);
    }
    Assert(tried_positions.size() <= static_cast<size_t>(nTried), "nIds != nTried");
    for (const size_t pos : tried_positions) s << m_entries[pos];
    // Each bucket's count and references are laid out in place and written at once.
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; ++bucket) {
        unsigned char encoded[4 * (1 + ADDRMAN_BUCKET_SIZE)];
        uint32_t size = 0;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; ++i) {
            if (vvNew[bucket][i] != -1) WriteLE32(encoded + 4 * ++size, static_cast<uint32_t>(record_of.at(vvNew[bucket][i])));
        }
        WriteLE32(encoded, size);
        s.write(std::as_bytes(std::span{encoded, 4 * (1 + size)}));
    }
    s << m_netgroups.GetASMapChecksum();
    s_.write(payload.Bytes());
}

template <typename Stream>
void AddrManImpl::Unserialize(Stream& s_)
{
    LOCK(m_mutex);
    Assert(vRandom.empty());
    const auto is_empty = [](const auto& table) {
        return std::ranges::all_of(table, [](const auto& bucket) {
            return std::ranges::all_of(bucket, [](nid_type id) { return id == -1; });
        });
    };
    const bool tables_were_empty = is_empty(vvNew) && is_empty(vvTried);

    uint8_t format;
    s_ >> format;
    // Formats before 3 know only the legacy 16-byte address form.
    const CAddress::SerParams params{format >= 3 ? CAddress::V2_DISK : CAddress::V1_DISK};
    StreamWithParams header{s_, params};

    uint8_t compat;
    header >> compat;
    if (compat < INCOMPATIBILITY_BASE) {
        throw StreamFailure(tinyformat::formatString(
            "Corrupted addrman database: The compat value (%u) is lower than the expected minimum value %u.",
            compat, INCOMPATIBILITY_BASE));
    }
    const uint8_t lowest_compatible = compat - INCOMPATIBILITY_BASE;
    if (lowest_compatible > FILE_FORMAT) {
        throw InvalidAddrManVersionError(tinyformat::formatString(
            "Unsupported format of addrman database: %u. It is compatible with formats >=%u, but the maximum supported by this version of %s is %u.",
            format, lowest_compatible, CLIENT_NAME, FILE_FORMAT));
    }

    header >> m_bucket_key;
    int32_t nUBuckets = 0;
    header >> nNew >> nTried >> nUBuckets;
    if (format >= 1) nUBuckets ^= BUCKET_COUNT_XOR;

    if (static_cast<uint32_t>(nNew) > ADDRMAN_NEW_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE) {
        throw StreamFailure(tinyformat::formatString("Corrupt AddrMan serialization: nNew=%d, should be in [0, %d]",
                                                     nNew, ADDRMAN_NEW_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE));
    }
    if (static_cast<uint32_t>(nTried) > ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE) {
        throw StreamFailure(tinyformat::formatString("Corrupt AddrMan serialization: nTried=%d, should be in [0, %d]",
                                                     nTried, ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE));
    }

    // The rest is read through a reader that takes it from the stream in large pieces: a
    // checksummed stream then hashes pieces, not fields. The reader never takes more than the
    // payload is known to hold: the records still to come at their least size, a count per
    // bucket and the AS-map checksum.
    PayloadReader reader{s_};
    StreamWithParams s{reader, params};
    const uint64_t bucket_counts_bytes = 4 * static_cast<uint64_t>(std::max(nUBuckets, 0));
    const uint64_t checksum_bytes = format >= 2 ? uint256::size() : 0;
    const auto records_to_come = [&](uint64_t records) {
        reader.Guarantee(records * MIN_RECORD_BYTES + bucket_counts_bytes + checksum_bytes);
    };

    // Both counts are bounded above, so the arrays can be sized once. No entry is live (vRandom
    // is empty), so positions left free by earlier deletions are dropped.
    const size_t most_entries = static_cast<size_t>(nNew) + static_cast<size_t>(nTried);
    m_entries.clear();
    m_entry_ids.clear();
    m_free_positions.clear();
    m_index = AddrPositionIndex{};
    m_entries.reserve(most_entries);
    m_entry_ids.reserve(most_entries);
    m_index.Reserve(most_entries);
    vRandom.reserve(most_entries);

    // New entries: ids and positions 0..nNew-1, placed in buckets below.
    // Whether each new entry may be placed at all and its key bytes, noted while its record is
    // at hand.
    std::vector<uint8_t> valid(static_cast<size_t>(nNew));
    std::vector<ServiceKey> service_keys;
    service_keys.reserve(static_cast<size_t>(nNew));
    std::array<NetworkTableCounts, NET_MAX> read_counts{};
    for (int n = 0; n < nNew; ++n) {
        // Made in place and read at once: each entry's memory is written in one pass.
        AddrInfo& info = m_entries.emplace_back();
        m_entry_ids.push_back(n);
        records_to_come(static_cast<uint64_t>(nNew - n) + static_cast<uint64_t>(nTried));
        s >> info;
        valid[n] = info.IsValidAddress();
        service_keys.emplace_back(info);
        info.nRandomIndex = static_cast<int>(vRandom.size());
        vRandom.push_back(n);
        read_counts[info.GetEffectiveNetwork()].new_count++;
    }
    nNextId = nNew;
    const int nNew_read = nNew;

    // Tried entries: each goes to its own slot, first come first served. They are read in
    // batches whose placement hashes run side by side, then placed in the stored order.
    int nLost = 0;
    constexpr int TRIED_BATCH{64};
    std::vector<AddrInfo> batch;
    std::vector<ServiceKey> batch_keys;
    std::vector<PlacementHash> messages;
    std::array<uint64_t, TRIED_BATCH> first_hashes;
    std::array<uint64_t, TRIED_BATCH> buckets;
    std::array<uint64_t, TRIED_BATCH> positions;
    for (int done = 0; done < nTried;) {
        const int take = std::min(TRIED_BATCH, nTried - done);
        batch.clear();
        batch_keys.clear();
        for (int k = 0; k < take; ++k) {
            records_to_come(static_cast<uint64_t>(nTried - done - k));
            s >> batch.emplace_back();
            batch_keys.emplace_back(batch.back());
        }
        messages.clear();
        for (int k = 0; k < take; ++k) messages.push_back(TriedFirstHash(m_bucket_key, batch_keys[k]));
        done += take;
        CheapEach(messages, first_hashes);
        messages.clear();
        for (int k = 0; k < take; ++k) {
            messages.push_back(TriedSecondHash(m_bucket_key, m_netgroups.GetGroup(batch[k]), first_hashes[k]));
        }
        CheapEach(messages, buckets);
        messages.clear();
        for (int k = 0; k < take; ++k) {
            buckets[k] %= ADDRMAN_TRIED_BUCKET_COUNT;
            messages.push_back(SlotHash(m_bucket_key, false, static_cast<int>(buckets[k]), batch_keys[k]));
        }
        CheapEach(messages, positions);
        for (int k = 0; k < take; ++k) {
            AddrInfo& info = batch[k];
            const auto nKBucket = static_cast<int>(buckets[k]);
            const auto nKBucketPos = static_cast<int>(positions[k] % ADDRMAN_BUCKET_SIZE);
            if (info.IsValidAddress() && vvTried[nKBucket][nKBucketPos] == -1) {
                const nid_type pos = AllocateEntry();
                info.nRandomIndex = static_cast<int>(vRandom.size());
                info.fInTried = true;
                vRandom.push_back(pos);
                read_counts[info.GetEffectiveNetwork()].tried_count++;
                m_entries[pos] = std::move(info);
                vvTried[nKBucket][nKBucketPos] = pos;
            } else {
                ++nLost;
            }
        }
    }
    nTried -= nLost;
    for (size_t net = 0; net < read_counts.size(); ++net) {
        if (read_counts[net].new_count == 0 && read_counts[net].tried_count == 0) continue;
        NetworkTableCounts& counts = m_counts_by_network[static_cast<Network>(net)];
        counts.new_count += read_counts[net].new_count;
        counts.tried_count += read_counts[net].tried_count;
    }

    // The service index, built once every record is read: with all services hashed first, the
    // cell of each is fetched from memory a few entries ahead of its use.
    std::vector<uint64_t> service_hashes(m_entries.size());
    for (size_t pos = 0; pos < m_entries.size(); ++pos) service_hashes[pos] = m_service_hasher(m_entries[pos]);
    constexpr size_t FETCH_AHEAD{8};
    for (size_t pos = 0; pos < m_entries.size(); ++pos) {
        if (pos + FETCH_AHEAD < m_entries.size()) m_index.Prefetch(service_hashes[pos + FETCH_AHEAD]);
        int32_t* indexed = m_index.Find(service_hashes[pos], SameService(m_entries[pos]));
        if (!indexed) {
            m_index.Insert(service_hashes[pos], static_cast<int32_t>(pos));
        } else if (pos < static_cast<size_t>(nNew_read)) {
            // A service stored twice among the new entries is indexed under its last one; a tried
            // entry never takes the place of one already indexed.
            *indexed = static_cast<int32_t>(pos);
        }
    }

    // The stored bucket lists; positions out of range are skipped.
    // A bucket's references are read in runs rather than one by one: a checksummed stream then
    // hashes a run at a time.
    std::vector<std::pair<int, int32_t>> bucket_entries;
    for (int bucket = 0; bucket < nUBuckets; ++bucket) {
        reader.Guarantee(4 * static_cast<uint64_t>(nUBuckets - bucket) + checksum_bytes);
        int32_t num_entries = 0;
        s >> num_entries;
        constexpr int32_t RUN{256};
        unsigned char run[4 * RUN];
        for (int32_t left = num_entries; left > 0;) {
            const int32_t take = std::min(left, RUN);
            s.read(std::as_writable_bytes(std::span{run, 4 * static_cast<size_t>(take)}));
            for (int32_t n = 0; n < take; ++n) {
                const auto entry_index = static_cast<int32_t>(ReadLE32(run + 4 * n));
                if (entry_index >= 0 && entry_index < nNew) bucket_entries.emplace_back(bucket, entry_index);
            }
            left -= take;
        }
    }

    // The stored placement is kept only when it was made by the same rules (bucket count and AS map).
    const uint256 supplied_asmap_checksum = m_netgroups.GetASMapChecksum();
    uint256 serialized_asmap_checksum;
    if (format >= 2) s >> serialized_asmap_checksum;
    // The payload ends here, and the reader never took more than it was sure of.
    Assert(reader.Buffered() == 0);
    const bool restore_bucketing = nUBuckets == ADDRMAN_NEW_BUCKET_COUNT &&
                                   serialized_asmap_checksum == supplied_asmap_checksum;
    if (!restore_bucketing) {
        LogDebug(VXLog::ADDRMAN, "Bucketing method was updated, re-bucketing addrman entries from disk\n");
    }

    // The slot of every stored reference depends on the reference alone, so all of them are
    // computed before any is placed, in the order of the entries rather than of the buckets:
    // each entry is then read once from memory, and the hashes run two at a time.
    std::vector<uint8_t> stored_slot;
    if (restore_bucketing) stored_slot = StoredNewSlots(m_bucket_key, bucket_entries, service_keys, valid);

    // Placement in the stored order: where two references want one slot, the first keeps it.
    // Reference counts are kept beside the entries until the end, so the loop touches an entry
    // only for the rare reference whose stored slot is taken or whose placement rules changed.
    std::vector<uint8_t> ref_count(static_cast<size_t>(nNew), 0);
    for (size_t r = 0; r < bucket_entries.size(); ++r) {
        const auto [bucket, entry_index] = bucket_entries[r];
        if (!valid[entry_index]) continue;
        if (ref_count[entry_index] >= ADDRMAN_NEW_BUCKETS_PER_ADDRESS) continue;
        if (restore_bucketing) {
            const int bucket_position = stored_slot[r];
            if (vvNew[bucket][bucket_position] == -1) {
                vvNew[bucket][bucket_position] = entry_index;
                ++ref_count[entry_index];
                continue;
            }
        }
        const AddrInfo& info = m_entries[entry_index];
        const int own_bucket = info.NewBucketOf(m_bucket_key, info.m_origin, m_netgroups);
        const int own_position = SlotFor(m_bucket_key, true, own_bucket, ServiceKey{info});
        if (vvNew[own_bucket][own_position] == -1) {
            vvNew[own_bucket][own_position] = entry_index;
            ++ref_count[entry_index];
        }
    }
    for (int n = 0; n < nNew_read; ++n) m_entries[n].nRefCount = ref_count[n];

    // Entries no bucket holds are dropped.
    int nLostUnk = 0;
    for (int pos = 0; pos < nNew_read; ++pos) {
        if (ref_count[pos] == 0) {
            DeleteEntry(pos);
            ++nLostUnk;
        }
    }
    if (nLost + nLostUnk > 0) {
        LogDebug(VXLog::ADDRMAN, "addrman lost %i new and %i tried addresses due to collisions or invalid addresses\n",
                 nLostUnk, nLost);
    }

    // Every occupied slot was filled just above at the place the rules compute for it: the check
    // need not compute those placements a second time.
    const int check_code = CheckAddrman(/*placements_computed=*/tables_were_empty);
    if (check_code != 0) {
        throw StreamFailure(tinyformat::formatString("Corrupt data. Consistency check failed with code %s", check_code));
    }
}

AddrInfo* AddrManImpl::FindEntry(const CService& addr, nid_type* pnId)
{
    AssertLockHeld(m_mutex);
    const int32_t* indexed = IndexedPosition(addr);
    if (!indexed) return nullptr;
    if (pnId) *pnId = *indexed;
    return IsLive(*indexed) ? &m_entries[*indexed] : nullptr;
}

const AddrInfo* AddrManImpl::FindEntry(const CService& addr, nid_type* pnId) const
{
    return const_cast<AddrManImpl*>(this)->FindEntry(addr, pnId);
}

nid_type AddrManImpl::AllocateEntry()
{
    AssertLockHeld(m_mutex);
    nid_type pos;
    if (m_free_positions.empty()) {
        pos = static_cast<nid_type>(m_entries.size());
        m_entries.emplace_back();
        m_entry_ids.push_back(-1);
    } else {
        pos = m_free_positions.back();
        m_free_positions.pop_back();
    }
    m_entry_ids[pos] = nNextId++;
    return pos;
}

AddrInfo* AddrManImpl::CreateEntry(const CAddress& addr, const CNetAddr& addrSource, nid_type* pnId)
{
    AssertLockHeld(m_mutex);
    const nid_type nId = AllocateEntry();
    AddrInfo& info = m_entries[nId];
    info = AddrInfo{addr, addrSource};
    m_index.Insert(m_service_hasher(addr), static_cast<int32_t>(nId));
    info.nRandomIndex = static_cast<int>(vRandom.size());
    vRandom.push_back(nId);
    ++nNew;
    m_counts_by_network[addr.GetEffectiveNetwork()].new_count++;
    if (pnId) *pnId = nId;
    return &info;
}

void AddrManImpl::SwapRandomSlots(unsigned int nRndPos1, unsigned int nRndPos2) const
{
    AssertLockHeld(m_mutex);
    if (nRndPos1 == nRndPos2) return;
    Assert(nRndPos1 < vRandom.size() && nRndPos2 < vRandom.size());
    const nid_type nId1 = vRandom[nRndPos1];
    const nid_type nId2 = vRandom[nRndPos2];
    Assert(IsLive(nId1));
    Assert(IsLive(nId2));
    m_entries[nId1].nRandomIndex = static_cast<int>(nRndPos2);
    m_entries[nId2].nRandomIndex = static_cast<int>(nRndPos1);
    vRandom[nRndPos1] = nId2;
    vRandom[nRndPos2] = nId1;
}

void AddrManImpl::DeleteEntry(nid_type nId)
{
    AssertLockHeld(m_mutex);
    Assert(IsLive(nId));
    AddrInfo& info = m_entries[nId];
    Assert(!info.fInTried);
    Assert(info.nRefCount == 0);
    SwapRandomSlots(info.nRandomIndex, vRandom.size() - 1);
    m_counts_by_network[info.GetEffectiveNetwork()].new_count--;
    vRandom.pop_back();
    m_index.Erase(m_service_hasher(info), SameService(info));
    // The blank entry gives back any memory the address held.
    info = AddrInfo{};
    m_entry_ids[nId] = -1;
    m_free_positions.push_back(nId);
    --nNew;
}

void AddrManImpl::ClearNew(int nUBucket, int nUBucketPos)
{
    AssertLockHeld(m_mutex);
    const nid_type nIdDelete = vvNew[nUBucket][nUBucketPos];
    if (nIdDelete == -1) return;
    Assert(IsLive(nIdDelete));
    AddrInfo& infoDelete = m_entries[nIdDelete];
    Assert(infoDelete.nRefCount > 0);
    --infoDelete.nRefCount;
    vvNew[nUBucket][nUBucketPos] = -1;
    LogDebug(VXLog::ADDRMAN, "Removed %s from new[%i][%i]\n", infoDelete.ToAddressPortString(), nUBucket, nUBucketPos);
    if (infoDelete.nRefCount == 0) DeleteEntry(nIdDelete);
}

void AddrManImpl::MakeTried(AddrInfo& info, nid_type nId)
{
    AssertLockHeld(m_mutex);
    // The slot within a bucket does not depend on the source: every reference is found by walking
    // all buckets from the one of the entry's own origin.
    const int start_bucket = info.NewBucketOf(m_bucket_key, info.m_origin, m_netgroups);
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; ++n) {
        const int bucket = (start_bucket + n) % ADDRMAN_NEW_BUCKET_COUNT;
        const int pos = info.SlotOf(m_bucket_key, true, bucket);
        if (vvNew[bucket][pos] == nId) {
            vvNew[bucket][pos] = -1;
            --info.nRefCount;
            if (info.nRefCount == 0) break;
        }
    }
    --nNew;
    m_counts_by_network[info.GetEffectiveNetwork()].new_count--;
    Assert(info.nRefCount == 0);

    const int nKBucket = info.TriedBucketOf(m_bucket_key, m_netgroups);
    const int nKBucketPos = info.SlotOf(m_bucket_key, false, nKBucket);

    if (vvTried[nKBucket][nKBucketPos] != -1) {
        // Send the occupant back to the new table, into the slot of its own origin.
        const nid_type nIdEvict = vvTried[nKBucket][nKBucketPos];
        Assert(IsLive(nIdEvict));
        AddrInfo& infoOld = m_entries[nIdEvict];

        infoOld.fInTried = false;
        vvTried[nKBucket][nKBucketPos] = -1;
        --nTried;
        m_counts_by_network[infoOld.GetEffectiveNetwork()].tried_count--;

        const int nUBucket = infoOld.NewBucketOf(m_bucket_key, infoOld.m_origin, m_netgroups);
        const int nUBucketPos = infoOld.SlotOf(m_bucket_key, true, nUBucket);
        ClearNew(nUBucket, nUBucketPos);
        Assert(vvNew[nUBucket][nUBucketPos] == -1);

        infoOld.nRefCount = 1;
        vvNew[nUBucket][nUBucketPos] = nIdEvict;
        ++nNew;
        m_counts_by_network[infoOld.GetEffectiveNetwork()].new_count++;
        LogDebug(VXLog::ADDRMAN, "Moved %s from tried[%i][%i] to new[%i][%i] to make space\n",
                 infoOld.ToAddressPortString(), nKBucket, nKBucketPos, nUBucket, nUBucketPos);
    }
    Assert(vvTried[nKBucket][nKBucketPos] == -1);

    vvTried[nKBucket][nKBucketPos] = nId;
    ++nTried;
    info.fInTried = true;
    m_counts_by_network[info.GetEffectiveNetwork()].tried_count++;
}

namespace {
std::string MappedASSuffix(const NetGroupManager& netgroupman, const CNetAddr& addr)
{
    const uint32_t asn = netgroupman.GetMappedAS(addr);
    return asn != 0 ? tinyformat::formatString(" mapped to AS%i", asn) : std::string{};
}
} // namespace

bool AddrManImpl::AddSingle(const CAddress& addr, const CNetAddr& source, std::span<const unsigned char> source_group,
                            std::chrono::seconds time_penalty)
{
    AssertLockHeld(m_mutex);
    if (!addr.IsPubliclyRoutable()) return false;

    nid_type nId = -1;
    AddrInfo* pinfo = FindEntry(addr, &nId);

    // A node announcing itself is not penalised.
    if (static_cast<const CNetAddr&>(addr) == source) time_penalty = 0s;

    if (pinfo) {
        const bool currently_online{NodeClock::now() - addr.nTime < 24h};
        const auto update_interval{currently_online ? 1h : 24h};
        if (pinfo->nTime < addr.nTime - update_interval - time_penalty) {
            pinfo->nTime = std::max(NodeSeconds{0s}, addr.nTime - time_penalty);
        }
        pinfo->nServices |= addr.nServices;

        if (addr.nTime <= pinfo->nTime) return false;
        if (pinfo->fInTried) return false;
        if (pinfo->nRefCount == ADDRMAN_NEW_BUCKETS_PER_ADDRESS) return false;
        // Each further reference is half as likely as the previous one.
        if (pinfo->nRefCount > 0) {
            const uint64_t nFactor = uint64_t{1} << pinfo->nRefCount;
            if (m_rng.RandomBelow(nFactor) != 0) return false;
        }
    }

    // The placement depends only on the service and the groups, so an unknown address can be
    // turned away before an entry is made for it.
    const int nUBucket = NewBucketFor(m_bucket_key, m_netgroups.GetGroup(addr), source_group);
    const int nUBucketPos = SlotFor(m_bucket_key, true, nUBucket, ServiceKey{addr});
    const nid_type occupant = vvNew[nUBucket][nUBucketPos];
    if (pinfo && occupant == nId) return false;
    const int refs_before = pinfo ? pinfo->nRefCount : 0;
    bool fInsert = occupant == -1;
    if (!fInsert) {
        Assert(IsLive(occupant));
        const AddrInfo& infoExisting = m_entries[occupant];
        fInsert = infoExisting.IsUseless(AddrManNow()) || (infoExisting.nRefCount > 1 && refs_before == 0);
    }
    if (!fInsert) {
        if (!pinfo) {
            // What making and deleting the entry would leave behind: its id consumed and its
            // network known to the per-network counts.
            ++nNextId;
            m_counts_by_network.try_emplace(addr.GetEffectiveNetwork());
        }
        return false;
    }
    if (!pinfo) {
        pinfo = CreateEntry(addr, source, &nId);
        pinfo->nTime = std::max(NodeSeconds{0s}, pinfo->nTime - time_penalty);
    }
    ClearNew(nUBucket, nUBucketPos);
    ++pinfo->nRefCount;
    vvNew[nUBucket][nUBucketPos] = nId;
    LogDebug(VXLog::ADDRMAN, "Added %s%s to new[%i][%i]\n", addr.ToAddressPortString(),
             MappedASSuffix(m_netgroups, addr), nUBucket, nUBucketPos);
    return true;
}

bool AddrManImpl::Add_(const std::vector<CAddress>& vAddr, const CNetAddr& source, std::chrono::seconds time_penalty)
{
    AssertLockHeld(m_mutex);
    // One source per call: its group is the same for every address.
    const std::vector<unsigned char> source_group = m_netgroups.GetGroup(source);
    int added = 0;
    for (const CAddress& addr : vAddr) {
        if (AddSingle(addr, source, source_group, time_penalty)) ++added;
    }
    if (added > 0) {
        LogDebug(VXLog::ADDRMAN, "Added %i addresses (of %i) from %s: %i tried, %i new\n", added, vAddr.size(),
                 source.ToAddressString(), nTried, nNew);
    }
    return added > 0;
}

bool AddrManImpl::Good_(const CService& addr, bool test_before_evict, NodeSeconds time)
{
    AssertLockHeld(m_mutex);
    m_last_good_time = time;

    nid_type nId = -1;
    AddrInfo* pinfo = FindEntry(addr, &nId);
    if (!pinfo) return false;
    AddrInfo& info = *pinfo;

    info.m_last_success_time = time;
    info.m_last_attempt = time;
    info.nAttemptCount = 0;
    // The address time is left alone: it would leak when we last connected.

    if (info.fInTried) return false;
    if (info.nRefCount <= 0) return false;

    const int tried_bucket = info.TriedBucketOf(m_bucket_key, m_netgroups);
    const int tried_bucket_pos = info.SlotOf(m_bucket_key, false, tried_bucket);

    if (test_before_evict && vvTried[tried_bucket][tried_bucket_pos] != -1) {
        // Test the occupant before evicting it.
        if (m_pending_collisions.size() < ADDRMAN_SET_TRIED_COLLISION_SIZE) m_pending_collisions.emplace(m_entry_ids[nId], nId);
        const nid_type colliding = vvTried[tried_bucket][tried_bucket_pos];
        LogDebug(VXLog::ADDRMAN, "Collision with %s while attempting to move %s to tried table. Collisions=%d\n",
                 IsLive(colliding) ? m_entries[colliding].ToAddressPortString() : std::string{},
                 addr.ToAddressPortString(), m_pending_collisions.size());
        return false;
    }
    MakeTried(info, nId);
    LogDebug(VXLog::ADDRMAN, "Moved %s%s to tried[%i][%i]\n", addr.ToAddressPortString(),
             MappedASSuffix(m_netgroups, addr), tried_bucket, tried_bucket_pos);
    return true;
}

void AddrManImpl::RecordAttempt_(const CService& addr, bool fCountFailure, NodeSeconds time)
{
    AssertLockHeld(m_mutex);
    AddrInfo* pinfo = FindEntry(addr);
    if (!pinfo) return;
    pinfo->m_last_attempt = time;
    // At most one failure per entry between two successful connections to anyone.
    if (fCountFailure && pinfo->m_last_counted_attempt < m_last_good_time) {
        pinfo->m_last_counted_attempt = time;
        ++pinfo->nAttemptCount;
    }
}

std::pair<CAddress, NodeSeconds> AddrManImpl::Select_(bool new_only, const std::unordered_set<Network>& networks) const
{
    AssertLockHeld(m_mutex);
    if (vRandom.empty()) return {};

    size_t new_count = static_cast<size_t>(nNew);
    size_t tried_count = static_cast<size_t>(nTried);
    if (!networks.empty()) {
        new_count = 0;
        tried_count = 0;
        for (const Network network : networks) {
            const auto it = m_counts_by_network.find(network);
            if (it == m_counts_by_network.end()) continue;
            new_count += it->second.new_count;
            tried_count += it->second.tried_count;
        }
    }
    if (new_only && new_count == 0) return {};
    if (new_count + tried_count == 0) return {};

    bool search_tried;
    if (new_only || tried_count == 0) {
        search_tried = false;
    } else if (new_count == 0) {
        search_tried = true;
    } else {
        search_tried = m_rng.RandomBits(1) == 1;
    }
    const int bucket_count = search_tried ? ADDRMAN_TRIED_BUCKET_COUNT : ADDRMAN_NEW_BUCKET_COUNT;
    const int bucket_bits = search_tried ? 8 : 10;

    double chance_factor = 1.0;
    while (true) {
        const int bucket = static_cast<int>(m_rng.RandomBits(bucket_bits)) % bucket_count;
        const int initial_position = static_cast<int>(m_rng.RandomBits(6));
        int i;
        nid_type node_id = -1;
        for (i = 0; i < ADDRMAN_BUCKET_SIZE; ++i) {
            const int position = (initial_position + i) % ADDRMAN_BUCKET_SIZE;
            node_id = EntryAt(search_tried, bucket, position);
            if (node_id != -1) {
                if (networks.empty()) break;
                Assert(IsLive(node_id));
                if (networks.contains(m_entries[node_id].GetEffectiveNetwork())) break;
            }
        }
        if (i == ADDRMAN_BUCKET_SIZE) continue;

        Assert(IsLive(node_id));
        const AddrInfo& info = m_entries[node_id];

        if (static_cast<double>(m_rng.RandomBits(30)) < chance_factor * info.SelectionWeight(AddrManNow()) * (1 << 30)) {
            LogDebug(VXLog::ADDRMAN, "Selected %s from %s\n", info.ToAddressPortString(), search_tried ? "tried" : "new");
            return {info, info.m_last_attempt};
        }
        // Grows by 1.2 per rejection, so the loop ends even when every weight is at its minimum.
        chance_factor *= 1.2;
    }
}

nid_type AddrManImpl::EntryAt(bool use_tried, size_t bucket, size_t position) const
{
    AssertLockHeld(m_mutex);
    if (position >= ADDRMAN_BUCKET_SIZE) return -1;
    if (use_tried) return bucket < ADDRMAN_TRIED_BUCKET_COUNT ? vvTried[bucket][position] : -1;
    return bucket < ADDRMAN_NEW_BUCKET_COUNT ? vvNew[bucket][position] : -1;
}

std::vector<CAddress> AddrManImpl::GetAddr_(size_t max_addresses, size_t max_pct, std::optional<Network> network,
                                            bool filtered) const
{
    AssertLockHeld(m_mutex);
    size_t nNodes = vRandom.size();
    if (max_pct != 0) nNodes = std::min<size_t>(max_pct, 100) * nNodes / 100;
    if (max_addresses != 0) nNodes = std::min(nNodes, max_addresses);

    const auto now{AddrManNow()};
    std::vector<CAddress> addresses;
    addresses.reserve(nNodes);
    for (unsigned int n = 0; n < vRandom.size(); ++n) {
        if (addresses.size() >= nNodes) break;
        const unsigned int nRndPos = static_cast<unsigned int>(m_rng.RandomBelow(vRandom.size() - n) + n);
        SwapRandomSlots(n, nRndPos);
        Assert(IsLive(vRandom[n]));
        const AddrInfo& ai = m_entries[vRandom[n]];
        if (network.has_value() && ai.GetGroupingNetwork() != *network) continue;
        if (filtered && ai.IsUseless(now)) continue;
        addresses.push_back(ai);
    }
    LogDebug(VXLog::ADDRMAN, "GetAddr returned %d random addresses\n", addresses.size());
    return addresses;
}

size_t AddrManImpl::CountUsable_(uint64_t services, size_t limit) const
{
    AssertLockHeld(m_mutex);
    const auto now{AddrManNow()};
    size_t count = 0;
    for (size_t pos = 0; pos < m_entries.size(); ++pos) {
        if (count >= limit) break;
        if (m_entry_ids[pos] == -1) continue;
        const AddrInfo& info = m_entries[pos];
        if ((info.nServices & services) != services) continue;
        if (info.IsUseless(now)) continue;
        ++count;
    }
    return std::min(count, limit);
}

std::vector<std::pair<AddrInfo, AddrPosition>> AddrManImpl::ListEntries_(bool from_tried) const
{
    AssertLockHeld(m_mutex);
    const int bucket_count = from_tried ? ADDRMAN_TRIED_BUCKET_COUNT : ADDRMAN_NEW_BUCKET_COUNT;
    std::vector<std::pair<AddrInfo, AddrPosition>> infos;
    for (int bucket = 0; bucket < bucket_count; ++bucket) {
        for (int position = 0; position < ADDRMAN_BUCKET_SIZE; ++position) {
            const nid_type id = EntryAt(from_tried, bucket, position);
            if (id < 0) continue;
            Assert(IsLive(id));
            const AddrInfo& info = m_entries[id];
            infos.emplace_back(info, AddrPosition{from_tried, from_tried ? 1 : info.nRefCount, bucket, position});
        }
    }
    return infos;
}

void AddrManImpl::RecordConnected_(const CService& addr, NodeSeconds time)
{
    AssertLockHeld(m_mutex);
    AddrInfo* pinfo = FindEntry(addr);
    if (!pinfo) return;
    // Refreshing only now and then keeps the time from telling when we were connected.
    if (time - pinfo->nTime > 20min) pinfo->nTime = time;
}

void AddrManImpl::UpdateServices_(const CService& addr, uint64_t nServices)
{
    AssertLockHeld(m_mutex);
    AddrInfo* pinfo = FindEntry(addr);
    if (!pinfo) return;
    pinfo->nServices = nServices;
}

void AddrManImpl::ResolveCollisions_()
{
    AssertLockHeld(m_mutex);
    for (auto it = m_pending_collisions.begin(); it != m_pending_collisions.end();) {
        const auto [id_new, pos_new] = *it;
        bool erase_collision = false;
        if (!IsLive(pos_new) || m_entry_ids[pos_new] != id_new) {
            erase_collision = true;
        } else {
            const AddrInfo& info_new = m_entries[pos_new];
            const CService service_new{info_new};
            const int tried_bucket = info_new.TriedBucketOf(m_bucket_key, m_netgroups);
            const int tried_bucket_pos = info_new.SlotOf(m_bucket_key, false, tried_bucket);
            if (!info_new.IsValidAddress()) {
                erase_collision = true;
            } else if (vvTried[tried_bucket][tried_bucket_pos] != -1) {
                Assert(IsLive(vvTried[tried_bucket][tried_bucket_pos]));
                const AddrInfo& info_old = m_entries[vvTried[tried_bucket][tried_bucket_pos]];
                const auto current_time{AddrManNow()};
                if (current_time - info_old.m_last_success_time < ADDRMAN_REPLACEMENT) {
                    // The occupant has been good recently: keep it.
                    erase_collision = true;
                } else if (current_time - info_old.m_last_attempt < ADDRMAN_REPLACEMENT) {
                    // A test connection to the occupant was attempted and did not succeed.
                    if (current_time - info_old.m_last_attempt > 60s) {
                        LogDebug(VXLog::ADDRMAN, "Replacing %s with %s in tried table\n", info_old.ToAddressPortString(),
                                 info_new.ToAddressPortString());
                        Good_(service_new, false, current_time);
                        erase_collision = true;
                    }
                } else if (current_time - info_new.m_last_success_time > ADDRMAN_TEST_WINDOW) {
                    // No test could be made in time: the newer address wins anyway.
                    LogDebug(VXLog::ADDRMAN, "Unable to test; replacing %s with %s in tried table anyway\n",
                             info_old.ToAddressPortString(), info_new.ToAddressPortString());
                    Good_(service_new, false, current_time);
                    erase_collision = true;
                }
            } else {
                Good_(service_new, false, AddrManNow());
                erase_collision = true;
            }
        }
        if (erase_collision) {
            it = m_pending_collisions.erase(it);
        } else {
            ++it;
        }
    }
}

std::pair<CAddress, NodeSeconds> AddrManImpl::PickCollisionTest_()
{
    AssertLockHeld(m_mutex);
    if (m_pending_collisions.empty()) return {};
    auto it = m_pending_collisions.begin();
    std::advance(it, m_rng.RandomBelow(m_pending_collisions.size()));
    const auto [id_new, pos_new] = *it;
    if (!IsLive(pos_new) || m_entry_ids[pos_new] != id_new) {
        m_pending_collisions.erase(it);
        return {};
    }
    const AddrInfo& newInfo = m_entries[pos_new];
    const int tried_bucket = newInfo.TriedBucketOf(m_bucket_key, m_netgroups);
    const int tried_bucket_pos = newInfo.SlotOf(m_bucket_key, false, tried_bucket);
    const nid_type id_old = vvTried[tried_bucket][tried_bucket_pos];
    if (id_old == -1) return {};
    Assert(IsLive(id_old));
    const AddrInfo& info_old = m_entries[id_old];
    return {info_old, info_old.m_last_attempt};
}

std::optional<AddrPosition> AddrManImpl::LocateEntry_(const CService& addr) const
{
    AssertLockHeld(m_mutex);
    const AddrInfo* addr_info = FindEntry(addr);
    if (!addr_info) return std::nullopt;
    if (addr_info->fInTried) {
        const int bucket = addr_info->TriedBucketOf(m_bucket_key, m_netgroups);
        return AddrPosition{true, 1, bucket, addr_info->SlotOf(m_bucket_key, false, bucket)};
    }
    const int bucket = addr_info->NewBucketOf(m_bucket_key, addr_info->m_origin, m_netgroups);
    return AddrPosition{false, addr_info->nRefCount, bucket, addr_info->SlotOf(m_bucket_key, true, bucket)};
}

size_t AddrManImpl::Count_(std::optional<Network> net, std::optional<bool> in_new) const
{
    AssertLockHeld(m_mutex);
    if (!net.has_value()) {
        if (in_new.has_value()) return *in_new ? static_cast<size_t>(nNew) : static_cast<size_t>(nTried);
        return vRandom.size();
    }
    const auto it = m_counts_by_network.find(*net);
    if (it == m_counts_by_network.end()) return 0;
    if (in_new.has_value()) return *in_new ? it->second.new_count : it->second.tried_count;
    return it->second.new_count + it->second.tried_count;
}

void AddrManImpl::Check() const
{
    AssertLockHeld(m_mutex);
    if (m_check_ratio == 0) return;
    if (m_rng.RandomBelow(static_cast<uint64_t>(m_check_ratio)) != 0) return;
    const int err = CheckAddrman();
    if (err) {
        LogError("ADDRMAN CONSISTENCY CHECK FAILED!!! err=%i", err);
        Assert(false);
    }
}

int AddrManImpl::CheckAddrman(bool placements_computed) const
{
    AssertLockHeld(m_mutex);
    VXLog::Timer<std::chrono::milliseconds> timer{
        "CheckAddrman", tinyformat::formatString("new %i, tried %i, total %u", nNew, nTried, vRandom.size()),
        VXLog::ADDRMAN, /*repeat_activity=*/false};

    if (vRandom.size() != static_cast<size_t>(nTried + nNew)) return -7;

    // Per position of m_entries, what the table walks below need, so that they touch these
    // small arrays rather than the entries: the table the entry belongs to, and the slots still
    // to be matched (1 for a tried entry, nRefCount for a new one).
    enum : uint8_t { NOT_LIVE, IN_NEW, IN_TRIED };
    std::vector<uint8_t> table_of(m_entries.size(), NOT_LIVE);
    std::vector<uint8_t> unmatched(m_entries.size(), 0);
    size_t tried_entries = 0;
    size_t new_entries = 0;
    std::array<NetworkTableCounts, NET_MAX> local_counts{};

    size_t live_entries = 0;
    for (size_t pos = 0; pos < m_entries.size(); ++pos) {
        if (m_entry_ids[pos] == -1) continue;
        ++live_entries;
        const nid_type n = static_cast<nid_type>(pos);
        const AddrInfo& info = m_entries[pos];
        const Network net = info.GetEffectiveNetwork();
        if (info.fInTried) {
            if (info.m_last_success_time == NodeSeconds{0s}) return -1;
            if (info.nRefCount) return -2;
            ++tried_entries;
            local_counts[net].tried_count++;
        } else {
            if (info.nRefCount < 0 || info.nRefCount > ADDRMAN_NEW_BUCKETS_PER_ADDRESS) return -3;
            if (!info.nRefCount) return -4;
            ++new_entries;
            local_counts[net].new_count++;
        }
        if (info.nRandomIndex < 0 || static_cast<size_t>(info.nRandomIndex) >= vRandom.size() ||
            vRandom[info.nRandomIndex] != n) {
            return -14;
        }
        if (info.m_last_attempt < NodeSeconds{0s}) return -6;
        if (info.m_last_success_time < NodeSeconds{0s}) return -8;
        table_of[pos] = info.fInTried ? IN_TRIED : IN_NEW;
        unmatched[pos] = static_cast<uint8_t>(info.fInTried ? 1 : info.nRefCount);
    }

    // Every entry is indexed under its own service with its own position: as many index cells as
    // entries, each entry found under its service at a cell naming it, means every cell names a
    // distinct live entry. An index just built from the entries can only miss entries (a service
    // stored twice), which the count alone shows, so it is not searched again.
    if (m_index.size() != live_entries) return -5;
    if (!placements_computed) {
        for (size_t pos = 0; pos < m_entries.size(); ++pos) {
            if (m_entry_ids[pos] == -1) continue;
            const int32_t* indexed = IndexedPosition(m_entries[pos]);
            if (!indexed || *indexed != static_cast<int32_t>(pos)) return -5;
        }
    }

    if (tried_entries != static_cast<size_t>(nTried)) return -9;
    if (new_entries != static_cast<size_t>(nNew)) return -10;

    size_t tried_unmatched = tried_entries;
    for (int n = 0; n < ADDRMAN_TRIED_BUCKET_COUNT; ++n) {
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; ++i) {
            const nid_type id = vvTried[n][i];
            if (id == -1) continue;
            if (id < 0 || static_cast<size_t>(id) >= m_entries.size() || table_of[id] != IN_TRIED || unmatched[id] == 0) return -11;
            if (!placements_computed) {
                const AddrInfo& info = m_entries[id];
                const ServiceKey service_key{info};
                if (TriedBucketFor(m_bucket_key, service_key, m_netgroups.GetGroup(info)) != n) return -17;
                if (SlotFor(m_bucket_key, false, n, service_key) != i) return -18;
            }
            unmatched[id] = 0;
            --tried_unmatched;
        }
    }

    size_t new_unmatched = new_entries;
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; ++n) {
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; ++i) {
            const nid_type id = vvNew[n][i];
            if (id == -1) continue;
            if (id < 0 || static_cast<size_t>(id) >= m_entries.size() || table_of[id] != IN_NEW || unmatched[id] == 0) return -12;
            if (!placements_computed && m_entries[id].SlotOf(m_bucket_key, true, n) != i) return -19;
            if (--unmatched[id] == 0) --new_unmatched;
        }
    }

    if (tried_unmatched != 0) return -13;
    if (new_unmatched != 0) return -15;
    if (m_bucket_key.IsNull()) return -16;

    const auto used_networks = std::ranges::count_if(
        local_counts, [](const NetworkTableCounts& c) { return c.new_count != 0 || c.tried_count != 0; });
    if (m_counts_by_network.size() < static_cast<size_t>(used_networks)) return -20;
    for (const auto& [net, counts] : m_counts_by_network) {
        const NetworkTableCounts want = net < NET_MAX ? local_counts[net] : NetworkTableCounts{};
        if (counts.new_count != want.new_count || counts.tried_count != want.tried_count) return -21;
    }
    return 0;
}

// Locked entry points: check, run, check.

size_t AddrManImpl::Count(std::optional<Network> net, std::optional<bool> in_new) const
{
    LOCK(m_mutex);
    Check();
    const auto ret = Count_(net, in_new);
    Check();
    return ret;
}

bool AddrManImpl::Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, std::chrono::seconds time_penalty)
{
    LOCK(m_mutex);
    Check();
    const auto ret = Add_(vAddr, source, time_penalty);
    Check();
    return ret;
}

bool AddrManImpl::MarkGood(const CService& addr, NodeSeconds time)
{
    LOCK(m_mutex);
    Check();
    const auto ret = Good_(addr, /*test_before_evict=*/true, time);
    Check();
    return ret;
}

void AddrManImpl::RecordAttempt(const CService& addr, bool fCountFailure, NodeSeconds time)
{
    LOCK(m_mutex);
    Check();
    RecordAttempt_(addr, fCountFailure, time);
    Check();
}

void AddrManImpl::ResolveCollisions()
{
    LOCK(m_mutex);
    Check();
    ResolveCollisions_();
    Check();
}

std::pair<CAddress, NodeSeconds> AddrManImpl::PickCollisionTest()
{
    LOCK(m_mutex);
    Check();
    const auto ret = PickCollisionTest_();
    Check();
    return ret;
}

std::pair<CAddress, NodeSeconds> AddrManImpl::Select(bool new_only, const std::unordered_set<Network>& networks) const
{
    LOCK(m_mutex);
    Check();
    const auto ret = Select_(new_only, networks);
    Check();
    return ret;
}

std::vector<CAddress> AddrManImpl::GetAddr(size_t max_addresses, size_t max_pct, std::optional<Network> network,
                                           bool filtered) const
{
    LOCK(m_mutex);
    Check();
    auto ret = GetAddr_(max_addresses, max_pct, network, filtered);
    Check();
    return ret;
}

size_t AddrManImpl::CountUsable(uint64_t services, size_t limit) const
{
    if (limit == 0) return 0;
    LOCK(m_mutex);
    Check();
    const auto ret = CountUsable_(services, limit);
    Check();
    return ret;
}

std::vector<std::pair<AddrInfo, AddrPosition>> AddrManImpl::ListEntries(bool from_tried) const
{
    LOCK(m_mutex);
    Check();
    auto ret = ListEntries_(from_tried);
    Check();
    return ret;
}

void AddrManImpl::RecordConnected(const CService& addr, NodeSeconds time)
{
    LOCK(m_mutex);
    Check();
    RecordConnected_(addr, time);
    Check();
}

void AddrManImpl::UpdateServices(const CService& addr, uint64_t nServices)
{
    LOCK(m_mutex);
    Check();
    UpdateServices_(addr, nServices);
    Check();
}

std::optional<AddrPosition> AddrManImpl::LocateEntry(const CService& addr) const
{
    LOCK(m_mutex);
    Check();
    const auto ret = LocateEntry_(addr);
    Check();
    return ret;
}

int AddrManImpl::CheckAddrmanForTest() const
{
    LOCK(m_mutex);
    return CheckAddrman();
}

uint256 AddrManImpl::GetBucketKeyForTest() const
{
    LOCK(m_mutex);
    return m_bucket_key;
}

// Facade.

AddrMan::AddrMan(const NetGroupManager& netgroupman, bool deterministic, int32_t consistency_check_ratio)
    : m_impl{std::make_unique<AddrManImpl>(netgroupman, deterministic, consistency_check_ratio)} {}

AddrMan::~AddrMan() = default;

template <typename Stream>
void AddrMan::Serialize(Stream& s_) const
{
    m_impl->Serialize<Stream>(s_);
}

template <typename Stream>
void AddrMan::Unserialize(Stream& s_)
{
    m_impl->Unserialize<Stream>(s_);
}

// The streams the address manager is written to and read from.
template void AddrMan::Serialize(AutoFile&) const;
template void AddrMan::Serialize(DataStream&) const;
template void AddrMan::Serialize(ChecksumWriter<AutoFile>&) const;
template void AddrMan::Serialize(ChecksumWriter<DataStream>&) const;
template void AddrMan::Unserialize(AutoFile&);
template void AddrMan::Unserialize(DataStream&);
template void AddrMan::Unserialize(HashVerifier<AutoFile>&);
template void AddrMan::Unserialize(HashVerifier<DataStream>&);

size_t AddrMan::Count(std::optional<Network> net, std::optional<bool> in_new) const { return m_impl->Count(net, in_new); }

bool AddrMan::Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, std::chrono::seconds time_penalty)
{
    return m_impl->Add(vAddr, source, time_penalty);
}

bool AddrMan::MarkGood(const CService& addr, NodeSeconds time) { return m_impl->MarkGood(addr, time); }

void AddrMan::RecordAttempt(const CService& addr, bool fCountFailure, NodeSeconds time)
{
    m_impl->RecordAttempt(addr, fCountFailure, time);
}

void AddrMan::ResolveCollisions() { m_impl->ResolveCollisions(); }

std::pair<CAddress, NodeSeconds> AddrMan::PickCollisionTest() { return m_impl->PickCollisionTest(); }

std::pair<CAddress, NodeSeconds> AddrMan::Select(bool new_only, const std::unordered_set<Network>& networks) const
{
    return m_impl->Select(new_only, networks);
}

std::vector<CAddress> AddrMan::GetAddr(size_t max_addresses, size_t max_pct, std::optional<Network> network,
                                       bool filtered) const
{
    return m_impl->GetAddr(max_addresses, max_pct, network, filtered);
}

size_t AddrMan::CountUsable(uint64_t services, size_t limit) const { return m_impl->CountUsable(services, limit); }

std::vector<std::pair<AddrInfo, AddrPosition>> AddrMan::ListEntries(bool from_tried) const
{
    return m_impl->ListEntries(from_tried);
}

void AddrMan::RecordConnected(const CService& addr, NodeSeconds time) { m_impl->RecordConnected(addr, time); }

void AddrMan::UpdateServices(const CService& addr, uint64_t nServices) { m_impl->UpdateServices(addr, nServices); }

std::optional<AddrPosition> AddrMan::LocateEntry(const CService& addr) const { return m_impl->LocateEntry(addr); }

int AddrMan::CheckAddrmanForTest() const { return m_impl->CheckAddrmanForTest(); }

uint256 AddrMan::GetBucketKeyForTest() const { return m_impl->GetBucketKeyForTest(); }
