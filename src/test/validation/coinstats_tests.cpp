// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Statistics and digests of the unspent-output set. The digests are those of
// test/models/utxo_digest.py, written from the coin record layout with Python's hashlib and the
// MuHash3072 model.

#include <test/lib/chain_builder.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>

#include <coins.h>
#include <kernel/coinstats.h>
#include <kernel/cs_main.h>
#include <sync.h>
#include <txdb.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kernel::CoinStatsHashType;

// Repeating one byte 32 times gives a hash that reads the same in either byte order, so the model
// and a printed value agree without reversing anything.
Txid Filled(unsigned char byte)
{
    uint256 hash;
    std::fill(hash.begin(), hash.end(), byte);
    return Txid::FromUint256(hash);
}

// Takes the bytes as the finished script. Building with CScript's << operator would instead add a
// push opcode in front of the data.
CScript ScriptOf(std::vector<unsigned char> bytes) { return CScript(bytes.begin(), bytes.end()); }

// One entry of a set as it goes into the database: the key and the unspent output stored under it.
struct TestCoin {
    COutPoint outpoint;
    Coin coin;
};

/** The model's small set: one coinbase transaction with outputs 0, 2 and 5, one other output. */
std::vector<TestCoin> SmallSet()
{
    // Assembles a 25-byte script: 3 opening bytes, 20 bytes of 0x33 and 2 closing bytes. The
    // length matters to the bogo size expected below.
    std::vector<unsigned char> p2pkh{0x76, 0xa9, 0x14};
    p2pkh.insert(p2pkh.end(), 20, 0x33);
    p2pkh.insert(p2pkh.end(), {0x88, 0xac});
    // The entries are not in outpoint order, so a digest that depends on order has to get it from
    // the database walk, not from this list. Changing any entry invalidates the digest constants
    // in the tests that use this set.
    return {
        {COutPoint{Filled(0x22), 1}, Coin{CTxOut{5 * COIN, ScriptOf(p2pkh)}, 7, false}},
        {COutPoint{Filled(0x11), 5}, Coin{CTxOut{3000, ScriptOf(std::vector<unsigned char>(30, 0xab))}, 100, true}},
        {COutPoint{Filled(0x11), 0}, Coin{CTxOut{1000, ScriptOf({0x51})}, 100, true}},
        {COutPoint{Filled(0x11), 2}, Coin{CTxOut{2000, CScript{}}, 100, true}},
    };
}

// Pairs a chain builder, whose block index supplies the heights, with separate coins databases
// filled by hand. The builder's own chainstate is not what gets measured.
class CoinStatsTest : public ::testing::Test
{
protected:
    /** A coins database at the builder's genesis block holding `coins`; in memory unless a path is given. */
    std::unique_ptr<CCoinsViewDB> Database(const std::vector<TestCoin>& coins, const fs::path& path = {})
    {
        const bool in_memory{path.empty()};
        auto db{std::make_unique<CCoinsViewDB>(
            DBParams{.path = in_memory ? fs::path{"coinstats"} : path, .cache_bytes = 1 << 20, .memory_only = in_memory},
            CoinsDBWriteOptions{})};
        CCoinsViewCache cache{db.get()};
        // AddCoin consumes its coin, so each one is copied first and the caller's list stays
        // usable for later comparison.
        for (const TestCoin& c : coins) cache.AddCoin(c.outpoint, Coin{c.coin}, false);
        // The statistics name the block that the set belongs to, so the set needs a best block
        // that the builder's index knows; genesis gives height 0.
        cache.SetBestBlock(m_builder.Params().GenesisBlock().GetHash());
        // Until the flush the coins exist only in the cache and a walk over the database would
        // miss them. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(cache.Flush());
        return db;
    }
    std::optional<kernel::CCoinsStats> Stats(CoinStatsHashType type, CCoinsView& view)
    {
        return kernel::ComputeUTXOStats(type, &view, m_builder.Chainman().m_blockman);
    }

    test::ChainBuilder m_builder;
};

TEST_F(CoinStatsTest, SerializedDigestAndCountsOfASmallSet)
{
    auto db{Database(SmallSet())};
    const auto stats{Stats(CoinStatsHashType::SERIALIZED_HASH, *db)};
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->utxo_set_hash.ToString(), "25e277a000ef3e43e23bce270fb002d386fc1078692a45fe45e8eb97c17c6010");
    EXPECT_EQ(stats->height, 0);
    EXPECT_EQ(stats->hashBlock, m_builder.Params().GenesisBlock().GetHash());
    // Outputs 0, 2 and 5 share the txid of 0x11 bytes and count as one transaction; the 0x22
    // output is the second.
    EXPECT_EQ(stats->transaction_count, 2u);
    EXPECT_EQ(stats->transaction_output_count, 4u);
    EXPECT_EQ(stats->coins_count, 4u);
    // Each coin counts 50 plus its script length: 75 for the 25-byte script, 80 for the 30-byte
    // one, 51 for the single byte and 50 for the empty script, 256 together.
    EXPECT_EQ(stats->bogo_size, 256u);
    // 5 COIN is 500,000,000, and the three coinbase outputs add 1000 + 2000 + 3000.
    EXPECT_EQ(stats->total_amount, CAmount{500'006'000});
    EXPECT_FALSE(stats->from_index);
}

// Starts a resize from a second thread while the walk is at its second of four records, then
// checks that the walk still saw all four and that the resize took effect afterwards.
TEST_F(CoinStatsTest, CacheResizePartWayThroughAWalkWaitsForIt)
{
    struct Case {
        CoinStatsHashType type;
        std::string digest;
    };
    const std::vector<Case> cases{
        {CoinStatsHashType::SERIALIZED_HASH, "25e277a000ef3e43e23bce270fb002d386fc1078692a45fe45e8eb97c17c6010"},
        {CoinStatsHashType::MUHASH, "cfa7ebb2661b264bac92b7c22176b32d979318a945a2ac27782132610a785688"},
        {CoinStatsHashType::NONE, std::string(64, '0')},
    };
    ScratchDir dir;
    // The database lives on disk here because its coins must still be there after the resize has
    // closed and reopened it.
    auto db{Database(SmallSet(), dir / "chainstate")};
    size_t cache_bytes{1 << 20};
    for (const Case& c : cases) {
        // Grows to 2, 3 and then 4 MiB, so each case asks for a size the database does not have
        // yet and the check on the parameters below can tell that the resize happened.
        cache_bytes += 1 << 20;
        std::atomic<int> records{0};
        // -1 cannot be mistaken for a record count if the resize never gets as far as storing one.
        std::atomic<int> records_when_resized{-1};
        // Declared after the counters so that it is destroyed before them. A future from
        // std::async blocks in its destructor, so even an early return from a failed assertion
        // leaves no thread writing to dead variables.
        std::future<void> resize;
        const auto stats{kernel::ComputeUTXOStats(c.type, db.get(), m_builder.Chainman().m_blockman, [&] {
            // Equality rather than a threshold starts the resize exactly once, with two records
            // still unread.
            if (++records != 2) return;
            resize = std::async(std::launch::async, [&] {
                LOCK(::cs_main);
                db->ResizeCache(cache_bytes);
                // Read only after ResizeCache has returned, so the value shows how far the walk
                // had come when the resize was done.
                records_when_resized = records.load();
            });
            // Long enough for a resize that does not wait to close the database under the walk.
            resize.wait_for(std::chrono::milliseconds{250});
        })};
        // The future is empty if the walk never reached a second record, and calling get() on it
        // then would be undefined.
        ASSERT_TRUE(resize.valid());
        resize.get();
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->utxo_set_hash.ToString(), c.digest);
        EXPECT_EQ(stats->coins_count, 4u);
        // The resize went on only once the walk had read every record from the database it began on.
        EXPECT_EQ(records_when_resized, 4);
        EXPECT_EQ(db->GetParams().cache_bytes, cache_bytes);
        // A lookup after the resize shows that the reopened database still holds its coins.
        EXPECT_TRUE(db->HaveCoin(COutPoint{Filled(0x22), 1}));
    }
}

TEST_F(CoinStatsTest, EmptySetDigests)
{
    auto db{Database({})};
    const auto serialized{Stats(CoinStatsHashType::SERIALIZED_HASH, *db)};
    ASSERT_TRUE(serialized);
    EXPECT_EQ(serialized->utxo_set_hash.ToString(), "56944c5d3f98413ef45cf54545538103cc9f298e0575820ad3591376e2e0f65d");
    EXPECT_EQ(serialized->transaction_output_count, 0u);
    EXPECT_EQ(serialized->total_amount, CAmount{0});

    const auto none{Stats(CoinStatsHashType::NONE, *db)};
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->utxo_set_hash.IsNull());

    const auto muhash{Stats(CoinStatsHashType::MUHASH, *db)};
    ASSERT_TRUE(muhash);
    uint256 empty;
    // The expected value is an accumulator that nothing was added to, so the empty set needs no
    // digest constant for this type.
    MuHash3072{}.Finalize(empty);
    EXPECT_EQ(muhash->utxo_set_hash, empty);
}

TEST_F(CoinStatsTest, MuHashOfTheWalkMatchesCoinsAddedInAnyOrder)
{
    const std::vector<TestCoin> coins{SmallSet()};
    auto db{Database(coins)};
    const auto stats{Stats(CoinStatsHashType::MUHASH, *db)};
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->utxo_set_hash.ToString(), "cfa7ebb2661b264bac92b7c22176b32d979318a945a2ac27782132610a785688");

    MuHash3072 incremental;
    // Goes through the list backwards, an order unrelated to the walk's, so equal digests show
    // that order does not matter.
    for (auto it{coins.rbegin()}; it != coins.rend(); ++it) kernel::MuHashAddCoin(incremental, it->outpoint, it->coin);
    uint256 want;
    // Finalizes a copy, which keeps the running accumulator as it is for the add and remove steps
    // below.
    MuHash3072{incremental}.Finalize(want);
    EXPECT_EQ(stats->utxo_set_hash, want);

    const TestCoin extra{COutPoint{Filled(0x44), 0}, Coin{CTxOut{1, CScript{}}, 3, false}};
    kernel::MuHashAddCoin(incremental, extra.outpoint, extra.coin);
    // Removing the coin just added must cancel it exactly and bring back the digest of the
    // four-coin set.
    kernel::MuHashRemoveCoin(incremental, extra.outpoint, extra.coin);
    uint256 back;
    incremental.Finalize(back);
    EXPECT_EQ(back, want);
}

TEST_F(CoinStatsTest, OverflowingAmountsLeaveTheTotalAbsent)
{
    // Round amounts survive the database's amount compression unchanged.
    const CAmount big{5'000'000'000'000'000'000};
    // Two of these sum to 10^19, beyond the 64-bit signed limit of about 9.22 * 10^18. The txids
    // ascend, so the coin of 1 is walked after the overflow and checks that the total stays absent
    // instead of starting again.
    auto db{Database({
        {COutPoint{Filled(0x01), 0}, Coin{CTxOut{big, CScript{}}, 1, false}},
        {COutPoint{Filled(0x02), 0}, Coin{CTxOut{big, CScript{}}, 1, false}},
        {COutPoint{Filled(0x03), 0}, Coin{CTxOut{1, CScript{}}, 1, false}},
    })};
    const auto stats{Stats(CoinStatsHashType::NONE, *db)};
    ASSERT_TRUE(stats);
    EXPECT_FALSE(stats->total_amount);
    EXPECT_EQ(stats->transaction_output_count, 3u);
}

TEST_F(CoinStatsTest, InterruptionLeavesThroughTheCaller)
{
    auto db{Database(SmallSet())};
    int calls{0};
    EXPECT_THROW(kernel::ComputeUTXOStats(CoinStatsHashType::SERIALIZED_HASH, db.get(),
                                          m_builder.Chainman().m_blockman,
                                          [&] {
                                              if (++calls == 3) throw std::runtime_error("stop");
                                          }),
                 std::runtime_error);
    // Exactly three calls for four records: the walk stopped at the exception and did not carry on
    // to the last coin.
    EXPECT_EQ(calls, 3);
}

/** A view whose cursor reads one good record and then a record whose key or value cannot be read. */
class UnreadableRecordView : public CCoinsView
{
public:
    enum class Failing { KEY, VALUE };
    UnreadableRecordView(const uint256& best_block, Failing failing) : m_best_block{best_block}, m_failing{failing} {}
    uint256 GetBestBlock() const override { return m_best_block; }
    std::unique_ptr<CCoinsViewCursor> Cursor() const override
    {
        return std::make_unique<FailingCursor>(m_best_block, m_failing);
    }

private:
    class FailingCursor : public CCoinsViewCursor
    {
    public:
        FailingCursor(const uint256& best_block, Failing failing) : CCoinsViewCursor{best_block}, m_failing{failing} {}
        bool ReadKey(COutPoint& key) const override
        {
            key = COutPoint{Filled(static_cast<unsigned char>(m_position + 1)), 0};
            // Position 0 reads well in both modes, so the failure arrives when one record has
            // already been processed. The key is filled in even when false is returned, so only
            // the result tells the caller of the failure.
            return m_position == 0 || m_failing != Failing::KEY;
        }
        bool ReadValue(Coin& coin) const override
        {
            coin = Coin{CTxOut{1000, ScriptOf({0x51})}, 1, false};
            return m_position == 0 || m_failing != Failing::VALUE;
        }
        // Still valid at position 1, the failing record. A walk therefore meets a read error there
        // and not an ordinary end of data.
        bool IsValid() const override { return m_position < 2; }
        void Advance() override { ++m_position; }

    private:
        Failing m_failing;
        int m_position{0};
    };

    uint256 m_best_block;
    Failing m_failing;
};

TEST_F(CoinStatsTest, UnreadableRecordGivesNoStatistics)
{
    for (const auto failing : {UnreadableRecordView::Failing::KEY, UnreadableRecordView::Failing::VALUE}) {
        for (const auto type : {CoinStatsHashType::NONE, CoinStatsHashType::SERIALIZED_HASH, CoinStatsHashType::MUHASH}) {
            // The best block is one the builder knows, so the block lookup can succeed and the
            // missing result comes from the unreadable record.
            UnreadableRecordView view{m_builder.Params().GenesisBlock().GetHash(), failing};
            LogCapture log;
            EXPECT_FALSE(Stats(type, view));
            EXPECT_TRUE(log.Contains("ComputeUTXOStats: unable to read value"));
        }
    }
}

/** Whether another thread could take the main lock now (a flush, say). */
bool MainLockFree()
{
    bool taken{false};
    // The attempt needs its own thread because the main lock is recursive: a caller already
    // holding it would succeed in taking it again. The lock is released when the lambda ends, so
    // the answer holds only for that moment.
    std::thread{[&] {
        TRY_LOCK(::cs_main, lock);
        taken = static_cast<bool>(lock);
    }}.join();
    return taken;
}

/**
 * A coins database written by another thread: opening a cursor lets a pending flush of a newer set
 * run first when the main lock is free, as the flush that takes the lock then would.
 */
class FlushedMeanwhileView : public CCoinsView
{
public:
    FlushedMeanwhileView(CCoinsViewDB& db, std::function<void()> flush) : m_db{db}, m_flush{std::move(flush)} {}
    uint256 GetBestBlock() const override { return m_db.GetBestBlock(); }
    std::unique_ptr<CCoinsViewCursor> Cursor() const override
    {
        // The exchange empties m_flush before the call, so the flush runs at most once. It comes
        // before the inner cursor is opened, so that cursor walks the newer set.
        if (m_flush && MainLockFree()) std::exchange(m_flush, {})();
        return std::make_unique<WatchedCursor>(m_db.Cursor(), walked_under_main_lock);
    }
    mutable bool walked_under_main_lock{false};

private:
    /** Notes whether a record is read while the main lock is held. */
    class WatchedCursor : public CCoinsViewCursor
    {
    public:
        WatchedCursor(std::unique_ptr<CCoinsViewCursor> inner, bool& locked)
            : CCoinsViewCursor{inner->BestBlock()}, m_inner{std::move(inner)}, m_locked{locked} {}
        bool ReadKey(COutPoint& key) const override
        {
            // The flag is only ever set, so one locked read anywhere in the walk is remembered. It
            // belongs to the view, which must outlive the cursor.
            if (!MainLockFree()) m_locked = true;
            return m_inner->ReadKey(key);
        }
        bool ReadValue(Coin& coin) const override { return m_inner->ReadValue(coin); }
        bool IsValid() const override { return m_inner->IsValid(); }
        void Advance() override { m_inner->Advance(); }

    private:
        std::unique_ptr<CCoinsViewCursor> m_inner;
        bool& m_locked;
    };

    CCoinsViewDB& m_db;
    mutable std::function<void()> m_flush;
};

TEST_F(CoinStatsTest, StatisticsNameTheBlockOfTheSetTheyWalked)
{
    auto db{Database(SmallSet())};
    // Adds the block at height 1 to the builder's index only; the database made above still stands
    // at genesis until the flush below runs.
    m_builder.ExtendBy(1);
    const uint256 next_block{m_builder.Tip()->GetBlockHash()};
    // The flush of the next block: one more coin, and the set now belongs to that block.
    FlushedMeanwhileView view{*db, [&] {
        CCoinsViewCache cache{db.get()};
        cache.AddCoin(COutPoint{Filled(0x44), 0}, Coin{CTxOut{1, CScript{}}, 1, false}, false);
        cache.SetBestBlock(next_block);
        EXPECT_TRUE(cache.Flush());
    }};
    const auto stats{Stats(CoinStatsHashType::NONE, view)};
    ASSERT_TRUE(stats);
    // Both outcomes are valid, depending on whether the flush got in before the cursor: the new
    // block with 5 coins, or genesis with 4. A mixture, such as the genesis hash with 5 coins,
    // fails.
    if (stats->hashBlock == next_block) {
        EXPECT_EQ(stats->height, 1);
        EXPECT_EQ(stats->coins_count, 5u);
    } else {
        EXPECT_EQ(stats->hashBlock, m_builder.Params().GenesisBlock().GetHash());
        EXPECT_EQ(stats->height, 0);
        EXPECT_EQ(stats->coins_count, 4u);
    }
    // Holding the main lock for the whole walk would also keep block and coins consistent, but it
    // would block other threads throughout, so that is ruled out here.
    EXPECT_FALSE(view.walked_under_main_lock);
}

TEST(ScriptBogoSize, FiftyPlusTheScriptLength)
{
    EXPECT_EQ(kernel::ScriptBogoSize(CScript{}), 50u);
    EXPECT_EQ(kernel::ScriptBogoSize(ScriptOf(std::vector<unsigned char>(30, 0x00))), 80u);
}

} // namespace
