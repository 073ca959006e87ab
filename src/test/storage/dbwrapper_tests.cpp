// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <dbwrapper.h>

#include <logging.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <uint256.h>

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using RawMap = std::map<std::string, std::string>;

// The key record as it lies in LevelDB: compact size 14, a zero byte, "obfuscate_key".
const std::string KEY_RECORD_KEY{"\x0e\x00obfuscate_key", 15};

/** Every record of a closed store, read with LevelDB itself. */
RawMap RawRecords(const fs::path& path)
{
    // Default LevelDB options leave create_if_missing off, so a wrong path gives an error status
    // and not a new empty store. The store must be closed first, since LevelDB locks its directory
    // while it is open.
    leveldb::DB* db{nullptr};
    leveldb::Options options;
    const leveldb::Status status{leveldb::DB::Open(options, PathToUtf8String(path), &db)};
    EXPECT_TRUE(status.ok()) << status.ToString();
    // Ownership is taken before the null check. The iterator is declared later and so is destroyed
    // first, which LevelDB requires: iterators must go before their database.
    std::unique_ptr<leveldb::DB> owner{db};
    RawMap records;
    // EXPECT_TRUE does not stop the function, so a failed open has to leave here before db is
    // dereferenced.
    if (!db) return records;
    std::unique_ptr<leveldb::Iterator> it{db->NewIterator({})};
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
        records.emplace(it->key().ToString(), it->value().ToString());
    }
    return records;
}

// An on-disk store with a 1 MiB cache. Tests that need memory_only or other options change the
// returned struct before opening.
DBParams Params(const fs::path& path, bool obfuscate, bool wipe = false)
{
    return DBParams{.path = path, .cache_bytes = 1 << 20, .memory_only = false, .wipe_data = wipe, .obfuscate = obfuscate};
}

// Copies by length, so zero bytes inside keys and values survive.
std::string Str(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/** The 8 key bytes stored in a key record's value (compact size 8, then the key). */
std::string KeyFromRecord(const std::string& value)
{
    // One length byte plus 8 key bytes. A record that was itself XORed would normally fail the
    // length byte check.
    EXPECT_EQ(value.size(), 9u);
    EXPECT_EQ(value[0], '\x08');
    return value.substr(1);
}

// Repeats the key over the data from offset 0, the same alignment the stored values are expected
// to have. The key must not be empty, because its size is the divisor of the index.
std::string Xor(const std::string& data, const std::string& key)
{
    std::string out{data};
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

// Gives 32 consecutive byte values, e.g. 7 to 38 for fill 7, so that shifted or reordered bytes
// show up in a comparison.
uint256 SampleHash(uint8_t fill)
{
    uint256 h;
    for (size_t i = 0; i < h.size(); ++i) h.data()[i] = static_cast<unsigned char>(fill + i);
    return h;
}

} // namespace

TEST(DBWrapperTest, NewStoreGetsOnlyAnUnobfuscatedKeyRecord)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    std::string key_bytes;
    {
        // The inner scope closes the store before RawRecords opens it. The key is copied out as a
        // string beforehand because the wrapper is gone by then.
        CDBWrapper db{Params(path, /*obfuscate=*/true)};
        EXPECT_TRUE(db.GetObfuscation());
        const Obfuscation::KeyBytes k{db.GetObfuscation().GetKeyBytes()};
        key_bytes = Str(k);
    }
    const RawMap raw{RawRecords(path)};
    // Fatal, since begin() of an empty map must not be dereferenced below.
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw.begin()->first, KEY_RECORD_KEY);
    // The record holds the key in plain form. It has to be readable before any key is known.
    EXPECT_EQ(KeyFromRecord(raw.begin()->second), key_bytes);
}

TEST(DBWrapperTest, ValuesAreObfuscatedAndKeysAreNot)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    const std::pair<uint8_t, uint256> key{'b', SampleHash(7)};
    // Serializes to 46 bytes, a length byte and 45 of 0x5a. That is five full turns of the 8-byte
    // key and 6 bytes more, so both the repetition and a partial last turn are covered.
    const Bytes value(45, 0x5a);
    std::string expected_key;
    std::string expected_value;
    {
        // The plain bytes come from the same stream serialization that typed keys and values go
        // through: 33 bytes for the key, one for 'b' and 32 for the hash.
        DataStream k;
        k << key;
        expected_key = k.str();
        DataStream v;
        v << value;
        expected_value = v.str();
    }
    {
        CDBWrapper db{Params(path, /*obfuscate=*/true)};
        EXPECT_TRUE(db.Store(key, value));
        Bytes back;
        ASSERT_TRUE(db.Read(key, back));
        EXPECT_EQ(back, value);

        DataStream k;
        k << key;
        // ReadImpl hands back the stored bytes before the key is applied, unlike Read above, so
        // they must differ from the plain serialization.
        const std::optional<std::string> raw{db.ReadImpl(k)};
        ASSERT_TRUE(raw);
        EXPECT_NE(*raw, expected_value);

        const std::unique_ptr<CDBIterator> it{db.CreateIterator()};
        // A seek lands on the first key not less than the target, so the raw key is compared to
        // prove that this very record was found.
        it->SeekTo(key);
        ASSERT_TRUE(it->IsValid());
        EXPECT_EQ(Str(it->RawKey()), expected_key);
        Bytes via_iter;
        // The iterator takes the XOR off by itself, just as Read does.
        ASSERT_TRUE(it->ReadValue(via_iter));
        EXPECT_EQ(via_iter, value);
    }
    const RawMap raw{RawRecords(path)};
    // The key record and the one stored value.
    ASSERT_EQ(raw.size(), 2u);
    const std::string obf_key{KeyFromRecord(raw.at(KEY_RECORD_KEY))};
    ASSERT_TRUE(raw.contains(expected_key));
    // Ties the three views together: the plain bytes XORed with the key from the key record are
    // exactly what lies on disk under the plain key.
    EXPECT_EQ(raw.at(expected_key), Xor(expected_value, obf_key));
}

TEST(DBWrapperTest, StoreWithoutKeyStaysPlainEvenWhenReopenedWithObfuscation)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    {
        // Set up before the wrapper, because opening the store is what logs the key line.
        LogCapture log;
        CDBWrapper db{Params(path, /*obfuscate=*/false)};
        EXPECT_FALSE(db.GetObfuscation());
        EXPECT_TRUE(db.Store(std::string{"k"}, uint32_t{0x01020304}));
        EXPECT_TRUE(log.Contains("Using obfuscation key for " + PathToUtf8String(path) + ": 0000000000000000"));
    }
    {
        CDBWrapper db{Params(path, /*obfuscate=*/true)};
        // The flag makes a key only for a store that is still empty. This one already holds a
        // plain value, and applying a new key to it would garble that value on reading.
        EXPECT_FALSE(db.GetObfuscation());
        uint32_t v{0};
        ASSERT_TRUE(db.Read(std::string{"k"}, v));
        EXPECT_EQ(v, 0x01020304u);
    }
    const RawMap raw{RawRecords(path)};
    ASSERT_EQ(raw.size(), 1u);
    // A string key carries its length in front, 0x01 and then 'k'.
    EXPECT_EQ(raw.begin()->first, std::string("\x01k", 2));
    // Integers are serialized little-endian, so 0x01020304 lies on disk as 04 03 02 01.
    EXPECT_EQ(raw.begin()->second, std::string("\x04\x03\x02\x01", 4));
}

TEST(DBWrapperTest, ExistingKeyIsHonouredWithoutTheFlag)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    // Declared outside the scope so that it outlives the first wrapper and can be compared after
    // reopening.
    Obfuscation first;
    {
        CDBWrapper db{Params(path, /*obfuscate=*/true)};
        first = db.GetObfuscation();
        EXPECT_TRUE(db.Store(uint8_t{'x'}, uint64_t{42}));
    }
    CDBWrapper db{Params(path, /*obfuscate=*/false)};
    // A key record already in the store wins over the flag. Otherwise the values written under it
    // could no longer be read.
    EXPECT_TRUE(db.GetObfuscation() == first);
    uint64_t v{0};
    // Getting 42 back shows that the recovered key is really applied, not just reported.
    ASSERT_TRUE(db.Read(uint8_t{'x'}, v));
    EXPECT_EQ(v, 42u);
}

TEST(DBWrapperTest, MalformedKeyRecordCountsAsMissing)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    {
        CDBWrapper db{Params(path, /*obfuscate=*/false)};
        // Seven bytes serialize to 8 with their length byte, one short of the 9 that a key record
        // needs.
        EXPECT_TRUE(db.Store(CDBWrapper::OBFUSCATION_KEY_KEY, Bytes(7, 0xff)));
    }
    // The store is not empty, so no new key is made either.
    CDBWrapper db{Params(path, /*obfuscate=*/true)};
    EXPECT_FALSE(db.GetObfuscation());
}

TEST(DBWrapperTest, WipeDestroysTheOldStore)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    {
        CDBWrapper db{Params(path, /*obfuscate=*/false)};
        EXPECT_TRUE(db.Store(uint8_t{1}, uint8_t{2}));
    }
    CDBWrapper db{Params(path, /*obfuscate=*/true, /*wipe=*/true)};
    // Empty again, so it received a key.
    EXPECT_TRUE(db.GetObfuscation());
    // The second sign of a wipe: the old record itself is gone.
    EXPECT_FALSE(db.Contains(uint8_t{1}));
}

TEST(DBWrapperTest, InMemoryStoreTouchesNoDisk)
{
    ScratchDir dir;
    const fs::path path{dir / "mem"};
    LogCapture log;
    // Wiping is requested too, to show that a memory-only store skips both the wipe and the open
    // on disk.
    DBParams params{Params(path, /*obfuscate=*/true, /*wipe=*/true)};
    // Set by hand because Params fixes this field to false.
    params.memory_only = true;
    CDBWrapper db{params};
    // Checked while the store is open, so the directory cannot merely have been cleaned up on
    // closing.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(log.Contains("Opening LevelDB in"));
    EXPECT_FALSE(log.Contains("Wiping LevelDB in"));
    EXPECT_TRUE(log.Contains("Wrote new obfuscation key for"));
    EXPECT_TRUE(db.GetObfuscation());
    // A synced write must succeed even though there is no file to sync.
    EXPECT_TRUE(db.Store(uint8_t{3}, std::string{"three"}, /*sync=*/true));
    std::string v;
    ASSERT_TRUE(db.Read(uint8_t{3}, v));
    EXPECT_EQ(v, "three");
}

TEST(DBWrapperTest, ReadContainsRemove)
{
    ScratchDir dir;
    CDBWrapper db{Params(dir / "db", /*obfuscate=*/true)};
    const uint256 key{SampleHash(1)};
    uint256 value{SampleHash(100)};
    EXPECT_FALSE(db.Contains(key));
    uint256 out;
    EXPECT_FALSE(db.Read(key, out));
    // A read that finds nothing leaves the output as it was, here the null hash.
    EXPECT_TRUE(out.IsNull());

    EXPECT_TRUE(db.Store(key, value, /*sync=*/true));
    EXPECT_TRUE(db.Contains(key));
    ASSERT_TRUE(db.Read(key, out));
    EXPECT_EQ(out, value);

    // A value that does not decode as the asked type reads as false.
    std::array<unsigned char, 40> too_long;
    // The record holds the 32 bytes of a hash while the array wants 40, so decoding runs out of
    // data. The result is false and no exception leaves Read.
    EXPECT_FALSE(db.Read(key, too_long));

    EXPECT_TRUE(db.Remove(key));
    EXPECT_FALSE(db.Contains(key));
    EXPECT_FALSE(db.Read(key, out));
    // Removing a missing key is not an error.
    EXPECT_TRUE(db.Remove(key, /*sync=*/true));
}

TEST(DBWrapperTest, BatchSizeEstimate)
{
    ScratchDir dir;
    CDBWrapper db{Params(dir / "db", /*obfuscate=*/true)};
    const std::array<unsigned char, 33> key33{};
    DataStream value;

    CDBBatch batch{db};
    // The fixed header of a LevelDB write batch: an 8-byte sequence number and a 4-byte record
    // count.
    EXPECT_EQ(batch.EstimatedSize(), 12u);

    value.resize(100);
    batch.PutObfuscated(std::as_bytes(std::span{key33}), value);
    // A put adds a tag byte, a length prefix with the key, and a length prefix with the value: 12
    // + 1 + 1 + 33 + 1 + 100 = 148.
    EXPECT_EQ(batch.EstimatedSize(), 148u);

    batch.Reset();
    EXPECT_EQ(batch.EstimatedSize(), 12u);
    value.resize(200);
    batch.PutObfuscated(std::as_bytes(std::span{key33}), value);
    // A 200-byte value needs a two-byte length prefix: 12 + 1 + 1 + 33 + 2 + 200 = 249.
    EXPECT_EQ(batch.EstimatedSize(), 249u);

    batch.Reset();
    batch.DeleteSerialized(std::as_bytes(std::span{key33}));
    // A delete has a tag and a key but no value: 12 + 1 + 1 + 33 = 47.
    EXPECT_EQ(batch.EstimatedSize(), 47u);

    // Both length prefixes grow at 128 bytes.
    batch.Reset();
    const std::array<unsigned char, 128> key128{};
    value.resize(128);
    batch.PutObfuscated(std::as_bytes(std::span{key128}), value);
    // The 3 is the tag and two one-byte prefixes. Each extra 1 is the second prefix byte that a
    // length of 128 needs.
    EXPECT_EQ(batch.EstimatedSize(), 12u + 3 + 1 + 128 + 1 + 128);
    // No Reset before this one, so the delete is added on top of the put: a tag and a two-byte
    // prefix, then 128 key bytes.
    batch.DeleteSerialized(std::as_bytes(std::span{key128}));
    EXPECT_EQ(batch.EstimatedSize(), 12u + 3 + 1 + 128 + 1 + 128 + 2 + 1 + 128);

    // Typed puts count the serialized sizes: a 33-byte key and a 100-byte value serialize as
    // 33 and 101 bytes here.
    batch.Reset();
    batch.Put(std::pair<uint8_t, uint256>{'c', uint256{}}, Bytes(100));
    // The 101 is the vector's own length byte and its 100 bytes. The length prefix that LevelDB
    // adds for the value is a separate byte, counted in the 3.
    EXPECT_EQ(batch.EstimatedSize(), 12u + 3 + 33 + 101);
}

TEST(DBWrapperTest, BatchAppliesPutsAndDeletesTogether)
{
    ScratchDir dir;
    CDBWrapper db{Params(dir / "db", /*obfuscate=*/true)};
    // Written before the batch so that the batch's delete has a record to remove.
    EXPECT_TRUE(db.Store(uint8_t{'a'}, uint32_t{1}));
    CDBBatch batch{db};
    batch.Put(uint8_t{'b'}, uint32_t{2});
    batch.Delete(uint8_t{'a'});
    batch.Put(uint8_t{'c'}, uint32_t{3});
    // A batch only collects changes. The store must not show them before WriteBatch.
    EXPECT_FALSE(db.Contains(uint8_t{'b'}));
    EXPECT_TRUE(db.WriteBatch(batch, /*sync=*/true));
    // One WriteBatch call applies the delete and the puts on both sides of it.
    EXPECT_FALSE(db.Contains(uint8_t{'a'}));
    uint32_t v{0};
    ASSERT_TRUE(db.Read(uint8_t{'b'}, v));
    EXPECT_EQ(v, 2u);
    ASSERT_TRUE(db.Read(uint8_t{'c'}, v));
    EXPECT_EQ(v, 3u);
}

TEST(DBWrapperTest, IterationInKeyOrder)
{
    ScratchDir dir;
    CDBWrapper db{Params(dir / "db", /*obfuscate=*/true)};
    EXPECT_FALSE(db.HasNoRecords()); // the key record
    // Inserted out of order; LevelDB orders the serialized keys bytewise.
    for (const uint32_t n : {30u, 10u, 20u}) {
        // The number is serialized little-endian, so byte order agrees with numeric order here
        // only because the values are below 256. 256 would be 00 01 00 00 and sort ahead of 10,
        // which is 0a 00 00 00.
        EXPECT_TRUE(db.Store(std::pair<uint8_t, uint32_t>{'n', n}, std::to_string(n)));
    }
    EXPECT_TRUE(db.Store(uint8_t{'z'}, std::string{"last"}));

    const std::unique_ptr<CDBIterator> it{db.CreateIterator()};
    // A single 'n' byte is a prefix of the pair keys and sorts before them, so the seek lands on
    // the first pair. It also skips the key record, which begins with 0x0e.
    it->SeekTo(uint8_t{'n'});
    std::vector<uint32_t> seen;
    for (; it->IsValid(); it->Advance()) {
        std::pair<uint8_t, uint32_t> key;
        // Leaves at the first key that does not decode as the pair or has another prefix. Without
        // this the loop would run on into unrelated records.
        if (!it->ReadKey(key) || key.first != 'n') break;
        std::string value;
        ASSERT_TRUE(it->ReadValue(value));
        EXPECT_EQ(value, std::to_string(key.second));
        seen.push_back(key.second);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{10, 20, 30}));
    // The loop stopped at 'z', whose single key byte does not decode as the pair.
    ASSERT_TRUE(it->IsValid());
    EXPECT_EQ(Str(it->RawKey()), "z");
    std::pair<uint8_t, uint32_t> short_key;
    EXPECT_FALSE(it->ReadKey(short_key));
    // 'z' is the last key in the store, so one more step ends the iteration.
    it->Advance();
    EXPECT_FALSE(it->IsValid());

    it->SeekToStart();
    ASSERT_TRUE(it->IsValid());
    // The key record begins with 0x0e, which sorts below the letters used as prefixes here, so it
    // is the first record of the store.
    EXPECT_EQ(Str(it->RawKey()), std::string("\x0e\x00obfuscate_key", 15));
}

TEST(DBWrapperTest, EmptyStoreHasNoRecords)
{
    ScratchDir dir;
    CDBWrapper db{Params(dir / "db", /*obfuscate=*/false)};
    EXPECT_TRUE(db.HasNoRecords());
    EXPECT_TRUE(db.Store(uint8_t{0}, uint8_t{0}));
    EXPECT_FALSE(db.HasNoRecords());
}

TEST(DBWrapperTest, PropertiesAndRangeSize)
{
    ScratchDir dir;
    CDBWrapper db{Params(dir / "db", /*obfuscate=*/false)};
    // An unknown property comes back as an empty result, not as an error.
    EXPECT_FALSE(db.QueryProperty("leveldb.no-such-property"));
    EXPECT_TRUE(db.QueryProperty("leveldb.stats"));
    EXPECT_GT(db.DynamicMemoryUsage(), 0u);

    CDBBatch batch{db};
    // Each record has a 5-byte key and a 101-byte value, so 2000 of them come to 212,000 bytes,
    // well over the 100,000 asked for below.
    for (uint32_t i = 0; i < 2000; ++i) batch.Put(std::pair<uint8_t, uint32_t>{'r', i}, Bytes(100, 0x11));
    ASSERT_TRUE(db.WriteBatch(batch));
    // Moves the records from LevelDB's memory table into table files. Its size estimate covers
    // file space and may leave out data written recently.
    db.CompactAll();
    DataStream begin;
    // The bare prefix byte sorts before each 'r' key and 's' sorts after them all, so the two
    // bounds enclose the whole group.
    begin << uint8_t{'r'};
    DataStream end;
    end << uint8_t{'s'};
    EXPECT_GT(db.EstimateRangeSize(begin, end), 100'000u);
    // A range with equal ends is empty and must measure zero.
    EXPECT_EQ(db.EstimateRangeSize(end, end), 0u);
}

TEST(DBWrapperTest, CompactOnOpenIsLogged)
{
    ScratchDir dir;
    // Must exist before the wrapper, because compaction runs while the store is being opened.
    LogCapture log;
    DBParams params{Params(dir / "db", /*obfuscate=*/false)};
    params.options.force_compact = true;
    CDBWrapper db{params};
    EXPECT_TRUE(log.Contains("Starting database compaction of "));
    EXPECT_TRUE(log.Contains("Finished database compaction of "));
}

TEST(DBWrapperTest, SecondOpenOfALockedStoreThrows)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    CDBWrapper db{Params(path, /*obfuscate=*/false)};
    // Starts after the first open, so the lines checked below belong to the second attempt.
    LogCapture log;
    // Catches by hand because the message is checked too, which EXPECT_THROW does not offer.
    try {
        CDBWrapper second{Params(path, /*obfuscate=*/false)};
        FAIL() << "opened a store that is in use";
    } catch (const dbwrapper_error& e) {
        // rfind with position 0 is a prefix test. The rest of the message is left open because it
        // depends on the scratch path.
        EXPECT_EQ(std::string{e.what()}.rfind("Fatal LevelDB error: IO error: lock ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(log.Contains("Fatal LevelDB error: IO error: lock "));
    // The log also carries a hint on getting more diagnostics, which the exception text is not
    // asked to contain.
    EXPECT_TRUE(log.Contains("You can use -debug=leveldb to get more complete diagnostic messages"));
}

TEST(DBWrapperTest, CorruptTableFileIsAFatalReadError)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    // Large enough that offset 1000, where the bytes are overwritten below, falls inside the
    // stored value.
    const Bytes value(4000, 0x42);
    {
        CDBWrapper db{Params(path, /*obfuscate=*/false)};
        EXPECT_TRUE(db.Store(uint8_t{'k'}, value, /*sync=*/true));
        // Until a compaction the record sits in the write-ahead log and the memory table. This
        // puts it into an .ldb file that can be damaged.
        db.CompactAll();
    }
    // Flip bytes in the middle of the data block of the only table file.
    bool corrupted{false};
    for (const auto& entry : std::filesystem::directory_iterator{path}) {
        if (entry.path().extension() != ".ldb") continue;
        std::fstream f{entry.path(), std::ios::in | std::ios::out | std::ios::binary};
        // Replaces bytes 1000 to 1007. The value is 0x42 throughout and none of the new bytes
        // equals that, so the block's content really changes.
        f.seekp(1000);
        const char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        f.write(junk, sizeof(junk));
        corrupted = f.good();
    }
    // Guards against a run that found no table file, where the checks below would be reading an
    // intact store.
    ASSERT_TRUE(corrupted);

    // Opening still succeeds. The damage comes to light when the block holding the record is read.
    CDBWrapper db{Params(path, /*obfuscate=*/false)};
    LogCapture log;
    Bytes out;
    try {
        (void)db.Read(uint8_t{'k'}, out);
        FAIL() << "read a corrupt record";
    } catch (const dbwrapper_error& e) {
        EXPECT_EQ(std::string{e.what()}.rfind("Fatal LevelDB error: Corruption: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(log.Contains("LevelDB read failure: Corruption: "));
    // A damaged store must not pass for a missing key: Contains throws here and does not answer
    // false.
    EXPECT_THROW(db.Contains(uint8_t{'k'}), dbwrapper_error);
}

TEST(DBWrapperTest, DestroyDatabaseRemovesTheStore)
{
    ScratchDir dir;
    const fs::path path{dir / "db"};
    {
        // Opened and closed at once, which leaves a store on disk that holds its key record and is
        // no longer locked.
        CDBWrapper db{Params(path, /*obfuscate=*/true)};
    }
    EXPECT_TRUE(DestroyDatabase(PathToUtf8String(path)));
    // CURRENT names the active manifest and belongs to any LevelDB store, so its absence means
    // that the store is gone.
    EXPECT_FALSE(fs::exists(path / "CURRENT"));
    EXPECT_TRUE(DatabaseSanityCheck());
}

namespace {

/** Routes a message through the adapter as LevelDB would. */
void LibraryLog(CVessaroLevelDBLogger& logger, const char* format, ...)
{
    // Logv takes a va_list, as LevelDB's logger interface prescribes, so the variable arguments
    // are packed here and released after the call.
    std::va_list ap;
    va_start(ap, format);
    logger.Logv(format, ap);
    va_end(ap);
}

/** Enables the leveldb category and collects the lines while it lives. */
class LevelDBLogLines
{
public:
    // m_capture is a member and therefore already collecting when this body runs. Timestamps are
    // turned off for the lifetime of the object, and the earlier setting is kept for the
    // destructor.
    LevelDBLogLines()
    {
        m_saved_timestamps = GlobalLogger().m_log_timestamps.load();
        GlobalLogger().m_log_timestamps = false;
        GlobalLogger().EnableCategory(VXLog::LEVELDB);
    }
    // Puts the timestamp setting back, but turns the category off whatever its state was before.
    // The logger is global, so without this the settings would leak into later tests.
    ~LevelDBLogLines()
    {
        GlobalLogger().DisableCategory(VXLog::LEVELDB);
        GlobalLogger().m_log_timestamps = m_saved_timestamps;
    }
    /** The texts of the leveldb lines, category prefix removed. */
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        const std::string prefix{"[leveldb:debug] "};
        for (const std::string& line : m_capture.Lines()) {
            // Everything up to and including the prefix is cut, and lines without it are dropped,
            // so messages of other categories do not disturb the comparison.
            const size_t at{line.find(prefix)};
            if (at != std::string::npos) texts.push_back(line.substr(at + prefix.size()));
        }
        return texts;
    }

private:
    LogCapture m_capture;
    bool m_saved_timestamps;
};

} // namespace

TEST(LevelDBLoggerTest, OneLinePerMessage)
{
    CVessaroLevelDBLogger logger;
    LevelDBLogLines lines;
    LibraryLog(logger, "word\n");
    LibraryLog(logger, "word");
    LibraryLog(logger, "%s and %d", "args", 7);
    LibraryLog(logger, "");
    LibraryLog(logger, "two\nlines");
    // A newline is added only where the message does not end in one, so "word\n" and "word" come
    // out alike. An empty message still gives a line, and a newline inside a message does not
    // split it.
    EXPECT_EQ(lines.Texts(), (std::vector<std::string>{"word\n", "word\n", "args and 7\n", "\n", "two\nlines\n"}));
}

TEST(LevelDBLoggerTest, LongMessages)
{
    CVessaroLevelDBLogger logger;
    LevelDBLogLines lines;
    const std::string m499(499, 'a');
    const std::string m500(500, 'b');
    const std::string m40000(40000, 'c');
    LibraryLog(logger, "%s", m499.c_str());
    LibraryLog(logger, "%s", m500.c_str());
    LibraryLog(logger, "%s", m40000.c_str());
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // during the call.
    LibraryLog(logger, "%s\n", std::string(29999, 'd').c_str());
    const std::vector<std::string> texts{lines.Texts()};
    // Fatal because the entries are indexed below. It also shows that even the longest message
    // stays a single line.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], m499 + "\n");
    EXPECT_EQ(texts[1], m500 + "\n");
    // An overlong message is cut, not dropped: 29,999 of the 40,000 characters remain and a
    // newline closes the line.
    EXPECT_EQ(texts[2], std::string(29999, 'c') + "\n");
    // Together with its newline this message is exactly 30,000 characters long and comes out
    // complete, with one newline and not two.
    EXPECT_EQ(texts[3], std::string(29999, 'd') + "\n");
}

TEST(LevelDBLoggerTest, SilentWhileTheCategoryIsOff)
{
    CVessaroLevelDBLogger logger;
    LogCapture capture;
    // Turned off explicitly because the logger is shared by the whole process.
    GlobalLogger().DisableCategory(VXLog::LEVELDB);
    LibraryLog(logger, "hidden message");
    EXPECT_FALSE(capture.Contains("hidden message"));
}

TEST(LevelDBLoggerTest, LibraryMessagesReachTheLogWhenEnabled)
{
    ScratchDir dir;
    {
        // Leaves a store with one logged write behind. It is closed before the lines are
        // collected, so that they cover only the reopening and the second store.
        CDBWrapper db{Params(dir / "db", /*obfuscate=*/false)};
        ASSERT_TRUE(db.Store(uint8_t{1}, uint8_t{1}));
    }
    LevelDBLogLines lines;
    {
        // Reopening replays the write-ahead log, which LevelDB reports through the adapter.
        CDBWrapper db{Params(dir / "db", /*obfuscate=*/false)};
        ASSERT_TRUE(db.Store(uint8_t{2}, uint8_t{2}));
    }
    bool max_open_files{false};
    bool write_batch{false};
    bool library{false};
    for (const std::string& t : lines.Texts()) {
        // These two prefixes mark the wrapper's own messages in the same category. Whatever else
        // appears is counted as coming from LevelDB, so the test does not depend on the library's
        // wording.
        const bool ours{t.starts_with("LevelDB using max_open_files=") || t.starts_with("WriteBatch memory usage: db=db, before=")};
        max_open_files |= t.starts_with("LevelDB using max_open_files=");
        write_batch |= t.starts_with("WriteBatch memory usage: db=db, before=");
        library |= !ours;
    }
    EXPECT_TRUE(max_open_files);
    EXPECT_TRUE(write_batch);
    EXPECT_TRUE(library);
}
