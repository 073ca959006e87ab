// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <test/lib/scoped_options.h>
#include <wallet/context.h>
#include <interfaces/handler.h>
#include <wallet/test/test_chain.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/walletdb.h>
#include <wallet/walletname.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>

namespace wallet {
namespace {

/** By-name flows in a scratch wallet directory, with a context that has no chain. */
class WalletFlowsTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        m_context.args = &m_args;
        m_args.ForceSetIntOption("-keypool", 2);
    }
    std::shared_ptr<CWallet> Create(const std::string& name, uint64_t flags, const std::string& passphrase = "")
    {
        DatabaseOptions options;
        options.creation_flags = flags;
        options.creation_passphrase = passphrase;
        m_error = {};
        return CreateWallet(m_context, name, std::nullopt, options, m_status, m_error, m_warnings);
    }
    std::shared_ptr<CWallet> Load(const std::string& name)
    {
        DatabaseOptions options;
        options.must_exist = true;
        m_error = {};
        return LoadWalletByName(m_context, name, std::nullopt, options, m_status, m_error, m_warnings);
    }
    void Unload(std::shared_ptr<CWallet>& wallet)
    {
        {
            LOCK(m_context.wallets_lock);
            std::erase(m_context.wallets, wallet);
        }
        UnloadWalletAndWait(std::move(wallet));
    }

    ScopedOptions m_walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
    ArgsManager m_args;
    WalletContext m_context;
    DatabaseStatus m_status{DatabaseStatus::STATUS_SUCCESS};
    bilingual_str m_error;
    std::vector<bilingual_str> m_warnings;
};

TEST_F(WalletFlowsTest, CreateLoadAndRefuseBadOptionCombinations)
{
    auto wallet{Create("a", WALLET_FLAG_DESCRIPTORS)};
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_SUCCESS);
    EXPECT_EQ(FindLoadedWallet(m_context, "a"), wallet);
    Unload(wallet);
    wallet = Load("a");
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_EQ(wallet->GetActiveKeyManagers().size(), 8u);
    Unload(wallet);

    EXPECT_FALSE(Load("missing"));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_NOT_FOUND);
    EXPECT_TRUE(m_error.original.starts_with("Wallet file verification failed. ")) << m_error.original;

    const struct {
        uint64_t flags;
        std::string passphrase, error;
    } refused[]{
        {WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER, "", "Private keys must be disabled when using an external signer"},
        {WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_EXTERNAL_SIGNER, "", "Descriptor support must be enabled when using an external signer"},
        {WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS, "pw",
         "Passphrase provided but private keys are disabled. A passphrase is only used to encrypt private keys, so cannot be used for wallets with private keys disabled."},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(Create("refused", c.flags, c.passphrase));
        EXPECT_EQ(m_status, DatabaseStatus::STATUS_CREATE_FAILED);
        EXPECT_EQ(m_error.original, c.error);
        EXPECT_FALSE(fs::exists(m_dir / "refused")) << "nothing is touched before the checks pass";
    }
}

TEST_F(WalletFlowsTest, AHalfMadeFileIsRefusedNeverSetUpAsANewWallet)
{
    // What a creation cut off between its writes leaves: records without a key manager. Only
    // flags that make a wallet blank or keyless make such a file a wallet.
    const std::string incomplete{"Wallet file is incomplete: it holds records but no keys and is neither blank nor "
                                 "without private keys (its creation did not finish)"};
    CMasterKey master_key;
    master_key.salt.assign(8, 0x11);
    master_key.encrypted_key.assign(48, 0x22);
    const struct {
        const char* name;
        std::optional<uint64_t> flags;
        bool version;
        bool master;
        std::string error; //!< empty: the file loads as a wallet without key managers
    } cases[]{
        {"flags_only", WALLET_FLAG_DESCRIPTORS, true, false, incomplete},
        {"flags_no_version", WALLET_FLAG_DESCRIPTORS, false, false, incomplete},
        {"version_only", std::nullopt, true, false, incomplete},
        {"master_key", WALLET_FLAG_DESCRIPTORS, true, true, incomplete},
        {"legacy_flags", uint64_t{0}, true, false, incomplete},
        {"empty", std::nullopt, false, false, "Wallet file holds no wallet"},
        {"blank", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET, true, false, ""},
        {"keyless", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS, true, false, ""},
    };
    std::vector<DatabaseFileFormat> formats{DatabaseFileFormat::Sqlite};
#ifdef USE_BDB
    formats.push_back(DatabaseFileFormat::Berkeley);
#endif
    for (const DatabaseFileFormat format : formats) {
        for (const auto& c : cases) {
            const std::string name{std::string{c.name} + (format == DatabaseFileFormat::Sqlite ? "_sqlite" : "_bdb")};
            SCOPED_TRACE(name);
            {
                DatabaseOptions options;
                options.must_create = true;
                options.required_format = format;
                DatabaseStatus status;
                bilingual_str error;
                std::unique_ptr<WalletDatabase> db{OpenWalletDatabase(m_dir / PathFromUtf8String(name), options, status, error)};
                ASSERT_TRUE(db) << error.original;
                // A file with no record at all is what the database's own open makes.
                WalletBatch batch{*db};
                if (c.version) {
                    ASSERT_TRUE(batch.WriteMinVersionRecord(169900));
                }
                if (c.flags) {
                    const uint64_t flags{format == DatabaseFileFormat::Sqlite ? *c.flags : *c.flags & ~WALLET_FLAG_DESCRIPTORS};
                    ASSERT_TRUE(batch.WriteWalletFlagsRecord(flags));
                }
                if (c.master) {
                    ASSERT_TRUE(batch.WriteMasterKeyRecord(1, master_key));
                }
            }
            const fs::path file{m_dir / PathFromUtf8String(name) / "wallet.dat"};
            ASSERT_TRUE(fs::exists(file));
            const auto before{fs::file_size(file)};
            auto wallet{Load(name)};
            if (c.error.empty()) {
                ASSERT_TRUE(wallet) << m_error.original;
                EXPECT_TRUE(wallet->GetAllKeyManagers().empty());
                Unload(wallet);
                continue;
            }
            EXPECT_FALSE(wallet);
            EXPECT_EQ(m_status, DatabaseStatus::STATUS_LOAD_FAILED);
            EXPECT_EQ(m_error.original, "Wallet loading failed. Error loading " + PathToUtf8String(file) + ": " + c.error);
            EXPECT_EQ(FindLoadedWallet(m_context, name), nullptr);
            // Refused, and left as it was: still no key manager in it, and a second load says the same.
            EXPECT_FALSE(Load(name));
            EXPECT_EQ(m_error.original, "Wallet loading failed. Error loading " + PathToUtf8String(file) + ": " + c.error);
            if (format == DatabaseFileFormat::Sqlite) {
                EXPECT_EQ(fs::file_size(file), before);
            }
        }
    }
}

TEST_F(WalletFlowsTest, PassphraseGivesALockedWalletWithKeysUnlessBlank)
{
    auto keyed{Create("enc", WALLET_FLAG_DESCRIPTORS, "pw")};
    ASSERT_TRUE(keyed) << m_error.original;
    EXPECT_TRUE(keyed->HasMasterKeys());
    EXPECT_TRUE(keyed->IsWalletLocked());
    EXPECT_EQ(keyed->GetActiveKeyManagers().size(), 8u);
    auto blank{Create("encblank", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET, "pw")};
    ASSERT_TRUE(blank) << m_error.original;
    EXPECT_TRUE(blank->HasMasterKeys());
    EXPECT_TRUE(blank->IsWalletLocked());
    EXPECT_TRUE(blank->GetAllKeyManagers().empty());
}

TEST_F(WalletFlowsTest, ANewWalletWritesIntoTheFileUnderItsName)
{
    for (const char* passphrase : {"", "pw"}) {
        const std::string name{std::string{"kept"} + passphrase};
        auto wallet{Create(name, WALLET_FLAG_DESCRIPTORS, passphrase)};
        ASSERT_TRUE(wallet) << m_error.original;
        EXPECT_EQ(wallet->GetWalletDatabase().FilePath(), PathToUtf8String(m_dir.path() / PathFromUtf8String(name) / "wallet.dat"));
        // Nothing but the wallet's file is left beside it: no folder it was made in.
        for (const auto& entry : fs::directory_iterator(m_dir.path())) {
            EXPECT_EQ(PathToUtf8String(entry.path().filename()).find(".staged-"), std::string::npos) << entry.path();
        }
        const auto destination{wallet->NewReceivingDestination(OutputType::BECH32, "label")};
        ASSERT_TRUE(destination) << util::ErrorString(destination).original;
        Unload(wallet);
        wallet = Load(name);
        ASSERT_TRUE(wallet) << m_error.original;
        const std::optional<AddressBookEntry> entry{WITH_LOCK(wallet->m_wallet_mutex, return wallet->LookupAddressBookEntry(*destination))};
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(entry->GetLabel(), "label");
        Unload(wallet);
    }
}

#ifdef USE_BDB
TEST_F(WalletFlowsTest, PassphraseGivesALegacyWalletItsKeysAfterEncryption)
{
    auto wallet{Create("legenc", /*flags=*/0, "pw")};
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_TRUE(wallet->HasMasterKeys());
    EXPECT_TRUE(wallet->IsWalletLocked());
    LegacyScriptPubKeyMan* legacy{wallet->GetLegacyKeyManager()};
    ASSERT_NE(legacy, nullptr);
    // The seed was made after encryption, so it never stood in the file in the clear.
    EXPECT_TRUE(legacy->IsHierarchical());
    EXPECT_TRUE(wallet->HasEncryptedKeys());
}
#endif // USE_BDB

TEST_F(WalletFlowsTest, AFailedBuildIsNamedByTheFlowThatAskedForIt)
{
    // A file that loads into a refusal: the load names itself before the reason.
    fs::create_directories(m_dir / "pool");
    WalletFiles({"write", "pool", PathToUtf8String(m_dir / "pool" / "wallet.dat")});
    EXPECT_FALSE(Load("pool"));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_LOAD_FAILED);
    EXPECT_EQ(m_error.original, "Wallet loading failed. Unexpected legacy entry in descriptor wallet found. Loading "
                                "wallet " + PathToUtf8String(m_dir / "pool" / "wallet.dat") +
                                "\n\nThe wallet might have been tampered with or created with malicious intent.\n");
    EXPECT_EQ(FindLoadedWallet(m_context, "pool"), nullptr);

    // A setting that refuses every wallet: so does the creation, which leaves nothing of what it made.
    m_args.ForceSetOption("-addresstype", "bogus");
    EXPECT_FALSE(Create("bogus", WALLET_FLAG_DESCRIPTORS));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_CREATE_FAILED);
    EXPECT_EQ(m_error.original, "Wallet creation failed. Unknown address type 'bogus'");
    EXPECT_EQ(FindLoadedWallet(m_context, "bogus"), nullptr);
    EXPECT_FALSE(fs::exists(m_dir / "bogus"));
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
        EXPECT_FALSE(PathToUtf8String(entry.path().filename()).starts_with(".bogus.")) << PathToUtf8String(entry.path());
    }
}

TEST_F(WalletFlowsTest, AWalletThatIsAlreadyEncryptedCannotBeEncryptedAgain)
{
    auto wallet{Create("enc", WALLET_FLAG_DESCRIPTORS, "pw")};
    ASSERT_TRUE(wallet) << m_error.original;
    Unload(wallet);
    // A creation never opens the file a name holds: refused before anything is made, and nothing
    // is registered.
    EXPECT_FALSE(Create("enc", WALLET_FLAG_DESCRIPTORS, "other"));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_VERIFY_FAILED);
    EXPECT_EQ(m_error.original, "Wallet file verification failed. Failed to create database path '" +
                                    PathToUtf8String(m_dir / "enc") + "'. Database already exists.");
    EXPECT_EQ(FindLoadedWallet(m_context, "enc"), nullptr);
    // The first passphrase still opens it.
    wallet = Load("enc");
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_TRUE(wallet->UnlockWithPassphrase("pw"));
    EXPECT_FALSE(wallet->UnlockWithPassphrase("other"));
}

#ifdef USE_BDB
TEST_F(WalletFlowsTest, AnHDLegacyWalletOpenedForCreationCannotGenerateKeysAgain)
{
    auto wallet{Create("hd", /*flags=*/0)};
    ASSERT_TRUE(wallet) << m_error.original;
    Unload(wallet);
    // Asked for again with a passphrase: the wallet there is neither opened nor encrypted.
    EXPECT_FALSE(Create("hd", /*flags=*/0, "pw"));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_VERIFY_FAILED);
    EXPECT_TRUE(m_error.original.ends_with("Database already exists.")) << m_error.original;
    EXPECT_EQ(FindLoadedWallet(m_context, "hd"), nullptr);
    wallet = Load("hd");
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_FALSE(wallet->HasMasterKeys());
}
#endif // USE_BDB

TEST_F(WalletFlowsTest, ASecondLoadOfOneNameIsRefusedWhileTheFirstRuns)
{
    auto wallet{Create("busy", WALLET_FLAG_DESCRIPTORS)};
    ASSERT_TRUE(wallet);
    Unload(wallet);
    {
        LOCK(g_wallets_loading_lock);
        g_wallets_loading.insert("busy");
    }
    EXPECT_FALSE(Load("busy"));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_LOAD_FAILED);
    EXPECT_EQ(m_error.original, "Wallet already loading.");
    {
        LOCK(g_wallets_loading_lock);
        g_wallets_loading.erase("busy");
    }
    wallet = Load("busy");
    EXPECT_TRUE(wallet) << m_error.original;
}

TEST_F(WalletFlowsTest, RestoreCleansUpOnlyWhatItMade)
{
    auto source{Create("src", WALLET_FLAG_DESCRIPTORS)};
    ASSERT_TRUE(source);
    Unload(source);
    const fs::path backup{m_dir / "src" / "wallet.dat"};
    const fs::path junk{m_dir / "junk.dat"};
    std::ofstream{junk} << std::string(5000, 'x');

    auto restore = [&](const fs::path& file, const std::string& name, bool load = true) {
        m_error = {};
        return RestoreWallet(m_context, file, name, std::nullopt, m_status, m_error, m_warnings, load);
    };
    auto restored{restore(backup, "copy")};
    ASSERT_TRUE(restored) << m_error.original;
    Unload(restored);

    EXPECT_FALSE(restore(m_dir / "none.dat", "x"));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_INVALID_BACKUP);
    EXPECT_EQ(m_error.original, "Backup file does not exist");

    EXPECT_FALSE(restore(backup, "copy"));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_ALREADY_EXISTS);
    EXPECT_EQ(m_error.original, "Failed to restore wallet. Database file exists in '" + PathToUtf8String(m_dir / "copy" / "wallet.dat") + "'.");

    // A backup that does not load: the directory made for it goes again.
    EXPECT_FALSE(restore(junk, "bad"));
    EXPECT_FALSE(fs::exists(m_dir / "bad"));
    // An existing directory stays; only the copied file goes.
    fs::create_directories(m_dir / "kept");
    EXPECT_FALSE(restore(junk, "kept"));
    EXPECT_TRUE(fs::is_directory(m_dir / "kept"));
    EXPECT_FALSE(fs::exists(m_dir / "kept" / "wallet.dat"));
    // A copy that fails (the backup named is a directory): a load failure; what the call made goes, what
    // existed stays.
    for (const bool existing : {false, true}) {
        const std::string name{existing ? "uncopied_kept" : "uncopied"};
        if (existing) fs::create_directories(m_dir / PathFromUtf8String(name));
        EXPECT_FALSE(restore(m_dir / "src", name)) << name;
        EXPECT_EQ(m_status, DatabaseStatus::STATUS_LOAD_FAILED) << name;
        EXPECT_EQ(m_error.original, "Failed to restore wallet. Cannot copy the backup file: Is a directory.") << name;
        EXPECT_EQ(fs::is_directory(m_dir / PathFromUtf8String(name)), existing) << name;
        EXPECT_FALSE(fs::exists(m_dir / PathFromUtf8String(name) / "wallet.dat")) << name;
    }
    // Without loading, the copy stays where it was put.
    EXPECT_FALSE(restore(junk, "later", /*load=*/false));
    EXPECT_TRUE(fs::exists(m_dir / "later" / "wallet.dat"));

    // A name whose path is missing until its directories are made, and then names one that
    // already was there: nothing was made for the wallet, so nothing is restored into it.
    fs::create_directories(m_dir / "there");
    EXPECT_FALSE(restore(backup, "made/../there"));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_ALREADY_EXISTS);
    EXPECT_EQ(m_error.original, "Failed to restore database path '" + PathToUtf8String(m_dir / "made/../there") + "'.");
    EXPECT_FALSE(fs::exists(m_dir / "there" / "wallet.dat"));
}

#ifdef USE_BDB
TEST_F(WalletFlowsTest, AFailedRestoreRemovesTheEnvironmentItsLoadOpened)
{
    auto source{Create("legacy", /*flags=*/0)};
    ASSERT_TRUE(source) << m_error.original;
    Unload(source);
    // A Berkeley DB file opens its environment in the directory it is in: a load that fails after
    // the opening made the environment's files in the directory made for the restore, and they go
    // with it, so that nothing stands under the name.
    m_args.ForceSetOption("-addresstype", "bogus");
    m_lines.clear();
    EXPECT_FALSE(RestoreWallet(m_context, m_dir / "legacy" / "wallet.dat", "busy", std::nullopt, m_status, m_error,
                               m_warnings, /*load_after_restore=*/true));
    EXPECT_EQ(m_status, DatabaseStatus::STATUS_LOAD_FAILED);
    EXPECT_EQ(m_error.original, "Wallet loading failed. Unknown address type 'bogus'");
    EXPECT_FALSE(fs::exists(m_dir / "busy"));
    EXPECT_TRUE(LinesWith("is not empty; leaving it alone").empty());
    // The name takes the restore again once the option is mended.
    m_args.ForceSetOption("-addresstype", "legacy");
    auto restored{RestoreWallet(m_context, m_dir / "legacy" / "wallet.dat", "busy", std::nullopt, m_status, m_error,
                                m_warnings, /*load_after_restore=*/true)};
    ASSERT_TRUE(restored) << m_error.original;
    Unload(restored);
}
#endif // USE_BDB

/** A chain that holds each registered wallet, as the node's notification registry does, and
 *  throws from a chosen call while a wallet is registered. */
class ThrowingChain : public TestChain
{
public:
    enum class Seam { NONE, TIP_HASH, POOL_REPLAY };
    Seam m_seam{Seam::NONE};
    /** Raises what the chosen call throws, given its text. */
    std::function<void(const char*)> m_raise{[](const char* text) { throw std::runtime_error(text); }};
    std::vector<std::shared_ptr<Notifications>> m_registered;

    std::optional<int> getHeight() override { return 0; }
    uint256 getBlockHash(int) override
    {
        // The attach asks for the tip's hash right after registering the wallet.
        if (m_seam == Seam::TIP_HASH && !m_registered.empty()) m_raise("tip hash unavailable");
        return uint256::ONE;
    }
    void requestMempoolTransactions(Notifications&) override
    {
        if (m_seam == Seam::POOL_REPLAY) m_raise("pool unavailable");
    }
    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications> notifications) override
    {
        m_registered.push_back(notifications);
        return interfaces::MakeCleanupHandler([this, raw = notifications.get()] {
            std::erase_if(m_registered, [raw](const auto& held) { return held.get() == raw; });
        });
    }
};

TEST_F(WalletFlowsTest, AWalletThatThrowsWhileAttachingIsReleasedAndLoadsAgain)
{
    ThrowingChain chain;
    m_context.chain = &chain;
    const auto unload{[&](std::shared_ptr<CWallet>& wallet) {
        ASSERT_TRUE(RemoveWalletFromContext(m_context, wallet, std::nullopt));
        UnloadWalletAndWait(std::move(wallet));
    }};
    const struct {
        ThrowingChain::Seam seam;
        bool create;
        const char* error;
        //! A creation whose made wallet was put under its name before the throw.
        bool left_whole;
    } cases[]{
        {ThrowingChain::Seam::TIP_HASH, false, "tip hash unavailable", true},
        {ThrowingChain::Seam::POOL_REPLAY, false, "pool unavailable", true},
        {ThrowingChain::Seam::TIP_HASH, true, "tip hash unavailable", false},
        {ThrowingChain::Seam::POOL_REPLAY, true, "pool unavailable", true},
    };
    int n{0};
    for (const auto& c : cases) {
        const std::string name{"attach" + std::to_string(n++)};
        SCOPED_TRACE(name);
        chain.m_seam = c.create ? c.seam : ThrowingChain::Seam::NONE;
        if (c.create && !c.left_whole) {
            // Thrown while the wallet is being made: nothing is left under the name, which a
            // creation then takes again.
            try {
                (void)Create(name, WALLET_FLAG_DESCRIPTORS);
                ADD_FAILURE() << "the creation did not throw";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string{e.what()}, c.error);
            }
            EXPECT_FALSE(fs::exists(m_dir / PathFromUtf8String(name)));
            EXPECT_FALSE(Load(name));
            EXPECT_EQ(m_status, DatabaseStatus::STATUS_NOT_FOUND);
            chain.m_seam = ThrowingChain::Seam::NONE;
            auto made{Create(name, WALLET_FLAG_DESCRIPTORS)};
            ASSERT_TRUE(made) << m_error.original;
            unload(made);
        } else if (c.create) {
            // Thrown by the load of the finished wallet: the answer names the wallet it left.
            EXPECT_FALSE(Create(name, WALLET_FLAG_DESCRIPTORS));
            EXPECT_EQ(m_status, DatabaseStatus::STATUS_LOAD_FAILED);
            EXPECT_EQ(m_error.original, "Wallet \"" + name + "\" was created, but loading it failed. " + c.error);
        } else {
            auto wallet{Create(name, WALLET_FLAG_DESCRIPTORS)};
            ASSERT_TRUE(wallet) << m_error.original;
            unload(wallet);
            chain.m_seam = c.seam;
            EXPECT_FALSE(Load(name));
            EXPECT_EQ(m_status, DatabaseStatus::STATUS_LOAD_FAILED);
            EXPECT_EQ(m_error.original, c.error);
        }
        // Nothing holds the wallet any more: its database is closed and the name loads again.
        EXPECT_TRUE(chain.m_registered.empty());
        EXPECT_EQ(FindLoadedWallet(m_context, name), nullptr);
        chain.m_seam = ThrowingChain::Seam::NONE;
        auto again{Load(name)};
        ASSERT_TRUE(again) << m_error.original;
        EXPECT_EQ(again->GetActiveKeyManagers().size(), 8u);
        unload(again);
    }
    m_context.chain = nullptr;
}

TEST_F(WalletFlowsTest, ALoadThatThrowsAnythingFailsAndLeavesTheNameFree)
{
    ThrowingChain chain;
    m_context.chain = &chain;
    const struct {
        ThrowingChain::Seam seam;
        std::function<void(const char*)> raise;
        std::string error;
    } cases[]{
        {ThrowingChain::Seam::TIP_HASH, [](const char* text) { throw std::logic_error(text); }, "tip hash unavailable"},
        {ThrowingChain::Seam::POOL_REPLAY, [](const char* text) { throw std::out_of_range(text); }, "pool unavailable"},
        {ThrowingChain::Seam::POOL_REPLAY, [](const char*) { throw std::bad_alloc{}; }, std::bad_alloc{}.what()},
        {ThrowingChain::Seam::TIP_HASH, [](const char*) { throw 7; }, "Wallet loading failed. Unknown exception."},
    };
    auto wallet{Create("thrown", WALLET_FLAG_DESCRIPTORS)};
    ASSERT_TRUE(wallet) << m_error.original;
    ASSERT_TRUE(RemoveWalletFromContext(m_context, wallet, std::nullopt));
    UnloadWalletAndWait(std::move(wallet));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        chain.m_seam = c.seam;
        chain.m_raise = c.raise;
        std::shared_ptr<CWallet> loaded;
        EXPECT_NO_THROW(loaded = Load("thrown"));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(m_status, DatabaseStatus::STATUS_LOAD_FAILED);
        EXPECT_EQ(m_error.original, c.error);
        EXPECT_TRUE(chain.m_registered.empty());
        EXPECT_EQ(FindLoadedWallet(m_context, "thrown"), nullptr);
        // The name is free again: the next load is not refused as one already running.
        chain.m_seam = ThrowingChain::Seam::NONE;
        auto again{Load("thrown")};
        ASSERT_TRUE(again) << m_error.original;
        ASSERT_TRUE(RemoveWalletFromContext(m_context, again, std::nullopt));
        UnloadWalletAndWait(std::move(again));
    }
    m_context.chain = nullptr;
}

} // namespace
} // namespace wallet
