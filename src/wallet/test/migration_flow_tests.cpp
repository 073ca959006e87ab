// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Migrating legacy wallets by name: the legacy file and the addresses it must give come from the
// Python model (test/models/wallet_files.py). Owned addresses land in the migrated wallet, watched
// ones in the "_watchonly" side wallet; a failed storage move leaves the legacy file byte for byte.

#include <common/args.h>
#include <key.h>
#include <key_io.h>
#include <streams.h>
#include <test/lib/files.h>
#include <util/strencodings.h>
#include <test/lib/scoped_options.h>
#include <tinyformat.h>
#include <wallet/context.h>
#include <wallet/test/fake_chain.h>
#include <wallet/test/spkm_util.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/wallet_migrate.h>
#include <wallet/walletdb.h>
#include <wallet/walletname.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace wallet {
namespace {

std::map<std::string, std::string> PythonAddresses()
{
    std::map<std::string, std::string> out;
    std::istringstream lines{RunModel("wallet_files.py", {"addresses"})};
    for (std::string line; std::getline(lines, line);) {
        const size_t last{line.rfind(' ')};
        out[line.substr(0, last)] = line.substr(last + 1);
    }
    return out;
}

CScript ScriptOf(const std::string& address) { return DestinationToScript(DecodeAddress(address)); }

class MigrationFlowTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        m_context.args = &m_args;
        m_args.ForceSetIntOption("-keypool", 2);
    }

    /** The Python legacy wallet as the Berkeley DB wallet `name`; its file's bytes. With
     *  `foreign_tx`, it also holds a transaction that pays none of its scripts. */
    std::string WriteLegacy(const std::string& name, bool foreign_tx = false)
    {
        const fs::path dir{m_dir / PathFromUtf8String(name)};
        fs::create_directories(dir);
        // The model's legacy records, in a Berkeley DB file of the independent page writer.
        RunPython("import sys; sys.path.insert(0, '" VESSARO_SOURCE_DIR "/test/models'); "
                  "import bdb_pages, wallet_files as w; recs = w.case_records('legacy'); "
                  "tx = (w.i32(2) + b'\\x01' + bytes([0x11] * 32) + w.u32(0) + b'\\x00' + w.u32(0xFFFFFFFF) + b'\\x01' "
                  "+ w.i64(5000) + w.text(b'\\x51') + w.u32(0)); "
                  "recs.update({w.key('tx', w.dsha(tx)): w.tx_value()} if sys.argv[2] == '1' else {}); "
                  "open(sys.argv[1], 'wb').write(bdb_pages.build(sorted(recs.items()), per_leaf=8).file())",
                  {PathToUtf8String(dir / "wallet.dat"), foreign_tx ? "1" : "0"});
        return ReadTextFile(dir / "wallet.dat");
    }

    /** A legacy wallet written by the Berkeley DB library, as vessaro-wallet's "create -legacy"
     *  makes it (without its HD seed and keys when `keys` is false); `add` may give it more. */
    void MakeLibraryLegacyWallet(const std::string& name,
                                 const std::function<void(CWallet&, LegacyScriptPubKeyMan&)>& add = {}, bool keys = true)
    {
        DatabaseOptions options;
        options.must_create = true;
        options.required_format = DatabaseFileFormat::Berkeley;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenWalletDatabase(m_dir / PathFromUtf8String(name), options, status, error)};
        ASSERT_TRUE(db) << error.original;
        CWallet wallet{nullptr, name, std::move(db)};
        wallet.m_keypool_target = 3;
        ASSERT_EQ(wallet.LoadWallet(), WalletLoadResult::RESULT_OK);
        LOCK(wallet.m_wallet_mutex);
        wallet.RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
        wallet.InitWalletFlags(0);
        LegacyScriptPubKeyMan* legacy{wallet.GetOrCreateLegacyKeyManager()};
        ASSERT_NE(legacy, nullptr);
        if (keys) {
            ASSERT_TRUE(legacy->SetupKeyGeneration());
            ASSERT_TRUE(legacy->TopUpKeys(3));
        }
        if (add) add(wallet, *legacy);
        wallet.GetWalletDatabase().CloseFile();
    }

    std::shared_ptr<CWallet> LoadExisting(const std::string& name)
    {
        DatabaseOptions options;
        options.must_exist = true;
        DatabaseStatus status;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        auto wallet{LoadWalletByName(m_context, name, std::nullopt, options, status, error, warnings)};
        EXPECT_TRUE(wallet) << error.original;
        return wallet;
    }

    void Unload(std::shared_ptr<CWallet> wallet)
    {
        if (!wallet) return;
        {
            // This context has no chain, whose settings RemoveWalletFromContext would update.
            LOCK(m_context.wallets_lock);
            std::erase(m_context.wallets, wallet);
        }
        UnloadWalletAndWait(std::move(wallet));
    }

    /** The 32 secret bytes of every private key the legacy manager holds. */
    static std::vector<std::string> LegacySecrets(LegacyScriptPubKeyMan& legacy)
    {
        std::vector<std::string> secrets;
        LOCK(legacy.m_lock);
        legacy.ForEachPrivateKey([&](const LegacyDataSPKM::KeyView& view) { secrets.emplace_back(view.key.begin(), view.key.end()); });
        return secrets;
    }

    /** Each file under `dir` (walked recursively, a migration's backups left out) that holds any of
     *  the secrets, relative to `dir`, with how many it holds. */
    static std::map<std::string, size_t> FilesHolding(const fs::path& dir, const std::vector<std::string>& secrets)
    {
        std::map<std::string, size_t> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file() || PathToUtf8String(entry.path().filename()).ends_with(".legacy.bak")) continue;
            const std::string bytes{FileBytes(entry.path())};
            const size_t held{static_cast<size_t>(std::count_if(secrets.begin(), secrets.end(), [&](const std::string& secret) {
                return bytes.find(secret) != std::string::npos;
            }))};
            if (held > 0) found[PathToUtf8String(entry.path().lexically_relative(dir))] = held;
        }
        return found;
    }

    /** Files of `found` other than the wallet file itself, which holds the migrated wallet's keys
     *  until it is encrypted. */
    static std::map<std::string, size_t> OutsideWalletFile(std::map<std::string, size_t> found, const std::string& wallet_file)
    {
        found.erase(wallet_file);
        return found;
    }

    /** Relative path -> bytes of every file under `dir`. */
    static std::map<std::string, std::string> Snapshot(const fs::path& dir)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file()) files[PathToUtf8String(entry.path().lexically_relative(dir))] = FileBytes(entry.path());
        }
        return files;
    }

    /** A library-made legacy wallet with a key pool of 100 a side, moved in as the bare file `file` of
     *  the wallet directory; the secrets of its keys. */
    std::vector<std::string> MakeBareLegacyFile(const std::string& file)
    {
        std::vector<std::string> secrets;
        MakeLibraryLegacyWallet("making", [&](CWallet&, LegacyScriptPubKeyMan& legacy) {
            EXPECT_TRUE(legacy.TopUpKeys(100));
            secrets = LegacySecrets(legacy);
        });
        fs::rename(m_dir / "making" / "wallet.dat", m_dir / PathFromUtf8String(file));
        fs::remove_all(m_dir / "making");
        return secrets;
    }

    void EncryptAndUnload(std::shared_ptr<CWallet> wallet)
    {
        ASSERT_TRUE(wallet->EncryptWithPassphrase("pw"));
        Unload(std::move(wallet));
    }

    /** Migrates the default wallet while the bare legacy file "other.dat" shares its environment (and,
     *  with `other_open`, has it open), then "other.dat" itself. */
    void MigrateBesideAnotherLegacyFile(bool other_open);

    ScopedOptions m_walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
    ArgsManager m_args;
    WalletContext m_context;
};

TEST_F(MigrationFlowTest, OwnedAddressesStayWatchedOnesMoveToTheSideWallet)
{
    const auto python{PythonAddresses()};
    WriteLegacy("legacy");
    auto res{MigrateLegacyWalletByName("legacy", "", m_context)};
    ASSERT_TRUE(res) << util::ErrorString(res).original;
    ASSERT_TRUE(res->wallet);
    EXPECT_EQ(res->wallet_name, "legacy");
    EXPECT_EQ(FindLoadedWallet(m_context, "legacy"), res->wallet);
    EXPECT_TRUE(res->wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    EXPECT_EQ(res->wallet->GetWalletDatabase().FormatName(), "sqlite");
    EXPECT_TRUE(IsSQLiteFile(m_dir / "legacy" / "wallet.dat"));
    // The backup sits beside the new file and is the legacy file.
    EXPECT_EQ(res->backup_path.parent_path(), m_dir / "legacy");
    EXPECT_TRUE(IsBDBFile(res->backup_path));
    ASSERT_TRUE(res->watched_side_wallet);
    EXPECT_EQ(res->watched_side_wallet->GetName(), "legacy_watchonly");
    EXPECT_EQ(FindLoadedWallet(m_context, "legacy_watchonly"), res->watched_side_wallet);
    {
        LOCK(res->wallet->m_wallet_mutex);
        for (const char* key : {"0 0", "0 1", "1 0"}) {
            for (const char* kind : {"legacy", "p2sh-segwit", "bech32"}) {
                const std::string address{python.at(std::string{"key "} + key + " " + kind)};
                EXPECT_EQ(res->wallet->IsMineScript(ScriptOf(address)), ISMINE_SPENDABLE) << address;
                EXPECT_EQ(res->watched_side_wallet->IsMineScript(ScriptOf(address)), ISMINE_NO) << address;
            }
        }
        EXPECT_EQ(res->wallet->IsMineScript(ScriptOf(python.at("redeem p2sh"))), ISMINE_SPENDABLE);
        EXPECT_EQ(res->wallet->IsMineScript(ScriptOf(python.at("watch legacy"))), ISMINE_NO);
    }
    EXPECT_NE(res->watched_side_wallet->IsMineScript(ScriptOf(python.at("watch legacy"))), ISMINE_NO);
    // The "receive" entry of an owned address stays, and is copied to the side wallet too.
    const auto entry{res->wallet->LookupAddressBookEntry(DecodeAddress(python.at("key 0 0 legacy")))};
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetLabel(), "first");
    // No legacy record is left, and the migrated wallet loads again as a descriptor wallet.
    std::shared_ptr<CWallet> wallet{std::move(res->wallet)};
    std::shared_ptr<CWallet> side{std::move(res->watched_side_wallet)};
    res = util::Error{Untranslated("")};
    Unload(std::move(wallet));
    Unload(std::move(side));
    auto again{LoadExisting("legacy")};
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    Unload(std::move(again));
    // A second migration is refused: the wallet is a descriptor wallet now.
    auto twice{MigrateLegacyWalletByName("legacy", "", m_context)};
    ASSERT_FALSE(twice);
    EXPECT_EQ(util::ErrorString(twice).original, "Error: This wallet is already a descriptor wallet");
}

TEST_F(MigrationFlowTest, AFailedStorageMoveLeavesTheLegacyWalletAsItWas)
{
    for (const StorageMoveStep failing : {StorageMoveStep::READ, StorageMoveStep::CREATE, StorageMoveStep::BEGIN,
                                          StorageMoveStep::WRITE, StorageMoveStep::COMMIT, StorageMoveStep::REPLACE}) {
        SCOPED_TRACE(static_cast<int>(failing));
        const std::string name{"legacy" + std::to_string(static_cast<int>(failing))};
        const std::string bytes{WriteLegacy(name)};
        auto res{MigrateLegacyWalletByName(name, "", m_context, [&](StorageMoveStep step) { return step != failing; })};
        ASSERT_FALSE(res);
        EXPECT_TRUE(util::ErrorString(res).original.starts_with("Error: ")) << util::ErrorString(res).original;
        EXPECT_EQ(ReadTextFile(m_dir / PathFromUtf8String(name) / "wallet.dat"), bytes);
        EXPECT_EQ(FindLoadedWallet(m_context, name), nullptr);
        EXPECT_FALSE(fs::exists(m_dir / PathFromUtf8String(name) / "wallet.dat.migrating"));
        EXPECT_FALSE(fs::exists(m_dir / PathFromUtf8String(name + "_watchonly")));
        // Still the legacy wallet, and it still migrates.
        auto retry{MigrateLegacyWalletByName(name, "", m_context)};
        ASSERT_TRUE(retry) << util::ErrorString(retry).original;
        Unload(std::move(retry->wallet));
        Unload(std::move(retry->watched_side_wallet));
    }
}

// A wallet the Berkeley DB library wrote, as vessaro-wallet's "create -legacy" makes it, with an
// imported key, a watched script and an imported script it can only solve: every script the legacy
// manager owned is owned afterwards by the migrated wallet (spendable) or the "_watchonly" wallet.
TEST_F(MigrationFlowTest, ALibraryWrittenLegacyWalletWithImports)
{
    const CKey imported{CreateRandomPrivateKey(true)};
    const CPubKey stranger{CreateRandomPrivateKey(true).DerivePublicKey()};
    const CScript watched{DestinationToScript(PKHash{stranger})};
    CScript half_multisig;
    half_multisig << OP_2;
    half_multisig.PushData(imported.DerivePublicKey().bytes());
    half_multisig.PushData(stranger.bytes());
    half_multisig << OP_2 << OP_CHECKMULTISIG;
    ScriptSet spendable, watch_only;
    MakeLibraryLegacyWallet("made", [&](CWallet&, LegacyScriptPubKeyMan& legacy) {
        LOCK(legacy.m_lock);
        ASSERT_TRUE(legacy.AddImportedPrivKeys({{imported.DerivePublicKey().GetKeyId(), imported}}, 1000));
        ASSERT_TRUE(legacy.AddImportedScriptPubKeys({watched}, false, 2000));
        ASSERT_TRUE(legacy.AddImportedScripts({half_multisig}, 3000));
        for (const CScript& script : legacy.CandidateScripts()) {
            const OwnershipType mine{legacy.IsMine(script)};
            if (mine == ISMINE_SPENDABLE) spendable.insert(script);
            if (mine == ISMINE_WATCHED) watch_only.insert(script);
        }
    });
    ASSERT_TRUE(spendable.contains(DestinationToScript(PKHash{imported.DerivePublicKey()})));
    ASSERT_TRUE(watch_only.contains(watched));
    auto res{MigrateLegacyWalletByName("made", "", m_context)};
    ASSERT_TRUE(res) << util::ErrorString(res).original;
    ASSERT_TRUE(res->wallet && res->watched_side_wallet);
    // The multisig script it could solve but did not watch has a wallet of its own.
    ASSERT_TRUE(res->solvable_side_wallet);
    EXPECT_EQ(res->solvable_side_wallet->GetName(), "made_solvables");
    EXPECT_EQ(FindLoadedWallet(m_context, "made_solvables"), res->solvable_side_wallet);
    EXPECT_NE(res->solvable_side_wallet->IsMineScript(DestinationToScript(ScriptHash{half_multisig})), ISMINE_NO);
    {
        LOCK(res->wallet->m_wallet_mutex);
        for (const CScript& script : spendable) EXPECT_EQ(res->wallet->IsMineScript(script), ISMINE_SPENDABLE);
        for (const CScript& script : watch_only) {
            EXPECT_EQ(res->wallet->IsMineScript(script), ISMINE_NO);
            EXPECT_NE(res->watched_side_wallet->IsMineScript(script), ISMINE_NO);
        }
    }
    EXPECT_TRUE(IsSQLiteFile(m_dir / "made" / "wallet.dat"));
    Unload(std::move(res->wallet));
    Unload(std::move(res->watched_side_wallet));
    Unload(std::move(res->solvable_side_wallet));
}

// A wallet with nothing of its own that watches an address paid with foreign change: the change's
// destination is known only from the output, which leaves nothing behind, so all of it moves to the
// side wallet and the emptied main wallet goes.
TEST_F(MigrationFlowTest, AWatchOnlyWalletWithForeignChangeMovesWhole)
{
    const CScript watched{DestinationToScript(PKHash{CreateRandomPrivateKey(true).DerivePublicKey()})};
    const CScript change{DestinationToScript(WitnessV0KeyHash{CreateRandomPrivateKey(true).DerivePublicKey().GetKeyId()})};
    CMutableTransaction payment;
    payment.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    payment.vout.emplace_back(5000, watched);
    payment.vout.emplace_back(7000, change);
    const CTransactionRef tx{MakeTransactionRef(payment)};
    MakeLibraryLegacyWallet(
        "watcher",
        [&](CWallet& wallet, LegacyScriptPubKeyMan& legacy) {
            {
                LOCK(legacy.m_lock);
                ASSERT_TRUE(legacy.AddImportedScriptPubKeys({watched}, false, 2000));
            }
            OutputDestination dest;
            ASSERT_TRUE(ScriptToDestination(watched, dest));
            ASSERT_TRUE(wallet.SetAddressBookEntry(dest, "wb", AddressPurpose::RECEIVE));
            ASSERT_NE(wallet.AddToWallet(tx, WalletTxInactive{}), nullptr);
        },
        /*keys=*/false);
    auto res{MigrateLegacyWalletByName("watcher", "", m_context)};
    ASSERT_TRUE(res) << util::ErrorString(res).original;
    ASSERT_TRUE(res->wallet);
    EXPECT_EQ(res->wallet_name, "watcher_watchonly");
    EXPECT_FALSE(res->watched_side_wallet);
    EXPECT_EQ(FindLoadedWallet(m_context, "watcher"), nullptr);
    EXPECT_FALSE(fs::exists(m_dir / "watcher" / "wallet.dat"));
    OutputDestination watched_dest, change_dest;
    ASSERT_TRUE(ScriptToDestination(watched, watched_dest) && ScriptToDestination(change, change_dest));
    const auto entry{res->wallet->LookupAddressBookEntry(watched_dest)};
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetLabel(), "wb");
    EXPECT_EQ(entry->purpose, AddressPurpose::RECEIVE);
    // The side wallet marks the change's destination again for its own copy; no record came with it.
    const auto change_entry{res->wallet->LookupAddressBookEntry(change_dest, /*allow_change=*/true)};
    EXPECT_TRUE(!change_entry || (!change_entry->label && !change_entry->purpose)) << change_entry->GetLabel();
    {
        LOCK(res->wallet->m_wallet_mutex);
        EXPECT_NE(res->wallet->GetWalletTx(tx->GetHash().ToUint256()), nullptr);
    }
    Unload(std::move(res->wallet));
}

// A transaction that belongs to no wallet fails the migration after the storage move and the side
// wallet were made: the roll-back removes them and restores the legacy file from the backup.
TEST_F(MigrationFlowTest, AFailureAfterTheStorageMoveRollsBackToTheLegacyFile)
{
    const std::string bytes{WriteLegacy("foreign", /*foreign_tx=*/true)};
    auto res{MigrateLegacyWalletByName("foreign", "", m_context)};
    ASSERT_FALSE(res);
    const std::string error{util::ErrorString(res).original};
    EXPECT_TRUE(error.starts_with("Error: Transaction ") && error.ends_with(" in wallet cannot be identified to belong to migrated wallets"))
        << error;
    EXPECT_EQ(ReadTextFile(m_dir / "foreign" / "wallet.dat"), bytes);
    EXPECT_FALSE(fs::exists(m_dir / "foreign_watchonly"));
    EXPECT_EQ(FindLoadedWallet(m_context, "foreign"), nullptr);
    EXPECT_EQ(FindLoadedWallet(m_context, "foreign_watchonly"), nullptr);
}

TEST_F(MigrationFlowTest, TheDefaultWalletGetsTheDefaultNames)
{
    WriteLegacy("");
    auto res{MigrateLegacyWalletByName("", "", m_context)};
    ASSERT_TRUE(res) << util::ErrorString(res).original;
    EXPECT_TRUE(IsSQLiteFile(m_dir / "wallet.dat"));
    const std::string backup{PathToUtf8String(res->backup_path.filename())};
    EXPECT_TRUE(backup.starts_with("default_wallet_") && backup.ends_with(".legacy.bak")) << backup;
    EXPECT_EQ(res->backup_path.parent_path(), m_dir.path());
    ASSERT_TRUE(res->watched_side_wallet);
    EXPECT_EQ(res->watched_side_wallet->GetName(), "default_wallet_watchonly");
    Unload(std::move(res->wallet));
    Unload(std::move(res->watched_side_wallet));
}

TEST_F(MigrationFlowTest, AnEncryptedWalletNeedsItsPassphrase)
{
    const SecureString passphrase{"correct horse"};
    {
        // Made and encrypted in SQLite, then every record copied into a Berkeley DB file.
        CWallet wallet{nullptr, "enc", MakeSQLiteWallet(m_dir / "made_in_sqlite")};
        wallet.m_keypool_target = 2;
        ASSERT_EQ(wallet.LoadWallet(), WalletLoadResult::RESULT_OK);
        {
            LOCK(wallet.m_wallet_mutex);
            wallet.RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
            wallet.InitWalletFlags(0);
            ASSERT_TRUE(wallet.GetOrCreateLegacyKeyManager()->SetupKeyGeneration());
        }
        ASSERT_TRUE(wallet.EncryptWithPassphrase(passphrase));
        DatabaseOptions options;
        options.must_create = true;
        options.required_format = DatabaseFileFormat::Berkeley;
        DatabaseStatus status;
        bilingual_str error;
        auto bdb{OpenWalletDatabase(m_dir / "enc", options, status, error)};
        ASSERT_TRUE(bdb) << error.original;
        auto batch{bdb->CreateBatch()};
        for (const auto& [key, value] : DumpRecords(wallet.GetWalletDatabase())) {
            const auto k{TryParseHexBytes(key)}, v{TryParseHexBytes(value)};
            ASSERT_TRUE(batch->WriteKey(DataStream{std::span{*k}}, DataStream{std::span{*v}}));
        }
        batch.reset();
        bdb->CloseFile();
    }
    const std::string bytes{ReadTextFile(m_dir / "enc" / "wallet.dat")};
    const struct {
        SecureString passphrase;
        std::string error;
    } refused[]{
        {"", "Error: Wallet decryption failed, the wallet passphrase was not provided or was incorrect."},
        {"wrong", "Error: Wallet decryption failed, the wallet passphrase was not provided or was incorrect."},
        {SecureString{"correct\0horse", 13},
         "Error: Wallet decryption failed, the wallet passphrase entered was incorrect. The passphrase contains a null "
         "character (ie - a zero byte). If this passphrase was set with a version of this software prior to 25.0, please "
         "try again with only the characters up to — but not including — the first null character."},
    };
    for (const auto& c : refused) {
        auto res{MigrateLegacyWalletByName("enc", c.passphrase, m_context)};
        ASSERT_FALSE(res);
        EXPECT_EQ(util::ErrorString(res).original, c.error);
        EXPECT_EQ(ReadTextFile(m_dir / "enc" / "wallet.dat"), bytes);
    }
    auto res{MigrateLegacyWalletByName("enc", passphrase, m_context)};
    ASSERT_TRUE(res) << util::ErrorString(res).original;
    EXPECT_TRUE(res->wallet->HasMasterKeys());
    EXPECT_TRUE(res->wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    // Migrated keys stay encrypted under the same passphrase.
    EXPECT_TRUE(res->wallet->HasEncryptedKeys());
    EXPECT_TRUE(res->wallet->UnlockWithPassphrase(passphrase));
    Unload(std::move(res->wallet));
}

// A wallet that was loaded is loaded again after a failed migration, and a successful one leaves
// the migrated wallet loaded in its place.
TEST_F(MigrationFlowTest, ALoadedWalletIsLoadedAgainWhateverTheOutcome)
{
    FakeChain chain;
    m_context.chain = &chain;
    MakeLibraryLegacyWallet("loaded");
    const auto load{[&] { return LoadExisting("loaded"); }};
    {
        auto wallet{load()};
        ASSERT_TRUE(wallet && wallet->IsLegacy());
    }
    auto failed{MigrateLegacyWalletByName("loaded", "", m_context, [](StorageMoveStep step) { return step != StorageMoveStep::REPLACE; })};
    ASSERT_FALSE(failed);
    EXPECT_EQ(util::ErrorString(failed).original, "Error: Unable to move the new SQLite database into place");
    auto again{FindLoadedWallet(m_context, "loaded")};
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->IsLegacy());
    again.reset();

    auto res{MigrateLegacyWalletByName("loaded", "", m_context)};
    ASSERT_TRUE(res) << util::ErrorString(res).original;
    EXPECT_EQ(FindLoadedWallet(m_context, "loaded"), res->wallet);
    EXPECT_TRUE(res->wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    Unload(std::move(res->wallet));
}

// The side wallet cannot be loaded after the main wallet was: the main wallet leaves the context
// and is gone before any file is deleted, and the legacy file comes back from the backup.
TEST_F(MigrationFlowTest, ASideWalletThatFailsToReloadRollsBackTheReloadedMainWallet)
{
    FakeChain chain;
    m_context.chain = &chain;
    const std::string bytes{WriteLegacy("side")};
    {
        // A load of the side wallet's name in progress elsewhere makes its reload fail.
        LOCK(g_wallets_loading_lock);
        g_wallets_loading.insert("side_watchonly");
    }
    auto res{MigrateLegacyWalletByName("side", "", m_context)};
    {
        LOCK(g_wallets_loading_lock);
        g_wallets_loading.erase("side_watchonly");
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(FindLoadedWallet(m_context, "side"), nullptr);
    EXPECT_EQ(FindLoadedWallet(m_context, "side_watchonly"), nullptr);
    EXPECT_EQ(ReadTextFile(m_dir / "side" / "wallet.dat"), bytes);
    EXPECT_FALSE(fs::exists(m_dir / "side_watchonly" / "wallet.dat"));
    EXPECT_EQ(LinesWith("Failed to load wallet 'side_watchonly' after migration. Rolling back migration").size(), 1u);
}

// The legacy wallet's Berkeley DB environment logged its keys as they were made. Once the migrated
// wallet is in place its folder holds none of them outside the new wallet file, and none at all once
// that is encrypted; the backup named in the answer stays whole.
TEST_F(MigrationFlowTest, NoLegacyKeyStaysInTheMigratedWalletsFolder)
{
    std::vector<std::string> secrets;
    MakeLibraryLegacyWallet("lw", [&](CWallet&, LegacyScriptPubKeyMan& legacy) {
        ASSERT_TRUE(legacy.TopUpKeys(100));
        secrets = LegacySecrets(legacy);
    });
    ASSERT_GT(secrets.size(), 200u);
    const fs::path folder{m_dir / "lw"};
    // The environment's log holds the keys to begin with.
    ASSERT_GT(FilesHolding(folder / "database", secrets).size(), 0u);

    auto res{MigrateLegacyWalletByName("lw", "", m_context)};
    ASSERT_TRUE(res) << util::ErrorString(res).original;
    EXPECT_EQ(OutsideWalletFile(FilesHolding(folder, secrets), "wallet.dat"), (std::map<std::string, size_t>{}));
    EXPECT_FALSE(fs::exists(folder / "database"));
    EXPECT_FALSE(fs::exists(folder / "db.log"));
    EXPECT_EQ(res->backup_path.parent_path(), folder);
    const std::string backup{FileBytes(res->backup_path)};
    EXPECT_TRUE(IsBDBFile(res->backup_path));
    EXPECT_TRUE(std::all_of(secrets.begin(), secrets.end(), [&](const std::string& s) { return backup.find(s) != std::string::npos; }));

    EncryptAndUnload(std::move(res->wallet));
    EXPECT_EQ(FilesHolding(folder, secrets), (std::map<std::string, size_t>{}));
    EXPECT_EQ(FileBytes(res->backup_path), backup);
}

void MigrationFlowTest::MigrateBesideAnotherLegacyFile(bool other_open)
{
    const std::vector<std::string> other_secrets{MakeBareLegacyFile("other.dat")};
    std::vector<std::string> secrets;
    MakeLibraryLegacyWallet("", [&](CWallet&, LegacyScriptPubKeyMan& legacy) {
        ASSERT_TRUE(legacy.TopUpKeys(100));
        secrets = LegacySecrets(legacy);
    });
    ASSERT_GT(FilesHolding(m_dir / "database", secrets).size(), 0u);
    const fs::path other_file{m_dir / "other.dat"};
    const std::map<std::string, std::string> other_records{DumpRecords(*OpenWalletFormat(other_file, DatabaseFileFormat::BerkeleyReadOnly))};
    ASSERT_FALSE(other_records.empty());
    std::unique_ptr<WalletDatabase> other_db;
    if (other_open) {
        other_db = OpenWalletFormat(other_file, DatabaseFileFormat::Berkeley);
        ASSERT_TRUE(other_db);
        // A write of its own after the default wallet's keys: the log the environment keeps goes
        // on from there.
        ASSERT_TRUE(other_db->CreateBatch()->WriteKey(DataStream{std::vector<unsigned char>{0xee}}, DataStream{std::vector<unsigned char>{0x01}}));
    }

    auto res{MigrateLegacyWalletByName("", "", m_context)};
    ASSERT_TRUE(res) << util::ErrorString(res).original;
    // The environment stays for the other file, with none of the migrated wallet's keys.
    EXPECT_TRUE(fs::exists(m_dir / "database"));
    EXPECT_EQ(OutsideWalletFile(FilesHolding(m_dir.path(), secrets), "wallet.dat"), (std::map<std::string, size_t>{}));
    EXPECT_TRUE(IsBDBFile(other_file));
    std::map<std::string, std::string> expected{other_records};
    if (other_open) {
        expected["ee"] = "01";
        EXPECT_EQ(DumpRecords(*other_db), expected);
        other_db.reset();
    }
    EncryptAndUnload(std::move(res->wallet));
    EXPECT_EQ(FilesHolding(m_dir.path(), secrets), (std::map<std::string, size_t>{}));

    // The other file reads as it was written, through the environment, and is the last legacy
    // wallet there: its migration takes the environment's files.
    {
        auto reopened{OpenWalletFormat(other_file, DatabaseFileFormat::Berkeley)};
        ASSERT_TRUE(reopened);
        EXPECT_EQ(DumpRecords(*reopened), expected);
        reopened->CloseFile();
    }
    auto other{MigrateLegacyWalletByName("other.dat", "", m_context)};
    ASSERT_TRUE(other) << util::ErrorString(other).original;
    EXPECT_FALSE(fs::exists(m_dir / "database"));
    EXPECT_FALSE(fs::exists(m_dir / "db.log"));
    EXPECT_EQ(OutsideWalletFile(FilesHolding(m_dir.path(), other_secrets), "other.dat/wallet.dat"), (std::map<std::string, size_t>{}));
    EncryptAndUnload(std::move(other->wallet));
    EXPECT_EQ(FilesHolding(m_dir.path(), other_secrets), (std::map<std::string, size_t>{}));
    EXPECT_EQ(FilesHolding(m_dir.path(), secrets), (std::map<std::string, size_t>{}));
}

TEST_F(MigrationFlowTest, AnEnvironmentSharedWithAClosedLegacyFileStaysWithoutTheMigratedKeys)
{
    MigrateBesideAnotherLegacyFile(/*other_open=*/false);
}

TEST_F(MigrationFlowTest, AnEnvironmentSharedWithAnOpenLegacyFileStaysWithoutTheMigratedKeys)
{
    MigrateBesideAnotherLegacyFile(/*other_open=*/true);
}

// A roll-back after the storage move puts the legacy file back beside its environment, which keeps
// every file it had.
TEST_F(MigrationFlowTest, ARolledBackMigrationKeepsTheLegacyEnvironment)
{
    FakeChain chain;
    m_context.chain = &chain;
    const CScript watched{DestinationToScript(PKHash{CreateRandomPrivateKey(true).DerivePublicKey()})};
    MakeLibraryLegacyWallet("kept", [&](CWallet&, LegacyScriptPubKeyMan& legacy) {
        LOCK(legacy.m_lock);
        ASSERT_TRUE(legacy.AddImportedScriptPubKeys({watched}, false, 2000));
    });
    const fs::path folder{m_dir / "kept"};
    const std::map<std::string, std::string> before{Snapshot(folder)};
    ASSERT_TRUE(before.contains("db.log"));
    ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const auto& f) { return f.first.starts_with("database/log."); }));
    {
        LOCK(g_wallets_loading_lock);
        g_wallets_loading.insert("kept_watchonly");
    }
    auto res{MigrateLegacyWalletByName("kept", "", m_context)};
    {
        LOCK(g_wallets_loading_lock);
        g_wallets_loading.erase("kept_watchonly");
    }
    ASSERT_FALSE(res);
    std::map<std::string, std::string> after{Snapshot(folder)};
    std::erase_if(after, [](const auto& f) { return f.first.ends_with(".legacy.bak"); });
    EXPECT_EQ(after, before);

    auto restored{LoadExisting("kept")};
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->IsLegacy());
    Unload(std::move(restored));
}

// Two migrations of one wallet at once: one migrates it, the other changes nothing.
TEST_F(MigrationFlowTest, OneWalletMigratedTwiceAtOnce)
{
    std::vector<std::string> secrets;
    MakeLibraryLegacyWallet("both", [&](CWallet&, LegacyScriptPubKeyMan& legacy) { secrets = LegacySecrets(legacy); });
    std::barrier start{2};
    std::vector<std::optional<util::Result<MigrationResult>>> results(2);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            result.emplace(MigrateLegacyWalletByName("both", "", m_context));
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_NE(bool{*results[0]}, bool{*results[1]});
    auto& won{*results[0] ? *results[0] : *results[1]};
    const std::string lost{util::ErrorString(*results[0] ? *results[1] : *results[0]).original};
    EXPECT_TRUE(lost == "Error: This wallet is already being migrated" || lost == "Error: This wallet is already a descriptor wallet") << lost;
    EXPECT_TRUE(IsSQLiteFile(m_dir / "both" / "wallet.dat"));
    EXPECT_EQ(OutsideWalletFile(FilesHolding(m_dir / "both", secrets), "wallet.dat"), (std::map<std::string, size_t>{}));
    Unload(std::move(won->wallet));
}

TEST_F(MigrationFlowTest, AnHDChainCounterPastWhatALoadAcceptsIsRefusedBeforeTheMigrationStarts)
{
    struct Case {
        std::string name;
        bool internal; // which of the chain's counters is forged
        uint32_t counter;
    };
    const std::vector<Case> cases{
        {"one past a loadable range", false, 1'000'001},
        {"the internal counter near the hardened end", true, 0x7FFFFFFE},
        {"the largest counter", false, std::numeric_limits<uint32_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name{"forged " + c.name};
        MakeLibraryLegacyWallet(name, [&](CWallet& wallet, LegacyScriptPubKeyMan& legacy) {
            HDChainState chain{legacy.GetActiveHDChain()};
            (c.internal ? chain.nInternalChainCounter : chain.nExternalChainCounter) = c.counter;
            ASSERT_TRUE(WalletBatch{wallet.GetWalletDatabase()}.WriteHDChainRecord(chain));
        });
        const auto before{Snapshot(m_dir.path())};
        auto res{MigrateLegacyWalletByName(name, "", m_context)};
        ASSERT_FALSE(res);
        EXPECT_EQ(util::ErrorString(res).original,
                  tinyformat::formatString("Error: the %s key counter of an HD chain of this wallet reads %u, more keys than a "
                                           "descriptor wallet loads (at most 1000000); the wallet cannot be migrated",
                                           c.internal ? "internal" : "external", c.counter));
        // Refused before the backup and the marks: nothing on disk changed.
        EXPECT_EQ(Snapshot(m_dir.path()), before);
        EXPECT_EQ(FindLoadedWallet(m_context, name), nullptr);
    }
}

TEST_F(MigrationFlowTest, TheLargestLoadableCounterMayBeMigrated)
{
    // The check alone: a migration of a million keys a chain takes minutes.
    for (const bool internal : {false, true}) {
        SCOPED_TRACE(internal ? "internal" : "external");
        const std::string name{internal ? "largest internal" : "largest external"};
        MakeLibraryLegacyWallet(name, [&](CWallet& wallet, LegacyScriptPubKeyMan& legacy) {
            HDChainState chain{legacy.GetActiveHDChain()};
            (internal ? chain.nInternalChainCounter : chain.nExternalChainCounter) = 1'000'000;
            ASSERT_TRUE(WalletBatch{wallet.GetWalletDatabase()}.WriteHDChainRecord(chain));
        });
        auto wallet{LoadExisting(name)};
        ASSERT_TRUE(wallet);
        const LegacyDataSPKM* legacy{wallet->GetLegacyKeyData()};
        ASSERT_NE(legacy, nullptr);
        EXPECT_TRUE(legacy->CheckMigratable());
        Unload(std::move(wallet));
    }
}

// A shutdown request met while the migration derives a chain's keys stops it at the next stride of
// the derivation, and the roll-back leaves the legacy wallet as it was.
TEST_F(MigrationFlowTest, AShutdownRequestStopsTheDerivationAndRollsBack)
{
    struct StoppingChain : FakeChain {
        std::atomic<int> asked{0};
        bool shutdownRequested() override
        {
            ++asked;
            return true;
        }
    } chain;
    m_context.chain = &chain;
    MakeLibraryLegacyWallet("stopped", [&](CWallet& wallet, LegacyScriptPubKeyMan& legacy) {
        HDChainState hd{legacy.GetActiveHDChain()};
        hd.nExternalChainCounter = 5'000;
        ASSERT_TRUE(WalletBatch{wallet.GetWalletDatabase()}.WriteHDChainRecord(hd));
    });
    const auto names{[&] {
        std::set<std::string> out;
        for (const auto& [file, content] : Snapshot(m_dir.path())) {
            if (!file.ends_with(".legacy.bak")) out.insert(file);
        }
        return out;
    }};
    const std::set<std::string> before{names()};
    const std::string bytes{ReadTextFile(m_dir / "stopped" / "wallet.dat")};
    auto res{MigrateLegacyWalletByName("stopped", "", m_context)};
    ASSERT_FALSE(res);
    EXPECT_EQ(util::ErrorString(res).original, "Error: the migration was stopped by a shutdown request");
    EXPECT_GT(chain.asked.load(), 0);
    EXPECT_EQ(ReadTextFile(m_dir / "stopped" / "wallet.dat"), bytes);
    EXPECT_EQ(FindLoadedWallet(m_context, "stopped"), nullptr);
    // Only the backup stays of what the migration made.
    EXPECT_EQ(names(), before);
}

TEST_F(MigrationFlowTest, NamesThatCannotBeMigrated)
{
    auto missing{MigrateLegacyWalletByName("missing", "", m_context)};
    ASSERT_FALSE(missing);
    EXPECT_EQ(util::ErrorString(missing).original, "Error: Wallet does not exist");
    auto descriptor{MakeDescriptorWallet("desc")};
    descriptor.reset();
    auto refused{MigrateLegacyWalletByName("desc", "", m_context)};
    ASSERT_FALSE(refused);
    EXPECT_EQ(util::ErrorString(refused).original, "Error: This wallet is already a descriptor wallet");
}

} // namespace
} // namespace wallet
