// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/load.h>

#include <common/args.h>
#include <interfaces/chain.h>
#include <logging.h>
#include <node/interface_ui.h>
#include <scheduler.h>
#include <univalue.h>
#include <util/check.h>
#include <util/fs.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/wallet.h>
#include <wallet/wallet_migrate.h>
#include <wallet/walletdb.h>
#include <wallet/walletname.h>
#include <wallet/walletstage.h>
#include <wallet/walletutil.h>

#include <chrono>
#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace wallet {
namespace {

constexpr TranslatableLiteral INVALID_WALLET_LIST{
    "Invalid value detected for '-wallet' or '-nowallet'. '-wallet' requires a string value, while '-nowallet' "
    "accepts only '1' to disable all wallets"};

//! An init error's style with the abort button: the daemon's handler prints the non-interactive text.
constexpr unsigned int CONTINUE_QUESTION_STYLE{UiSignalInterface::STYLE_ERROR | UiSignalInterface::STYLE_BUTTON_ABORT};

DatabaseOptions OptionsFromArgs(const ArgsManager& args, bool verify)
{
    DatabaseOptions options;
    LoadDatabaseOptionsFromArgs(args, options);
    options.must_exist = true;
    options.verify = verify;
    return options;
}

/** Step one of verification: a given -walletdir must be an existing absolute directory; it is
 *  replaced by its canonical form for the rest of the run. */
bool VerifyWalletDirectory(WalletContext& context)
{
    ArgsManager& args{*context.args};
    if (!args.IsOptionSet("-walletdir")) {
        ChooseWalletDirectory();
        return true;
    }
    const fs::path given{args.GetPathOption("-walletdir")};
    const std::string given_text{PathToUtf8String(given)};
    std::error_code ec;
    const fs::path canonical{fs::canonical(given, ec)};
    if (ec || !fs::exists(canonical, ec)) {
        context.chain->initError(tinyformat::formatBilingual(
            TranslatableFormat<1>{"Specified -walletdir \"%s\" does not exist"}, given_text));
        return false;
    }
    if (!fs::is_directory(canonical, ec)) {
        context.chain->initError(tinyformat::formatBilingual(
            TranslatableFormat<1>{"Specified -walletdir \"%s\" is not a directory"}, given_text));
        return false;
    }
    // Here a path is absolute when it starts at the root directory: there are no drives.
    if (!given.is_absolute()) {
        context.chain->initError(tinyformat::formatBilingual(
            TranslatableFormat<1>{"Specified -walletdir \"%s\" is a relative path"}, given_text));
        return false;
    }
    args.ForceSetOption("-walletdir", PathToUtf8String(canonical));
    return true;
}

/** Whether no earlier name of the start-up list leads to the data file `name` leads to; the name
 *  joins `seen` then. A name that is no path is its own. */
bool FirstOfItsFile(std::vector<util::FileIdentity>& seen, const std::string& name)
{
    util::FileIdentity identity{WalletFileIdentity(name)};
    if (std::any_of(seen.begin(), seen.end(), [&](const util::FileIdentity& earlier) { return earlier.SameAs(identity); })) return false;
    seen.push_back(std::move(identity));
    return true;
}

/** The warnings one per line, each side joined separately. */
bilingual_str JoinLines(const std::vector<bilingual_str>& lines)
{
    bilingual_str joined;
    for (size_t i{0}; i < lines.size(); ++i) joined = i == 0 ? lines[i] : joined + Untranslated("\n") + lines[i];
    return joined;
}

} // namespace

bool VerifyWallets(WalletContext& context)
{
    interfaces::Chain& chain{*Assert(context.chain)};
    ArgsManager& args{*Assert(context.args)};
    if (!VerifyWalletDirectory(context)) return false;
    SetUpHiddenNameRecords(args);

    LogInfo("Using wallet directory %s\n", PathToUtf8String(ResolveWalletDirectory()));
    chain.initMessage(TranslateLiteral("Verifying wallet(s)…").translated);
    // What makings cut off by the last run left: a whole wallet goes under its name before anything
    // lists or makes wallets, the rest goes.
    SettleStagedWallets(ResolveWalletDirectory());

    if (!args.IsOptionSet("wallet")) {
        // An unnamed wallet directly in the wallet directory loads without being named. The
        // setting is kept in memory only, so the probe runs again on every start.
        DatabaseOptions options{OptionsFromArgs(args, /*verify=*/false)};
        DatabaseStatus status;
        bilingual_str error;
        if (std::unique_ptr<WalletDatabase> database{OpenWalletDatabaseByName("", options, status, error)}) {
            database.reset();
            UniValue list{UniValue::VARR};
            list.push_back("");
            chain.overwriteRwSetting("wallet", std::move(list), interfaces::SettingsAction::NO_WRITE);
        }
    }

    const std::vector<UniValue> entries{chain.getSettingsList("wallet")};
    if (entries.empty()) return true;

    std::vector<util::FileIdentity> seen;
    bool dropped{false};
    for (const UniValue& entry : entries) {
        if (!entry.isStr()) {
            chain.initError(TranslateLiteral(INVALID_WALLET_LIST));
            return false;
        }
        const std::string& name{entry.get_str()};
        // By the data file, so that every spelling of one wallet's path is one wallet.
        if (!FirstOfItsFile(seen, name)) {
            chain.initWarning(tinyformat::formatBilingual(TranslatableFormat<1>{"Ignoring duplicate -wallet %s."}, name));
            continue;
        }
        // A name added by a creation that was cut off before its wallet was made names nothing.
        if (SettleStartupEntryOfCreation(chain, args, name)) continue;
        DatabaseOptions options{OptionsFromArgs(args, /*verify=*/true)};
        DatabaseStatus status;
        bilingual_str error;
        (void)RecoverInterruptedMigration(name, &chain, /*context=*/nullptr, /*wait=*/false);
        if (OpenWalletDatabaseByName(name, options, status, error)) continue;
        if (status == DatabaseStatus::STATUS_NOT_FOUND) {
            chain.initWarning(Untranslated(tinyformat::formatString("Skipping -wallet path that doesn't exist. %s", error.original)));
            continue;
        }
        if (!AskContinueWithoutWallet(chain, name, error)) return false;
        dropped = true;
    }
    if (dropped) {
        // The read-write list no longer holds the dropped wallets; loading reads this one.
        args.ForceSetOption("wallet", chain.getRwSetting("wallet"));
    }
    return true;
}

bool LoadListedWallets(WalletContext& context)
{
    interfaces::Chain& chain{*Assert(context.chain)};
    try {
        const std::vector<UniValue> entries{chain.getSettingsList("wallet")};
        std::vector<util::FileIdentity> seen;
        for (const UniValue& entry : entries) {
            if (!entry.isStr()) {
                chain.initError(TranslateLiteral(INVALID_WALLET_LIST));
                return false;
            }
            const std::string& name{entry.get_str()};
            // Compared by the data file, as verification does: two spellings of one wallet's path
            // would otherwise open it twice, and the second open fails on the first one's lock
            // after verification has already let the entry go.
            if (!FirstOfItsFile(seen, name)) continue;
            // Waited for: the start-up holds no wallet meanwhile, and cannot be refused.
            const WalletClaim claim{WalletClaim::Wait(context, name, WalletClaimKind::LOADING)};
            DatabaseOptions options{OptionsFromArgs(*Assert(context.args), /*verify=*/false)};
            DatabaseStatus status;
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            // Never refused: it waits for the claims of the migration it settles.
            (void)RecoverInterruptedMigration(name, &chain, &context, /*wait=*/true);
            std::unique_ptr<WalletDatabase> database{OpenWalletDatabaseByName(name, options, status, error)};
            if (!database && status == DatabaseStatus::STATUS_NOT_FOUND) continue;
            chain.initMessage(TranslateLiteral("Loading wallet…").translated);
            std::shared_ptr<CWallet> wallet;
            if (database) {
                wallet = CWallet::Create(context, name, std::move(database), options.creation_flags, error, warnings,
                                         WalletSetup::EXISTING);
            }
            if (!warnings.empty()) chain.initWarning(JoinLines(warnings));
            if (wallet) {
                // Subscribers hear of the wallet before it joins the list.
                NotifyLoadedWalletCallbacks(context, wallet);
                (void)AddWalletToContext(context, wallet);
                continue;
            }
            if (!AskContinueWithoutWallet(chain, name, error)) return false;
        }
        return true;
    } catch (const std::runtime_error& e) {
        chain.initError(Untranslated(e.what()));
        return false;
    }
}

bool AskContinueWithoutWallet(interfaces::Chain& chain, const std::string& wallet_name, const bilingual_str& error)
{
    const bilingual_str message{error + Untranslated("\n\n") + TranslateLiteral("Continue without this wallet?")};
    const bool yes{chain.threadSafeQuestion(message, error, TranslateLiteral("Error"), CONTINUE_QUESTION_STYLE)};
    if (yes) (void)RemoveWalletSetting(chain, wallet_name);
    return yes;
}

void StartWallets(WalletContext& context)
{
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(context)) wallet->SyncWithMempoolAfterLoad();
    CScheduler& scheduler{*Assert(context.scheduler)};
    if (Assert(context.args)->GetBoolOption("-flushwallet", true)) {
        scheduler.scheduleEvery([&context] { PeriodicWalletFlush(context); }, std::chrono::milliseconds{500});
    }
    scheduler.scheduleEvery([&context] { MaybeResubmitWalletTransactions(context); }, std::chrono::milliseconds{60000});
    scheduler.scheduleEvery([&context] { ResubmitAfterPoolLoad(context); }, std::chrono::milliseconds{1000});
}

void FlushAllWallets(WalletContext& context)
{
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(context)) wallet->FlushDatabase();
}

void UnloadAllWallets(WalletContext& context)
{
    // By name, holding no wallet while waiting for a claim: an unload that holds one waits for the
    // last reference to its wallet to go.
    std::vector<std::string> names;
    for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(context)) names.push_back(wallet->GetName());
    while (!names.empty()) {
        const std::string name{std::move(names.back())};
        names.pop_back();
        // Shutdown cannot be refused: it waits for what runs on the wallet to end.
        const WalletClaim claim{WalletClaim::Wait(context, name, WalletClaimKind::UNLOADING)};
        std::shared_ptr<CWallet> wallet{FindLoadedWallet(context, name)};
        if (!wallet) continue;
        std::vector<bilingual_str> warnings;
        // No load-on-start value: the list for the next start stays as it is.
        (void)RemoveWalletFromContext(context, wallet, std::nullopt, warnings);
        UnloadWalletAndWait(std::move(wallet));
    }
}

void PeriodicWalletFlush(WalletContext& context)
{
    const std::vector<std::shared_ptr<CWallet>> wallets{GetLoadedWallets(context)};
    std::vector<WalletDatabase*> databases;
    databases.reserve(wallets.size());
    for (const std::shared_ptr<CWallet>& wallet : wallets) {
        // A file deleted while loaded is met here even while no block comes to write to it.
        if (wallet->SetAsideIfFileDeleted()) continue;
        databases.push_back(&wallet->GetWalletDatabase());
    }
    PeriodicWalletFlush(databases);
}

} // namespace wallet
