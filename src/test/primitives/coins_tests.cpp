// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>

#include <crypto/hex_base.h>
#include <memusage.h>
#include <streams.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Messages of failed checks carry more than the condition, so the tests look for a part of the
// text and not for equality.
bool Contains(const char* text, const char* part) { return std::string{text}.find(part) != std::string::npos; }

// Builds a distinct, repeatable hash per number: the number goes into the first four bytes, low
// byte first, and the last byte is fixed. For 0x0102 the bytes start 02 01 00 00. The fixed byte
// keeps the hash of 0 from being the null hash, which the views treat as unknown.
uint256 MakeHash(uint32_t i)
{
    std::array<unsigned char, 32> bytes{};
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(i >> (8 * k));
    bytes[31] = 0x5a;
    return uint256{std::span<const unsigned char, 32>{bytes}};
}

COutPoint MakeOutpoint(uint32_t i, uint32_t n = 0) { return COutPoint{Txid::FromUint256(MakeHash(i)), n}; }

/** A script of `size` bytes (not OP_RETURN); above 36 bytes it lives on the heap. */
CScript MakeScript(size_t size, unsigned char fill = 0x51)
{
    const std::vector<unsigned char> bytes(size, fill);
    return CScript{std::span<const unsigned char>{bytes}};
}

/** Coins with heap scripts, so that every table case also checks the usage accounting. */
Coin MakeCoin(CAmount value, size_t script_size = 40) { return Coin{CTxOut{value, MakeScript(script_size)}, 7, false}; }

/** Turns failed invariants into exceptions the tests can see. */
class CheckFailuresThrow : public ::testing::Test
{
protected:
    // The switch is global, so the destructor puts it back even when an assertion ended the test
    // early. Tests that expect a NonFatalCheckError have to use this fixture or one derived from
    // it.
    CheckFailuresThrow() { g_check_failures_throw = true; }
    ~CheckFailuresThrow() override { g_check_failures_throw = false; }
};

/** The bottom of a stack: a plain map of unspent coins, like the coins database. */
class MapView : public CCoinsView
{
public:
    std::map<COutPoint, Coin> coins;
    uint256 best;
    // Mutable because GetCoin is const. The tests read it to prove that an operation answered from
    // the cache and did not ask below.
    mutable int get_calls{0};
    // Makes BatchWrite return false before it touches the cursor, which stands for a store that
    // refused the whole batch.
    bool refuse_writes{false};

    // Returns a copy, so the caller can change or move its coin without touching the map. Misses
    // are counted as well, since the counter goes up before the lookup.
    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override
    {
        ++get_calls;
        const auto it = coins.find(outpoint);
        if (it == coins.end()) return std::nullopt;
        return it->second;
    }
    uint256 GetBestBlock() const override { return best; }
    // Applies the changed entries to the map and then records the best block. Spent entries erase
    // the coin, others insert or replace it, and entries without DIRTY are skipped because this
    // view already has their content.
    bool BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block) override
    {
        // Must come before the walk: the cursor settles entries as it moves on, and a refusal
        // after that could not be retried.
        if (refuse_writes) return false;
        // NextEntry settles the entry it is given, so the body has to be done with it before the
        // step. After a flush the entry may not exist any more.
        for (CoinsCachePair* it = cursor.First(); it != cursor.End(); it = cursor.NextEntry(*it)) {
            if (!it->second.IsDirty()) continue;
            if (it->second.coin.IsSpent()) {
                // Erasing a coin that the map does not hold does nothing, so a spend of an unknown
                // coin is harmless here.
                coins.erase(it->first);
            } else {
                // Copied, not moved: after a sync the cache above keeps the coin as a clean entry
                // and still needs its script.
                coins.insert_or_assign(it->first, it->second.coin);
            }
        }
        best = hash_block;
        return true;
    }
};

/** A view whose reads fail. */
class FailingView : public CCoinsView
{
public:
    // Chooses the kind of failure: a runtime_error stands for a read error, a logic_error for a
    // fault that is not one.
    bool runtime{true};
    std::optional<Coin> GetCoin(const COutPoint&) const override
    {
        if (runtime) throw std::runtime_error("disk on fire");
        throw std::logic_error("not a read error");
    }
};

/** Opens the cache's internals so that tests can set up and inspect exact entry states. */
class TestCache : public CCoinsViewCache
{
public:
    using CCoinsViewCache::CCoinsViewCache;

    // Both markers are negative so that they cannot collide with an amount. Several tests rely on
    // this and use a sign check to ask whether a row holds a real coin.
    static constexpr CAmount ABSENT = -2;
    static constexpr CAmount SPENT = -1;

    /** Puts an entry with the given value (SPENT for a spent coin) and flags, bypassing the rules. */
    void SetEntry(const COutPoint& outpoint, CAmount value, uint8_t flags)
    {
        // Lets a table row say that there is no entry, without a special case in the tests.
        if (value == ABSENT) return;
        auto [it, inserted] = cacheCoins.try_emplace(outpoint);
        // The usage is a running sum over all entries, so the replaced coin's share has to go
        // before the new coin's is added. Otherwise CheckConsistency would find a sum that does
        // not match the entries.
        if (!inserted) cachedCoinsUsage -= it->second.coin.DynamicMemoryUsage();
        if (value == SPENT) {
            it->second.coin.Clear();
        } else {
            it->second.coin = MakeCoin(value);
        }
        cachedCoinsUsage += it->second.coin.DynamicMemoryUsage();
        // Marking also links the entry into the list that starts at m_sentinel, which is the list
        // a cursor walks. Flags are added here and not removed, so calling SetEntry again with
        // fewer flags leaves the old ones in place.
        if (flags & CoinsCacheEntry::DIRTY) CoinsCacheEntry::MarkDirty(*it, m_sentinel);
        if (flags & CoinsCacheEntry::FRESH) CoinsCacheEntry::MarkFresh(*it, m_sentinel);
    }

    /** Value (ABSENT, SPENT or the amount) and flags of an entry, without fetching. */
    std::pair<CAmount, int> Entry(const COutPoint& outpoint) const
    {
        // Searches the map directly. GetCoinRef or HaveCoin would fetch a missing coin from below
        // and so change the state under inspection.
        const auto it = cacheCoins.find(outpoint);
        if (it == cacheCoins.end()) return {ABSENT, 0};
        return {it->second.coin.IsSpent() ? SPENT : it->second.coin.out.nValue, it->second.GetFlags()};
    }

    // Counts the heap memory of the coins' scripts. The map's own nodes and buckets are added by
    // DynamicMemoryUsage.
    size_t Usage() const { return cachedCoinsUsage; }
    size_t BucketCount() const { return cacheCoins.bucket_count(); }
    // The list is circular, so it is empty when the sentinel's next entry is the sentinel itself.
    bool ListEmpty() const { return m_sentinel.second.Next() == &m_sentinel; }
};

constexpr CAmount ABSENT = TestCache::ABSENT;
constexpr CAmount SPENT = TestCache::SPENT;
// No flags: the entry equals what the view below has, and may be dropped at any time.
constexpr int CLEAN = 0;
constexpr int DIRTY = CoinsCacheEntry::DIRTY;
constexpr int FRESH = CoinsCacheEntry::FRESH;
// Marks a table row where the write must throw. As an amount it has the same value as SPENT, so
// tests have to recognize it by the flags column, where -1 cannot occur otherwise.
constexpr int NO_ENTRY = -1;
const COutPoint OUTPOINT = MakeOutpoint(1);

std::string Describe(CAmount value, int flags)
{
    return "value " + std::to_string(value) + " flags " + std::to_string(flags);
}

// ---------------------------------------------------------------------------------------------
// Coins and their records

TEST(CoinTest, DefaultAndClear)
{
    const Coin empty;
    EXPECT_TRUE(empty.IsSpent());
    EXPECT_EQ(empty.nHeight, 0u);
    EXPECT_FALSE(empty.IsCoinBase());
    EXPECT_TRUE(EMPTY_COIN.IsSpent());

    // The largest height that fits: height and coinbase mark share one 32-bit code when written,
    // which leaves 31 bits for the height.
    Coin coin{CTxOut{5, MakeScript(100)}, 0x7fffffff, true};
    EXPECT_FALSE(coin.IsSpent());
    EXPECT_EQ(coin.nHeight, 0x7fffffffu);
    EXPECT_TRUE(coin.IsCoinBase());
    EXPECT_EQ(coin.DynamicMemoryUsage(), HeapBlockUsage(100));
    coin.Clear();
    EXPECT_TRUE(coin.IsSpent());
    EXPECT_EQ(coin.nHeight, 0u);
    EXPECT_FALSE(coin.IsCoinBase());
    // Clearing must give the heap block back and not just set the size to zero, or the usage sum
    // would miss memory that is still held.
    EXPECT_EQ(coin.out.scriptPubKey.allocated_memory(), 0u);
    EXPECT_EQ(coin.DynamicMemoryUsage(), 0u);
}

TEST(CoinTest, MemoryUsageCountsOnlyHeapScripts)
{
    EXPECT_EQ(MakeCoin(1, 36).DynamicMemoryUsage(), 0u); // inline
    // One byte past the inline limit moves the script to the heap. 37 + 31 = 68, rounded down to a
    // multiple of 16, is 64.
    EXPECT_EQ(MakeCoin(1, 37).DynamicMemoryUsage(), 64u);
    EXPECT_EQ(MakeCoin(1, 40).DynamicMemoryUsage(), 64u);
    EXPECT_EQ(MakeCoin(1, 10'000).DynamicMemoryUsage(), 10'016u);

    Coin source = MakeCoin(9, 50);
    Coin moved{std::move(source)};
    EXPECT_EQ(moved.out.scriptPubKey.size(), 50u);
    // The script type leaves its source empty after a move. The cache test on misapplied FRESH
    // flags uses this to see whether a coin was taken away.
    EXPECT_TRUE(source.out.scriptPubKey.empty()); // NOLINT(bugprone-use-after-move)
}

TEST(CoinTest, HeapBlockUsage)
{
    // The numbers follow one rule: add 31 and round down to a multiple of 16. So 16 gives 47 and
    // then 32, 17 gives 48, and 262,144 gives 262,160. Zero bytes need no block and cost nothing.
    EXPECT_EQ(HeapBlockUsage(0), 0u);
    EXPECT_EQ(HeapBlockUsage(1), 32u);
    EXPECT_EQ(HeapBlockUsage(16), 32u);
    EXPECT_EQ(HeapBlockUsage(17), 48u);
    EXPECT_EQ(HeapBlockUsage(24), 48u);
    EXPECT_EQ(HeapBlockUsage(262'144), 262'160u);
}

// This bounds the search in FirstUnspentOutputOfTx, where a transaction without coins costs this
// many lookups.
TEST(CoinTest, MaxBlockOutputs) { EXPECT_EQ(MAX_BLOCK_OUTPUTS, 111'111u); }

// Pins the stored bytes of a coin: a code for height and coinbase, the compressed amount and the
// compressed script. A change in any of them would make existing records unreadable.
TEST(CoinTest, Serialization)
{
    const std::string hash20 = "0102030405060708090a0b0c0d0e0f1011121314";
    const auto script_bytes = *TryParseHexBytes("76a914" + hash20 + "88ac");
    const Coin coin{CTxOut{100'000'000, CScript{std::span<const unsigned char>{script_bytes}}}, 100, true};
    DataStream ss;
    // The code is 100 * 2 + 1 = 201. Its low seven bits are 0x49, and the rest, 201 >> 7 = 1, is
    // stored less one with the high bit set, which gives 80 49. The amount has eight trailing
    // zeros and the digit 1, which packs to 1 + 0 * 10 + 8 = 9. The 25-byte script shrinks to a
    // type byte and 20 hash bytes.
    ss << coin;
    // varint(100 * 2 + 1) = 80 49, amount code 9, compact pay-to-key-hash.
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{ss.data(), ss.size()}), "8049" "09" "00" + hash20);
    Coin read;
    ss >> read;
    EXPECT_EQ(read.nHeight, 100u);
    EXPECT_TRUE(read.IsCoinBase());
    EXPECT_TRUE(read.out == coin.out);

    // Not a coinbase, height 0: code 0; amount 1; empty script.
    DataStream ss2;
    ss2 << Coin{CTxOut{1, CScript{}}, 0, false};
    // The script ends as 06 because the first six size codes are taken by the special script
    // forms, so a plain script stores its size plus 6.
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{ss2.data(), ss2.size()}), "000106");

    // Largest height: code 0xffffffff.
    const auto bytes = *TryParseHexBytes("8efefefe7f" "00" "06");
    DataStream ss3{std::span<const unsigned char>{bytes}};
    // Reads into a coin that already holds data, so the asserts below also show that the old
    // height, mark and amount are replaced.
    ss3 >> read;
    EXPECT_EQ(read.nHeight, 0x7fffffffu);
    EXPECT_TRUE(read.IsCoinBase());
    EXPECT_EQ(read.out.nValue, 0);
}

// A spent coin has no record: stores express it by erasing the key. Writing one must therefore
// fail loudly.
TEST_F(CheckFailuresThrow, SerializingASpentCoinIsAnInternalError)
{
    DataStream ss;
    try {
        ss << Coin{};
        ADD_FAILURE() << "a spent coin was written";
    } catch (const NonFatalCheckError& e) {
        EXPECT_TRUE(Contains(e.what(), "!IsSpent()")) << e.what();
    }
}

TEST(OutpointSaltedHasherTest, SipHashOfHashAndIndex)
{
    // SipHash-2-4 of the 32 hash bytes and the little-endian index under the fixed keys
    // 0x8e819f2607a18de6, 0xf4020d2e3983b0eb, from test/models/siphash.py.
    const COutPoint outpoint = MakeOutpoint(1, 7);
    // The argument true selects fixed keys, which makes the result repeatable. The braces refuse a
    // value that does not fit, so this line does not compile where size_t has 32 bits.
    EXPECT_EQ(OutpointSaltedHasher{true}(outpoint), size_t{0x8c2ced279c52c8e2});
    EXPECT_EQ(OutpointSaltedHasher{true}(outpoint), OutpointSaltedHasher{true}(outpoint));
    // Random keys differ from hasher to hasher (equal with probability 2^-64).
    EXPECT_NE(OutpointSaltedHasher{false}(outpoint), OutpointSaltedHasher{false}(outpoint));
}

// ---------------------------------------------------------------------------------------------
// Plain views

TEST(CoinsViewTest, EmptyViewDefaults)
{
    CCoinsView view;
    EXPECT_FALSE(view.GetCoin(OUTPOINT).has_value());
    EXPECT_FALSE(view.HaveCoin(OUTPOINT));
    EXPECT_TRUE(view.GetBestBlock().IsNull());
    EXPECT_TRUE(view.GetHeadBlockHashes().empty());
    EXPECT_EQ(view.Cursor(), nullptr);
    EXPECT_EQ(view.EstimatedSize(), 0u);
    // An empty hand-over: the bare view takes nothing and reports failure.
    size_t usage = 0;
    // A cursor needs a list, a map and a usage counter. The sentinel linked to itself is an empty
    // list, and the map gets no memory resource, which works because nothing is inserted.
    CoinsCachePair sentinel;
    sentinel.second.MakeSentinel(sentinel);
    CoinsEntryMap map{0, OutpointSaltedHasher{true}, std::equal_to<COutPoint>{}, CoinsEntryMap::allocator_type{nullptr}};
    CoinsViewCacheCursor cursor{usage, sentinel, map, true};
    EXPECT_FALSE(view.BatchWrite(cursor, MakeHash(1)));
}

TEST(CoinsViewTest, BackedViewForwardsToItsCurrentBase)
{
    MapView first;
    first.coins.emplace(OUTPOINT, MakeCoin(10));
    first.best = MakeHash(100);
    MapView second;
    second.best = MakeHash(200);
    // The backed view keeps a pointer, so both stores have to outlive it. SetBase takes effect
    // with the next query.
    CCoinsViewBacked backed{&first};
    EXPECT_TRUE(backed.HaveCoin(OUTPOINT));
    EXPECT_EQ(backed.GetCoin(OUTPOINT)->out.nValue, 10);
    EXPECT_EQ(backed.GetBestBlock(), MakeHash(100));
    backed.SetBase(&second);
    EXPECT_FALSE(backed.HaveCoin(OUTPOINT));
    EXPECT_EQ(backed.GetBestBlock(), MakeHash(200));
    // HaveCoin has no shortcut in this store: it goes through GetCoin, which is why a single call
    // is counted.
    EXPECT_EQ(second.get_calls, 1);
}

TEST(CoinsViewTest, ErrorCatcherPassesOtherExceptions)
{
    FailingView failing;
    // With this setting the view throws logic_error. The catcher must let it through and leave its
    // callbacks alone, since they are meant for read errors.
    failing.runtime = false;
    CCoinsViewErrorCatcher catcher{&failing};
    int called = 0;
    catcher.AddErrorCallback([&] { ++called; });
    EXPECT_THROW(catcher.GetCoin(OUTPOINT), std::logic_error);
    EXPECT_THROW(catcher.HaveCoin(OUTPOINT), std::logic_error);
    EXPECT_EQ(called, 0);

    MapView good;
    good.coins.emplace(OUTPOINT, MakeCoin(4));
    // The same catcher is given a working store, which shows that it forwards normal answers
    // unchanged.
    catcher.SetBase(&good);
    EXPECT_TRUE(catcher.HaveCoin(OUTPOINT));
    EXPECT_EQ(catcher.GetCoin(OUTPOINT)->out.nValue, 4);
}

// After a failed read the process must not go on, because a caller could take the missing coin for
// a spent one. The callbacks run in the order in which they were added, and then the process
// aborts.
TEST(CoinsViewDeathTest, ErrorCatcherRunsCallbacksThenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Creates the views inside the function, so that all of it happens in the child process. The
    // parameter chooses between the two read paths, and both must be guarded.
    auto run = [](bool have) {
        FailingView failing;
        CCoinsViewErrorCatcher catcher{&failing};
        catcher.AddErrorCallback([] { fputs("first callback\n", stderr); });
        catcher.AddErrorCallback([] { fputs("second callback\n", stderr); });
        if (have) {
            catcher.HaveCoin(OUTPOINT);
        } else {
            catcher.GetCoin(OUTPOINT);
        }
    };
    EXPECT_DEATH(run(false), "first callback\nsecond callback\n");
    EXPECT_DEATH(run(true), "first callback\nsecond callback\n");
}

// ---------------------------------------------------------------------------------------------
// The cache: DIRTY and FRESH rules

class CoinsCacheTest : public CheckFailuresThrow
{
protected:
    // As a fixture member it is destroyed after the caches in the test bodies, which hold a
    // pointer to it.
    MapView base;
};

// Goes through the entry states that AddCoin can meet, with and without permission to overwrite,
// and checks the value, the flags and the usage afterwards.
TEST_F(CoinsCacheTest, AddCoinStateTable)
{
    struct Case {
        CAmount value;
        int flags;
        bool overwrite;
        CAmount result_value; // ABSENT when AddCoin must throw
        int result_flags;
    };
    // Differs from the 2 that the rows start with, so the old coin and the new one can be told
    // apart.
    const CAmount V = 3;
    // FRESH promises that the view below has no unspent coin here. A new coin gets it without
    // overwrite permission when there was no entry. A spent DIRTY entry must not get it: the spend
    // has not been written, so the coin may still exist below. If it did, a later spend would drop
    // the entry and the coin below would come back to life.
    const Case cases[] = {
        {ABSENT, 0, false, V, DIRTY | FRESH},
        {ABSENT, 0, true, V, DIRTY},
        {SPENT, FRESH, false, V, DIRTY | FRESH},
        {SPENT, FRESH, true, V, DIRTY | FRESH},
        {SPENT, DIRTY, false, V, DIRTY},
        {SPENT, DIRTY, true, V, DIRTY},
        {2, CLEAN, false, ABSENT, 0},
        {2, CLEAN, true, V, DIRTY},
        {2, DIRTY, false, ABSENT, 0},
        {2, DIRTY, true, V, DIRTY},
        {2, DIRTY | FRESH, false, ABSENT, 0},
        {2, DIRTY | FRESH, true, V, DIRTY | FRESH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.value, c.flags) + (c.overwrite ? " overwrite" : ""));
        TestCache cache{&base};
        cache.SetEntry(OUTPOINT, c.value, static_cast<uint8_t>(c.flags));
        const size_t usage_before = cache.Usage();
        if (c.result_value == ABSENT) {
            try {
                // The 80-byte script uses more memory than the 40 bytes of the old coin, so a
                // forgotten update of the usage sum shows.
                cache.AddCoin(OUTPOINT, MakeCoin(V, 80), c.overwrite);
                ADD_FAILURE() << "no error";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Attempted to overwrite an unspent coin (when possible_overwrite is false)");
            }
            // A refused overwrite must leave the entry and the sum exactly as they were.
            EXPECT_EQ(cache.Entry(OUTPOINT), std::make_pair(c.value, c.flags));
            EXPECT_EQ(cache.Usage(), usage_before);
        } else {
            cache.AddCoin(OUTPOINT, MakeCoin(V, 80), c.overwrite);
            EXPECT_EQ(cache.Entry(OUTPOINT), std::make_pair(c.result_value, c.result_flags));
        }
        cache.CheckConsistency();
        EXPECT_EQ(base.get_calls, 0) << "AddCoin never consults the base";
    }
}

// Covers what a spend does to an entry, including one that has to be fetched from below first.
TEST_F(CoinsCacheTest, SpendCoinStateTable)
{
    struct Case {
        CAmount base_value; // ABSENT: the base has no coin
        CAmount value;
        int flags;
        bool result;
        CAmount result_value;
        int result_flags;
    };
    // A spend normally leaves a spent DIRTY entry, because the view below has to be told. An entry
    // with FRESH is unknown below and is simply erased. The result says whether an entry was
    // found, so spending a cached spent coin still returns true.
    const Case cases[] = {
        {ABSENT, ABSENT, 0, false, ABSENT, 0},
        {5, ABSENT, 0, true, SPENT, DIRTY},
        {ABSENT, SPENT, FRESH, true, ABSENT, 0},
        {ABSENT, SPENT, DIRTY, true, SPENT, DIRTY},
        {ABSENT, 2, CLEAN, true, SPENT, DIRTY},
        {ABSENT, 2, DIRTY, true, SPENT, DIRTY},
        {ABSENT, 2, DIRTY | FRESH, true, ABSENT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.value, c.flags) + " base " + std::to_string(c.base_value));
        MapView below;
        if (c.base_value != ABSENT) below.coins.emplace(OUTPOINT, MakeCoin(c.base_value));
        TestCache cache{&below};
        cache.SetEntry(OUTPOINT, c.value, static_cast<uint8_t>(c.flags));
        Coin moved;
        EXPECT_EQ(cache.SpendCoin(OUTPOINT, &moved), c.result);
        EXPECT_EQ(cache.Entry(OUTPOINT), std::make_pair(c.result_value, c.result_flags));
        // Checks the coin handed out where the entry held a real one. For SPENT and ABSENT the
        // value is negative and there is nothing to compare.
        if (c.result && c.value > 0) {
            EXPECT_EQ(moved.out.nValue, c.value);
        }
        if (c.base_value > 0) {
            EXPECT_EQ(moved.out.nValue, c.base_value);
        }
        cache.CheckConsistency();
    }
}

TEST_F(CoinsCacheTest, FetchFromBase)
{
    base.coins.emplace(OUTPOINT, MakeCoin(8, 100));
    TestCache cache{&base};
    EXPECT_FALSE(cache.IsCached(OUTPOINT));
    EXPECT_TRUE(cache.HaveCoin(OUTPOINT));
    EXPECT_TRUE(cache.IsCached(OUTPOINT));
    EXPECT_EQ(cache.Entry(OUTPOINT), std::make_pair(CAmount{8}, CLEAN));
    // The script's 100 bytes live on the heap and count as 128: 100 + 31 = 131, rounded down to a
    // multiple of 16.
    EXPECT_EQ(cache.Usage(), HeapBlockUsage(100));
    EXPECT_EQ(cache.GetCoin(OUTPOINT)->out.nValue, 8);
    // One read from below serves all the queries so far. The coin stays in the cache after
    // HaveCoin brought it in.
    EXPECT_EQ(base.get_calls, 1);

    // Unknown outpoints leave no entry behind, and are asked for again.
    const COutPoint missing = MakeOutpoint(2);
    EXPECT_FALSE(cache.HaveCoin(missing));
    EXPECT_TRUE(cache.GetCoinRef(missing).IsSpent());
    // A miss returns a reference to one shared empty coin. The caller gets something to look at,
    // and the cache does not have to create an entry for it.
    EXPECT_EQ(&cache.GetCoinRef(missing), &EMPTY_COIN);
    EXPECT_FALSE(cache.SpendCoin(missing));
    EXPECT_EQ(cache.CachedEntryCount(), 1u);
    // One read for the coin above and one for each of the four queries of the missing outpoint,
    // since a miss is not remembered.
    EXPECT_EQ(base.get_calls, 5);
    cache.CheckConsistency();
}

TEST_F(CoinsCacheTest, SpentCoinFromBelowIsFresh)
{
    // A view below may answer with a spent coin: the entry is FRESH and spent (allowed).
    class SpentView : public CCoinsView
    {
    public:
        std::optional<Coin> GetCoin(const COutPoint&) const override { return Coin{}; }
    } spent_view;
    TestCache cache{&spent_view};
    EXPECT_FALSE(cache.HaveCoin(OUTPOINT));
    EXPECT_EQ(cache.Entry(OUTPOINT), std::make_pair(SPENT, FRESH));
    cache.CheckConsistency();
    // The entry already carries FRESH, and adding a coin keeps it. The spend that follows can
    // therefore erase the entry without telling the view below.
    cache.AddCoin(OUTPOINT, MakeCoin(1), false);
    EXPECT_EQ(cache.Entry(OUTPOINT), std::make_pair(CAmount{1}, DIRTY | FRESH));
    EXPECT_TRUE(cache.SpendCoin(OUTPOINT));
    EXPECT_EQ(cache.Entry(OUTPOINT).first, ABSENT);
}

// An exception from below must not leave a half-made entry. A default coin counts as spent, so a
// leftover would turn a read error into the answer that the coin does not exist.
TEST_F(CoinsCacheTest, FailedReadLeavesNoEntry)
{
    FailingView failing;
    TestCache cache{&failing};
    EXPECT_THROW(cache.GetCoinRef(OUTPOINT), std::runtime_error);
    EXPECT_THROW(cache.SpendCoin(OUTPOINT), std::runtime_error);
    EXPECT_EQ(cache.CachedEntryCount(), 0u);
    cache.CheckConsistency();
}

TEST_F(CoinsCacheTest, UnspendableOutputsAreNotStored)
{
    TestCache cache{&base};
    cache.SetEntry(OUTPOINT, 2, DIRTY);
    const size_t usage = cache.Usage();
    // A script that starts with OP_RETURN cannot be spent, so the coin is dropped. Overwriting is
    // allowed here, and still the old coin stays untouched.
    cache.AddCoin(OUTPOINT, Coin{CTxOut{5, MakeScript(3, OP_RETURN)}, 1, false}, true);
    // 10,001 bytes is one above the largest script that can run. The 10,000 bytes further down are
    // on the limit and get stored.
    cache.AddCoin(OUTPOINT, Coin{CTxOut{5, MakeScript(10'001)}, 1, false}, true);
    cache.AddCoin(OUTPOINT, Coin{CTxOut{5, MakeScript(10'001)}, 1, false}, false); // no throw: nothing is stored
    EXPECT_EQ(cache.Entry(OUTPOINT), std::make_pair(CAmount{2}, DIRTY));
    EXPECT_EQ(cache.Usage(), usage);

    const COutPoint other = MakeOutpoint(2);
    // An empty script is not unspendable, so this coin has to be kept.
    cache.AddCoin(other, Coin{CTxOut{6, CScript{}}, 1, false}, false);
    EXPECT_EQ(cache.Entry(other), std::make_pair(CAmount{6}, DIRTY | FRESH));
    cache.AddCoin(MakeOutpoint(3), Coin{CTxOut{6, MakeScript(10'000)}, 1, false}, false);
    EXPECT_TRUE(cache.IsCached(MakeOutpoint(3)));
    cache.CheckConsistency();
}

TEST_F(CheckFailuresThrow, AddingASpentCoinIsAnInternalError)
{
    MapView base;
    TestCache cache{&base};
    try {
        // The check runs before anything is inserted, which is why the cache is still empty at the
        // end. The permission to overwrite makes no difference.
        cache.AddCoin(OUTPOINT, Coin{}, true);
        ADD_FAILURE() << "a spent coin was added";
    } catch (const NonFatalCheckError& e) {
        EXPECT_TRUE(Contains(e.what(), "!coin.IsSpent()")) << e.what();
    }
    EXPECT_EQ(cache.CachedEntryCount(), 0u);
}

TEST_F(CoinsCacheTest, EmplaceCoinUnchecked)
{
    TestCache cache{&base};
    // The entry is DIRTY without FRESH: this path does not look below and makes no promise about
    // what is there.
    cache.EmplaceCoinUnchecked(MakeOutpoint(1), MakeCoin(4, 60));
    EXPECT_EQ(cache.Entry(MakeOutpoint(1)), std::make_pair(CAmount{4}, DIRTY));
    // An existing entry wins and the offered coin is not counted.
    const size_t usage = cache.Usage();
    // Unlike AddCoin with permission, this keeps the first coin. The 500-byte script would show in
    // the sum if the rejected coin had been counted.
    cache.EmplaceCoinUnchecked(MakeOutpoint(1), MakeCoin(5, 500));
    EXPECT_EQ(cache.Entry(MakeOutpoint(1)), std::make_pair(CAmount{4}, DIRTY));
    EXPECT_EQ(cache.Usage(), usage);
    cache.CheckConsistency();
    EXPECT_EQ(base.get_calls, 0);
}

TEST_F(CoinsCacheTest, UncacheDropsOnlyCleanEntries)
{
    TestCache cache{&base};
    const int states[][2] = {{2, CLEAN}, {2, DIRTY}, {2, DIRTY | FRESH}, {SPENT, DIRTY}, {SPENT, FRESH}};
    for (uint32_t i = 0; i < 5; ++i) cache.SetEntry(MakeOutpoint(i), states[i][0], static_cast<uint8_t>(states[i][1]));
    // Runs one number further than the entries, so it also covers an outpoint that is not cached.
    for (uint32_t i = 0; i < 6; ++i) cache.Uncache(MakeOutpoint(i));
    EXPECT_EQ(cache.Entry(MakeOutpoint(0)).first, ABSENT);
    // DIRTY entries hold changes that have not been written, and dropping them would lose a coin
    // or a spend. The spent FRESH entry has a flag too and stays.
    for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(cache.Entry(MakeOutpoint(i)), std::make_pair(CAmount{states[i][0]}, states[i][1]));
    EXPECT_EQ(base.get_calls, 0);
    cache.CheckConsistency();
}

TEST_F(CoinsCacheTest, QueryAfterTheFoundEntryIsErasedAsksBelow)
{
    // Each way an entry leaves the cache, right after a query found that entry: the next query of
    // the outpoint must answer from the view below, which by then holds another coin.
    struct Case {
        const char* name;
        std::function<void(MapView& bottom, TestCache& cache)> found_then_erased;
    };
    // Each function ends with the entry gone from the cache. They differ in how that happens, and
    // with it in what the bottom holds at that point: nothing, the coin of 4 or the coin of 8.
    const Case cases[] = {
        {"uncache",
         [](MapView& bottom, TestCache& cache) {
             bottom.coins.emplace(OUTPOINT, MakeCoin(8));
             EXPECT_EQ(cache.GetCoinRef(OUTPOINT).out.nValue, 8);
             cache.Uncache(OUTPOINT);
         }},
        {"spend of a fresh coin",
         [](MapView&, TestCache& cache) {
             cache.AddCoin(OUTPOINT, MakeCoin(4), false);
             EXPECT_EQ(cache.GetCoinRef(OUTPOINT).out.nValue, 4);
             EXPECT_TRUE(cache.SpendCoin(OUTPOINT));
         }},
        {"flush",
         [](MapView&, TestCache& cache) {
             cache.AddCoin(OUTPOINT, MakeCoin(4), false);
             EXPECT_EQ(cache.GetCoinRef(OUTPOINT).out.nValue, 4);
             EXPECT_TRUE(cache.Flush());
         }},
        {"sync of a spend",
         [](MapView& bottom, TestCache& cache) {
             bottom.coins.emplace(OUTPOINT, MakeCoin(8));
             EXPECT_TRUE(cache.SpendCoin(OUTPOINT));
             EXPECT_TRUE(cache.GetCoinRef(OUTPOINT).IsSpent());
             // A sync keeps unspent coins but drops spent entries, since the store has now erased
             // them.
             EXPECT_TRUE(cache.SyncToBase());
         }},
        {"spend synced from a child",
         [](MapView&, TestCache& cache) {
             cache.AddCoin(OUTPOINT, MakeCoin(4), false);
             EXPECT_EQ(cache.GetCoinRef(OUTPOINT).out.nValue, 4);
             TestCache child{&cache};
             // The parent's entry is FRESH, so the child's spend removes it altogether and the
             // bottom does not hear of the coin.
             EXPECT_TRUE(child.SpendCoin(OUTPOINT));
             EXPECT_TRUE(child.SyncToBase());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapView bottom;
        TestCache cache{&bottom};
        c.found_then_erased(bottom, cache);
        ASSERT_EQ(cache.Entry(OUTPOINT).first, ABSENT);
        // The value 9 occurs in none of the functions, so an answer remembered from the erased
        // entry, 4 or 8, cannot pass for the right one.
        bottom.coins.insert_or_assign(OUTPOINT, MakeCoin(9));
        EXPECT_EQ(cache.GetCoinRef(OUTPOINT).out.nValue, 9);
        EXPECT_TRUE(cache.HaveCoin(OUTPOINT));
        EXPECT_EQ(cache.GetCoin(OUTPOINT)->out.nValue, 9);
        cache.CheckConsistency();
    }
}

/** Child entry state, parent entry state, and the parent's state after the hand-over. */
struct BatchCase {
    CAmount child_value;
    int child_flags;
    CAmount parent_value;
    int parent_flags;
    CAmount result_value; // NO_ENTRY with result_flags NO_ENTRY: BatchWrite throws
    int result_flags;
};

// Lists what a child hands to its parent and what the parent must hold afterwards: 18 rows for
// changed entries and 18 that must have no effect.
std::vector<BatchCase> BatchWriteTable()
{
    const CAmount V = 3;
    const CAmount P = 2;
    // The parent's FRESH survives the write, because it speaks about the view below the parent.
    // The child's FRESH is passed on when the parent has no entry, but not over a spent DIRTY one,
    // whose spend the view below has yet to see. The child's FRESH on a coin that the parent holds
    // unspent contradicts itself and must throw.
    std::vector<BatchCase> cases = {
        // A spend from the child.
        {SPENT, DIRTY, ABSENT, 0, SPENT, DIRTY},
        {SPENT, DIRTY, SPENT, FRESH, ABSENT, 0},
        {SPENT, DIRTY, SPENT, DIRTY, SPENT, DIRTY},
        {SPENT, DIRTY, P, CLEAN, SPENT, DIRTY},
        {SPENT, DIRTY, P, DIRTY, SPENT, DIRTY},
        {SPENT, DIRTY, P, DIRTY | FRESH, ABSENT, 0},
        // A changed coin.
        {V, DIRTY, ABSENT, 0, V, DIRTY},
        {V, DIRTY, SPENT, FRESH, V, DIRTY | FRESH},
        {V, DIRTY, SPENT, DIRTY, V, DIRTY},
        {V, DIRTY, P, CLEAN, V, DIRTY},
        {V, DIRTY, P, DIRTY, V, DIRTY},
        {V, DIRTY, P, DIRTY | FRESH, V, DIRTY | FRESH},
        // A coin created in the child.
        {V, DIRTY | FRESH, ABSENT, 0, V, DIRTY | FRESH},
        {V, DIRTY | FRESH, SPENT, FRESH, V, DIRTY | FRESH},
        {V, DIRTY | FRESH, SPENT, DIRTY, V, DIRTY},
        {V, DIRTY | FRESH, P, CLEAN, NO_ENTRY, NO_ENTRY},
        {V, DIRTY | FRESH, P, DIRTY, NO_ENTRY, NO_ENTRY},
        {V, DIRTY | FRESH, P, DIRTY | FRESH, NO_ENTRY, NO_ENTRY},
    };
    // Entries without DIRTY (and absent ones) never change the parent.
    const std::pair<CAmount, int> parents[] = {{ABSENT, 0}, {SPENT, FRESH}, {SPENT, DIRTY}, {P, CLEAN}, {P, DIRTY}, {P, DIRTY | FRESH}};
    // Six parent states times three child states. The result columns repeat the parent's own value
    // and flags.
    for (const auto& [pv, pf] : parents) {
        cases.push_back({ABSENT, 0, pv, pf, pv, pf});
        cases.push_back({V, CLEAN, pv, pf, pv, pf});
        cases.push_back({SPENT, FRESH, pv, pf, pv, pf});
    }
    return cases;
}

TEST_F(CoinsCacheTest, BatchWriteStateTable)
{
    // Runs the whole table in both modes, since a flush may empty the child while a sync has to
    // keep its coins.
    for (const bool flush : {false, true}) {
        for (const auto& c : BatchWriteTable()) {
            SCOPED_TRACE("child " + Describe(c.child_value, c.child_flags) + ", parent " +
                         Describe(c.parent_value, c.parent_flags) + (flush ? ", flush" : ", sync"));
            MapView bottom;
            TestCache parent{&bottom};
            parent.SetEntry(OUTPOINT, c.parent_value, static_cast<uint8_t>(c.parent_flags));
            TestCache child{&parent};
            child.SetEntry(OUTPOINT, c.child_value, static_cast<uint8_t>(c.child_flags));
            const size_t parent_usage = parent.Usage();
            // Decided by the flags, since the value in these rows is -1, the same number as SPENT.
            if (c.result_flags == NO_ENTRY) {
                try {
                    (void)(flush ? child.Flush() : child.SyncToBase());
                    ADD_FAILURE() << "no error";
                } catch (const std::logic_error& e) {
                    EXPECT_STREQ(e.what(), "FRESH flag misapplied to coin that exists in parent cache");
                }
                // The clash has to be found before anything moves, so both caches must look
                // exactly as before the call.
                EXPECT_EQ(parent.Entry(OUTPOINT), std::make_pair(c.parent_value, c.parent_flags));
                EXPECT_EQ(parent.Usage(), parent_usage);
                EXPECT_EQ(child.Entry(OUTPOINT), std::make_pair(c.child_value, c.child_flags));
            } else {
                EXPECT_TRUE(flush ? child.Flush() : child.SyncToBase());
                EXPECT_EQ(parent.Entry(OUTPOINT), std::make_pair(c.result_value, c.result_flags));
                // The child keeps unspent coins as clean entries after a sync, nothing after a flush.
                const bool kept = !flush && c.child_value >= 0;
                EXPECT_EQ(child.Entry(OUTPOINT), std::make_pair(kept ? c.child_value : ABSENT, CLEAN));
                // An empty list means that no flagged entry is left, so a second write would hand
                // over nothing.
                EXPECT_TRUE(child.ListEmpty());
            }
            child.CheckConsistency();
            parent.CheckConsistency();
            // The parent decides from its own entries and flags alone. Reading from below for each
            // handed entry would be slow.
            EXPECT_EQ(bottom.get_calls, 0);
        }
    }
}

TEST_F(CoinsCacheTest, ChildSyncsManyEntriesIntoParent)
{
    base.coins.emplace(MakeOutpoint(1), MakeCoin(11));
    base.coins.emplace(MakeOutpoint(2), MakeCoin(12));
    TestCache parent{&base};
    TestCache child{&parent};
    // Fetching through the parent leaves a clean copy there as well. The sync then turns that copy
    // into a spent DIRTY entry instead of adding a new one.
    child.SpendCoin(MakeOutpoint(1));                       // fetched through the parent, spent
    child.AddCoin(MakeOutpoint(3), MakeCoin(13, 90), false); // created
    child.AddCoin(MakeOutpoint(4), MakeCoin(14), false);     // created and spent: never leaves
    child.SpendCoin(MakeOutpoint(4));
    EXPECT_TRUE(child.HaveCoin(MakeOutpoint(2)));          // fetched, clean
    child.SetBestBlock(MakeHash(77));
    ASSERT_TRUE(child.SyncToBase());

    EXPECT_EQ(parent.GetBestBlock(), MakeHash(77));
    EXPECT_EQ(parent.Entry(MakeOutpoint(1)), std::make_pair(SPENT, DIRTY));
    EXPECT_EQ(parent.Entry(MakeOutpoint(2)), std::make_pair(CAmount{12}, CLEAN));
    // The coin is new to the parent too, so it keeps FRESH and could still vanish without a trace
    // if it were spent before the next flush.
    EXPECT_EQ(parent.Entry(MakeOutpoint(3)), std::make_pair(CAmount{13}, DIRTY | FRESH));
    EXPECT_EQ(parent.Entry(MakeOutpoint(4)).first, ABSENT);
    EXPECT_EQ(child.Entry(MakeOutpoint(1)).first, ABSENT);
    EXPECT_EQ(child.Entry(MakeOutpoint(3)), std::make_pair(CAmount{13}, CLEAN));
    EXPECT_EQ(child.Entry(MakeOutpoint(2)), std::make_pair(CAmount{12}, CLEAN));
    child.CheckConsistency();
    parent.CheckConsistency();

    ASSERT_TRUE(parent.Flush());
    EXPECT_EQ(base.best, MakeHash(77));
    EXPECT_EQ(base.coins.count(MakeOutpoint(1)), 0u);
    EXPECT_EQ(base.coins.at(MakeOutpoint(3)).out.nValue, 13);
    // Coin 4 was created and spent inside the child, where the FRESH entry was erased. Neither the
    // parent nor the store ever saw it.
    EXPECT_EQ(base.coins.count(MakeOutpoint(4)), 0u);
    EXPECT_EQ(parent.CachedEntryCount(), 0u);
    parent.CheckConsistency();
}

// A batch of several entries in which just the second one clashes. All entries have to be checked
// before the first is moved, or the parent would end up with half a batch.
TEST_F(CoinsCacheTest, FreshMisappliedLeavesBothCachesUnchanged)
{
    TestCache parent{&base};
    parent.SetEntry(MakeOutpoint(2), 5, CLEAN);
    for (const bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flush" : "sync");
        // A new child for each pass. The parent is shared, so the second pass also depends on the
        // first having left it unchanged.
        TestCache child{&parent};
        child.SetEntry(MakeOutpoint(1), 7, DIRTY | FRESH); // would be handed over first
        child.SetEntry(MakeOutpoint(2), 8, DIRTY | FRESH); // clashes with the parent's unspent coin
        child.SetEntry(MakeOutpoint(3), SPENT, DIRTY);
        const size_t child_usage = child.Usage();
        const size_t parent_usage = parent.Usage();
        EXPECT_THROW((void)(flush ? child.Flush() : child.SyncToBase()), std::logic_error);
        child.CheckConsistency();
        parent.CheckConsistency();
        EXPECT_EQ(parent.CachedEntryCount(), 1u);
        EXPECT_EQ(parent.Entry(MakeOutpoint(2)), std::make_pair(CAmount{5}, CLEAN));
        EXPECT_EQ(parent.Usage(), parent_usage);
        EXPECT_EQ(child.Entry(MakeOutpoint(1)), std::make_pair(CAmount{7}, DIRTY | FRESH));
        EXPECT_EQ(child.Entry(MakeOutpoint(2)), std::make_pair(CAmount{8}, DIRTY | FRESH));
        EXPECT_EQ(child.Entry(MakeOutpoint(3)), std::make_pair(SPENT, DIRTY));
        EXPECT_EQ(child.Usage(), child_usage);
        // The coins keep their scripts: nothing was taken from the child.
        EXPECT_EQ(child.GetCoinRef(MakeOutpoint(1)).out.scriptPubKey.size(), 40u);
    }
}

// A store that refuses a batch must not cost the cache its entries or its accounting, in
// particular not by resetting the sum before the write succeeded.
TEST_F(CoinsCacheTest, FailedFlushKeepsEntriesAndUsage)
{
    TestCache cache{&base};
    cache.AddCoin(MakeOutpoint(1), MakeCoin(1, 200), false);
    cache.AddCoin(MakeOutpoint(2), MakeCoin(2, 50), false);
    const size_t usage = cache.Usage();
    const size_t memory = cache.DynamicMemoryUsage();
    ASSERT_GT(usage, 0u);
    base.refuse_writes = true;
    EXPECT_FALSE(cache.Flush());
    EXPECT_EQ(cache.Usage(), usage);
    EXPECT_EQ(cache.DynamicMemoryUsage(), memory);
    EXPECT_EQ(cache.Entry(MakeOutpoint(1)), std::make_pair(CAmount{1}, DIRTY | FRESH));
    // The same refusal through the other path, which must report it and leave the cache consistent
    // too.
    EXPECT_FALSE(cache.SyncToBase());
    cache.CheckConsistency();

    base.refuse_writes = false;
    EXPECT_TRUE(cache.Flush());
    // The full script arrives, so the refused attempts did not move it out of the entry.
    EXPECT_EQ(base.coins.at(MakeOutpoint(1)).out.scriptPubKey.size(), 200u);
    EXPECT_EQ(cache.Usage(), 0u);
    cache.CheckConsistency();
}

/** A store whose write fails part way, as the coins database does when a later one of several
 *  batches fails: the entries it walked before the failure are settled by the cursor. */
class FailingMidWriteView : public MapView
{
public:
    // The number of entries that are walked, and thereby settled, before the exception.
    size_t fail_after{0};
    bool fail{true};

    bool BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block) override
    {
        // Once the test clears the switch, this behaves like the ordinary map store, so that a
        // retry could succeed.
        if (!fail) return MapView::BatchWrite(cursor, hash_block);
        size_t walked{0};
        for (CoinsCachePair* it = cursor.First(); it != cursor.End(); it = cursor.NextEntry(*it)) {
            // Compares before counting: with 0 it throws at the first entry, before any step of
            // the cursor. With 1 the first entry is already settled when the second one fails.
            if (walked++ == fail_after) throw std::runtime_error("write failed");
        }
        // Reached when all entries were walked, for example 5 with the five changes of the test
        // below. It stands for a failure at the very end.
        throw std::runtime_error("final write failed");
    }
};

TEST_F(CheckFailuresThrow, WriteAfterAFailedSyncIsRefused)
{
    // Changes walked before the failure never reached the store and are no longer flagged: a
    // later write would mark the store as up to date with them missing. A failure before the
    // first entry loses nothing, and a retry must then write everything.
    struct Case {
        size_t fail_after;
        bool retry_writes;
    };
    // 0 fails before the first entry, 1 and 3 part way, and 5 after the last, since the cache
    // holds four new coins and one spend. A retry may write in the first case and must be refused
    // in the others.
    for (const Case& c : {Case{0, true}, Case{1, false}, Case{3, false}, Case{5, false}}) {
        for (const bool retry_with_flush : {false, true}) {
            SCOPED_TRACE("fail_after " + std::to_string(c.fail_after) + (retry_with_flush ? " flush" : " sync"));
            FailingMidWriteView base;
            const uint256 old_best{MakeHash(100)};
            const uint256 new_best{MakeHash(101)};
            base.best = old_best;
            base.coins.emplace(MakeOutpoint(9), MakeCoin(9));
            TestCache cache{&base};
            for (uint32_t i = 1; i <= 4; ++i) cache.AddCoin(MakeOutpoint(i), MakeCoin(i), false);
            ASSERT_TRUE(cache.SpendCoin(MakeOutpoint(9)));
            cache.SetBestBlock(new_best);

            base.fail_after = c.fail_after;
            EXPECT_THROW((void)cache.SyncToBase(), std::runtime_error);

            base.fail = false;
            // The refusal comes back as false and not as an exception, and it holds for both ways
            // of writing.
            EXPECT_EQ(retry_with_flush ? cache.Flush() : cache.SyncToBase(), c.retry_writes);
            if (c.retry_writes) {
                EXPECT_EQ(base.best, new_best);
                EXPECT_FALSE(base.coins.contains(MakeOutpoint(9)));
                for (uint32_t i = 1; i <= 4; ++i) EXPECT_EQ(base.coins.at(MakeOutpoint(i)).out.nValue, CAmount{i});
            } else {
                // The old best block is what keeps the store honest: it still describes exactly
                // the coins that are in it, here coin 9 alone.
                EXPECT_EQ(base.best, old_best);
                EXPECT_TRUE(base.coins.contains(MakeOutpoint(9)));
                EXPECT_EQ(base.coins.size(), 1u);
                // A refused write does not make the cache useless for reading; its coins are still
                // there.
                EXPECT_TRUE(cache.HaveCoin(MakeOutpoint(4)));
            }
        }
    }
}

// The counterpart of the test above: this store says no without walking the cursor, so nothing is
// settled and the retry must be allowed.
TEST_F(CoinsCacheTest, SyncRefusedBeforeAnyEntryCanBeRetried)
{
    TestCache cache{&base};
    cache.AddCoin(MakeOutpoint(1), MakeCoin(1), false);
    cache.SetBestBlock(MakeHash(101));
    base.refuse_writes = true;
    EXPECT_FALSE(cache.SyncToBase());
    base.refuse_writes = false;
    EXPECT_TRUE(cache.SyncToBase());
    EXPECT_EQ(base.best, MakeHash(101));
    EXPECT_EQ(base.coins.at(MakeOutpoint(1)).out.nValue, 1);
}

/** A store that reports success after taking only the first flagged entry. */
class StopsEarlyView : public MapView
{
public:
    bool BatchWrite(CoinsViewCacheCursor& cursor, const uint256& hash_block) override
    {
        // Takes one entry and steps past it, which settles it. The rest stay flagged, although the
        // return value claims that all went well.
        CoinsCachePair* first{cursor.First()};
        if (first != cursor.End()) {
            coins.insert_or_assign(first->first, first->second.coin);
            (void)cursor.NextEntry(*first);
        }
        best = hash_block;
        return true;
    }
};

// A sync does not rely on the returned true. It also checks that no flagged entry is left, since
// such a change would be missing below while the best block has moved on.
TEST_F(CoinsCacheTest, SyncThatLeavesFlaggedEntriesIsAnError)
{
    StopsEarlyView store;
    TestCache cache{&store};
    cache.AddCoin(MakeOutpoint(1), MakeCoin(1), false);
    cache.AddCoin(MakeOutpoint(2), MakeCoin(2), false);
    try {
        (void)cache.SyncToBase();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Not all unspent flagged entries were cleared");
    }
    // The store has what it took.
    EXPECT_EQ(store.coins.size(), 1u);
    // Coin 1 and not coin 2, because the cursor hands out entries in the order in which they were
    // flagged.
    EXPECT_EQ(store.coins.at(MakeOutpoint(1)).out.nValue, 1);
}

TEST_F(CoinsCacheTest, MemoryUsageAfterConstructionAndFlush)
{
    TestCache cache{&base, /*deterministic=*/true};
    // A fixed amount plus the bucket array at 8 bytes, one pointer, per bucket. It is computed
    // before any coin is added and serves as the baseline for the comparison after the flush.
    const size_t empty = 262'208 + HeapBlockUsage(8 * cache.BucketCount());
    EXPECT_EQ(cache.DynamicMemoryUsage(), empty);
    // Script sizes run from 37 to 136 bytes, so all of them are on the heap and add to the usage.
    for (uint32_t i = 0; i < 5000; ++i) cache.AddCoin(MakeOutpoint(i), MakeCoin(i + 1, 37 + i % 100), false);
    // More than the baseline and the scripts together, because the map nodes take memory as well.
    EXPECT_GT(cache.DynamicMemoryUsage(), empty + cache.Usage());
    cache.CheckConsistency();
    ASSERT_TRUE(cache.Flush());
    // Back to the exact start value: clearing the entries alone would keep the memory and the
    // larger bucket array that 5000 coins needed.
    EXPECT_EQ(cache.DynamicMemoryUsage(), empty);
    EXPECT_EQ(base.coins.size(), 5000u);
}

// The best block is fetched from below on demand and then remembered, so a later change in the
// base goes unseen. SetBestBlock replaces the remembered hash without writing it to the base.
TEST_F(CoinsCacheTest, BestBlock)
{
    TestCache cache{&base};
    EXPECT_TRUE(cache.GetBestBlock().IsNull());
    base.best = MakeHash(5);
    // A zero hash is asked for again; a known one is kept.
    EXPECT_EQ(cache.GetBestBlock(), MakeHash(5));
    base.best = MakeHash(6);
    EXPECT_EQ(cache.GetBestBlock(), MakeHash(5));
    cache.SetBestBlock(MakeHash(9));
    EXPECT_EQ(cache.GetBestBlock(), MakeHash(9));
}

// Iterating over the base would miss the changes that are still in the cache, so the cache refuses
// to hand out a cursor.
TEST_F(CoinsCacheTest, CursorIsRefused)
{
    TestCache cache{&base};
    try {
        (void)cache.Cursor();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "CCoinsViewCache cursor iteration not supported.");
    }
}

TEST_F(CoinsCacheTest, CheckConsistencyFindsForbiddenStates)
{
    // The three states break the flag rules: FRESH on an unspent coin without DIRTY, a spent coin
    // without flags, and a spent coin with both, which should have been erased. With 1 for DIRTY,
    // 2 for FRESH and 4 for spent they give 2, 4 and 7, the numbers in the message.
    for (const auto& [value, flags] : {std::pair{CAmount{2}, FRESH}, std::pair{SPENT, CLEAN}, std::pair{SPENT, DIRTY | FRESH}}) {
        TestCache cache{&base};
        cache.SetEntry(OUTPOINT, value, static_cast<uint8_t>(flags));
        try {
            cache.CheckConsistency();
            ADD_FAILURE() << Describe(value, flags) << " passed";
        } catch (const NonFatalCheckError& e) {
            EXPECT_TRUE(Contains(e.what(), "attr != 2 && attr != 4 && attr != 7")) << e.what();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Transactions

CMutableTransaction MakeTx(uint32_t prev, size_t outputs)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(MakeOutpoint(prev));
    // The amounts are 100, 101, 102 and so on, so a coin stored under the wrong index is noticed.
    for (size_t i = 0; i < outputs; ++i) tx.vout.emplace_back(static_cast<CAmount>(100 + i), MakeScript(10));
    return tx;
}

TEST_F(CoinsCacheTest, AddTransactionCoinsAndInputs)
{
    TestCache cache{&base};
    const CTransaction tx{MakeTx(50, 3)};
    // The input is not known yet. The miss leaves nothing in the cache, so the same question
    // succeeds once the base has the coin.
    EXPECT_FALSE(cache.HaveAllInputs(tx));
    base.coins.emplace(MakeOutpoint(50), MakeCoin(1));
    EXPECT_TRUE(cache.HaveAllInputs(tx));

    AddTransactionCoins(cache, tx, 120, false);
    for (uint32_t i = 0; i < 3; ++i) {
        const Coin& coin = cache.GetCoinRef(COutPoint{tx.GetHash(), i});
        EXPECT_EQ(coin.out.nValue, 100 + i);
        EXPECT_EQ(coin.nHeight, 120u);
        EXPECT_FALSE(coin.IsCoinBase());
    }
    // The same transaction again: refused without the check, accepted with it.
    EXPECT_THROW(AddTransactionCoins(cache, tx, 121, false), std::logic_error);
    // With the last argument true the function looks for existing coins and allows replacing them.
    // The new height shows that the replacement took place.
    AddTransactionCoins(cache, tx, 122, true);
    EXPECT_EQ(cache.GetCoinRef(COutPoint{tx.GetHash(), 2}).nHeight, 122u);

    CMutableTransaction coinbase;
    // The null outpoint makes this a coinbase, which has no coins to look up. HaveAllInputs
    // therefore returns true below.
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vout.emplace_back(50, MakeScript(5));
    const CTransaction cb{coinbase};
    EXPECT_TRUE(cache.HaveAllInputs(cb));
    AddTransactionCoins(cache, cb, 1, false);
    AddTransactionCoins(cache, cb, 2, false); // a repeated coinbase replaces its outputs
    EXPECT_EQ(cache.GetCoinRef(COutPoint{cb.GetHash(), 0}).nHeight, 2u);
    EXPECT_TRUE(cache.GetCoinRef(COutPoint{cb.GetHash(), 0}).IsCoinBase());

    CMutableTransaction no_inputs;
    EXPECT_TRUE(cache.HaveAllInputs(CTransaction{no_inputs}));
    cache.CheckConsistency();
}

TEST_F(CoinsCacheTest, FirstUnspentOutput)
{
    const Txid txid = Txid::FromUint256(MakeHash(900));
    // Stored in reverse order on purpose: the search goes by rising output index, so it must find
    // index 3 before index 7.
    base.coins.emplace(COutPoint{txid, 7}, MakeCoin(70));
    base.coins.emplace(COutPoint{txid, 3}, MakeCoin(30));
    TestCache cache{&base};
    EXPECT_EQ(FirstUnspentOutputOfTx(cache, txid).out.nValue, 30);
    cache.SpendCoin(COutPoint{txid, 3});
    EXPECT_EQ(FirstUnspentOutputOfTx(cache, txid).out.nValue, 70);

    // Starts the count again, so that the number below belongs to this one search.
    base.get_calls = 0;
    const Txid none = Txid::FromUint256(MakeHash(901));
    EXPECT_EQ(&FirstUnspentOutputOfTx(cache, none), &EMPTY_COIN);
    // The search cannot know how many outputs the transaction had, so it tries each index up to
    // MAX_BLOCK_OUTPUTS. None of the misses is cached, which gives one read per index.
    EXPECT_EQ(base.get_calls, 111'111);
}

// ---------------------------------------------------------------------------------------------
// Random operations on a stack of caches against a model of the unspent set.

TEST_F(CoinsCacheTest, RandomStackMatchesModel)
{
    // The fixed seed makes a failing run repeatable step by step.
    std::mt19937_64 rng{20261217};
    MapView bottom;
    std::map<COutPoint, CAmount> model; // what every view of the stack must show
    // The caches hold raw pointers to the one below. Separate allocations keep those addresses
    // valid when the vector grows, and the back has to be removed first.
    std::vector<std::unique_ptr<TestCache>> stack;
    stack.push_back(std::make_unique<TestCache>(&bottom, true));
    // Few keys for many steps, about 133 operations per key, so that coins are added, spent and
    // added again in different layers.
    constexpr uint32_t KEYS = 300;
    for (int step = 0; step < 40'000; ++step) {
        TestCache& top = *stack.back();
        const COutPoint outpoint = MakeOutpoint(static_cast<uint32_t>(rng() % KEYS));
        // Out of 100: 40 add, 25 spend, 15 query, 5 uncache, 5 put a cache on top, 5 write and
        // remove the top one, and 5 write and keep it.
        const int op = static_cast<int>(rng() % 100);
        if (op < 40) {
            const CAmount value = static_cast<CAmount>(rng() % 1000 + 1);
            // Adding without overwrite is only allowed where no view has an unspent coin: the
            // cache does not look below to check (that is the caller's promise).
            const bool overwrite = model.count(outpoint) > 0 || rng() % 2;
            // A third of the scripts are 60 bytes long and on the heap, the others are inline, so
            // replacing a coin changes the usage in both directions.
            top.AddCoin(outpoint, MakeCoin(value, rng() % 3 == 0 ? 60 : 20), overwrite);
            model[outpoint] = value;
        } else if (op < 65) {
            Coin moved;
            const bool had = model.count(outpoint) > 0;
            const bool spent = top.SpendCoin(outpoint, &moved);
            if (had) {
                EXPECT_TRUE(spent);
                EXPECT_EQ(moved.out.nValue, model[outpoint]);
                model.erase(outpoint);
            } else {
                // The return value is not checked in this case: it may be true when a spent entry
                // is still cached. The coin handed out must be a spent one either way.
                EXPECT_TRUE(moved.IsSpent());
            }
        } else if (op < 80) {
            const Coin& coin = top.GetCoinRef(outpoint);
            const auto it = model.find(outpoint);
            // Fatal, because the reads below depend on both sides agreeing that the coin exists.
            ASSERT_EQ(coin.IsSpent(), it == model.end());
            if (it != model.end()) {
                EXPECT_EQ(coin.out.nValue, it->second);
            }
        } else if (op < 85) {
            // The model stays as it is: dropping a clean entry must not change what the stack
            // shows.
            top.Uncache(outpoint);
        } else if (op < 90) {
            if (stack.size() < 4) stack.push_back(std::make_unique<TestCache>(stack.back().get(), rng() % 2 == 0));
        } else if (op < 95) {
            if (stack.size() > 1) {
                // The changes must go down before the cache is removed, otherwise they would be
                // lost while the model still expects them.
                ASSERT_TRUE(rng() % 2 ? top.Flush() : top.SyncToBase());
                top.CheckConsistency();
                stack.pop_back();
            }
        } else {
            ASSERT_TRUE(rng() % 2 ? top.Flush() : top.SyncToBase());
        }
        if (step % 500 == 0) {
            for (const auto& cache : stack) cache->CheckConsistency();
        }
    }
    // Written from the top down, since each flush lands in the cache underneath, which has to be
    // still alive and not yet flushed.
    while (!stack.empty()) {
        ASSERT_TRUE(stack.back()->Flush());
        stack.back()->CheckConsistency();
        stack.pop_back();
    }
    // Equal sizes together with a match for each coin of the model mean that the store holds no
    // extra coin either.
    ASSERT_EQ(bottom.coins.size(), model.size());
    for (const auto& [outpoint, value] : model) EXPECT_EQ(bottom.coins.at(outpoint).out.nValue, value);
}

} // namespace
