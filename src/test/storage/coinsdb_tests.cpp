// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected record bytes come from test/models/coins_record.py, an independent encoder of the
// record layout.

#include <txdb.h>

#include <coins.h>
#include <dbwrapper.h>
#include <kernel/cs_main.h>
#include <logging.h>
#include <script/script.h>
#include <streams.h>
#include <test/util/log_capture.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <sync.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Every test opens its database with these settings. Data is not wiped on open, so a test can
// close a view and open the same path again to look at what was stored. The 1 MiB cache is the
// starting size that the resize tests compare against.
DBParams Params(const fs::path& path, bool obfuscate = true, bool memory_only = false)
{
    return DBParams{.path = path, .cache_bytes = 1 << 20, .memory_only = memory_only, .wipe_data = false,
                    .obfuscate = obfuscate};
}

// All 32 bytes are the same, so the value reads the same in either byte order and its hex form is
// one pair repeated 32 times.
uint256 Hash(uint8_t b)
{
    uint256 h;
    std::fill(h.begin(), h.end(), b);
    return h;
}

COutPoint Outpoint(uint8_t b, uint32_t n) { return COutPoint{Txid::FromUint256(Hash(b)), n}; }

/** Raw value stored under a key, with the store's obfuscation removed. */
std::optional<Bytes> RawValue(const CDBWrapper& db, const Bytes& key)
{
    const std::optional<std::string> raw{db.ReadImpl(std::as_bytes(std::span{key}))};
    if (!raw) return std::nullopt;
    DataStream s{std::as_bytes(std::span{*raw})};
    s.ApplyObfuscation(db.GetObfuscation());
    Bytes out(s.size());
    s.read(std::as_writable_bytes(std::span{out}));
    return out;
}

// Stores arbitrary bytes under a key, past the coin serializer, so that tests can plant records a
// view would not write itself. The value is passed in plain form. The function returns void
// because ASSERT_TRUE needs that, and a failed assertion leaves only this function, not the
// calling test.
void PutRaw(CDBWrapper& db, const Bytes& key, const Bytes& value)
{
    DataStream v{std::as_bytes(std::span{value})};
    CDBBatch batch{db};
    batch.PutObfuscated(std::as_bytes(std::span{key}), v);
    ASSERT_TRUE(db.WriteBatch(batch));
}

/** Writes the coins through a cache into the view and makes `best` its best block. */
bool FlushCoins(CCoinsView& view, const std::vector<std::pair<COutPoint, Coin>>& coins, const uint256& best)
{
    // The coins reach the view only when Flush runs, so the best block has to be set on the cache
    // before that; both then go down in the same flush.
    CCoinsViewCache cache{&view, /*deterministic=*/true};
    for (const auto& [out, coin] : coins) {
        // AddCoin takes the coin by rvalue while the list is const. Copying keeps the list intact,
        // which the crash test relies on when it flushes the same coins several times.
        Coin copy{coin};
        // possible_overwrite says that the view below may already hold the coin. That happens when
        // a flush is replayed after a crash that had already written part of it.
        cache.AddCoin(out, std::move(copy), /*possible_overwrite=*/true);
    }
    cache.SetBestBlock(best);
    return cache.Flush();
}

CScript ScriptOf(const std::string& hex)
{
    const Bytes b{HexToBytes(hex)};
    return CScript(b.begin(), b.end());
}

} // namespace

// Writes one coin through a view, reads it back through the same view, then closes the view and
// compares the stored bytes with the expected hex. The round trip alone would miss a layout change
// made to both the encoder and the decoder.
TEST(CoinsDB, CoinRecordLayout)
{
    const std::string h20{"0102030405060708090a0b0c0d0e0f1011121314"};
    const std::string gx{"79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
    const std::string gy{"483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"};
    struct Case {
        uint32_t height;
        bool coinbase;
        CAmount amount;
        std::string script;
        // Expected record in hex: VARINT(height * 2 + coinbase), VARINT of the compressed amount,
        // then the script in its compressed form.
        std::string value;
    };
    // First case: 100 * 2 + 1 = 201, whose VARINT is 80 49; 50 coins compress to 50, hex 32; 00
    // marks a key-hash script and only its 20-byte hash follows. A script hash is marked 01. A
    // public key keeps its x coordinate after 02 when given compressed, or after 04 when given
    // uncompressed with an even y, as here where y ends in b8. Other scripts are stored whole
    // after VARINT(size + 6), so the single byte 51 becomes 07 51.
    const std::vector<Case> cases{
        {100, true, 50 * COIN, "76a914" + h20 + "88ac", "804932000102030405060708090a0b0c0d0e0f1011121314"},
        {7, false, COIN, "a914" + h20 + "87", "0e09010102030405060708090a0b0c0d0e0f1011121314"},
        {1, false, 1, "2102" + gx + "ac", "020102" + gx},
        {1, false, 1, "4104" + gx + gy + "ac", "020104" + gx},
        {0, false, 0, "51", "00000751"},
    };
    ScratchDir dir;
    const fs::path path{dir / "chainstate"};
    for (const Case& c : cases) {
        Coin coin{CTxOut{c.amount, ScriptOf(c.script)}, c.height, c.coinbase};
        {
            // The view lives in its own block because LevelDB lets a database be open only once at
            // a time; it must be closed before the raw wrapper opens the same path. Each case
            // reuses that path and the same outpoint, so it overwrites the record of the case
            // before.
            CCoinsViewDB view{Params(path, /*obfuscate=*/false), {}};
            ASSERT_TRUE(FlushCoins(view, {{Outpoint(0x11, 300), coin}}, Hash(0xb1)));
            const std::optional<Coin> back{view.GetCoin(Outpoint(0x11, 300))};
            ASSERT_TRUE(back);
            EXPECT_EQ(back->out, coin.out);
            EXPECT_EQ(back->nHeight, c.height);
            EXPECT_EQ(back->IsCoinBase(), c.coinbase);
        }
        CDBWrapper db{Params(path, false)};
        // 'C', the hash in internal order, VARINT(300) = 81 2c.
        std::string key_hex{"43"};
        for (int i = 0; i < 32; ++i) key_hex += "11";
        const Bytes key{HexToBytes(key_hex + "812c")};
        EXPECT_EQ(HexStrOf(*RawValue(db, key)), c.value) << c.script;
        // The best block is stored under the single byte 42 as the plain 32-byte hash. Key 48
        // holds the head blocks of an unfinished flush, so it must be gone once a flush has
        // completed.
        EXPECT_EQ(HexStrOf(*RawValue(db, HexToBytes("42"))), HexStrOf(Hash(0xb1)));
        EXPECT_FALSE(RawValue(db, HexToBytes("48")));
    }
}

// Each VARINT byte carries seven bits, and one is subtracted from the rest at every further byte,
// so no number has two encodings. 127 still fits in 7f; 128 leaves low bits 0 and a rest of 1 - 1
// = 0, giving 80 00; 16384 leaves 0 and 128 - 1 = 127, giving ff 00.
TEST(CoinsDB, VarIntAndAmountForms)
{
    // VARINT of the output index inside the key, and of the compressed amount inside the value.
    const std::vector<std::pair<uint32_t, std::string>> indexes{
        {0, "00"}, {127, "7f"}, {128, "8000"}, {255, "807f"}, {16384, "ff00"}};
    // Trailing zeros, up to nine, are folded into the compressed number. One coin is 10^8, so
    // eight zeros and the digit 1 give 9. MAX_MONEY has nine zeros removed, leaving 2100000, and
    // becomes (2100000 - 1) * 10 + 10 = 21000000, whose VARINT is 89 80 dd 40.
    const std::vector<std::pair<CAmount, std::string>> amounts{
        {COIN, "09"}, {50 * COIN, "32"}, {0, "00"}, {1, "01"}, {MAX_MONEY, "8980dd40"}};
    ScratchDir dir;
    const fs::path path{dir / "chainstate"};
    std::vector<std::pair<COutPoint, Coin>> coins;
    for (size_t i{0}; i < indexes.size(); ++i) {
        // Index i is paired with amount i, so one coin checks both encodings; the two lists must
        // therefore have the same length.
        coins.emplace_back(Outpoint(0x22, indexes[i].first), Coin{CTxOut{amounts[i].first, ScriptOf("51")}, 0, false});
    }
    {
        CCoinsViewDB view{Params(path, false), {}};
        ASSERT_TRUE(FlushCoins(view, coins, Hash(1)));
    }
    CDBWrapper db{Params(path, false)};
    for (size_t i{0}; i < indexes.size(); ++i) {
        std::string key{"43"};
        for (int b = 0; b < 32; ++b) key += "22";
        key += indexes[i].second;
        const std::optional<Bytes> value{RawValue(db, HexToBytes(key))};
        ASSERT_TRUE(value) << key;
        // Leading 00 is height 0 without the coinbase bit, and 07 51 is the one-byte script with
        // its size raised by six.
        EXPECT_EQ(HexStrOf(*value), "00" + amounts[i].second + "0751");
    }
}

// Script size is limited to 10000 bytes. A longer stored script does not fail the read: the coin
// comes back with the one-byte script 6a, OP_RETURN, in its place.
TEST(CoinsDB, LongStoredScriptReadsAsReturn)
{
    ScratchDir dir;
    const fs::path path{dir / "chainstate"};
    {
        CDBWrapper db{Params(path)};
        // code 0, amount 0, then VARINT(10001 + 6) and 10001 script bytes.
        uint32_t n{10001 + 6};
        Bytes v;
        // The groups come out lowest first and are copied in reverse below. For 10007 the low
        // seven bits are 17 and the rest is 78 - 1 = 77, giving cd, so the record holds cd 17.
        v.push_back(n & 0x7f);
        n >>= 7;
        while (n) {
            --n;
            v.push_back((n & 0x7f) | 0x80);
            n >>= 7;
        }
        // The buffer is filled with 51 first, so whatever the header does not overwrite is already
        // the script. The total is 2 + 2 + 10001 = 10005 bytes.
        Bytes value(2 + v.size() + 10001, 0x51);
        value[0] = 0x00;
        value[1] = 0x00;
        std::copy(v.rbegin(), v.rend(), value.begin() + 2);
        std::string key{"43"};
        for (int b = 0; b < 32; ++b) key += "33";
        PutRaw(db, HexToBytes(key + "00"), value);
    }
    CCoinsViewDB view{Params(path), {}};
    const std::optional<Coin> coin{view.GetCoin(Outpoint(0x33, 0))};
    ASSERT_TRUE(coin);
    EXPECT_EQ(HexStrOf(coin->out.scriptPubKey), "6a");
}

TEST(CoinsDB, NewDatabaseAndSingleBatchFlush)
{
    ScratchDir dir;
    CCoinsViewDB view{Params(dir / "chainstate"), {}};
    EXPECT_TRUE(view.GetBestBlock().IsNull());
    EXPECT_TRUE(view.GetHeadBlockHashes().empty());
    ASSERT_TRUE(FlushCoins(view, {{Outpoint(1, 0), Coin{CTxOut{5, ScriptOf("51")}, 3, false}}}, Hash(7)));
    EXPECT_EQ(view.GetBestBlock(), Hash(7));
    EXPECT_TRUE(view.GetHeadBlockHashes().empty());
    EXPECT_TRUE(view.HaveCoin(Outpoint(1, 0)));
    EXPECT_FALSE(view.HaveCoin(Outpoint(1, 1)));

    // A spent dirty entry becomes an erase.
    {
        // SpendCoin has to find the coin in the view through the cache; the spent entry is then
        // flushed together with the new best block, so both changes are visible afterwards.
        CCoinsViewCache cache{&view, true};
        ASSERT_TRUE(cache.SpendCoin(Outpoint(1, 0)));
        cache.SetBestBlock(Hash(8));
        ASSERT_TRUE(cache.Flush());
    }
    EXPECT_FALSE(view.HaveCoin(Outpoint(1, 0)));
    EXPECT_FALSE(view.GetCoin(Outpoint(1, 0)));
    EXPECT_EQ(view.GetBestBlock(), Hash(8));
}

TEST(CoinsDB, BatchLimitBelowEmptyBatchWritesAfterEveryEntry)
{
    ScratchDir dir;
    // An 11-byte limit is already exceeded by a batch with no entries, so each added coin triggers
    // a partial write. Crash ratio 0 keeps the flush running to its end.
    CCoinsViewDB view{Params(dir / "chainstate"), CoinsDBWriteOptions{.batch_write_bytes = 11, .simulate_crash_ratio = 0}};
    // Both the category and its level must let debug lines through before the flush, or the
    // capture sees nothing to count. The category is switched off again after the flush.
    GlobalLogger().EnableCategory(VXLog::LogFlags::COINDB);
    GlobalLogger().SetCategoryLogLevel(VXLog::LogFlags::COINDB, VXLog::Level::Debug);
    // On the heap: a capture's mutex at a stack address that a later test reuses for another
    // mutex would look like a lock-order cycle to the thread sanitizer.
    const auto capture{std::make_unique<LogCapture>()};
    std::vector<std::pair<COutPoint, Coin>> coins;
    for (uint32_t i{0}; i < 3; ++i) coins.emplace_back(Outpoint(4, i), Coin{CTxOut{1, ScriptOf("51")}, 1, false});
    ASSERT_TRUE(FlushCoins(view, coins, Hash(9)));
    GlobalLogger().DisableCategory(VXLog::LogFlags::COINDB);
    size_t partial{0};
    // The comparison yields 0 or 1, so the sum is the number of lines that report a partial batch.
    for (const std::string& line : capture->Lines()) partial += line.find("Writing partial batch") != std::string::npos;
    EXPECT_EQ(partial, 3u);
    EXPECT_TRUE(capture->Contains("Committed 3 changed transaction outputs (out of 3) to coin database..."));
    EXPECT_EQ(view.GetBestBlock(), Hash(9));
    EXPECT_TRUE(view.GetHeadBlockHashes().empty());
    for (uint32_t i{0}; i < 3; ++i) EXPECT_TRUE(view.HaveCoin(Outpoint(4, i)));
}

// While a flush is spread over several batches, the head blocks record names the target block and
// then the block the flush started from, and there is no best block. A replay to the same target
// can finish the job, while any other target is refused.
TEST(CoinsDB, CrashBetweenBatchesLeavesHeadBlocksAndReplays)
{
    // The child must write into this test's directory, so it is forked, not re-run.
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchDir dir;
    const fs::path path{dir / "chainstate"};
    {
        // This first flush gives the database an old best block, 0a, which must later turn up as
        // the second head hash. The block scope closes the database before the child process opens
        // it.
        CCoinsViewDB view{Params(path), {}};
        ASSERT_TRUE(FlushCoins(view, {{Outpoint(5, 0), Coin{CTxOut{1, ScriptOf("51")}, 1, false}}}, Hash(0x0a)));
    }
    const std::vector<std::pair<COutPoint, Coin>> coins{{Outpoint(6, 0), Coin{CTxOut{2, ScriptOf("52")}, 2, false}},
                                                        {Outpoint(6, 1), Coin{CTxOut{3, ScriptOf("53")}, 2, false}}};
    const auto crash_flush{[&] {
        // Limit 0 forces a partial write after the first entry, and ratio 1 makes the simulated
        // crash certain. The process then ends with status 0, so status 3 would show that the
        // flush had run to its end.
        CCoinsViewDB view{Params(path), CoinsDBWriteOptions{.batch_write_bytes = 0, .simulate_crash_ratio = 1}};
        FlushCoins(view, coins, Hash(0x0b));
        std::exit(3); // never reached: the first partial batch ends the process
    }};
    EXPECT_EXIT(crash_flush(), testing::ExitedWithCode(0), "");

    {
        CCoinsViewDB view{Params(path), {}};
        EXPECT_TRUE(view.GetBestBlock().IsNull());
        EXPECT_EQ(view.GetHeadBlockHashes(), (std::vector<uint256>{Hash(0x0b), Hash(0x0a)}));
        // A flush towards another block is refused and writes nothing.
        EXPECT_THROW(FlushCoins(view, coins, Hash(0x0c)), std::runtime_error);
        EXPECT_EQ(view.GetHeadBlockHashes(), (std::vector<uint256>{Hash(0x0b), Hash(0x0a)}));
    }
    // The replay of the same flush, itself cut short, keeps the old block as the second hash.
    EXPECT_EXIT(crash_flush(), testing::ExitedWithCode(0), "");
    CCoinsViewDB view{Params(path), {}};
    EXPECT_EQ(view.GetHeadBlockHashes(), (std::vector<uint256>{Hash(0x0b), Hash(0x0a)}));
    // One of the two coins may already be on disk from the interrupted runs. Writing it again is
    // harmless, and only the completed flush replaces the head blocks with best block 0b.
    ASSERT_TRUE(FlushCoins(view, coins, Hash(0x0b)));
    EXPECT_EQ(view.GetBestBlock(), Hash(0x0b));
    EXPECT_TRUE(view.GetHeadBlockHashes().empty());
    EXPECT_TRUE(view.HaveCoin(Outpoint(6, 1)));
}

TEST(CoinsDB, UndecodableRecordsAreReadErrors)
{
    ScratchDir dir;
    const fs::path path{dir / "chainstate"};
    std::string coin_key{"43"};
    for (int b = 0; b < 32; ++b) coin_key += "44";
    {
        CDBWrapper db{Params(path)};
        // The two zero bytes decode as code 0 and amount 0, and the data ends where the script
        // size should be.
        PutRaw(db, HexToBytes(coin_key + "00"), HexToBytes("0000"));      // script missing
        PutRaw(db, HexToBytes("42"), HexToBytes("0102"));                 // 2 of 32 bytes
        // The count says two hashes, but only one group of 32 bytes follows.
        PutRaw(db, HexToBytes("48"), HexToBytes("02" + std::string(64, 'a'))); // second hash missing
    }
    CCoinsViewDB view{Params(path), {}};
    // HaveCoin looks only for the key and does not decode the value, so it reports true for the
    // same record on which GetCoin throws.
    EXPECT_TRUE(view.HaveCoin(Outpoint(0x44, 0)));
    EXPECT_THROW(view.GetCoin(Outpoint(0x44, 0)), dbwrapper_error);
    EXPECT_THROW(view.GetBestBlock(), dbwrapper_error);
    EXPECT_THROW(view.GetHeadBlockHashes(), dbwrapper_error);
    // Absent records are not errors.
    EXPECT_FALSE(view.GetCoin(Outpoint(0x44, 1)));

    // Above the database, the error catcher stops the node instead of reporting "no coin".
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CCoinsViewErrorCatcher catcher{&view};
    // With the threadsafe style, the child starts the test program anew and runs this test up to
    // this statement, so it repeats the setup above on its own.
    EXPECT_DEATH(catcher.GetCoin(Outpoint(0x44, 0)), "");
}

TEST(CoinsDB, CursorVisitsCoinsInKeyOrder)
{
    ScratchDir dir;
    CCoinsViewDB view{Params(dir / "chainstate"), {}};
    // Nothing has been flushed yet, so the cursor has no coin to stand on from the start.
    EXPECT_FALSE(view.Cursor()->IsValid());
    std::vector<std::pair<COutPoint, Coin>> coins;
    // Coins are added out of order on purpose. Hash byte 200 has its top bit set, so it sorts last
    // only if keys compare as unsigned bytes. Each amount is hash byte plus index, which lets the
    // loop below tell whether a value belongs to its key.
    for (uint8_t h : {9, 3, 200}) {
        for (uint32_t n : {129u, 0u, 1u}) coins.emplace_back(Outpoint(h, n), Coin{CTxOut{h + n, ScriptOf("51")}, n, false});
    }
    ASSERT_TRUE(FlushCoins(view, coins, Hash(0x5e)));
    const auto cursor{view.Cursor()};
    EXPECT_EQ(cursor->BestBlock(), Hash(0x5e));
    std::vector<COutPoint> seen;
    for (; cursor->IsValid(); cursor->Advance()) {
        COutPoint out;
        Coin coin;
        ASSERT_TRUE(cursor->ReadKey(out));
        ASSERT_TRUE(cursor->ReadValue(coin));
        EXPECT_EQ(coin.out.nValue, static_cast<CAmount>(out.hash.data()[0] + out.n));
        seen.push_back(out);
    }
    // Keys order by hash bytes, then by the VARINT of the index (0, 1, 129).
    const std::vector<COutPoint> expected{Outpoint(3, 0),   Outpoint(3, 1),   Outpoint(3, 129),
                                          Outpoint(9, 0),   Outpoint(9, 1),   Outpoint(9, 129),
                                          Outpoint(200, 0), Outpoint(200, 1), Outpoint(200, 129)};
    EXPECT_EQ(seen, expected);
    COutPoint untouched{Outpoint(1, 1)};
    // Past the last coin ReadKey returns false and leaves its output argument as it was.
    EXPECT_FALSE(cursor->ReadKey(untouched));
    EXPECT_EQ(untouched, Outpoint(1, 1));
}

TEST(CoinsDB, UnsupportedFormatKey)
{
    ScratchDir dir;
    const fs::path path{dir / "chainstate"};
    {
        CCoinsViewDB view{Params(path), {}};
        EXPECT_FALSE(view.HasUnsupportedFormat());
    }
    {
        CDBWrapper db{Params(path)};
        // One record whose key starts with 63 is enough for the view to report an unsupported
        // format, although the database opens normally.
        PutRaw(db, HexToBytes("63" + std::string(64, '0')), HexToBytes("00"));
    }
    CCoinsViewDB view{Params(path), {}};
    EXPECT_TRUE(view.HasUnsupportedFormat());
}

TEST(CoinsDB, ResizeCache)
{
    // The views live on the heap: their mutexes, held while the database reopens and logs, would
    // otherwise share stack addresses with log-capture mutexes of other tests, which the thread
    // sanitizer reads as a lock-order cycle.
    LOCK(::cs_main);
    const auto memory{std::make_unique<CCoinsViewDB>(Params("unused", true, /*memory_only=*/true), CoinsDBWriteOptions{})};
    ASSERT_TRUE(FlushCoins(*memory, {{Outpoint(1, 0), Coin{CTxOut{5, ScriptOf("51")}, 3, false}}}, Hash(7)));
    // An in-memory database has no files to reopen from, so the resize leaves it as it is: the
    // cache size stays at 1 MiB and the coin is still there.
    memory->ResizeCache(4 << 20);
    EXPECT_EQ(memory->GetParams().cache_bytes, uint64_t{1 << 20});
    EXPECT_TRUE(memory->HaveCoin(Outpoint(1, 0)));

    ScratchDir dir;
    const auto disk{std::make_unique<CCoinsViewDB>(Params(dir / "chainstate"), CoinsDBWriteOptions{})};
    ASSERT_TRUE(FlushCoins(*disk, {{Outpoint(1, 0), Coin{CTxOut{5, ScriptOf("51")}, 3, false}}}, Hash(7)));
    // A database on disk is closed and reopened with the new size, and must show the same coin and
    // best block afterwards.
    disk->ResizeCache(4 << 20);
    EXPECT_EQ(disk->GetParams().cache_bytes, uint64_t{4 << 20});
    EXPECT_TRUE(disk->HaveCoin(Outpoint(1, 0)));
    EXPECT_EQ(disk->GetBestBlock(), Hash(7));
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps threads
// started by other tests out of the way when the child is created.
TEST(CoinsDBDeathTest, FailedReopenLeavesAViewWhoseEveryUseIsADatabaseError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    const fs::path path{dir / "chainstate"};
    const fs::path moved{dir / "moved"};
    const auto view{std::make_unique<CCoinsViewDB>(Params(path), CoinsDBWriteOptions{})};
    ASSERT_TRUE(FlushCoins(*view, {{Outpoint(1, 0), Coin{CTxOut{5, ScriptOf("51")}, 3, false}}}, Hash(7)));
    // The directory goes and a plain file takes its place: the reopen cannot make the directory.
    std::filesystem::rename(path, moved);
    WriteFileBytes(path, {0x41});
    {
        // ResizeCache is called under cs_main. The lock covers just this call, so the checks below
        // run without it.
        LOCK(::cs_main);
        EXPECT_THROW(view->ResizeCache(4 << 20), std::filesystem::filesystem_error);
    }
    EXPECT_THROW(view->GetBestBlock(), dbwrapper_error);
    EXPECT_THROW(view->GetHeadBlockHashes(), dbwrapper_error);
    EXPECT_THROW(view->HaveCoin(Outpoint(1, 0)), dbwrapper_error);
    EXPECT_THROW(view->GetCoin(Outpoint(1, 0)), dbwrapper_error);
    EXPECT_THROW(view->Cursor(), dbwrapper_error);
    EXPECT_THROW(view->EstimatedSize(), dbwrapper_error);
    EXPECT_THROW(view->HasUnsupportedFormat(), dbwrapper_error);
    // Writing fails with the same error as reading, so a flush cannot appear to succeed while the
    // database is closed.
    EXPECT_THROW(FlushCoins(*view, {{Outpoint(2, 0), Coin{CTxOut{6, ScriptOf("51")}, 3, false}}}, Hash(8)), dbwrapper_error);
    {
        LogCapture log;
        // Compaction reports its failure in the log. wait() would not rethrow an exception held by
        // the future, so the log line is what proves the failure here.
        view->CompactFull().wait();
        EXPECT_TRUE(log.Contains("Failed chainstate compaction (The coins database is closed: its reopen failed)"));
    }
    // Above the view, the error catcher stops the node, its callbacks first.
    CCoinsViewErrorCatcher catcher{view.get()};
    // The death check matches the child's stderr, so the printed text shows that the callback ran
    // before the process ended.
    catcher.AddErrorCallback([] { fputs("read error reported\n", stderr); });
    EXPECT_DEATH(catcher.HaveCoin(Outpoint(1, 0)), "read error reported");

    // With the directory back, the next resize opens it again with what it held.
    std::filesystem::remove(path);
    std::filesystem::rename(moved, path);
    {
        LOCK(::cs_main);
        view->ResizeCache(4 << 20);
    }
    EXPECT_EQ(view->GetBestBlock(), Hash(7));
    EXPECT_TRUE(view->HaveCoin(Outpoint(1, 0)));
}

// Resizing or destroying a view must wait until its cursors are gone. The action runs on a second
// thread while this one finishes the walk, then releases the cursor and lets the action complete.
TEST(CoinsDB, ALiveCursorKeepsItsDatabaseOpen)
{
    // Each action takes the database away from a cursor part-way through its walk.
    using ViewPtr = std::unique_ptr<CCoinsViewDB>;
    struct Case {
        std::string name;
        // The pointer is passed by reference so that the destroy action can empty the test's own
        // view. The test must not touch that pointer between starting the action and taking its
        // result.
        std::function<void(ViewPtr&)> action;
    };
    const std::vector<Case> cases{
        {"resize", [](ViewPtr& view) { LOCK(::cs_main); view->ResizeCache(4 << 20); }},
        {"destroy", [](ViewPtr& view) { view.reset(); }},
    };
    const std::vector<std::pair<COutPoint, Coin>> coins{{Outpoint(1, 0), Coin{CTxOut{5, ScriptOf("51")}, 3, false}},
                                                        {Outpoint(2, 0), Coin{CTxOut{6, ScriptOf("52")}, 4, true}},
                                                        {Outpoint(3, 0), Coin{CTxOut{7, ScriptOf("53")}, 5, false}}};
    for (const Case& c : cases) {
        ScratchDir dir;
        ViewPtr view{std::make_unique<CCoinsViewDB>(Params(dir / "chainstate"), CoinsDBWriteOptions{})};
        ASSERT_TRUE(FlushCoins(*view, coins, Hash(7)));
        auto cursor{view->Cursor()};
        std::vector<COutPoint> seen;
        COutPoint out;
        ASSERT_TRUE(cursor->ReadKey(out));
        // One coin is read before the action starts, so the cursor is in the middle of its walk
        // when the database is asked to close.
        seen.push_back(out);
        cursor->Advance();

        std::future<void> taken{std::async(std::launch::async, [&] { c.action(view); })};
        // Long enough for an action that does not wait to close the database under the cursor.
        EXPECT_EQ(taken.wait_for(std::chrono::milliseconds{250}), std::future_status::timeout) << c.name;
        for (; cursor->IsValid(); cursor->Advance()) {
            Coin coin;
            ASSERT_TRUE(cursor->ReadKey(out));
            ASSERT_TRUE(cursor->ReadValue(coin));
            // The amounts were chosen as 4 plus the hash byte: 5, 6 and 7 for hashes 1, 2 and 3. A
            // mismatch would mean that the cursor returned a wrong value after the action began.
            EXPECT_EQ(coin.out.nValue, static_cast<CAmount>(4 + out.hash.data()[0])) << c.name;
            seen.push_back(out);
        }
        EXPECT_EQ(seen, (std::vector<COutPoint>{Outpoint(1, 0), Outpoint(2, 0), Outpoint(3, 0)})) << c.name;
        // The cursor must be released before waiting for the action. In the opposite order this
        // thread would wait for an action that is itself waiting for the cursor.
        cursor.reset();
        taken.get();
        // The view is null after the destroy action. After the resize it must have the new cache
        // size and its old contents.
        if (view) {
            EXPECT_EQ(view->GetParams().cache_bytes, uint64_t{4 << 20});
            EXPECT_TRUE(view->HaveCoin(Outpoint(3, 0)));
            EXPECT_EQ(view->GetBestBlock(), Hash(7));
        }
    }
}

TEST(CoinsDB, CompactFullRunsOnceAtATime)
{
    ScratchDir dir;
    CCoinsViewDB view{Params(dir / "chainstate"), {}};
    ASSERT_TRUE(FlushCoins(view, {{Outpoint(1, 0), Coin{CTxOut{5, ScriptOf("51")}, 3, false}}}, Hash(7)));
    // The compaction runs behind a shared future. Waiting for the first one before asking again
    // checks that a finished run does not block a later request, and the coin must survive both.
    std::shared_future<void> first{view.CompactFull()};
    first.wait();
    std::shared_future<void> second{view.CompactFull()};
    second.wait();
    EXPECT_TRUE(view.HaveCoin(Outpoint(1, 0)));
}
