// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>

#include <logging.h>
#include <random.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>

bool IsUnspendableScript(const CScript& script)
{
    return (!script.empty() && script[0] == OP_RETURN) || script.size() > MAX_STORED_SCRIPT_SIZE;
}

namespace {
// Consensus limits that bound the output-index scan of FirstUnspentOutputOfTx.
constexpr size_t BLOCK_WEIGHT_LIMIT = 4'000'000;
constexpr size_t WITNESS_WEIGHT_FACTOR = 4;
} // namespace

const Coin EMPTY_COIN{};

const size_t MAX_BLOCK_OUTPUTS = BLOCK_WEIGHT_LIMIT / (WITNESS_WEIGHT_FACTOR * GetSerializeSize(CTxOut{}));

OutpointSaltedHasher::OutpointSaltedHasher(bool deterministic)
    : m_k0{deterministic ? 0x8e819f2607a18de6ULL : RandomSaltWord()},
      m_k1{deterministic ? 0xf4020d2e3983b0ebULL : RandomSaltWord()}
{
}

std::optional<Coin> CCoinsView::GetCoin(const COutPoint&) const { return std::nullopt; }
bool CCoinsView::HaveCoin(const COutPoint& outpoint) const { return GetCoin(outpoint).has_value(); }
uint256 CCoinsView::GetBestBlock() const { return uint256{}; }
std::vector<uint256> CCoinsView::GetHeadBlockHashes() const { return {}; }
bool CCoinsView::BatchWrite(CoinsViewCacheCursor&, const uint256&) { return false; }
std::unique_ptr<CCoinsViewCursor> CCoinsView::Cursor() const { return nullptr; }

std::optional<Coin> CCoinsViewBacked::GetCoin(const COutPoint& outpoint) const { return base->GetCoin(outpoint); }
bool CCoinsViewBacked::HaveCoin(const COutPoint& outpoint) const { return base->HaveCoin(outpoint); }
uint256 CCoinsViewBacked::GetBestBlock() const { return base->GetBestBlock(); }
std::vector<uint256> CCoinsViewBacked::GetHeadBlockHashes() const { return base->GetHeadBlockHashes(); }
bool CCoinsViewBacked::BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block) { return base->BatchWrite(cursor, hash_block); }
std::unique_ptr<CCoinsViewCursor> CCoinsViewBacked::Cursor() const { return base->Cursor(); }
size_t CCoinsViewBacked::EstimatedSize() const { return base->EstimatedSize(); }

CCoinsViewCache::CCoinsViewCache(CCoinsView* base_in, bool deterministic)
    : CCoinsViewBacked{base_in},
      m_deterministic{deterministic},
      m_cache_coins_memory_resource{std::make_unique<CoinsEntryPool>()},
      m_sentinel{std::piecewise_construct, std::forward_as_tuple(), std::forward_as_tuple()},
      cacheCoins{0, OutpointSaltedHasher{deterministic}, std::equal_to<COutPoint>{},
                 CoinsEntryMap::allocator_type{m_cache_coins_memory_resource.get()}}
{
    m_sentinel.second.MakeSentinel(m_sentinel);
}

CoinsEntryMap::iterator CCoinsViewCache::FetchEntry(const COutPoint& outpoint) const
{
    const auto [it, inserted] = cacheCoins.try_emplace(outpoint);
    if (!inserted) return it;
    std::optional<Coin> coin;
    try {
        coin = base->GetCoin(outpoint);
    } catch (...) {
        // A failed read must not leave a placeholder entry behind.
        cacheCoins.erase(it);
        throw;
    }
    if (!coin) {
        cacheCoins.erase(it);
        return cacheCoins.end();
    }
    it->second.coin = std::move(*coin);
    cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
    if (it->second.coin.IsSpent()) {
        // The view below only has a spent coin: there is nothing unspent to overwrite there.
        CoinsCacheEntry::MarkFresh(*it, m_sentinel);
    }
    return it;
}

const CoinsCacheEntry* CCoinsViewCache::FindEntry(const COutPoint& outpoint) const
{
    if (m_last_found && m_last_found->first == outpoint) return &m_last_found->second;
    const auto it = FetchEntry(outpoint);
    if (it == cacheCoins.end()) return nullptr;
    m_last_found = &*it;
    return &it->second;
}

std::optional<Coin> CCoinsViewCache::GetCoin(const COutPoint& outpoint) const
{
    const CoinsCacheEntry* entry = FindEntry(outpoint);
    if (entry && !entry->coin.IsSpent()) return entry->coin;
    return std::nullopt;
}

bool CCoinsViewCache::HaveCoin(const COutPoint& outpoint) const
{
    const CoinsCacheEntry* entry = FindEntry(outpoint);
    return entry && !entry->coin.IsSpent();
}

bool CCoinsViewCache::IsCached(const COutPoint& outpoint) const
{
    const auto it = cacheCoins.find(outpoint);
    return it != cacheCoins.end() && !it->second.coin.IsSpent();
}

const Coin& CCoinsViewCache::GetCoinRef(const COutPoint& outpoint) const
{
    const CoinsCacheEntry* entry = FindEntry(outpoint);
    return entry ? entry->coin : EMPTY_COIN;
}

uint256 CCoinsViewCache::GetBestBlock() const
{
    if (hashBlock.IsNull()) hashBlock = base->GetBestBlock();
    return hashBlock;
}

void CCoinsViewCache::SetBestBlock(const uint256& hash_block) { hashBlock = hash_block; }

void CCoinsViewCache::AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite)
{
    Assert(!coin.IsSpent());
    if (IsUnspendableScript(coin.out.scriptPubKey)) return;
    const auto [it, inserted] = cacheCoins.try_emplace(outpoint);
    bool fresh = false;
    if (!possible_overwrite) {
        // A new entry holds a spent coin, so a throw here always leaves an existing entry, whose
        // coin, flags and usage are untouched.
        if (!it->second.coin.IsSpent()) {
            throw std::logic_error("Attempted to overwrite an unspent coin (when possible_overwrite is false)");
        }
        // A spent coin that is not DIRTY is spent below too (or was only ever spent there), so
        // the view below has no unspent coin here. A DIRTY spend must still reach it.
        fresh = !it->second.IsDirty();
    }
    if (!inserted) cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
    it->second.coin = std::move(coin);
    CoinsCacheEntry::MarkDirty(*it, m_sentinel);
    if (fresh) CoinsCacheEntry::MarkFresh(*it, m_sentinel);
    cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
}

void CCoinsViewCache::EmplaceCoinUnchecked(COutPoint&& outpoint, Coin&& coin)
{
    const auto [it, inserted] = cacheCoins.try_emplace(std::move(outpoint), std::move(coin));
    // An existing entry keeps its coin, so only a stored coin is counted.
    if (inserted) {
        cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
        CoinsCacheEntry::MarkDirty(*it, m_sentinel);
    }
}

bool CCoinsViewCache::SpendCoin(const COutPoint& outpoint, Coin* moveto)
{
    const auto it = FetchEntry(outpoint);
    if (it == cacheCoins.end()) return false;
    cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
    if (moveto) *moveto = std::move(it->second.coin);
    if (it->second.IsFresh()) {
        ForgetLastFound(*it);
        cacheCoins.erase(it);
    } else {
        CoinsCacheEntry::MarkDirty(*it, m_sentinel);
        it->second.coin.Clear();
    }
    return true;
}

void CCoinsViewCache::Uncache(const COutPoint& outpoint)
{
    const auto it = cacheCoins.find(outpoint);
    if (it != cacheCoins.end() && it->second.GetFlags() == 0) {
        cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
        ForgetLastFound(*it);
        cacheCoins.erase(it);
    }
}

bool CCoinsViewCache::BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block)
{
    // Refuse a misapplied FRESH flag before anything is taken over, so that the error leaves
    // both caches as they were: a sender about to be emptied has its coins moved out, and a
    // partial hand-over would leave it holding coins without their scripts. Nothing is removed
    // during this walk, so following the links directly is safe.
    for (const CoinsCachePair* it = cursor.First(); it != cursor.End(); it = it->second.Next()) {
        if (!it->second.IsDirty() || !it->second.IsFresh()) continue;
        const auto parent_it = cacheCoins.find(it->first);
        if (parent_it != cacheCoins.end() && !parent_it->second.coin.IsSpent()) {
            throw std::logic_error("FRESH flag misapplied to coin that exists in parent cache");
        }
    }
    for (CoinsCachePair* it = cursor.First(); it != cursor.End(); it = cursor.NextEntry(*it)) {
        CoinsCacheEntry& child = it->second;
        // Clean entries hold nothing the parent lacks.
        if (!child.IsDirty()) continue;
        const auto parent_it = cacheCoins.find(it->first);
        if (parent_it == cacheCoins.end()) {
            // A FRESH spent coin means it was created and spent in the child: nothing to pass on.
            if (child.IsFresh() && child.coin.IsSpent()) continue;
            const auto [new_it, inserted] = cacheCoins.try_emplace(it->first);
            CoinsCacheEntry& entry = new_it->second;
            if (cursor.MayMoveCoin(*it)) {
                entry.coin = std::move(child.coin);
            } else {
                entry.coin = child.coin;
            }
            cachedCoinsUsage += entry.coin.DynamicMemoryUsage();
            CoinsCacheEntry::MarkDirty(*new_it, m_sentinel);
            // Nothing unspent below the child means nothing unspent below us either.
            if (child.IsFresh()) CoinsCacheEntry::MarkFresh(*new_it, m_sentinel);
            continue;
        }
        CoinsCacheEntry& parent = parent_it->second;
        // A FRESH child entry meets only spent coins here (checked above).
        if (parent.IsFresh() && child.coin.IsSpent()) {
            // Created and spent above the view below: it never needs to reach it.
            cachedCoinsUsage -= parent.coin.DynamicMemoryUsage();
            ForgetLastFound(*parent_it);
            cacheCoins.erase(parent_it);
            continue;
        }
        const size_t old_usage = parent.coin.DynamicMemoryUsage();
        if (cursor.MayMoveCoin(*it)) {
            parent.coin = std::move(child.coin);
        } else {
            parent.coin = child.coin;
        }
        cachedCoinsUsage = cachedCoinsUsage - old_usage + parent.coin.DynamicMemoryUsage();
        // The parent's own FRESH flag stays valid; an existing entry never becomes FRESH here,
        // as the view below may hold a coin the child never saw.
        CoinsCacheEntry::MarkDirty(*parent_it, m_sentinel);
    }
    hashBlock = hash_block;
    return true;
}

void CCoinsViewCache::RecomputeUsage()
{
    size_t usage = 0;
    for (const auto& [outpoint, entry] : cacheCoins) usage += entry.coin.DynamicMemoryUsage();
    cachedCoinsUsage = usage;
}

bool CCoinsViewCache::Flush()
{
    if (m_changes_lost) return RefuseWriteAfterLostChanges();
    CoinsViewCacheCursor cursor{cachedCoinsUsage, m_sentinel, cacheCoins, /*will_erase=*/true};
    bool ok;
    try {
        ok = base->BatchWrite(cursor, hashBlock);
    } catch (...) {
        // The receiver may have taken coins before it gave up; keep the count true to the entries.
        RecomputeUsage();
        throw;
    }
    if (!ok) {
        // The entries stay for a later attempt, and so does their usage.
        RecomputeUsage();
        return false;
    }
    m_last_found = nullptr;
    cacheCoins.clear();
    cachedCoinsUsage = 0;
    ResetEntryPool();
    return true;
}

bool CCoinsViewCache::RefuseWriteAfterLostChanges() const
{
    LogError("Refusing to write the coins cache: an earlier write failed after taking some of its changes\n");
    return false;
}

bool CCoinsViewCache::SyncToBase()
{
    if (m_changes_lost) return RefuseWriteAfterLostChanges();
    // The hand-over erases spent entries behind the cache's back.
    m_last_found = nullptr;
    CoinsViewCacheCursor cursor{cachedCoinsUsage, m_sentinel, cacheCoins, /*will_erase=*/false};
    bool ok;
    try {
        ok = base->BatchWrite(cursor, hashBlock);
    } catch (...) {
        // Entries already taken lost their flags; what the view below kept of them is unknown.
        m_changes_lost = cursor.SettledAny();
        throw;
    }
    if (!ok) m_changes_lost = cursor.SettledAny();
    if (ok && m_sentinel.second.Next() != &m_sentinel) {
        throw std::logic_error("Not all unspent flagged entries were cleared");
    }
    return ok;
}

void CCoinsViewCache::ResetEntryPool()
{
    Assert(cacheCoins.empty(), "cacheCoins.size() == 0");
    // Build the replacements first: if the heap refuses, the cache keeps its old (empty) map.
    auto new_pool = std::make_unique<CoinsEntryPool>();
    CoinsEntryMap new_map{0, OutpointSaltedHasher{m_deterministic}, std::equal_to<COutPoint>{},
                          CoinsEntryMap::allocator_type{new_pool.get()}};
    // The old map gives its bucket array back to the old pool before that pool is destroyed.
    cacheCoins = std::move(new_map);
    m_cache_coins_memory_resource = std::move(new_pool);
}

std::unique_ptr<CCoinsViewCursor> CCoinsViewCache::Cursor() const
{
    throw std::logic_error("CCoinsViewCache cursor iteration not supported.");
}

unsigned int CCoinsViewCache::CachedEntryCount() const { return static_cast<unsigned int>(cacheCoins.size()); }

size_t CCoinsViewCache::DynamicMemoryUsage() const
{
    const CoinsEntryPool& pool = *m_cache_coins_memory_resource;
    // Each chunk is one heap block, plus the registry's list node (three pointers) for it.
    const size_t per_chunk = HeapBlockUsage(pool.ChunkSizeBytes()) + HeapBlockUsage(sizeof(void*) * 3);
    return pool.NumAllocatedChunks() * per_chunk + cachedCoinsUsage + HeapBlockUsage(sizeof(void*) * cacheCoins.bucket_count());
}

bool CCoinsViewCache::HaveAllInputs(const CTransaction& tx) const
{
    if (tx.IsCoinBase()) return true;
    for (const CTxIn& txin : tx.vin) {
        if (!HaveCoin(txin.prevout)) return false;
    }
    return true;
}

void CCoinsViewCache::CheckConsistency() const
{
    size_t recomputed_usage = 0;
    size_t count_flagged = 0;
    for (const auto& [outpoint, entry] : cacheCoins) {
        const unsigned attr = (entry.IsDirty() ? 1u : 0u) + (entry.IsFresh() ? 2u : 0u) + (entry.coin.IsSpent() ? 4u : 0u);
        // Unspent FRESH-only, spent without a flag, and spent DIRTY+FRESH never occur.
        Assert(attr != 2 && attr != 4 && attr != 7);
        recomputed_usage += entry.coin.DynamicMemoryUsage();
        if (entry.IsDirty() || entry.IsFresh()) ++count_flagged;
    }
    size_t count_linked = 0;
    for (const CoinsCachePair* it = m_sentinel.second.Next(); it != &m_sentinel; it = it->second.Next()) {
        Assert(it->second.Next()->second.Prev() == it);
        Assert(it->second.Prev()->second.Next() == it);
        Assert(it->second.IsDirty() || it->second.IsFresh());
        ++count_linked;
    }
    Assert(count_linked == count_flagged);
    Assert(recomputed_usage == cachedCoinsUsage);
}

void AddTransactionCoins(CCoinsViewCache& cache, const CTransaction& tx, int height, bool check_for_overwrite)
{
    const bool coinbase = tx.IsCoinBase();
    const Txid& txid = tx.GetHash();
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        const COutPoint outpoint{txid, static_cast<uint32_t>(i)};
        // A coinbase may repeat the txid of an earlier one (and so replace its unspent outputs).
        const bool overwrite = check_for_overwrite ? cache.HaveCoin(outpoint) : coinbase;
        cache.AddCoin(outpoint, Coin{tx.vout[i], static_cast<uint32_t>(height), coinbase}, overwrite);
    }
}

const Coin& FirstUnspentOutputOfTx(const CCoinsViewCache& cache, const Txid& txid)
{
    COutPoint iter{txid, 0};
    while (iter.n < MAX_BLOCK_OUTPUTS) {
        const Coin& alternate = cache.GetCoinRef(iter);
        if (!alternate.IsSpent()) return alternate;
        ++iter.n;
    }
    return EMPTY_COIN;
}

namespace {
template <typename Func>
auto ExecuteBackedWrapper(Func func, const std::vector<std::function<void()>>& err_callbacks) -> decltype(func())
{
    try {
        return func();
    } catch (const std::runtime_error& e) {
        for (const auto& f : err_callbacks) f();
        LogError("Error reading from database: %s\n", e.what());
        // Continuing could take decisions on coins that were never read; unwinding could flush
        // state that depends on them. Stop at once.
        std::abort();
    }
}
} // namespace

std::optional<Coin> CCoinsViewErrorCatcher::GetCoin(const COutPoint& outpoint) const
{
    return ExecuteBackedWrapper([&]() { return CCoinsViewBacked::GetCoin(outpoint); }, m_err_callbacks);
}

bool CCoinsViewErrorCatcher::HaveCoin(const COutPoint& outpoint) const
{
    return ExecuteBackedWrapper([&]() { return CCoinsViewBacked::HaveCoin(outpoint); }, m_err_callbacks);
}
