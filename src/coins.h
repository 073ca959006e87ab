// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COINS_H
#define VESSARO_COINS_H

#include <compressor.h>
#include <crypto/siphash.h>
#include <memusage.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <support/allocators/pool.h>
#include <uint256.h>
#include <util/check.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

/**
 * One unspent transaction output, with the height of the block that created it and whether it
 * came from a coinbase transaction. A coin whose output is null is spent.
 */
class Coin
{
public:
    CTxOut out;
    //! Set when the creating transaction is a coinbase.
    unsigned int fCoinBase : 1;
    //! Height of the block that created the output.
    uint32_t nHeight : 31;

    /** A spent coin: null output, height 0, no coinbase flag. */
    Coin() : fCoinBase{0}, nHeight{0} {}
    Coin(CTxOut&& out_in, uint32_t height, bool coinbase) : out{std::move(out_in)}, fCoinBase{coinbase}, nHeight{height} {}
    Coin(const CTxOut& out_in, uint32_t height, bool coinbase) : out{out_in}, fCoinBase{coinbase}, nHeight{height} {}

    bool IsCoinBase() const { return fCoinBase; }
    bool IsSpent() const { return out.IsNull(); }

    /** Makes the coin spent and gives its script's heap block back. */
    void Clear()
    {
        out.nValue = -1;
        out.scriptPubKey = CScript{};
        fCoinBase = 0;
        nHeight = 0;
    }

    /** Heap bytes held: only the script's block, none while the script is inline. */
    size_t DynamicMemoryUsage() const { return HeapBlockUsage(out.scriptPubKey.allocated_memory()); }

    /** The coin record of the chain state: varint(height * 2 + coinbase), then the compact output. */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        Assert(!IsSpent());
        const uint32_t code = (static_cast<uint32_t>(nHeight) << 1) | fCoinBase;
        s << VARINT(code);
        s << Using<CompactTxOutFormat>(out);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint32_t code = 0;
        s >> VARINT(code);
        nHeight = code >> 1;
        fCoinBase = code & 1;
        s >> Using<CompactTxOutFormat>(out);
    }
};

/** An output that can never be spent: OP_RETURN first, or longer than the stored-script limit. */
bool IsUnspendableScript(const CScript& script);

/** The spent coin handed out by reference for outpoints that have no entry. */
extern const Coin EMPTY_COIN;

/** The most outputs one block can hold: the weight limit over the weight of the smallest output. */
extern const size_t MAX_BLOCK_OUTPUTS;

/**
 * Salted SipHash-2-4 of an outpoint (its transaction hash, then its index), so that peers cannot
 * choose outpoints that pile up in one bucket of a coins map.
 */
class OutpointSaltedHasher
{
public:
    /** Random keys, or with `deterministic` two fixed keys (for reproducible tests). */
    explicit OutpointSaltedHasher(bool deterministic = false);

    // Deliberately not noexcept: the standard hash map then stores each node's hash, so rehashing
    // and lookups do not recompute SipHash for every node they touch.
    size_t operator()(const COutPoint& id) const
    {
        return static_cast<size_t>(SipHash256WithU32(m_k0, m_k1, id.hash, id.n));
    }

private:
    uint64_t m_k0;
    uint64_t m_k1;
};

/** Abstract cursor over the coin records of a view that can be iterated (the coins database). */
class CCoinsViewCursor
{
public:
    explicit CCoinsViewCursor(const uint256& best_block) : m_best_block{best_block} {}
    virtual ~CCoinsViewCursor() = default;

    [[nodiscard]] virtual bool ReadKey(COutPoint& key) const = 0;
    [[nodiscard]] virtual bool ReadValue(Coin& coin) const = 0;
    virtual bool IsValid() const = 0;
    virtual void Advance() = 0;

    /** The best block of the view when the cursor was created. */
    const uint256& BestBlock() const { return m_best_block; }

private:
    uint256 m_best_block;
};

struct CoinsCacheEntry;
using CoinsCachePair = std::pair<const COutPoint, CoinsCacheEntry>;

/**
 * One entry of a coins cache. DIRTY: the entry may differ from the view below and must be written
 * there on the next flush. FRESH: the view below has no unspent coin for the outpoint, so a spend
 * of it can simply drop the entry. Entries with any flag are linked, oldest first, into a
 * circular list through the cache's sentinel, so flushing visits only changed entries.
 */
struct CoinsCacheEntry {
private:
    CoinsCachePair* m_prev{nullptr};
    CoinsCachePair* m_next{nullptr};
    uint8_t m_flags{0};

    static void AddFlags(uint8_t flags, CoinsCachePair& pair, CoinsCachePair& sentinel) noexcept
    {
        if (pair.second.m_flags == 0) {
            pair.second.m_prev = sentinel.second.m_prev;
            pair.second.m_next = &sentinel;
            sentinel.second.m_prev->second.m_next = &pair;
            sentinel.second.m_prev = &pair;
        }
        pair.second.m_flags |= flags;
    }

public:
    Coin coin;

    enum Flags : uint8_t {
        DIRTY = 1 << 0,
        FRESH = 1 << 1,
    };

    CoinsCacheEntry() noexcept = default;
    explicit CoinsCacheEntry(Coin&& coin_in) noexcept : coin{std::move(coin_in)} {}
    // Links point at entries by address: an entry never moves or copies.
    CoinsCacheEntry(const CoinsCacheEntry&) = delete;
    CoinsCacheEntry& operator=(const CoinsCacheEntry&) = delete;
    ~CoinsCacheEntry() { ClearFlags(); }

    static void MarkDirty(CoinsCachePair& pair, CoinsCachePair& sentinel) noexcept { AddFlags(DIRTY, pair, sentinel); }
    static void MarkFresh(CoinsCachePair& pair, CoinsCachePair& sentinel) noexcept { AddFlags(FRESH, pair, sentinel); }

    /** Removes all flags and unlinks the entry from the flagged-entry list. */
    void ClearFlags() noexcept
    {
        if (m_flags == 0) return;
        m_next->second.m_prev = m_prev;
        m_prev->second.m_next = m_next;
        m_flags = 0;
        m_prev = nullptr;
        m_next = nullptr;
    }

    /** Makes this entry the sentinel of an empty list: DIRTY, linked to itself. */
    void MakeSentinel(CoinsCachePair& self) noexcept
    {
        m_flags = DIRTY;
        m_prev = &self;
        m_next = &self;
    }

    uint8_t GetFlags() const noexcept { return m_flags; }
    bool IsDirty() const noexcept { return m_flags & DIRTY; }
    bool IsFresh() const noexcept { return m_flags & FRESH; }
    CoinsCachePair* Next() const noexcept { return m_next; }
    CoinsCachePair* Prev() const noexcept { return m_prev; }
};

/** Largest block of a cache's pool: one map element plus the map's per-node pointers. */
inline constexpr size_t COINS_POOL_MAX_BLOCK_BYTES = sizeof(CoinsCachePair) + sizeof(void*) * 4;

/** The memory resource from which a cache's map takes its nodes and small bucket arrays. */
using CoinsEntryPool = PoolResource<COINS_POOL_MAX_BLOCK_BYTES, alignof(void*)>;

using CoinsEntryMap = std::unordered_map<COutPoint, CoinsCacheEntry, OutpointSaltedHasher, std::equal_to<COutPoint>,
                                         PoolAllocator<CoinsCachePair, COINS_POOL_MAX_BLOCK_BYTES, alignof(void*)>>;

/**
 * What a cache hands to the view below when it flushes or syncs: its flagged entries, oldest
 * first. A receiver walks from First() to End(), reads what it needs from an entry and only then
 * advances with NextEntry(), which may remove that entry. It must visit every entry.
 */
struct CoinsViewCacheCursor {
    CoinsViewCacheCursor(size_t& usage, CoinsCachePair& sentinel, CoinsEntryMap& map, bool will_erase) noexcept
        : m_usage{usage}, m_sentinel{sentinel}, m_map{map}, m_will_erase{will_erase}
    {
    }

    CoinsCachePair* First() const noexcept { return m_sentinel.second.Next(); }
    CoinsCachePair* End() const noexcept { return &m_sentinel; }

    /**
     * The entry after `current`. Unless the whole cache is emptied afterwards, the handed-over
     * entry is settled now: a spent one is removed, an unspent one stays as a clean entry.
     */
    CoinsCachePair* NextEntry(CoinsCachePair& current) noexcept
    {
        CoinsCachePair* const next = current.second.Next();
        if (!m_will_erase) {
            m_settled_any = true;
            if (current.second.coin.IsSpent()) {
                m_usage -= current.second.coin.DynamicMemoryUsage();
                const COutPoint key = current.first;
                m_map.erase(key);
            } else {
                current.second.ClearFlags();
            }
        }
        return next;
    }

    /** Whether the receiver may take the entry's coin instead of copying it. */
    bool MayMoveCoin(const CoinsCachePair& current) const noexcept
    {
        return m_will_erase || current.second.coin.IsSpent();
    }

    /** Whether an entry was settled: its change is then known only to the receiver. */
    bool SettledAny() const noexcept { return m_settled_any; }

private:
    size_t& m_usage;
    CoinsCachePair& m_sentinel;
    CoinsEntryMap& m_map;
    bool m_will_erase;
    bool m_settled_any{false};
};

/** The unspent-output set as the node sees it. The defaults describe an empty view. */
class CCoinsView
{
public:
    /** The unspent coin of an outpoint, if any (a view may also report a spent coin). */
    virtual std::optional<Coin> GetCoin(const COutPoint& outpoint) const;
    virtual bool HaveCoin(const COutPoint& outpoint) const;
    /** The block up to which the view holds the unspent outputs. */
    virtual uint256 GetBestBlock() const;
    /** While a flush is partly written: the new and the old best block. */
    virtual std::vector<uint256> GetHeadBlockHashes() const;
    /** Takes over the flagged entries of a cache above; false when nothing could be written. */
    [[nodiscard]] virtual bool BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block);
    virtual std::unique_ptr<CCoinsViewCursor> Cursor() const;
    virtual ~CCoinsView() = default;
    virtual size_t EstimatedSize() const { return 0; }
};

/** A view that passes every call to the view below it. */
class CCoinsViewBacked : public CCoinsView
{
protected:
    CCoinsView* base;

public:
    explicit CCoinsViewBacked(CCoinsView* view_in) : base{view_in} {}
    void SetBase(CCoinsView* view_in) { base = view_in; }

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;
    bool HaveCoin(const COutPoint& outpoint) const override;
    uint256 GetBestBlock() const override;
    std::vector<uint256> GetHeadBlockHashes() const override;
    bool BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block) override;
    std::unique_ptr<CCoinsViewCursor> Cursor() const override;
    size_t EstimatedSize() const override;
};

/**
 * An in-memory write-back cache over another view. Even its const queries change it (they fetch
 * from the view below), so a cache and the views below it are used by one thread at a time.
 */
class CCoinsViewCache : public CCoinsViewBacked
{
private:
    const bool m_deterministic;

protected:
    //! The best block, all zero until known; queries fill it from the view below.
    mutable uint256 hashBlock;
    //! Declared before the sentinel and the map, so it outlives them.
    std::unique_ptr<CoinsEntryPool> m_cache_coins_memory_resource;
    //! Not in the map; the flagged-entry list runs through it.
    mutable CoinsCachePair m_sentinel;
    mutable CoinsEntryMap cacheCoins;
    //! Sum of Coin::DynamicMemoryUsage over the coins in cacheCoins.
    mutable size_t cachedCoinsUsage{0};
    //! A failed write settled entries whose changes the view below never got: writing again
    //! would record the best block without them.
    bool m_changes_lost{false};
    //! The entry the last query found. Transaction checks ask for the same coin many times in a
    //! row; a match here skips hashing the outpoint and walking its bucket. Entries never move,
    //! so the pointer holds until the entry is erased, and every erase clears it.
    mutable CoinsCachePair* m_last_found{nullptr};

public:
    explicit CCoinsViewCache(CCoinsView* base_in, bool deterministic = false);
    CCoinsViewCache(const CCoinsViewCache&) = delete;
    CCoinsViewCache& operator=(const CCoinsViewCache&) = delete;
    ~CCoinsViewCache() override = default;

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;
    bool HaveCoin(const COutPoint& outpoint) const override;
    uint256 GetBestBlock() const override;
    void SetBestBlock(const uint256& hash_block);
    bool BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block) override;
    /** Caches cannot be iterated: throws std::logic_error. */
    std::unique_ptr<CCoinsViewCursor> Cursor() const override;

    /** Whether the cache itself (without asking below) holds an unspent coin for the outpoint. */
    bool IsCached(const COutPoint& outpoint) const;

    /**
     * The coin of the outpoint, fetched from below when needed; EMPTY_COIN when there is none.
     * Valid until the entry is changed or removed.
     */
    const Coin& GetCoinRef(const COutPoint& outpoint) const;

    /**
     * Adds a coin. Without possible_overwrite, replacing an unspent coin throws std::logic_error
     * and changes nothing. Unspendable outputs are not stored at all.
     */
    void AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite);

    /** Bulk insertion for outpoints known to be absent (snapshot loading); an existing entry wins. */
    void EmplaceCoinUnchecked(COutPoint&& outpoint, Coin&& coin);

    /** Spends a coin, handing it to `moveto` when given. False when no view has the outpoint. */
    bool SpendCoin(const COutPoint& outpoint, Coin* moveto = nullptr);

    /** Pushes all changes down and empties the cache. On failure the entries stay. */
    [[nodiscard]] bool Flush();

    /**
     * Pushes all changes down but keeps the unspent coins cached as clean entries. When the view
     * below fails after taking some of them, every later write of this cache is refused.
     */
    [[nodiscard]] bool SyncToBase();

    /** Drops a clean entry to save memory; changed entries are kept. */
    void Uncache(const COutPoint& outpoint);

    unsigned int CachedEntryCount() const;

    /** Estimated heap bytes of the cache: pool chunks, script blocks and the bucket array. */
    size_t DynamicMemoryUsage() const;

    /** Whether every input's previous output is available (always true for a coinbase). */
    bool HaveAllInputs(const CTransaction& tx) const;

    /** Stops the process when an invariant of the entries, the list or the usage is broken. */
    void CheckConsistency() const;

private:
    /** The outpoint's entry, fetched from below into the cache when missing; end() when none. */
    CoinsEntryMap::iterator FetchEntry(const COutPoint& outpoint) const;

    /** FetchEntry for queries, through the last found entry; null when none. */
    const CoinsCacheEntry* FindEntry(const COutPoint& outpoint) const;

    /** Forgets the last found entry when it is the one about to be erased. */
    void ForgetLastFound(const CoinsCachePair& erased) const noexcept
    {
        if (m_last_found == &erased) m_last_found = nullptr;
    }

    /** Replaces the empty map and its pool by fresh ones, giving all chunks back. */
    void ResetEntryPool();

    /** cachedCoinsUsage from scratch, after a hand-over below failed part way. */
    void RecomputeUsage();

    /** Logs why a write is refused; always false. */
    bool RefuseWriteAfterLostChanges() const;
};

/**
 * Adds every output of a transaction. With check_for_overwrite an existing unspent coin may be
 * replaced (it is looked up); otherwise only coinbase outputs may replace one.
 */
void AddTransactionCoins(CCoinsViewCache& cache, const CTransaction& tx, int height, bool check_for_overwrite = false);

/** The unspent output of the transaction with the lowest index, or EMPTY_COIN. */
const Coin& FirstUnspentOutputOfTx(const CCoinsViewCache& cache, const Txid& txid);

/**
 * A view that ends the node on a read error of the view below (the coins database): the
 * callbacks run, the error is logged and the process aborts, so no decision is ever taken on a
 * coin that could not be read.
 */
class CCoinsViewErrorCatcher : public CCoinsViewBacked
{
public:
    explicit CCoinsViewErrorCatcher(CCoinsView* view) : CCoinsViewBacked{view} {}

    void AddErrorCallback(std::function<void()> f) { m_err_callbacks.emplace_back(std::move(f)); }

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;
    bool HaveCoin(const COutPoint& outpoint) const override;

private:
    std::vector<std::function<void()>> m_err_callbacks;
};

#endif // VESSARO_COINS_H
