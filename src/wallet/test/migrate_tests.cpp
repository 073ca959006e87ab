// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The read-only Berkeley DB reader against files from the independent page writer
// test/models/bdb_pages.py: accepted files give the writer's records, broken ones the message of
// the first check they fail.

#include <wallet/migrate.h>

#include <crypto/hex_base.h>
#include <streams.h>
#include <test/lib/files.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <util/fs_helpers.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace wallet {
namespace {

class BerkeleyROTest : public testing::Test
{
protected:
    const ScopedChain m_regtest{ChainKind::REGTEST};
    void SetUp() override
    {
        const std::string out{RunPython(
            "import runpy, sys; sys.argv = ['bdb_pages.py', '--all', sys.argv[1]]; "
            "runpy.run_path('" VESSARO_SOURCE_DIR "/test/models/bdb_pages.py', run_name='__main__')",
            {PathToUtf8String(m_dir.path())})};
        std::istringstream lines{out};
        for (std::string name; std::getline(lines, name);) m_variants.push_back(name);
    }

    /** The reader's view of a file: its records as "key value" lines, or "error: <message>". */
    static std::string Read(const fs::path& file)
    {
        DatabaseOptions options;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenBerkeleyReadOnlyDatabase(file, options, status, error)};
        if (!db) {
            EXPECT_EQ(status, DatabaseStatus::STATUS_LOAD_FAILED);
            return "error: " + error.original + "\n";
        }
        EXPECT_EQ(status, DatabaseStatus::STATUS_SUCCESS);
        std::string text;
        auto batch{db->CreateBatch()};
        auto cursor{batch->GetNewCursor()};
        while (true) {
            DataStream key, value;
            if (cursor->Next(key, value) != DatabaseCursor::Status::MORE) break;
            const std::string k{HexStrOf(std::as_bytes(std::span{key}))};
            const std::string v{HexStrOf(std::as_bytes(std::span{value}))};
            text += (k.empty() ? "-" : k) + " " + (v.empty() ? "-" : v) + "\n";
        }
        return text;
    }

    ScratchDir m_dir;
    std::vector<std::string> m_variants;
};

TEST_F(BerkeleyROTest, EveryVariantOfThePageWriter)
{
    ASSERT_GE(m_variants.size(), 40u);
    for (const std::string& name : m_variants) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Read(m_dir / PathFromUtf8String(name)), ReadTextFile(m_dir / PathFromUtf8String(name + ".expected")));
    }
}

TEST_F(BerkeleyROTest, BatchAcceptsAndDropsWrites)
{
    auto db{std::make_unique<BerkeleyRODatabase>(m_dir / "basic")};
    EXPECT_EQ(db->FormatName(), "bdb_ro");
    EXPECT_EQ(db->ListFiles(), std::vector<fs::path>{m_dir / "basic"});
    auto batch{db->CreateBatch()};
    DataStream value;
    EXPECT_TRUE(batch->ReadKey(DataStream{HexBytes("01")}, value));
    EXPECT_TRUE(batch->WriteKey(DataStream{HexBytes("77")}, DataStream{HexBytes("01")}));
    EXPECT_FALSE(batch->HasRecordKey(DataStream{HexBytes("77")}));
    EXPECT_FALSE(batch->EraseRecordKey(DataStream{HexBytes("01")}));
    EXPECT_FALSE(batch->EraseKeyPrefix({}));
    EXPECT_FALSE(batch->TxnBegin());
    EXPECT_FALSE(batch->TxnCommit());
    EXPECT_FALSE(db->Rewrite());
    EXPECT_TRUE(batch->HasRecordKey(DataStream{HexBytes("01")}));
}

TEST_F(BerkeleyROTest, PrefixCursorClearsItsStreamsAndKeepsToThePrefix)
{
    auto db{std::make_unique<BerkeleyRODatabase>(m_dir / "two_level")};
    auto batch{db->CreateBatch()};
    // Keys are three equal bytes: the prefix 0505 selects only 050505; the one-byte key 05 of a
    // shorter record sorts just before the range and must not come out.
    db->m_records_by_key.emplace(RecordBytes{std::byte{0x05}}, RecordBytes{std::byte{0x01}});
    const std::vector<std::byte> prefix{HexStdBytes("0505")};
    auto cursor{batch->GetPrefixCursor(prefix)};
    // Streams that hold something already, as a loader reusing one pair would pass them: the
    // record replaces what they held.
    DataStream key{HexBytes("aa")}, value{HexBytes("bb")};
    ASSERT_EQ(cursor->Next(key, value), DatabaseCursor::Status::MORE);
    EXPECT_EQ(HexStrOf(std::as_bytes(std::span{key})), "050505");
    EXPECT_EQ(HexStrOf(std::as_bytes(std::span{value})).substr(0, 2), "05");
    EXPECT_EQ(cursor->Next(key, value), DatabaseCursor::Status::DONE);
}

/** The records a prefix must select from a map of two-byte keys 0000..ffff, each twice (a key and
 *  the key followed by 00), plus the short key of the prefix's first byte alone: every key that
 *  begins with the prefix, in order. */
TEST_F(BerkeleyROTest, PrefixLookupsOnAHundredThousandRecords)
{
    auto db{std::make_unique<BerkeleyRODatabase>(m_dir / "two_level")};
    db->m_records_by_key.clear();
    for (unsigned v = 0; v < 0x10000; ++v) {
        const std::byte hi{static_cast<unsigned char>(v >> 8)}, lo{static_cast<unsigned char>(v)};
        db->m_records_by_key.emplace(RecordBytes{hi, lo}, RecordBytes{hi});
        if (v % 2 == 0) db->m_records_by_key.emplace(RecordBytes{hi, lo, std::byte{0}}, RecordBytes{lo});
    }
    for (unsigned v = 0; v < 0x100; ++v) {
        db->m_records_by_key.emplace(RecordBytes{std::byte{static_cast<unsigned char>(v)}}, RecordBytes{});
    }
    ASSERT_EQ(db->m_records_by_key.size(), 0x10000u + 0x8000u + 0x100u);
    auto batch{db->CreateBatch()};
    const auto keys_of = [&](const std::string& prefix_hex) {
        std::vector<std::string> keys;
        auto cursor{batch->GetPrefixCursor(HexStdBytes(prefix_hex))};
        DataStream key, value;
        while (cursor->Next(key, value) == DatabaseCursor::Status::MORE) keys.push_back(HexStrOf(std::as_bytes(std::span{key})));
        return keys;
    };
    struct Case {
        std::string prefix;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {"1234", {"1234", "123400"}},
        {"1235", {"1235"}},
        {"ffff", {"ffff"}},
        {"ff00", {"ff00", "ff0000"}},
        {"123400", {"123400"}},
        {"12340000", {}},
        {"00ff", {"00ff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(keys_of(c.prefix), c.keys);
    }
    // A one-byte prefix: its short key, then the 256 two-byte keys and 128 three-byte keys.
    const auto ff{keys_of("ff")};
    ASSERT_EQ(ff.size(), 1u + 256u + 128u);
    EXPECT_EQ(ff.front(), "ff");
    EXPECT_EQ(ff.back(), "ffff");
    // The empty prefix walks every record.
    EXPECT_EQ(keys_of("").size(), db->m_records_by_key.size());
}

TEST_F(BerkeleyROTest, Backup)
{
    auto db{std::make_unique<BerkeleyRODatabase>(m_dir / "basic")};
    // Onto itself: refused.
    EXPECT_FALSE(db->Backup(PathToUtf8String(m_dir / "basic")));
    // Into a directory: the directory's data file.
    fs::create_directories(m_dir / "into");
    ASSERT_TRUE(db->Backup(PathToUtf8String(m_dir / "into")));
    EXPECT_EQ(ReadTextFile(m_dir / "into" / "wallet.dat"), ReadTextFile(m_dir / "basic"));
    EXPECT_EQ(FileMode(m_dir / "into" / "wallet.dat"), 0600u);
    // Over a previous backup: replaced whole, nothing left beside it.
    WriteTextFile(m_dir / "old_backup", "previous");
    ASSERT_TRUE(db->Backup(PathToUtf8String(m_dir / "old_backup")));
    EXPECT_EQ(ReadTextFile(m_dir / "old_backup"), ReadTextFile(m_dir / "basic"));
    // A target that cannot be written keeps the previous file.
    EXPECT_FALSE(db->Backup(PathToUtf8String(m_dir / "missing_dir" / "backup.dat")));
    // The same records through OpenWalletDatabase with the read-only format.
    fs::create_directories(m_dir / "wallet_dir");
    ASSERT_TRUE(db->Backup(PathToUtf8String(m_dir / "wallet_dir" / "wallet.dat")));
    DatabaseOptions options;
    options.required_format = DatabaseFileFormat::BerkeleyReadOnly;
    DatabaseStatus status;
    bilingual_str error;
    auto opened{OpenWalletDatabase(m_dir / "wallet_dir", options, status, error)};
    ASSERT_TRUE(opened) << error.original;
    EXPECT_EQ(opened->FormatName(), "bdb_ro");
    EXPECT_EQ(DumpRecords(*opened), DumpRecords(*db));
}

} // namespace
} // namespace wallet
