// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <common/args.h>
#include <key.h>
#include <streams.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/chaintype.h>
#include <util/translation.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/test/test_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletload.h>
#include <wallet/walletutil.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The record types the loader reads, so that most generated keys reach a real loader.
const std::array<std::string, 27> TYPES{
    "version", "minversion", "flags", "name", "purpose", "destdata", "tx", "lockedutxo", "orderposnext",
    "activeexternalspk", "activeinternalspk", "mkey", "walletdescriptor", "walletdescriptorcache",
    "walletdescriptorlhcache", "walletdescriptorkey", "walletdescriptorckey", "key", "ckey", "pool", "hdchain",
    "keymeta", "wkey", "cscript", "watchs", "watchmeta", "defaultkey"};

/** Types whose records never make a key manager: a wallet of only these holds no keys. */
bool MakesNoKeyManager(const std::string& type)
{
    for (const char* plain : {"version", "minversion", "flags", "name", "purpose", "orderposnext", "lockedutxo"}) {
        if (type == plain) return true;
    }
    return false;
}

/** What the input's records make of a wallet, known from the records alone. */
struct RecordsWritten {
    bool key_manager_records{false};
    //! The value of the last flags record under the plain flags key, when it was a whole 64-bit number.
    std::optional<uint64_t> flags;
    //! A flags record under the plain key that is no 64-bit number: what it makes is the loader's to say.
    bool odd_flags{false};
};

/** Every record of the database, in key order: what a refused load must leave as it found it. */
std::vector<std::pair<std::vector<std::byte>, std::vector<std::byte>>> RecordsOf(wallet::WalletDatabase& database)
{
    std::vector<std::pair<std::vector<std::byte>, std::vector<std::byte>>> records;
    const std::unique_ptr<wallet::DatabaseBatch> batch{database.CreateBatch(/*flush_on_close=*/false)};
    const std::unique_ptr<wallet::DatabaseCursor> cursor{batch->GetNewCursor()};
    assert(cursor);
    DataStream key, value;
    while (cursor->Next(key, value) == wallet::DatabaseCursor::Status::MORE) {
        records.emplace_back(std::vector<std::byte>{key.begin(), key.end()}, std::vector<std::byte>{value.begin(), value.end()});
    }
    return records;
}

/** A chain at its genesis block, for the load through the node's own entry. */
class GenesisChain : public wallet::TestChain
{
public:
    std::optional<int> getHeight() override { return 0; }
    uint256 getBlockHash(int) override { return CurrentChainParams().GenesisBlock().GetHash(); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    static const EllipticCurveContext context;
    return 0;
}

// A wallet database built from arbitrary records (a type picked from the loader's, then key and
// value bytes from the input), loaded into a wallet: a load result, never an abort.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wallet;
    const fs::path dir{FuzzScratch::MakeDir("load_records_")};
    DatabaseOptions options;
    options.must_create = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    options.unsafe_sync = true;
    DatabaseStatus status;
    bilingual_str error;
    auto database{OpenWalletDatabase(dir, options, status, error)};
    assert(database);
    RecordsWritten written;
    {
        auto batch{database->CreateBatch()};
        ByteReader reader{data, size};
        while (!reader.empty()) {
            DataStream key;
            const std::string& type{TYPES[reader.Byte() % TYPES.size()]};
            key << type;
            const size_t key_len{reader.Byte()};
            for (size_t i = 0; i < key_len; ++i) key << reader.Byte();
            const size_t value_len{reader.Below(4096)};
            DataStream value;
            uint64_t number{0};
            for (size_t i = 0; i < value_len; ++i) {
                const uint8_t byte{reader.Byte()};
                if (i < 8) number |= uint64_t{byte} << (8 * i);
                value << byte;
            }
            if (!batch->WriteKey(std::move(key), std::move(value))) continue;
            if (!MakesNoKeyManager(type)) written.key_manager_records = true;
            if (type == "flags" && key_len == 0) {
                written.odd_flags = value_len != 8;
                written.flags = number;
            }
        }
    }
    {
        CWallet wallet{nullptr, "fuzz", std::move(database)};
        wallet.m_keypool_target = 3;
        const WalletLoadResult result{wallet.LoadWallet()};
        // A file of records with no key manager and flags that make it neither blank nor without
        // private keys is what an interrupted creation leaves: it must never count as a wallet.
        if (LoadGoesOn(result) && !written.key_manager_records && !written.odd_flags) {
            const uint64_t flags{written.flags.value_or(0)};
            const bool keyless_by_flags{(flags & (WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET)) != 0};
            if (LoadedWalletIsComplete(wallet) != keyless_by_flags) __builtin_trap();
        }
    }
    // The same file loaded the way the node loads a wallet: a file that holds records but no wallet
    // is refused with its own text, and the refusal leaves every record as it was (no new seed).
    {
        DatabaseOptions reopen;
        reopen.must_exist = true;
        reopen.required_format = DatabaseFileFormat::Sqlite;
        reopen.unsafe_sync = true;
        auto again{OpenWalletDatabase(dir, reopen, status, error)};
        assert(again);
        const auto before{RecordsOf(*again)};
        const std::string file{again->FilePath()};
        static GenesisChain chain;
        ArgsManager args;
        args.ForceSetOption("-keypool", "3");
        WalletContext context;
        context.chain = &chain;
        context.args = &args;
        std::vector<bilingual_str> warnings;
        bilingual_str create_error;
        // The node's callers catch what a load throws (a write the file refused, a key manager that
        // cannot top up) and answer its text: a throw is a refusal too.
        std::shared_ptr<CWallet> loaded;
        try {
            loaded = CWallet::Create(context, "fuzz", std::move(again), WALLET_FLAG_DESCRIPTORS, create_error, warnings,
                                     WalletSetup::EXISTING);
        } catch (const std::exception& e) {
            create_error = Untranslated(e.what());
        }
        const bool created{loaded != nullptr};
        if (loaded) {
            if (!LoadedWalletIsComplete(*loaded)) __builtin_trap();
            loaded.reset();
        } else {
            if (create_error.original.empty()) __builtin_trap();
            if (!before.empty() && create_error.original == IncompleteWalletError(file).original) {
                DatabaseOptions check{reopen};
                auto after_db{OpenWalletDatabase(dir, check, status, error)};
                assert(after_db);
                if (RecordsOf(*after_db) != before) __builtin_trap();
            }
        }
        // Records that make no key manager, under flags that make the file neither blank nor
        // without private keys, are never a wallet, whatever else the file holds.
        if (!before.empty() && !written.key_manager_records && !written.odd_flags) {
            const uint64_t flags{written.flags.value_or(0)};
            const bool keyless_by_flags{(flags & (WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET)) != 0};
            if (!keyless_by_flags && created) __builtin_trap();
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
