// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/db.h>

#include <common/args.h>
#include <test/lib/files.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace wallet {
namespace {

/** A file of `size` bytes with the btree magic at offset 12 in the given byte order. */
void WriteBDBLike(const fs::path& path, size_t size = 4096, bool swapped = false)
{
    // Callers may pass nested paths such as nested/deeper/wallet.dat without making the folders
    // first.
    fs::create_directories(path.parent_path());
    // The size must be at least 16, because the magic fills bytes 12 to 15 and nothing here checks
    // the bound.
    std::vector<unsigned char> bytes(size, 0);
    const unsigned char magic[4]{0x62, 0x31, 0x05, 0x00};
    // In the plain order bytes 12 to 15 read 62 31 05 00; with swapped set they read 00 05 31 62,
    // as a machine of the other byte order would have written them.
    for (int i = 0; i < 4; ++i) bytes[12 + i] = swapped ? magic[3 - i] : magic[i];
    WriteFileBytes(path, bytes);
}

/** A SQLite header with the network's message start as application id. */
void WriteSQLiteLike(const fs::path& path, size_t size = 512, std::vector<unsigned char> message_start = {0xfa, 0xbf, 0xb5, 0xda})
{
    fs::create_directories(path.parent_path());
    // The size must be at least 72: the message start is copied to bytes 68 to 71. The zero fill
    // also supplies the NUL that ends the 16-byte SQLite header string, since the text copied
    // below has only 15 characters.
    std::vector<unsigned char> bytes(size, 0);
    const std::string magic{"SQLite format 3"};
    std::copy(magic.begin(), magic.end(), bytes.begin());
    std::copy(message_start.begin(), message_start.end(), bytes.begin() + 68);
    WriteFileBytes(path, bytes);
}

// GoogleTest builds a new fixture object for each test, so the chain selection and the scratch
// directory are set up again each time and the tests do not depend on their order.
class WalletDbTest : public testing::Test
{
protected:
    // Wallet files carry the selected network's message start.
    const ScopedChain m_regtest{ChainKind::REGTEST};
    ScratchDir m_dir;
};

TEST_F(WalletDbTest, RecognitionBySizeAndHeader)
{
    // The files on either side of a limit differ by one byte in length and in nothing else, so
    // 4095 against 4096 and 511 against 512 pin the exact minimum sizes.
    WriteBDBLike(m_dir / "bdb_4095", 4095);
    WriteBDBLike(m_dir / "bdb_4096", 4096);
    WriteBDBLike(m_dir / "bdb_swapped", 4096, /*swapped=*/true);
    WriteSQLiteLike(m_dir / "sqlite_511", 511);
    WriteSQLiteLike(m_dir / "sqlite_512", 512);
    // Same length and header text as sqlite_512; only the four application id bytes differ, so the
    // refusal below can come from nothing but the network check.
    WriteSQLiteLike(m_dir / "sqlite_main", 512, {'Z', 'V', 'Q', '!'});
    EXPECT_FALSE(IsBDBFile(m_dir / "bdb_4095"));
    EXPECT_TRUE(IsBDBFile(m_dir / "bdb_4096"));
    EXPECT_TRUE(IsBDBFile(m_dir / "bdb_swapped"));
    EXPECT_FALSE(IsSQLiteFile(m_dir / "sqlite_511"));
    EXPECT_TRUE(IsSQLiteFile(m_dir / "sqlite_512"));
    EXPECT_FALSE(IsSQLiteFile(m_dir / "sqlite_main"));
    EXPECT_FALSE(IsBDBFile(m_dir / "sqlite_512"));
    // At 4096 bytes this file is well past the SQLite minimum of 512, so it is the header that has
    // to refuse it.
    EXPECT_FALSE(IsSQLiteFile(m_dir / "bdb_4096"));
    // A path with nothing behind it must answer false; an exception from either check would fail
    // the test.
    EXPECT_FALSE(IsBDBFile(m_dir / "missing"));
    EXPECT_FALSE(IsSQLiteFile(m_dir / "missing"));
}

TEST_F(WalletDbTest, DataFilePaths)
{
    // The file must exist before the paths are asked for, because the Berkeley answer depends on
    // what is on disk: an existing file is its own data file, while an absent path is taken as a
    // folder that will hold wallet.dat.
    WriteBDBLike(m_dir / "old_wallet");
    EXPECT_EQ(BerkeleyDataFilePath(m_dir / "old_wallet"), m_dir / "old_wallet");
    EXPECT_EQ(BerkeleyDataFilePath(m_dir / "new"), m_dir / "new" / "wallet.dat");
    // SQLite has no single-file form: the same existing file still gets wallet.dat appended.
    EXPECT_EQ(SQLiteDataFilePath(m_dir / "old_wallet"), m_dir / "old_wallet" / "wallet.dat");
}

// One row of the table for OpenWalletDatabase: the state on disk, the options, and the outcome
// they must give.
struct OpenCase {
    // Serves as the trace label and as the folder name under the scratch directory, so it must be
    // unique, or one case would find the files of another.
    const char* name;
    /** Prepares the path (may do nothing). */
    void (*prepare)(const fs::path& path);
    bool must_exist;
    bool must_create;
    // With nullopt the caller accepts whatever format is found.
    std::optional<DatabaseFileFormat> format;
    DatabaseStatus status;
    /** The message with %s for the path; empty for success. */
    std::string error;
};

// Leaves the path absent, which is a different state from the existing but empty folder of
// EmptyDirectory.
void Nothing(const fs::path&) {}
void SQLiteWallet(const fs::path& p)
{
    WriteSQLiteLike(p / "wallet.dat");
}
void BDBWallet(const fs::path& p)
{
    WriteBDBLike(p / "wallet.dat");
}
// A SQLite file that carries another network's id is recognized as no format at all, so opening it
// gives the "recognized format" message and not the "required format" one.
void OtherNetworkSQLite(const fs::path& p)
{
    WriteSQLiteLike(p / "wallet.dat", 512, {'Z', 'V', 'Q', '!'});
}
void EmptyDirectory(const fs::path& p)
{
    fs::create_directories(p);
}

TEST_F(WalletDbTest, OpenWalletDatabaseDecisions)
{
    const std::string not_required{"Failed to load database path '%s'. Data is not in required format."};
    // Some rows also fix which check wins. In bdb_must_create the file is Berkeley while SQLite is
    // required, yet the status is ALREADY_EXISTS: the clash with must_create is reported ahead of
    // the format mismatch. In empty_dir_must_exist the folder is there but holds no data, which
    // counts as BAD_FORMAT and not as NOT_FOUND.
    const OpenCase cases[] = {
        {"missing_must_exist", Nothing, true, false, std::nullopt, DatabaseStatus::STATUS_NOT_FOUND,
         "Failed to load database path '%s'. Path does not exist."},
        {"sqlite_must_create", SQLiteWallet, false, true, std::nullopt, DatabaseStatus::STATUS_ALREADY_EXISTS,
         "Failed to create database path '%s'. Database already exists."},
        {"bdb_must_create", BDBWallet, false, true, DatabaseFileFormat::Sqlite, DatabaseStatus::STATUS_ALREADY_EXISTS,
         "Failed to create database path '%s'. Database already exists."},
        {"sqlite_wants_bdb", SQLiteWallet, false, false, DatabaseFileFormat::Berkeley, DatabaseStatus::STATUS_BAD_FORMAT, not_required},
        {"sqlite_wants_ro", SQLiteWallet, false, false, DatabaseFileFormat::BerkeleyReadOnly, DatabaseStatus::STATUS_BAD_FORMAT, not_required},
        {"bdb_wants_sqlite", BDBWallet, false, false, DatabaseFileFormat::Sqlite, DatabaseStatus::STATUS_BAD_FORMAT, not_required},
        {"bdb_wants_swapped", BDBWallet, false, false, DatabaseFileFormat::BerkeleySwapped, DatabaseStatus::STATUS_BAD_FORMAT, not_required},
        {"other_network_must_exist", OtherNetworkSQLite, true, false, std::nullopt, DatabaseStatus::STATUS_BAD_FORMAT,
         "Failed to load database path '%s'. Data is not in recognized format."},
        {"empty_dir_must_exist", EmptyDirectory, true, false, DatabaseFileFormat::Sqlite, DatabaseStatus::STATUS_BAD_FORMAT,
         "Failed to load database path '%s'. Data is not in recognized format."},
        {"empty_dir_created", EmptyDirectory, false, false, DatabaseFileFormat::Sqlite, DatabaseStatus::STATUS_SUCCESS, ""},
        {"missing_created", Nothing, false, true, DatabaseFileFormat::Sqlite, DatabaseStatus::STATUS_SUCCESS, ""},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path{m_dir / c.name};
        c.prepare(path);
        // Fresh options for each case, so that no setting carries over from the row before.
        DatabaseOptions options;
        options.must_exist = c.must_exist;
        options.must_create = c.must_create;
        options.required_format = c.format;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenWalletDatabase(path, options, status, error)};
        EXPECT_EQ(status, c.status);
        if (c.error.empty()) {
            ASSERT_TRUE(db) << error.original;
            // Both success rows start without a data file, so this shows that the open itself
            // wrote a SQLite header with the selected network's id, while the database is still
            // open.
            EXPECT_TRUE(IsSQLiteFile(path / "wallet.dat"));
        } else {
            EXPECT_FALSE(db);
            std::string expected{c.error};
            // Each non-empty message in the table must contain %s: without it find returns npos
            // and replace throws std::out_of_range.
            expected.replace(expected.find("%s"), 2, PathToUtf8String(path));
            EXPECT_EQ(error.original, expected);
        }
    }
}

/** Each backend reports the data file it has open by its device and inode, from its first write;
 *  a Berkeley DB rewrite, which puts a new file in place of the old, hands over to the new file,
 *  and a closed SQLite database has no file open. */
TEST_F(WalletDbTest, EachBackendReportsTheFileItHasOpen)
{
    // Asks the file system directly, so the expected identity does not come from the database
    // under test. The casts are needed because st_dev and st_ino differ in type between platforms
    // and brace initialization rejects narrowing.
    const auto node_at{[](const fs::path& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path.native();
        return util::FileIdentity::Node{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }};
    for (const DatabaseFileFormat format : {DatabaseFileFormat::Berkeley, DatabaseFileFormat::Sqlite}) {
        const bool bdb{format == DatabaseFileFormat::Berkeley};
        SCOPED_TRACE(bdb ? "bdb" : "sqlite");
        // A folder for each format keeps the second open from finding the first one's data file.
        const fs::path folder{m_dir / (bdb ? "lg" : "sq")};
        const fs::path data_file{folder / "wallet.dat"};
        std::unique_ptr<WalletDatabase> db{OpenWalletFormat(folder, format)};
        ASSERT_TRUE(db);
        // The temporary batch is destroyed at the end of the statement, so this test holds no
        // batch when Rewrite runs below.
        ASSERT_TRUE(db->CreateBatch()->Write(std::string{"name"}, std::string{"value"}));
        const std::optional<util::FileIdentity> opened{db->OpenFileIdentity()};
        ASSERT_TRUE(opened);
        const util::FileIdentity::Node first{node_at(data_file)};
        EXPECT_EQ(opened->FileNode(), first);
        // The canonical form resolves symbolic links, which matters where the temporary directory
        // itself lies behind one.
        EXPECT_EQ(opened->CanonicalPath(), fs::weakly_canonical(data_file).native());

        ASSERT_TRUE(db->Rewrite());
        const std::optional<util::FileIdentity> rewritten{db->OpenFileIdentity()};
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(rewritten->FileNode(), node_at(data_file));
        // Only the Berkeley rewrite is required to change the inode; for SQLite the check above
        // merely asks that the report agree with the file now at the path.
        if (bdb) {
            EXPECT_NE(rewritten->FileNode(), first);
        }
        // The record written before the rewrite must still be readable after it, and reading must
        // leave the reported file the same as the one on disk.
        std::string value;
        EXPECT_TRUE(db->CreateBatch()->Read(std::string{"name"}, value));
        EXPECT_EQ(value, "value");
        EXPECT_EQ(db->OpenFileIdentity()->FileNode(), node_at(data_file));

        db->CloseFile();
        if (!bdb) {
            EXPECT_FALSE(db->OpenFileIdentity());
        }
    }
}

TEST_F(WalletDbTest, OptionsFromArgs)
{
    DatabaseOptions options;
    // Nothing is set yet, so this load shows the defaults.
    LoadDatabaseOptionsFromArgs(g_process_args, options);
    EXPECT_FALSE(options.unsafe_sync);
    EXPECT_FALSE(options.shared_memory);
    EXPECT_EQ(options.log_limit_mb, 100);

    // The values apply while this object is in scope. The -privdb option is the inverse of the
    // field it feeds: 0 turns shared_memory on. The second load reuses the same options object and
    // must overwrite the earlier results, for example 100 with 7.
    const ScopedOptions set{{{"-unsafesqlitesync", {"1"}}, {"-privdb", {"0"}}, {"-dblogsize", {"7"}}}};
    LoadDatabaseOptionsFromArgs(g_process_args, options);
    EXPECT_TRUE(options.unsafe_sync);
    EXPECT_TRUE(options.shared_memory);
    EXPECT_EQ(options.log_limit_mb, 7);
}

TEST_F(WalletDbTest, ListDatabasesOverAScratchTree)
{
    const fs::path datadir{m_dir / "data"};
    const fs::path net{datadir / "regtest"};
    fs::create_directories(net);
    // Together these make net the folder of the selected network inside the data directory.
    const ScopedOptions options{{{"-datadir", {PathToUtf8String(datadir)}}, {"-chain", {"regtest"}}}};

    WriteBDBLike(net / "wallet.dat");
    // Has a valid Berkeley header but is absent from the expected set: a .bak file is not listed.
    WriteBDBLike(net / "old.bak");
    WriteBDBLike(net / "loose_wallet");
    // Unlike the loose Berkeley file above, a loose SQLite file is not listed, since a SQLite
    // wallet is a folder with wallet.dat in it.
    WriteSQLiteLike(net / "loose_sqlite");
    WriteSQLiteLike(net / "sq" / "wallet.dat");
    WriteBDBLike(net / "nested" / "deeper" / "wallet.dat");
    // Loose Berkeley files count only directly under the listed folder, so this one is left out.
    WriteBDBLike(net / "nested" / "not_top_level");
    // These three folders hold well-formed wallet files and are still missing from the result,
    // which shows that blocks, chainstate and indexes are skipped by name.
    WriteBDBLike(net / "blocks" / "wallet.dat");
    WriteBDBLike(net / "chainstate" / "w" / "wallet.dat");
    WriteBDBLike(net / "indexes" / "w" / "wallet.dat");
    WriteSQLiteLike(net / "testnet4" / "wallet.dat");
    WriteSQLiteLike(net / "target" / "inner" / "wallet.dat");
    // The wallet lies one level below the link's target, so finding it through the link would need
    // a search; only target/inner is listed. The next link points straight at a wallet folder and
    // is listed beside sq.
    fs::create_directory_symlink(net / "target", net / "link");
    fs::create_directory_symlink(net / "sq", net / "link_to_wallet");

    // A set makes the comparison independent of the order in which the folders are visited.
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& [path, format] : ListDatabases(net)) found.emplace(PathToUtf8String(path), format);
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{
                         {"", "bdb"},
                         {"loose_wallet", "bdb"},
                         {"sq", "sqlite"},
                         {"nested/deeper", "bdb"},
                         {"testnet4", "sqlite"},
                         {"target/inner", "sqlite"},
                         // A link is examined but never searched.
                         {"link_to_wallet", "sqlite"},
                     }));
}

// A rewrite cut off by the end of the process leaves its copy folder beside the file it copies,
// with the mark the rewrite wrote first: the copy is no wallet, and a path to it is refused. A
// folder of a copy folder's name without the mark (a wallet someone named so), or with a mark for
// another file, or holding a SQLite wallet or anything else, is not a copy, and is listed as the
// wallet it holds.
TEST_F(WalletDbTest, ARewritesCopyFolderIsKnownByItsMark)
{
    const fs::path datadir{m_dir / "data"};
    const fs::path net{datadir / "regtest"};
    const ScopedOptions options{{{"-datadir", {PathToUtf8String(datadir)}}, {"-chain", {"regtest"}}}};
    // The folder must exist before the mark is written into it. A failed ASSERT inside the lambda
    // returns from the lambda only, and the test goes on.
    const auto copy_folder{[](const fs::path& dir, const std::string& of) {
        fs::create_directories(dir);
        ASSERT_TRUE(MarkRewriteCopy(dir, PathFromUtf8String(of)));
    }};
    WriteBDBLike(net / "wallet.dat");
    copy_folder(net / "wallet.dat.rewrite", "wallet.dat");
    WriteBDBLike(net / "wallet.dat.rewrite" / "wallet.dat");
    WriteBDBLike(net / "lw" / "wallet.dat");
    // A copy folder's name may end in a number, as here, and is still known as the copy of
    // wallet.dat.
    copy_folder(net / "lw" / "wallet.dat.rewrite-3", "wallet.dat");
    WriteBDBLike(net / "lw" / "wallet.dat.rewrite-3" / "wallet.dat", 8192);
    // This file beside the copy does not stop the folder from being a copy, whereas the notes file
    // further down does.
    WriteBDBLike(net / "lw" / "wallet.dat.rewrite-3" / "__db.001");
    // Left before the wallet was migrated.
    WriteSQLiteLike(net / "migrated" / "wallet.dat");
    copy_folder(net / "migrated" / "wallet.dat.rewrite", "wallet.dat");
    WriteBDBLike(net / "migrated" / "wallet.dat.rewrite" / "wallet.dat");
    // Wallets that only bear a copy folder's name.
    WriteBDBLike(net / "named" / "wallet.dat");
    WriteBDBLike(net / "named" / "wallet.dat.rewrite" / "wallet.dat");
    WriteBDBLike(net / "top.dat");
    WriteBDBLike(net / "top.dat.rewrite" / "wallet.dat");
    // There is no file named alone beside this folder, and it has no mark either.
    WriteBDBLike(net / "alone.rewrite" / "wallet.dat");
    // Marked, but not a copy: a mark for another file, a mark away from the copy's places, a
    // SQLite wallet, something else beside the copy.
    WriteBDBLike(net / "other" / "wallet.dat");
    copy_folder(net / "other" / "wallet.dat.rewrite", "w2.dat");
    WriteBDBLike(net / "other" / "wallet.dat.rewrite" / "wallet.dat");
    WriteBDBLike(net / "away" / "wallet.dat");
    copy_folder(net / "away" / "copy", "wallet.dat");
    WriteBDBLike(net / "away" / "copy" / "wallet.dat");
    WriteBDBLike(net / "sq" / "wallet.dat");
    copy_folder(net / "sq" / "wallet.dat.rewrite", "wallet.dat");
    WriteSQLiteLike(net / "sq" / "wallet.dat.rewrite" / "wallet.dat");
    WriteBDBLike(net / "more" / "wallet.dat");
    copy_folder(net / "more" / "wallet.dat.rewrite", "wallet.dat");
    WriteBDBLike(net / "more" / "wallet.dat.rewrite" / "wallet.dat");
    WriteTextFile(net / "more" / "wallet.dat.rewrite" / "notes", "mine");

    std::set<std::pair<std::string, std::string>> found;
    for (const auto& [path, format] : ListDatabases(net)) found.emplace(PathToUtf8String(path), format);
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{
                         {"", "bdb"},
                         {"lw", "bdb"},
                         {"migrated", "sqlite"},
                         {"named", "bdb"},
                         {"named/wallet.dat.rewrite", "bdb"},
                         {"top.dat", "bdb"},
                         {"top.dat.rewrite", "bdb"},
                         {"alone.rewrite", "bdb"},
                         {"other", "bdb"},
                         {"other/wallet.dat.rewrite", "bdb"},
                         {"away", "bdb"},
                         {"away/copy", "bdb"},
                         {"sq", "bdb"},
                         {"sq/wallet.dat.rewrite", "sqlite"},
                         {"more", "bdb"},
                         {"more/wallet.dat.rewrite", "bdb"},
                     }));

    for (const fs::path& copy : {net / "wallet.dat.rewrite", net / "lw" / "wallet.dat.rewrite-3", net / "migrated" / "wallet.dat.rewrite"}) {
        SCOPED_TRACE(PathToUtf8String(copy));
        EXPECT_TRUE(IsRewriteCopyDirectory(copy));
        DatabaseOptions open_options;
        DatabaseStatus status;
        bilingual_str error;
        // Default options demand neither existence nor a format, so the refusal comes from the
        // folder being a copy.
        EXPECT_FALSE(OpenWalletDatabase(copy, open_options, status, error));
        EXPECT_EQ(status, DatabaseStatus::STATUS_BAD_FORMAT);
        EXPECT_EQ(error.original, "Failed to load database path '" + PathToUtf8String(copy) +
                                      "'. It is the copy folder of an interrupted rewrite, not a wallet.");
        // Refusing to open must leave the copied data in place.
        EXPECT_TRUE(fs::exists(copy / "wallet.dat"));
    }
    for (const fs::path& wallet : {net / "named" / "wallet.dat.rewrite", net / "top.dat.rewrite", net / "other" / "wallet.dat.rewrite",
                                   net / "away" / "copy", net / "more" / "wallet.dat.rewrite"}) {
        SCOPED_TRACE(PathToUtf8String(wallet));
        EXPECT_FALSE(IsRewriteCopyDirectory(wallet));
    }
    // The copy folders of one file, and only its marked ones, go: one that holds a copy only when
    // it is the folder the file names as its rewrite's, one that holds only the mark in any case.
    copy_folder(net / "lw" / "wallet.dat.rewrite-4", "wallet.dat");
    WriteBDBLike(net / "lw" / "wallet.dat.rewrite-4" / "__db.001");
    // No folder is named here, so rewrite-3 stays because it holds a wallet.dat, while rewrite-4,
    // with only the mark and __db.001, goes.
    RemoveRewriteCopy(net / "lw" / "wallet.dat");
    EXPECT_TRUE(fs::exists(net / "lw" / "wallet.dat.rewrite-3" / "wallet.dat"));
    EXPECT_FALSE(fs::exists(net / "lw" / "wallet.dat.rewrite-4"));
    // The folder named here is not rewrite-3, so the copy in rewrite-3 still stays; the next call
    // names it and removes it.
    RemoveRewriteCopy(net / "lw" / "wallet.dat", net / "lw" / "wallet.dat.rewrite");
    EXPECT_TRUE(fs::exists(net / "lw" / "wallet.dat.rewrite-3" / "wallet.dat"));
    RemoveRewriteCopy(net / "lw" / "wallet.dat", net / "lw" / "wallet.dat.rewrite-3");
    // Being named is not enough: these three folders have no mark, a mark for w2.dat, and a
    // foreign file beside the copy, and each must keep its wallet.dat.
    RemoveRewriteCopy(net / "named" / "wallet.dat", net / "named" / "wallet.dat.rewrite");
    RemoveRewriteCopy(net / "other" / "wallet.dat", net / "other" / "wallet.dat.rewrite");
    RemoveRewriteCopy(net / "more" / "wallet.dat", net / "more" / "wallet.dat.rewrite");
    EXPECT_FALSE(fs::exists(net / "lw" / "wallet.dat.rewrite-3"));
    for (const fs::path& kept : {net / "named" / "wallet.dat.rewrite", net / "other" / "wallet.dat.rewrite", net / "more" / "wallet.dat.rewrite"}) {
        EXPECT_TRUE(fs::exists(kept / "wallet.dat")) << PathToUtf8String(kept);
    }
}

} // namespace
} // namespace wallet
