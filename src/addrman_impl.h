// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ADDRMAN_IMPL_H
#define VESSARO_ADDRMAN_IMPL_H

#include <addrman.h>
#include <addrman_index.h>
#include <random.h>
#include <sync.h>
#include <uint256.h>
#include <util/check.h>
#include <util/hasher.h>

#include <array>
#include <cstring>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

class NetGroupManager;

/** Buckets and slots of the two tables. */
inline constexpr int ADDRMAN_TRIED_BUCKET_COUNT{256};
inline constexpr int ADDRMAN_NEW_BUCKET_COUNT{1024};
inline constexpr int ADDRMAN_BUCKET_SIZE{64};
/** New-table slots one entry may occupy. */
inline constexpr int ADDRMAN_NEW_BUCKETS_PER_ADDRESS{8};
/** Tried buckets one address group can map to. */
inline constexpr int ADDRMAN_TRIED_BUCKETS_PER_GROUP{8};
/** New buckets one source group can map to. */
inline constexpr int ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP{64};
/** Oldest address time still worth keeping. */
inline constexpr auto ADDRMAN_HORIZON{30 * 24h};
/** Attempts without any success that make an entry useless. */
inline constexpr int32_t ADDRMAN_RETRIES{3};
/** Attempts since the last success that make an entry useless after ADDRMAN_MIN_FAIL. */
inline constexpr int32_t ADDRMAN_MAX_FAILURES{10};
inline constexpr auto ADDRMAN_MIN_FAIL{7 * 24h};
/** Pending tried-table collisions kept. */
inline constexpr size_t ADDRMAN_SET_TRIED_COLLISION_SIZE{10};
/** A displaced candidate's recent success keeps it, and a recent attempt counts as a test. */
inline constexpr auto ADDRMAN_REPLACEMENT{4h};
/** An untested collision replaces the tried entry anyway after this. */
inline constexpr auto ADDRMAN_TEST_WINDOW{40min};

/** Salted hash of a service for the address index; hashes the encoded service without allocating. */
class CServiceSaltedHasher : public SipSalt
{
    // The encoded service (network id, length, at most 32 address bytes, port) is gathered first
    // and hashed in one pass: one hashing call instead of one per field.
    struct EncodedService {
        std::array<unsigned char, 40> bytes;
        size_t size{0};
        void write(std::span<const std::byte> data)
        {
            Assert(data.size() <= bytes.size() - size);
            std::memcpy(bytes.data() + size, data.data(), data.size());
            size += data.size();
        }
    };

public:
    // Not noexcept on purpose: the standard library then stores each hash code in its node, so
    // growing the table and probing a chain need no second SipHash of the service.
    size_t operator()(const CService& service) const
    {
        EncodedService encoded;
        StreamWithParams stream{encoded, CNetAddr::V2};
        stream << service;
        return HashBytes({encoded.bytes.data(), encoded.size});
    }
};

/** The state behind AddrMan; every method expects the caller to hold m_mutex. */
class AddrManImpl
{
public:
    AddrManImpl(const NetGroupManager& netgroupman, bool deterministic, int32_t consistency_check_ratio);
    ~AddrManImpl();

    template <typename Stream>
    void Serialize(Stream& s_) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    template <typename Stream>
    void Unserialize(Stream& s_) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    size_t Count(std::optional<Network> net, std::optional<bool> in_new) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    bool Add(const std::vector<CAddress>& vAddr, const CNetAddr& source, std::chrono::seconds time_penalty)
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    bool MarkGood(const CService& addr, NodeSeconds time) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void RecordAttempt(const CService& addr, bool fCountFailure, NodeSeconds time) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void ResolveCollisions() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    std::pair<CAddress, NodeSeconds> PickCollisionTest() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    std::pair<CAddress, NodeSeconds> Select(bool new_only, const std::unordered_set<Network>& networks) const
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    std::vector<CAddress> GetAddr(size_t max_addresses, size_t max_pct, std::optional<Network> network,
                                  bool filtered) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    size_t CountUsable(uint64_t services, size_t limit) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    std::vector<std::pair<AddrInfo, AddrPosition>> ListEntries(bool from_tried) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void RecordConnected(const CService& addr, NodeSeconds time) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void UpdateServices(const CService& addr, uint64_t nServices) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    std::optional<AddrPosition> LocateEntry(const CService& addr) const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** The full consistency check; 0 or the first failing code. For tests and the reader. */
    int CheckAddrmanForTest() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** The secret placement key. */
    uint256 GetBucketKeyForTest() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    friend class AddrManDeterministicTest;

private:
    struct NetworkTableCounts {
        size_t new_count{0};
        size_t tried_count{0};
    };

    mutable Mutex m_mutex;
    mutable FastRandomContext m_rng GUARDED_BY(m_mutex);
    uint256 m_bucket_key GUARDED_BY(m_mutex);
    /** The id the next new entry gets; ids are never reused. */
    nid_type nNextId GUARDED_BY(m_mutex){0};
    // Entries live in one flat array and everything else (the tables, vRandom, the service index)
    // names them by their position in it: reaching an entry is an array access, not a lookup.
    // Freed positions are reused, so the array never holds more than the tables can reference.
    // The id an entry was created with is kept beside it: the collision set names entries by id,
    // so an entry deleted and a later one reusing its position are never mistaken for each other.
    std::vector<AddrInfo> m_entries GUARDED_BY(m_mutex);
    /** The id of the entry at each position of m_entries; -1 for a free position. */
    std::vector<nid_type> m_entry_ids GUARDED_BY(m_mutex);
    std::vector<nid_type> m_free_positions GUARDED_BY(m_mutex);
    /** The position of the entry of each service. */
    AddrPositionIndex m_index GUARDED_BY(m_mutex);
    const CServiceSaltedHasher m_service_hasher;
    mutable std::vector<nid_type> vRandom GUARDED_BY(m_mutex);
    int nTried GUARDED_BY(m_mutex){0};
    std::array<std::array<nid_type, ADDRMAN_BUCKET_SIZE>, ADDRMAN_TRIED_BUCKET_COUNT> vvTried GUARDED_BY(m_mutex);
    int nNew GUARDED_BY(m_mutex){0};
    std::array<std::array<nid_type, ADDRMAN_BUCKET_SIZE>, ADDRMAN_NEW_BUCKET_COUNT> vvNew GUARDED_BY(m_mutex);
    NodeSeconds m_last_good_time GUARDED_BY(m_mutex){1s};
    /** Entries waiting for a tried-table collision to be settled: id, then position. */
    std::map<nid_type, nid_type> m_pending_collisions GUARDED_BY(m_mutex);
    const int32_t m_check_ratio;
    const NetGroupManager& m_netgroups;
    std::unordered_map<Network, NetworkTableCounts> m_counts_by_network GUARDED_BY(m_mutex);

    /** Whether a position of m_entries holds an entry. */
    bool IsLive(nid_type pos) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        return pos >= 0 && static_cast<size_t>(pos) < m_entry_ids.size() && m_entry_ids[pos] != -1;
    }
    /** A free position of m_entries for a new entry with the next id; the entry there is blank. */
    nid_type AllocateEntry() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /**
     * Whether a position names a live entry of the service, for lookups in the index. The
     * predicate runs within the caller's lock and reaches the entries through the arrays as
     * they are when it is made.
     */
    auto SameService(const CService& addr) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        const std::span<const AddrInfo> entries{m_entries};
        const std::span<const nid_type> ids{m_entry_ids};
        return [entries, ids, &addr](int32_t pos) {
            return pos >= 0 && static_cast<size_t>(pos) < ids.size() && ids[pos] != -1 &&
                   static_cast<const CService&>(entries[pos]) == addr;
        };
    }
    /** The index cell holding the position of the entry of a service, or nullptr. */
    const int32_t* IndexedPosition(const CService& addr) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        return m_index.Find(m_service_hasher(addr), SameService(addr));
    }
    int32_t* IndexedPosition(const CService& addr) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        return m_index.Find(m_service_hasher(addr), SameService(addr));
    }
    AddrInfo* FindEntry(const CService& addr, nid_type* pnId = nullptr) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    const AddrInfo* FindEntry(const CService& addr, nid_type* pnId = nullptr) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** A new entry for an address the index does not know yet. */
    AddrInfo* CreateEntry(const CAddress& addr, const CNetAddr& addrSource, nid_type* pnId = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void SwapRandomSlots(unsigned int nRndPos1, unsigned int nRndPos2) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void DeleteEntry(nid_type nId) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void ClearNew(int nUBucket, int nUBucketPos) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void MakeTried(AddrInfo& info, nid_type nId) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** source_group: the source's network group, the same for every address of one Add_ call. */
    bool AddSingle(const CAddress& addr, const CNetAddr& source, std::span<const unsigned char> source_group,
                   std::chrono::seconds time_penalty) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    bool Good_(const CService& addr, bool test_before_evict, NodeSeconds time) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    bool Add_(const std::vector<CAddress>& vAddr, const CNetAddr& source, std::chrono::seconds time_penalty)
        EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void RecordAttempt_(const CService& addr, bool fCountFailure, NodeSeconds time) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::pair<CAddress, NodeSeconds> Select_(bool new_only, const std::unordered_set<Network>& networks) const
        EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    nid_type EntryAt(bool use_tried, size_t bucket, size_t position) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::vector<CAddress> GetAddr_(size_t max_addresses, size_t max_pct, std::optional<Network> network,
                                   bool filtered) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    size_t CountUsable_(uint64_t services, size_t limit) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::vector<std::pair<AddrInfo, AddrPosition>> ListEntries_(bool from_tried) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void RecordConnected_(const CService& addr, NodeSeconds time) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void UpdateServices_(const CService& addr, uint64_t nServices) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void ResolveCollisions_() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::pair<CAddress, NodeSeconds> PickCollisionTest_() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::optional<AddrPosition> LocateEntry_(const CService& addr) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    size_t Count_(std::optional<Network> net, std::optional<bool> in_new) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    /** Runs CheckAddrman with probability 1/m_check_ratio; a failure is fatal. */
    void Check() const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    /** placements_computed: every occupied slot was just filled at the place the placement
     *  rules give for it with the current key, and the service index was just built from the
     *  entries, so recomputing those placements and searching the index again are skipped. */
    int CheckAddrman(bool placements_computed = false) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
};

#endif // VESSARO_ADDRMAN_IMPL_H
