// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/dump.h>

#include <common/args.h>
#include <crypto/cleanse.h>
#include <crypto/hex_base.h>
#include <hash.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/anonymousfile.h>
#include <util/strencodings.h>
#include <util/syserror.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>
#include <wallet/walletstage.h>


#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace wallet {
namespace {

// The bytes are hashed exactly as they stand in the file, comma and newline included, because the
// writer and the loader must feed identical text to arrive at the same checksum.
void HashLine(HashWriter& hasher, const std::string& line)
{
    hasher.write(std::as_bytes(std::span{line}));
}

// Turns the 32 digest bytes into 64 hex digits, first byte first. The loader compares its own
// digest with the parsed bytes in that same order, so reversing it here would make each new dump
// fail its check.
std::string DigestHex(HashWriter& hasher)
{
    const uint256 digest{hasher.DoubleHash()};
    return HexStrOf(std::span<const unsigned char>{digest.begin(), digest.size()});
}

/** Dump text gathered before it is handed to the file in one write. */
constexpr size_t DUMP_WRITE_CHUNK{1 << 16};

// Used as the deleter of the shared_ptr wallets below, so it runs when the last reference goes, on
// early returns too. The database is closed while the wallet object still exists.
void ReleaseToolWallet(CWallet* wallet)
{
    wallet->WalletLogPrintf("Releasing wallet\n");
    wallet->CloseDatabase();
    delete wallet;
}

/** Whether the records written into the database at `path` load as a wallet: a dump of records
 *  without keys (or of a file that was itself incomplete) makes no wallet. */
bool DumpMadeAWallet(const std::string& name, const fs::path& path, const fs::path& wallet_path, DatabaseOptions options,
                     bilingual_str& error)
{
    // `options` is a copy, so the caller's creation flags stay as they were. The caller passes
    // them with must_create set, which has to be turned round to open the database that was just
    // written.
    options.must_create = false;
    options.must_exist = true;
    DatabaseStatus status;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(path, options, status, error)};
    if (!database) return false;
    std::shared_ptr<CWallet> wallet(new CWallet(nullptr, name, std::move(database)), ReleaseToolWallet);
    if (!RecordsMakeAWallet(*wallet)) {
        // The message names the wallet the user asked for, not `path`, which is the staging folder
        // during an import.
        error = IncompleteWalletError(PathToUtf8String(wallet_path / "wallet.dat"));
        return false;
    }
    return true;
}

} // namespace

// The text is a magic and version line, a format line, one line per record and a checksum line. A
// record with key bytes 01 02 and value byte 10 becomes "0102,10". Failures after the file is
// created clear `ok` instead of returning at once, so the buffered key text still gets wiped.
bool DumpWallet(WalletDatabase& db, bilingual_str& error, const std::string& dump_filename)
{
    const fs::path path{fs::absolute(PathFromUtf8String(dump_filename))};
    const auto exists_error{[&] {
        return tinyformat::formatBilingual("File %s already exists. If you are sure this is what you want, move it out of the way first.", PathToUtf8String(path));
    }};
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink under this name also counts as
    // existing. This check only gives an early answer; the NoReplace publication below covers a
    // name taken later.
    if (fs::exists(fs::symlink_status(path, ec))) {
        error = exists_error();
        return false;
    }
    // The dump holds every key: it is written without a name and takes the one asked for only once
    // it is complete and on the disk, so a kill or a full disk leaves no partial dump behind.
    const auto write_error{[&](const std::string& cause) {
        return tinyformat::formatBilingual("Unable to open %s for writing: %s", PathToUtf8String(path), cause);
    }};
    std::optional<util::AnonymousFile> file{util::AnonymousFile::Create(path)};
    if (!file) {
        error = write_error(CopyCreateFailure(path, errno));
        return false;
    }

    HashWriter hasher{};
    bool ok{true};
    std::string pending;
    // Once a write has failed, later calls skip the file and only wipe. The wipe must come before
    // clear(), which sets the size to zero and would leave nothing to overwrite.
    const auto write_pending{[&] {
        if (ok && !file->Write(std::as_bytes(std::span{pending}))) {
            error = write_error("Cannot write the file: " + SystemErrorText(errno));
            ok = false;
        }
        WipeMemory(pending.data(), pending.size());
        pending.clear();
    }};
    // Hashes the line first, then buffers it. With 65,500 characters pending, a line of 100 brings
    // the total to 65,600, past the 65,536 limit, and the whole buffer is written out.
    const auto emit{[&](const std::string& line) {
        HashLine(hasher, line);
        pending += line;
        if (pending.size() >= DUMP_WRITE_CHUNK) write_pending();
    }};
    {
        // The cursor comes from the batch, so it is declared second and destroyed first. Both are
        // gone before the file is published.
        std::unique_ptr<DatabaseBatch> batch;
        std::unique_ptr<DatabaseCursor> cursor;
        try {
            batch = db.CreateBatch(/*flush_on_close=*/true);
            cursor = batch->GetNewCursor();
        } catch (const std::runtime_error&) {
            // A database whose statements cannot be prepared (a damaged or foreign table) gives no
            // cursor: the dump fails with its own error and leaves no file, like any other failure.
        }
        if (!cursor) {
            error = TranslateLiteral("Error: Couldn't create cursor into database");
            ok = false;
        }
        // Less than one chunk is pending before each append, so a line of up to 65,536 characters
        // fits without a reallocation, which would leave a copy of the key text in freed memory.
        pending.reserve(DUMP_WRITE_CHUNK * 2);
        emit(tinyformat::formatString("%s,%u\n", WALLET_DUMP_MAGIC, WALLET_DUMP_VERSION));
        std::string format{db.FormatName()};
        // CreateWalletFromDump does not accept "bdb_ro" as a format, so a dump that recorded it
        // could not be loaded without -format.
        if (format == "bdb_ro") format = "bdb";
        emit(tinyformat::formatString("%s,%s\n", "format", format));
        while (ok) {
            DataStream key, value;
            const DatabaseCursor::Status status{cursor->Next(key, value)};
            if (status == DatabaseCursor::Status::DONE) break;
            if (status == DatabaseCursor::Status::FAIL) {
                error = TranslateLiteral("Error reading next record from wallet database");
                ok = false;
                break;
            }
            std::string line{tinyformat::formatString("%s,%s\n", HexStrOf(std::span{key}), HexStrOf(std::span{value}))};
            emit(line);
            // The line holds the record in hex, private keys included; `pending` has its own copy
            // by now.
            WipeMemory(line.data(), line.size());
        }
        if (!ok && error.empty()) error = tinyformat::formatBilingual("Unable to open %s for writing", PathToUtf8String(path));
    }
    // Appended directly and not through emit, since the checksum covers only the lines before it.
    // The loader likewise stops hashing when it meets this key.
    if (ok) pending += tinyformat::formatString("checksum,%s\n", DigestHex(hasher));
    write_pending();
    if (ok && !file->Publish(util::AnonymousFile::Publication::NoReplace)) {
        // Something took the name while the dump was written: it is not replaced.
        const int err{errno};
        if (err == EEXIST) {
            error = exists_error();
        } else if (file->NewFileInPlace()) {
            error = tinyformat::formatBilingual("The dump is at %s, but its folder could not be synced to the disk: %s",
                                                PathToUtf8String(path), SystemErrorText(err));
        } else {
            error = write_error("Cannot put the file in place: " + SystemErrorText(err));
        }
        ok = false;
    }
    // Gives a failure that set no message of its own a general one, so the caller does not get
    // false with an empty error.
    if (!ok && error.empty()) error = tinyformat::formatBilingual("Unable to open %s for writing", PathToUtf8String(path));
    return ok;
}

bool CreateWalletFromDump(const ArgsManager& args, const std::string& name, const fs::path& wallet_path,
                          bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    const std::string dump_filename{args.GetStringOption("-dumpfile", "")};
    if (dump_filename.empty()) {
        error = TranslateLiteral("No dump file provided. To use createfromdump, -dumpfile=<filename> must be provided.");
        return false;
    }
    const fs::path dump_path{fs::absolute(PathFromUtf8String(dump_filename))};
    if (!fs::exists(dump_path)) {
        error = tinyformat::formatBilingual("Dump file %s does not exist.", PathToUtf8String(dump_path));
        return false;
    }
    std::ifstream dump_file{dump_path};
    HashWriter hasher{};

    std::string magic_key, version_value;
    // Each line is read in two steps: up to the first comma, then the rest up to the newline.
    std::getline(dump_file, magic_key, ',');
    std::getline(dump_file, version_value, '\n');
    if (magic_key != WALLET_DUMP_MAGIC) {
        error = tinyformat::formatBilingual("Error: Dumpfile identifier record is incorrect. Got \"%s\", expected \"%s\".", magic_key, WALLET_DUMP_MAGIC);
        return false;
    }
    uint32_t version;
    if (!ParseUnsignedInt32(version_value, &version)) {
        error = tinyformat::formatBilingual("Error: Unable to parse version %u as a uint32_t", version_value);
        return false;
    }
    if (version != WALLET_DUMP_VERSION) {
        error = tinyformat::formatBilingual("Error: Dumpfile version is not supported. This version of vessaro-wallet only supports version 1 dumpfiles. Got dumpfile with version %s", version_value);
        return false;
    }
    // The text as read is hashed, not the parsed number, so the hash input matches the file.
    HashLine(hasher, tinyformat::formatString("%s,%s\n", magic_key, version_value));

    std::string format_key, format_value;
    std::getline(dump_file, format_key, ',');
    std::getline(dump_file, format_value, '\n');
    if (format_key != "format") {
        error = tinyformat::formatBilingual("Error: Dumpfile format record is incorrect. Got \"%s\", expected \"format\".", format_key);
        return false;
    }
    // The option wins over the format recorded in the dump, which serves as the default.
    const std::string file_format{args.GetStringOption("-format", format_value)};
    if (file_format.empty()) {
        error = TranslateLiteral("No wallet file format provided. To use createfromdump, -format=<format> must be provided.");
        return false;
    }
    auto is_bdb_like = [](const std::string& f) { return f.size() > 2 && f.starts_with("bdb"); };
    if (is_bdb_like(file_format) || is_bdb_like(format_value)) {
        warnings.push_back(TranslateLiteral("Warning: BDB-backed wallets have a wallet id that is not currently restored."));
    }
    DatabaseFileFormat data_format;
    if (file_format == "bdb") {
        data_format = DatabaseFileFormat::Berkeley;
    } else if (file_format == "sqlite") {
        data_format = DatabaseFileFormat::Sqlite;
    } else if (file_format == "bdb_swap") {
        data_format = DatabaseFileFormat::BerkeleySwapped;
    } else {
        error = tinyformat::formatBilingual("Unknown wallet file format \"%s\" provided. Please provide one of \"bdb\" or \"sqlite\".", file_format);
        return false;
    }
    // A mismatch is only a warning, since records are plain key and value bytes that do not depend
    // on the storage format. A "bdb" dump loaded with -format=sqlite gets this warning and the BDB
    // one above.
    if (file_format != format_value) {
        warnings.push_back(tinyformat::formatBilingual("Warning: Dumpfile wallet format \"%s\" does not match command line specified format \"%s\".", format_value, file_format));
    }
    // Hashes the format from the dump, not the one chosen by -format; otherwise converting to
    // another format would break the checksum.
    HashLine(hasher, tinyformat::formatString("%s,%s\n", format_key, format_value));

    DatabaseOptions options;
    LoadDatabaseOptionsFromArgs(args, options);
    // Set after the arguments are loaded, so these two values hold whatever the arguments put
    // there.
    options.must_create = true;
    options.required_format = data_format;
    RemoveStagedLeftovers(wallet_path);
    if (WalletDataFileExists(wallet_path)) {
        error = Untranslated(tinyformat::formatString("Failed to create database path '%s'. Database already exists.",
                                                      PathToUtf8String(wallet_path)));
        return false;
    }
    // The records go into a wallet of a marked folder, put under the name only once they all
    // landed and make a wallet: a cut-off or refused run leaves nothing under the name.
    std::optional<StagedWallet> staged{StagedWallet::Begin(wallet_path, error)};
    if (!staged) return false;
    DatabaseStatus status;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(staged->Folder(), options, status, error)};
    if (!database) return false;

    std::shared_ptr<CWallet> wallet(new CWallet(nullptr, name, std::move(database)), ReleaseToolWallet);
    bool ok{true};
    {
        LOCK(wallet->m_wallet_mutex);
        if (wallet->LoadWallet() != WalletLoadResult::RESULT_OK) {
            error = tinyformat::formatBilingual("Error creating %s", name);
            return false;
        }
        std::unique_ptr<DatabaseBatch> batch{wallet->GetWalletDatabase().CreateBatch(/*flush_on_close=*/true)};
        // Records are written before the checksum can be verified, so they stay in one transaction
        // that can still be dropped as a whole.
        batch->TxnBegin();
        std::optional<std::vector<unsigned char>> expected_checksum;
        while (dump_file.good()) {
            std::string key, value;
            std::getline(dump_file, key, ',');
            std::getline(dump_file, value, '\n');
            // Tested before hashing, so this line stays out of the digest. Whatever follows it in
            // the file is not read.
            if (key == "checksum") {
                std::vector<unsigned char> parsed{HexToBytes(value)};
                if (parsed.size() != 32) {
                    error = Untranslated("Error: Checksum is not the correct size");
                    ok = false;
                    break;
                }
                expected_checksum = std::move(parsed);
                break;
            }
            // Hashing comes before the skip below: a record with an empty value, such as "0102,",
            // is not stored but is still part of the checksum.
            HashLine(hasher, tinyformat::formatString("%s,%s\n", key, value));
            if (key.empty() || value.empty()) continue;
            if (!IsHexString(key)) {
                error = tinyformat::formatBilingual("Error: Got key that was not hex: %s", key);
                ok = false;
                break;
            }
            if (!IsHexString(value)) {
                error = tinyformat::formatBilingual("Error: Got value that was not hex: %s", value);
                ok = false;
                break;
            }
            if (!batch->WriteKey(DataStream{HexToBytes(key)}, DataStream{HexToBytes(value)})) {
                error = TranslateLiteral("Error: Unable to write record to new wallet");
                ok = false;
                break;
            }
        }
        if (ok) {
            const uint256 computed{hasher.DoubleHash()};
            const std::vector<unsigned char> zero(32, 0);
            // No value means the file ended without a checksum line; 32 zero bytes are treated the
            // same way.
            if (!expected_checksum || *expected_checksum == zero) {
                error = TranslateLiteral("Error: Missing checksum");
                ok = false;
            } else if (!std::equal(computed.begin(), computed.end(), expected_checksum->begin())) {
                error = tinyformat::formatBilingual("Error: Dumpfile checksum does not match. Computed %s, expected %s",
                                  HexStrOf(std::span<const unsigned char>{computed.begin(), computed.size()}),
                                  HexStrOf(*expected_checksum));
                ok = false;
            }
        }
        if (ok) {
            if (!batch->TxnCommit()) {
                error = TranslateLiteral("Error: Unable to commit the records to the new wallet");
                ok = false;
            }
        } else {
            batch->TxnAbort();
        }
    }
    dump_file.close();
    // Drops the only reference, which closes the database, so that DumpMadeAWallet can open the
    // same folder again.
    wallet.reset();
    if (!ok) return false;
    if (!DumpMadeAWallet(name, staged->Folder(), wallet_path, options, error)) return false;
    // The last step: the name is taken only after the commit, the checksum and the trial load have
    // all succeeded.
    return staged->Publish(error);
}

} // namespace wallet
