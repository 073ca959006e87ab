// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletname.h>

#include <common/args.h>
#include <interfaces/chain.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/context.h>
#include <wallet/wallet.h>
#include <wallet/wallet_migrate.h>
#include <wallet/walletstage.h>
#include <wallet/walletutil.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace wallet {
namespace {

/** The text between double quotes, a double quote or ampersand inside preceded by an ampersand. */
std::string QuotedPath(const fs::path& path)
{
    std::string out{"\""};
    for (const char c : PathToUtf8String(path)) {
        if (c == '"' || c == '&') out += '&';
        out += c;
    }
    return out + "\"";
}

/** Copies a backup into a new wallet file: created exclusively, readable by the user only whatever
 *  the backup's mode, and on disk before the wallet is loaded from it. The cause of a failure (a full
 *  disk named as one) when it fails; the file it made is gone then. */
std::optional<std::string> CopyBackupToNewWalletFile(const fs::path& backup_file, const fs::path& wallet_file)
{
    FILE* in{fsbridge::fopen(backup_file, "rb")};
    if (!in) return tinyformat::formatString("Cannot read the backup file %s: %s", PathToUtf8String(backup_file), WriteFailureCause(errno));
    const int fd{::open(wallet_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    FILE* out{fd >= 0 ? ::fdopen(fd, "wb") : nullptr};
    if (!out) {
        const int err{errno};
        if (fd >= 0) ::close(fd);
        std::fclose(in);
        return tinyformat::formatString("Cannot create the wallet file: %s", WriteFailureCause(err));
    }
    std::array<unsigned char, 65536> buf;
    // The first call that failed gives the cause: a full disk is named as one, not as a fault of the file.
    int failure{0};
    const auto failed{[&failure]() {
        if (failure == 0) failure = errno != 0 ? errno : EIO;
    }};
    size_t n;
    errno = 0;
    while (failure == 0 && (n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (std::fwrite(buf.data(), 1, n, out) != n) failed();
    }
    if (failure == 0 && std::ferror(in)) failed();
    std::fill(buf.begin(), buf.end(), 0);
    std::fclose(in);
    errno = 0;
    if (failure == 0 && !FileCommit(out)) failed();
    errno = 0;
    if (std::fclose(out) != 0) failed();
    if (failure != 0) {
        // Only this call's own file goes: the exclusive create proved the name was free.
        std::error_code ec;
        fs::remove(wallet_file, ec);
        return tinyformat::formatString("Cannot copy the backup file: %s", WriteFailureCause(failure));
    }
    return std::nullopt;
}

} // namespace

util::Result<fs::path> ResolveWalletPathIn(const fs::path& wallet_dir, const std::string& name)
{
    const fs::path name_path{PathFromUtf8String(name)};
    const fs::path wallet_path{JoinAbsolutePath(wallet_dir, name_path)};
    std::error_code ec;
    const fs::file_status status{fs::symlink_status(wallet_path, ec)};
    const bool accepted{status.type() == fs::file_type::not_found ||
                        status.type() == fs::file_type::directory ||
                        (status.type() == fs::file_type::symlink && fs::is_directory(wallet_path, ec)) ||
                        (status.type() == fs::file_type::regular && name_path.filename() == name_path)};
    if (accepted) return wallet_path;
    return util::Error{Untranslated(tinyformat::formatString(
        "Invalid -wallet path '%s'. -wallet path should point to a directory where wallet.dat and "
        "database/log.?????????? files can be stored, a location where such a directory could be created, "
        "or (for backwards compatibility) the name of an existing data file in -walletdir (%s)",
        name, QuotedPath(wallet_dir)))};
}

util::Result<fs::path> ResolveWalletPath(const std::string& name)
{
    const util::Result<fs::path> wallet_dir{WalletDirectory()};
    if (!wallet_dir) return util::Error{util::ErrorString(wallet_dir)};
    return ResolveWalletPathIn(*wallet_dir, name);
}

std::unique_ptr<WalletDatabase> OpenWalletDatabaseByName(const std::string& name, const DatabaseOptions& options,
                                                         DatabaseStatus& status, bilingual_str& error)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) {
        error = util::ErrorString(path);
        status = DatabaseStatus::STATUS_BAD_PATH;
        return nullptr;
    }
    // What a cut-off making of the wallet left goes at its next open.
    RemoveStagedLeftovers(*path);
    // The default wallet's other name: once it is an SQLite wallet (a migrated one), its data file
    // is the wallet directory's, which the directory names.
    const fs::path wallet_dir{ResolveWalletDirectory()};
    std::error_code ec;
    if (!wallet_dir.empty() && fs::path{path->parent_path()} == wallet_dir && path->filename() == "wallet.dat" &&
        fs::is_regular_file(fs::symlink_status(*path, ec)) && IsSQLiteFile(*path)) {
        return OpenWalletDatabase(wallet_dir, options, status, error);
    }
    // A wallet being made (or what a cut-off making left) is opened only by its maker.
    if (IsStagedWalletFolder(*path)) {
        error = Untranslated(tinyformat::formatString(
            "Failed to load database path '%s'. It is the folder of a wallet being made, not a wallet.", PathToUtf8String(*path)));
        status = DatabaseStatus::STATUS_BAD_FORMAT;
        return nullptr;
    }
    return OpenWalletDatabase(*path, options, status, error);
}

namespace {

constexpr const char* STARTUP_PENDING_LABEL{"load on startup in"};
constexpr const char* STARTUP_PENDING_SUFFIX{".load-on-startup-pending"};

/** The settings file the start-up list of this process is kept in; none when settings are off. */
std::optional<std::string> SettingsFileText(const ArgsManager& args)
{
    fs::path path;
    if (!args.ResolveSettingsPath(&path)) return std::nullopt;
    return PathToUtf8String(path);
}

/** Where a creation of the wallet at `wallet_path` records that it added the name to the start-up
 *  list before the wallet was under the name: inside the wallet's folder when it exists already,
 *  else beside the folder it becomes. */
fs::path StartupPendingFile(const fs::path& wallet_path, bool inside)
{
    const fs::path leafed{wallet_path.has_filename() ? wallet_path : fs::path{wallet_path.parent_path()}};
    if (inside) return leafed / STARTUP_PENDING_SUFFIX;
    std::string beside{"."};
    beside += PathToUtf8String(leafed.filename());
    beside += STARTUP_PENDING_SUFFIX;
    return fs::path{leafed.parent_path()} / PathFromUtf8String(beside);
}

} // namespace

bool SettleStartupEntryOfCreation(interfaces::Chain& chain, const ArgsManager& args, const std::string& name)
{
    const std::optional<std::string> settings{SettingsFileText(args)};
    if (!settings) return false;
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) return false;
    // A cut-off making whose wallet was whole is put in place first, as its next open would: then the
    // wallet is made, and the name stays in the list.
    RemoveStagedLeftovers(*path);
    bool dropped{false};
    for (const bool inside : {true, false}) {
        const fs::path record{StartupPendingFile(*path, inside)};
        // A record of another node's settings (one wallet folder, two data folders) is left to it.
        if (ReadMarkLine(record, STARTUP_PENDING_LABEL) != settings) continue;
        if (!WalletDataFileExists(*path)) {
            if (!RemoveWalletSetting(chain, name)) {
                LogWarning("Unable to take %s out of the wallets loaded at start-up; its creation did not finish", name);
                continue;
            }
            LogInfo("Took %s out of the wallets loaded at start-up: its creation did not finish\n", name);
            dropped = true;
        }
        std::error_code ec;
        fs::remove(record, ec);
    }
    return dropped;
}

namespace {

/**
 * The caller's start-up choice for a new wallet, applied before the wallet is put under its name:
 * a creation cut off at any point then leaves the list true to the disk, or true once the next
 * start has settled it. A name the list gains is first recorded beside the wallet, so that a cut
 * before the publication (the list naming a wallet that was never made) is taken back by the next
 * start; after the publication the record goes. A name the list loses goes before the publication:
 * a new wallet never stands in the list against the caller's choice.
 */
class StartupChoiceBeforePublication
{
public:
    StartupChoiceBeforePublication(WalletContext& context, const fs::path& wallet_path, const std::string& name,
                                   std::optional<bool> load_on_start, std::vector<bilingual_str>& warnings)
        : m_chain{context.chain}, m_name{name}
    {
        if (!m_chain || !load_on_start) return;
        if (!*load_on_start) {
            UpdateLoadOnStartupSetting(*m_chain, name, false, warnings);
            return;
        }
        UniValue listed{m_chain->getRwSetting("wallet")};
        if (!AddWalletNameToSetting(listed, name)) return;
        const std::optional<std::string> settings{SettingsFileText(*Assert(context.args))};
        std::error_code ec;
        m_record = StartupPendingFile(wallet_path, fs::is_directory(wallet_path, ec));
        if (!settings || !WriteMarkFile(m_record, tinyformat::formatString("%s %s\n", STARTUP_PENDING_LABEL, *settings))) {
            // Without the record no name goes in that a cut could leave naming nothing.
            LogWarning("Unable to record the start-up choice of the new wallet %s in %s", name, PathToUtf8String(m_record));
            warnings.emplace_back(Untranslated(LOAD_ON_STARTUP_NOT_ADDED));
            return;
        }
        if (!AddWalletSetting(*m_chain, name)) {
            warnings.emplace_back(Untranslated(LOAD_ON_STARTUP_NOT_ADDED));
            fs::remove(m_record, ec);
            return;
        }
        m_added = true;
    }

    /** The wallet is under its name: the list is right, and its record goes. */
    void Published()
    {
        if (!m_added) return;
        m_added = false;
        std::error_code ec;
        fs::remove(m_record, ec);
    }

    /** No wallet came under the name: the name the list gained goes again. */
    void Unpublished()
    {
        if (!m_added) return;
        m_added = false;
        // A failed removal keeps the record, by which the next start takes the name out.
        if (!RemoveWalletSetting(*m_chain, m_name)) return;
        std::error_code ec;
        fs::remove(m_record, ec);
    }

private:
    interfaces::Chain* m_chain;
    const std::string& m_name;
    fs::path m_record;
    bool m_added{false};
};

/** The answer's text of a write the disk refused. */
bilingual_str RefusedWriteText(int err)
{
    return Untranslated(tinyformat::formatString("Unable to write to the wallet file: %s.", WriteFailureCause(err)));
}

/** What every successful load or creation does before handing the wallet back. */
void RegisterWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, const std::string& name,
                    std::optional<bool> load_on_start, std::vector<bilingual_str>& warnings)
{
    NotifyLoadedWalletCallbacks(context, wallet);
    AddWalletToContext(context, wallet);
    // What happened in the pool while the wallet was not loaded: its own transactions go back in,
    // and the pool's payments to it are recorded as pending.
    if (wallet->HaveChain()) wallet->SyncWithMempoolAfterLoad();
    if (context.chain) UpdateLoadOnStartupSetting(*context.chain, name, load_on_start, warnings);
}

/** Drops a wallet that will not be handed out. Its chain registration shares ownership of it, so
 *  the registration goes first; otherwise the wallet is never released and its database stays open. */
void DropWallet(std::shared_ptr<CWallet>& wallet)
{
    if (!wallet) return;
    wallet->DetachChainNotifications();
    wallet.reset();
}

/** Drops a wallet whose load or creation threw after `CWallet::Create` returned it: one already
 *  registered (its pool replay threw) must not stay listed either. */
void DropThrownWallet(WalletContext& context, std::shared_ptr<CWallet>& wallet)
{
    if (wallet && wallet->HaveChain()) (void)RemoveWalletFromContext(context, wallet, std::nullopt);
    DropWallet(wallet);
}

/** Takes a name out of the set of names being loaded however the load ends: a name left there
 *  would refuse every later load of it. */
class LoadingMark
{
public:
    explicit LoadingMark(const std::string& name) : m_name{name} {}
    LoadingMark(const LoadingMark&) = delete;
    LoadingMark& operator=(const LoadingMark&) = delete;
    ~LoadingMark()
    {
        LOCK(g_wallets_loading_lock);
        g_wallets_loading.erase(m_name);
    }

private:
    const std::string& m_name;
};

/** The refusal of a load or creation of `name` while a wallet is loaded under that name, or has
 *  the file the name leads to: a name that is loaded is loaded once, whatever its file has become
 *  since (moved, renamed, deleted). To be asked under the name's claim. */
std::optional<bilingual_str> AlreadyLoadedRefusal(WalletContext& context, const std::string& name)
{
    const std::shared_ptr<CWallet> loaded{FindLoadedWalletByFile(context, name)};
    if (!loaded) return std::nullopt;
    // Under another name, the data file is what the wallet is known by.
    if (loaded->GetName() == name) return Untranslated("Wallet \"" + name + "\" is already loaded.");
    return Untranslated(tinyformat::formatString("Refusing to load database. Data file '%s' is already loaded.",
                                                 loaded->GetWalletDatabase().FilePath()));
}

void ShowLoadingMessage(WalletContext& context)
{
    if (context.chain) context.chain->initMessage(TranslateLiteral("Loading wallet…").translated);
}

} // namespace

std::shared_ptr<CWallet> LoadWalletByName(WalletContext& context, const std::string& name,
                                          std::optional<bool> load_on_start, const DatabaseOptions& options,
                                          DatabaseStatus& status, bilingual_str& error,
                                          std::vector<bilingual_str>& warnings)
{
    const util::Result<WalletClaim> claim{WalletClaim::Try(context, name, WalletClaimKind::LOADING)};
    if (!claim) {
        error = util::ErrorString(claim);
        status = DatabaseStatus::STATUS_LOAD_FAILED;
        return nullptr;
    }
    {
        LOCK(g_wallets_loading_lock);
        if (!g_wallets_loading.insert(name).second) {
            error = Untranslated("Wallet already loading.");
            status = DatabaseStatus::STATUS_LOAD_FAILED;
            return nullptr;
        }
    }
    const LoadingMark mark{name};
    // Under the claim, so that a load that began as another one ended does not open the files the
    // other one has just registered.
    if (std::optional<bilingual_str> loaded{AlreadyLoadedRefusal(context, name)}) {
        error = std::move(*loaded);
        status = DatabaseStatus::STATUS_ALREADY_LOADED;
        return nullptr;
    }
    std::shared_ptr<CWallet> wallet;
    const auto fail_thrown{[&](bilingual_str message) {
        error = std::move(message);
        status = DatabaseStatus::STATUS_LOAD_FAILED;
        DropThrownWallet(context, wallet);
    }};
    try {
        if (util::Result<void> recovered{RecoverInterruptedMigration(name, context.chain, &context, /*wait=*/false)}; !recovered) {
            error = util::ErrorString(recovered);
            status = DatabaseStatus::STATUS_LOAD_FAILED;
            return nullptr;
        }
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabaseByName(name, options, status, error)};
        if (!database) {
            error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + error;
        } else {
            ShowLoadingMessage(context);
            // A load writes too (the client's version, upgraded records): a write the disk refused
            // is what the answer names, not the damaged file the load takes it for.
            LastWriteFailure() = 0;
            wallet = CWallet::Create(context, name, std::move(database), options.creation_flags, error, warnings,
                                     WalletSetup::EXISTING);
            if (!wallet) {
                if (const int refused{LastWriteFailure()}; refused != 0) {
                    LogInfo("Loading the wallet %s failed on a refused write: %s\n", name, error.original);
                    error = RefusedWriteText(refused);
                }
                error = Untranslated("Wallet loading failed.") + Untranslated(" ") + error;
                status = DatabaseStatus::STATUS_LOAD_FAILED;
            } else {
                RegisterWallet(context, wallet, name, load_on_start, warnings);
            }
        }
    } catch (const std::exception& e) {
        fail_thrown(Untranslated(e.what()));
    } catch (...) {
        fail_thrown(Untranslated("Wallet loading failed. Unknown exception."));
    }
    return wallet;
}

std::shared_ptr<CWallet> CreateWallet(WalletContext& context, const std::string& name,
                                      std::optional<bool> load_on_start, DatabaseOptions& options,
                                      DatabaseStatus& status, bilingual_str& error,
                                      std::vector<bilingual_str>& warnings)
{
    assert(context.args);
    uint64_t flags{options.creation_flags};
    if (flags & WALLET_FLAG_DESCRIPTORS) {
        options.required_format = DatabaseFileFormat::Sqlite;
    } else if (context.args->GetBoolOption("-swapbdbendian", false)) {
        options.required_format = DatabaseFileFormat::BerkeleySwapped;
    }
    std::shared_ptr<CWallet> wallet;
    auto fail = [&](bilingual_str message, DatabaseStatus failure) {
        error = std::move(message);
        status = failure;
        DropWallet(wallet);
        return nullptr;
    };
    auto refuse = [&](const char* message) { return fail(Untranslated(message), DatabaseStatus::STATUS_CREATE_FAILED); };
    if ((flags & WALLET_FLAG_EXTERNAL_SIGNER) && !(flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        return refuse("Private keys must be disabled when using an external signer");
    }
    if ((flags & WALLET_FLAG_EXTERNAL_SIGNER) && !(flags & WALLET_FLAG_DESCRIPTORS)) {
        return refuse("Descriptor support must be enabled when using an external signer");
    }
    const SecureString& passphrase{options.creation_passphrase};
    if (!passphrase.empty() && (flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        return refuse("Passphrase provided but private keys are disabled. A passphrase is only used to encrypt private "
                      "keys, so cannot be used for wallets with private keys disabled.");
    }
    const bool blank_requested{(flags & WALLET_FLAG_BLANK_WALLET) != 0};
    // An encrypted wallet is made without keys, encrypted, and only then given its keys.
    if (!passphrase.empty()) flags |= WALLET_FLAG_BLANK_WALLET;

    const util::Result<WalletClaim> claim{WalletClaim::Try(context, name, WalletClaimKind::LOADING)};
    if (!claim) return fail(util::ErrorString(claim), DatabaseStatus::STATUS_CREATE_FAILED);
    const auto unverified{[&](const bilingual_str& message) {
        error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + message;
        status = DatabaseStatus::STATUS_VERIFY_FAILED;
        return nullptr;
    }};
    const util::Result<fs::path> wallet_dir{WalletDirectory()};
    if (!wallet_dir) return unverified(util::ErrorString(wallet_dir));
    const util::Result<fs::path> wallet_path{ResolveWalletPathIn(*wallet_dir, name)};
    if (!wallet_path) return unverified(util::ErrorString(wallet_path));
    RemoveStagedLeftovers(*wallet_path);
    if (context.chain) (void)SettleStartupEntryOfCreation(*context.chain, *context.args, name);
    if (WalletDataFileExists(*wallet_path)) {
        return unverified(Untranslated(tinyformat::formatString("Failed to create database path '%s'. Database already exists.",
                                                                PathToUtf8String(*wallet_path))));
    }
    // A wallet loaded under the name stays the name's only wallet, though its file is no longer there.
    if (std::optional<bilingual_str> loaded{AlreadyLoadedRefusal(context, name)}) {
        return fail(std::move(*loaded), DatabaseStatus::STATUS_ALREADY_LOADED);
    }
    // The wallet is made whole in a marked folder of its own and only then put under its name:
    // a creation cut off at any point leaves no wallet (and never an unencrypted one of a
    // passphrase) under the name, only the folder, which the next creation removes.
    std::optional<StagedWallet> staged{StagedWallet::Begin(*wallet_path, error, *wallet_dir)};
    if (!staged) return unverified(error);
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(staged->Folder(), options, status, error)};
    if (!database) return unverified(error);
    ShowLoadingMessage(context);
    // A write the disk refused is what the answer names, whatever step it failed: not the damaged
    // file or the missing key it looks like to the step.
    LastWriteFailure() = 0;
    const auto refused_write{[&](bilingual_str message, const std::string& detail, DatabaseStatus failure) {
        const int err{LastWriteFailure()};
        if (err == 0) return nullptr;
        if (!detail.empty()) LogInfo("Wallet creation of %s failed on a refused write: %s\n", name, detail);
        return fail(message + RefusedWriteText(err), failure);
    }};
    const auto creation_failed{Untranslated("Wallet creation failed. ")};
    try {
        wallet = CWallet::Create(context, name, std::move(database), flags, error, warnings);
    } catch (const std::exception& e) {
        if (LastWriteFailure() == 0) throw;
        return refused_write(creation_failed, e.what(), DatabaseStatus::STATUS_CREATE_FAILED);
    }
    if (!wallet) {
        if (LastWriteFailure() != 0) return refused_write(creation_failed, error.original, DatabaseStatus::STATUS_CREATE_FAILED);
        error = Untranslated("Wallet creation failed.") + Untranslated(" ") + error;
        status = DatabaseStatus::STATUS_CREATE_FAILED;
        return nullptr;
    }
    // The answer of a step that failed, naming the refused write when there was one.
    const auto step_failed{[&](const char* message, DatabaseStatus failure) {
        if (LastWriteFailure() != 0) {
            const std::string text{message};
            return refused_write(Untranslated(text + (text.ends_with('.') ? " " : ". ")), "", failure);
        }
        return fail(Untranslated(message), failure);
    }};
    // What throws from here on reaches the caller, but the attached wallet does not stay behind.
    try {
        if (!passphrase.empty() && !(flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
            if (!wallet->EncryptWithPassphrase(passphrase)) {
                return step_failed("Error: Wallet created but failed to encrypt.", DatabaseStatus::STATUS_ENCRYPT_FAILED);
            }
            if (!blank_requested) {
                if (!wallet->UnlockWithPassphrase(passphrase)) {
                    return step_failed("Error: Wallet was encrypted but could not be unlocked", DatabaseStatus::STATUS_ENCRYPT_FAILED);
                }
                bool keys_made{true};
                {
                    LOCK(wallet->m_wallet_mutex);
                    if (wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
                        wallet->SetupDescriptorScriptPubKeyMans();
                    } else {
                        for (ScriptPubKeyMan* spkm : wallet->GetActiveKeyManagers()) {
                            if (!spkm->SetupKeyGeneration(/*force=*/false)) {
                                keys_made = false;
                                break;
                            }
                        }
                    }
                }
                // Dropped outside the wallet lock: the detach waits for queued notifications, which take it.
                if (!keys_made) return step_failed("Unable to generate initial keys", DatabaseStatus::STATUS_CREATE_FAILED);
                wallet->LockWallet();
            }
        }
        // What a load does to a new unlocked descriptor wallet (its caches are whole as their set-up made
        // them), done while the records are still staged: the wallet kept as made is the file a load leaves.
        {
            LOCK(wallet->m_wallet_mutex);
            wallet->UpgradeDescriptorCaches();
        }
    } catch (const std::exception& e) {
        if (LastWriteFailure() != 0) return refused_write(creation_failed, e.what(), DatabaseStatus::STATUS_CREATE_FAILED);
        DropWallet(wallet);
        throw;
    } catch (...) {
        DropWallet(wallet);
        throw;
    }
    // Nothing writes into the made wallet while its files move: no chain notification, and its
    // database closed.
    wallet->DetachChainNotifications();
    wallet->GetWalletDatabase().CloseFile();
    // A new SQLite wallet is kept as made and only its database is opened again under its name. A
    // Berkeley DB one is loaded from its name as any other, by the claim this thread holds: its
    // environment lives in the folder it was made in and must be gone before the files move.
    const bool keep_wallet{wallet->GetWalletDatabase().FormatName() == "sqlite"};
    if (!keep_wallet) UnloadWalletAndWait(std::move(wallet));
    StartupChoiceBeforePublication startup_choice{context, *wallet_path, name, load_on_start, warnings};
    if (!staged->Publish(error)) {
        // Put in place although its lasting is in doubt (the answer says so): its start-up choice stands
        // with it, as the next open settles the wallet.
        if (staged->Published()) {
            startup_choice.Published();
        } else {
            startup_choice.Unpublished();
        }
        DropWallet(wallet);
        status = DatabaseStatus::STATUS_CREATE_FAILED;
        error = Untranslated("Wallet creation failed.") + Untranslated(" ") + error;
        return nullptr;
    }
    startup_choice.Published();
    const auto load_failed{[&](const bilingual_str& message) {
        // The whole wallet is under its name; only its load failed, and the answer says so.
        error = Untranslated(tinyformat::formatString("Wallet \"%s\" was created, but loading it failed. ", name)) + message;
        status = DatabaseStatus::STATUS_LOAD_FAILED;
        DropWallet(wallet);
        return nullptr;
    }};
    DatabaseOptions load_options{options};
    load_options.must_create = false;
    load_options.must_exist = true;
    load_options.creation_flags = 0;
    load_options.creation_passphrase.clear();
    if (keep_wallet) {
        // The records are the ones just written: verifying them again would only cost.
        load_options.verify = false;
        std::unique_ptr<WalletDatabase> published{OpenWalletDatabase(*wallet_path, load_options, status, error)};
        if (!published) return load_failed(Untranslated("Wallet file verification failed.") + Untranslated(" ") + error);
        (void)wallet->ExchangeDatabase(std::move(published));
        try {
            if (context.chain && !CWallet::AttachToChain(wallet, *context.chain, /*rescan_required=*/false, error)) {
                return load_failed(error);
            }
            RegisterWallet(context, wallet, name, /*load_on_start=*/std::nullopt, warnings);
        } catch (const std::exception& e) {
            DropThrownWallet(context, wallet);
            return load_failed(Untranslated(e.what()));
        }
        status = DatabaseStatus::STATUS_SUCCESS;
        return wallet;
    }
    std::vector<bilingual_str> load_warnings;
    wallet = LoadWalletByName(context, name, /*load_on_start=*/std::nullopt, load_options, status, error, load_warnings);
    warnings.insert(warnings.end(), load_warnings.begin(), load_warnings.end());
    if (!wallet) return load_failed(error);
    // A new legacy wallet has its (possibly empty) legacy key manager, as its making set it up,
    // though a blank one has no record that would bring it back on a load.
    if (!wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        LOCK(wallet->m_wallet_mutex);
        wallet->SetupLegacyKeyManager();
    }
    status = DatabaseStatus::STATUS_SUCCESS;
    return wallet;
}

namespace {
/** Removes what the failed load of a restored data file, itself removed already, made beside it: a
 *  journal it left (which would otherwise be rolled into the next file restored under the name) and,
 *  in a folder the restore made, the Berkeley DB environment it opened there. The text of what could
 *  not be removed, for the answer; empty when nothing is left. */
std::string RemoveFailedLoadFiles(const fs::path& wallet_file, bool created_dir)
{
    std::string left;
    std::error_code ec;
    fs::path journal{wallet_file};
    journal += "-journal";
    if (!fs::remove(journal, ec) && ec) {
        left += tinyformat::formatString("\nThe file %s, left by the failed load, could not be removed (%s) and is left in place.",
                                         PathToUtf8String(journal), ec.message());
    }
    if (!created_dir) return left;
    const fs::path dir{wallet_file.parent_path()};
    const bool environment_made{fs::exists(dir / "db.log", ec) || fs::exists(dir / "database", ec)};
    if (!environment_made && !fs::exists(dir / BERKELEY_LOCK_FILE, ec)) return left;
    // The lock file goes only with the environment it guards: one still open keeps its files and its lock.
    // An open refused before it made any (its folder or its lock refused) leaves only the lock file,
    // the failed load's too in a folder only this restore made, and a hold of it this process may keep.
    if (!environment_made) ReleaseDirectoryLock(dir, BERKELEY_LOCK_FILE);
    const bool retired{!environment_made ||
                       (RetireLegacyEnvironment(wallet_file) && !fs::exists(dir / "db.log", ec) && !fs::exists(dir / "database", ec))};
    if (!retired || (!fs::remove(dir / BERKELEY_LOCK_FILE, ec) && ec)) {
        left += tinyformat::formatString("\nThe Berkeley DB environment files in %s, left by the failed load, could not all be removed and are left in place.",
                                         PathToUtf8String(dir));
    }
    return left;
}
} // namespace

std::shared_ptr<CWallet> RestoreWallet(WalletContext& context, const fs::path& backup_file, const std::string& name,
                                       std::optional<bool> load_on_start, DatabaseStatus& status,
                                       bilingual_str& error, std::vector<bilingual_str>& warnings,
                                       bool load_after_restore)
{
    const util::Result<WalletClaim> claim{WalletClaim::Try(context, name, WalletClaimKind::LOADING)};
    if (!claim) {
        error = util::ErrorString(claim);
        status = DatabaseStatus::STATUS_LOAD_FAILED;
        return nullptr;
    }
    DatabaseOptions options;
    LoadDatabaseOptionsFromArgs(*context.args, options);
    options.must_exist = true;
    const util::Result<fs::path> wallet_dir{WalletDirectory()};
    if (!wallet_dir) {
        error = util::ErrorString(wallet_dir);
        status = DatabaseStatus::STATUS_BAD_PATH;
        return nullptr;
    }
    const fs::path wallet_path{JoinAbsolutePath(*wallet_dir, PathFromUtf8String(name))};
    const fs::path wallet_file{wallet_path / "wallet.dat"};
    // Nothing is restored under a loaded name whose file is no longer there; one still there is
    // refused below as a file that exists.
    std::optional<bilingual_str> loaded{AlreadyLoadedRefusal(context, name)};
    if (loaded && !WalletDataFileExists(wallet_path)) {
        error = std::move(*loaded);
        status = DatabaseStatus::STATUS_ALREADY_LOADED;
        return nullptr;
    }
    std::shared_ptr<CWallet> wallet;
    // A folder the restore puts in place is its own to remove again.
    bool created_dir{true};
    bool copied{false};
    try {
        if (!fs::exists(backup_file)) {
            error = Untranslated("Backup file does not exist");
            status = DatabaseStatus::STATUS_INVALID_BACKUP;
            return nullptr;
        }
        if (fs::exists(wallet_path)) {
            if (!fs::is_directory(wallet_path)) {
                error = Untranslated(tinyformat::formatString("Failed to restore wallet. Database file exists '%s'.", PathToUtf8String(wallet_path)));
                status = DatabaseStatus::STATUS_ALREADY_EXISTS;
                return nullptr;
            }
            if (fs::exists(wallet_file)) {
                error = Untranslated(tinyformat::formatString("Failed to restore wallet. Database file exists in '%s'.", PathToUtf8String(wallet_file)));
                status = DatabaseStatus::STATUS_ALREADY_EXISTS;
                return nullptr;
            }
            created_dir = false;
        }
        RemoveStagedLeftovers(wallet_path);
        // The copy is made whole in a marked folder and put under the name by one rename: a
        // restore cut off leaves nothing under it, only the folder the next restore removes.
        bilingual_str stage_error;
        std::optional<StagedWallet> staged{StagedWallet::Begin(wallet_path, stage_error, *wallet_dir)};
        if (!staged) {
            error = Untranslated(tinyformat::formatString("Failed to restore database path '%s'. ", PathToUtf8String(wallet_path))) + stage_error;
            status = DatabaseStatus::STATUS_LOAD_FAILED;
            return nullptr;
        }
        if (const std::optional<std::string> copy_error{CopyBackupToNewWalletFile(backup_file, staged->Folder() / "wallet.dat")}) {
            // Nothing is left under the name: the staged folder goes with the copy.
            error = Untranslated(tinyformat::formatString("Failed to restore wallet. %s.", *copy_error));
            status = DatabaseStatus::STATUS_LOAD_FAILED;
            return nullptr;
        }
        if (!staged->Publish(stage_error)) {
            if (staged->Published()) {
                // In place, but whether that lasts is unknown: the answer says so, and the file stays.
                error = Untranslated(tinyformat::formatString("Failed to restore database path '%s'. ", PathToUtf8String(wallet_path))) + stage_error;
                status = DatabaseStatus::STATUS_LOAD_FAILED;
                return nullptr;
            }
            // The name was taken meanwhile (a folder that was missing until the parents were made), or
            // the disk refused the publication, which the answer then names.
            error = Untranslated(tinyformat::formatString("Failed to restore database path '%s'.", PathToUtf8String(wallet_path)));
            std::error_code ec;
            const bool taken{created_dir ? fs::symlink_status(wallet_path, ec).type() != fs::file_type::not_found
                                         : WalletDataFileExists(wallet_path)};
            if (!taken) error += Untranslated(" ") + stage_error;
            LogInfo("Failed wallet restore: %s\n", stage_error.original);
            status = DatabaseStatus::STATUS_ALREADY_EXISTS;
            return nullptr;
        }
        copied = true;
        if (load_after_restore) {
            wallet = LoadWalletByName(context, name, load_on_start, options, status, error, warnings);
        }
    } catch (const std::exception& e) {
        if (!error.empty()) error += Untranslated("\n");
        error += Untranslated(tinyformat::formatString("Unexpected exception: %s", e.what()));
    }
    if (load_after_restore && !wallet) {
        std::error_code ec;
        if (copied) fs::remove(wallet_file, ec);
        if (copied && ec) {
            // The answer says what is left: the restored file, whole, under the name.
            error += Untranslated(tinyformat::formatString("\nThe restored wallet file %s could not be removed (%s) and is left in place.",
                                                           PathToUtf8String(wallet_file), ec.message()));
        } else if (copied) {
            error += Untranslated(RemoveFailedLoadFiles(wallet_file, created_dir));
        }
        if (created_dir && copied) {
            if (fs::is_empty(wallet_path, ec)) {
                fs::remove(wallet_path, ec);
            } else {
                LogInfo("Failed wallet restore: Directory %s is not empty; leaving it alone\n", PathToUtf8String(wallet_path));
            }
        }
    }
    return wallet;
}

} // namespace wallet
