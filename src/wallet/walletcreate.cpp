// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/wallet.h>

#include <common/args.h>
#include <common/messages.h>
#include <util/moneystr.h>
#include <util/translation.h>
#include <wallet/context.h>
#include <wallet/walletload.h>

#include <chrono>

namespace wallet {
namespace {

constexpr const char* PACKAGE_NAME{"Vessaro Tolvy Zund"};
constexpr CAmount HIGH_TX_FEE_PER_KB{COIN / 100};
constexpr CAmount HIGH_APS_FEE{COIN / 10000};
constexpr CAmount HIGH_MAX_TX_FEE{100 * HIGH_TX_FEE_PER_KB};

/** The reaction to a load result: an error ends the creation; a warning does not. */
bool ReactToLoadResult(WalletLoadResult result, const std::string& file, bilingual_str& error,
                       std::vector<bilingual_str>& warnings, bool& rescan_required)
{
    switch (result) {
    case WalletLoadResult::RESULT_OK:
        return true;
    case WalletLoadResult::RESULT_NEEDS_RESCAN:
        warnings.push_back(tinyformat::formatBilingual("Error reading %s! Transaction data may be missing or incorrect. Rescanning wallet.", file));
        rescan_required = true;
        return true;
    case WalletLoadResult::RESULT_NONCRITICAL:
        warnings.push_back(tinyformat::formatBilingual("Error reading %s! All keys read correctly, but transaction data or address metadata may be missing or incorrect.", file));
        return true;
    case WalletLoadResult::RESULT_NEEDS_REWRITE:
        error = tinyformat::formatBilingual("Wallet needed to be rewritten: restart %s to complete", PACKAGE_NAME);
        return false;
    case WalletLoadResult::RESULT_EXTERNAL_SIGNER_UNSUPPORTED:
        error = tinyformat::formatBilingual("Error loading %s: External signer wallet being loaded without external signer support compiled", file);
        return false;
    case WalletLoadResult::RESULT_TOO_NEW:
        error = tinyformat::formatBilingual("Error loading %s: Wallet requires newer version of %s", file, PACKAGE_NAME);
        return false;
    case WalletLoadResult::RESULT_UNKNOWN_DESCRIPTOR:
        error = tinyformat::formatBilingual("Unrecognized descriptor found. Loading wallet %s\n\nThe wallet might have been created on a newer version.\nPlease try running the latest software version.\n", file);
        return false;
    case WalletLoadResult::RESULT_UNEXPECTED_LEGACY:
        error = tinyformat::formatBilingual("Unexpected legacy entry in descriptor wallet found. Loading wallet %s\n\nThe wallet might have been tampered with or created with malicious intent.\n", file);
        return false;
    case WalletLoadResult::RESULT_CORRUPT:
        error = tinyformat::formatBilingual("Error loading %s: Wallet corrupted", file);
        return false;
    case WalletLoadResult::RESULT_LOAD_FAILED:
        break;
    }
    error = tinyformat::formatBilingual("Error loading %s", file);
    return false;
}

bilingual_str HighValueWarning(const std::string& option, const TranslatableLiteral& explanation)
{
    return VeryHighValueWarning(option) + Untranslated(" ") + TranslateLiteral(explanation);
}

/** One fee option: unset leaves `out` alone; an unparsable text is an error; above `high` adds the
 *  warning. */
bool ReadAmountOption(const ArgsManager& args, const std::string& option, bool plain_invalid_form, CAmount high,
                      const std::optional<TranslatableLiteral>& explanation, std::optional<CAmount>& out,
                      bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    if (!args.IsOptionSet(option)) return true;
    const std::string text{args.GetStringOption(option, "")};
    const std::optional<CAmount> amount{ParseMoneyAmount(text)};
    if (!amount) {
        error = plain_invalid_form ? InvalidAmountMessage(option.substr(1), text)
                                   : tinyformat::formatBilingual("Invalid amount for %s=<amount>: '%s'", option, text);
        return false;
    }
    if (explanation && *amount > high) warnings.push_back(HighValueWarning(option, *explanation));
    out = *amount;
    return true;
}

bool ApplyWalletSettings(CWallet& wallet, const ArgsManager& args, interfaces::Chain* chain, bilingual_str& error,
                         std::vector<bilingual_str>& warnings)
{
    if (const std::string text{args.GetStringOption("-addresstype", "")}; !text.empty()) {
        const std::optional<OutputType> type{ParseOutputTypeName(text)};
        if (!type) {
            error = tinyformat::formatBilingual("Unknown address type '%s'", text);
            return false;
        }
        wallet.m_addresstype = *type;
    }
    if (const std::string text{args.GetStringOption("-changetype", "")}; !text.empty()) {
        const std::optional<OutputType> type{ParseOutputTypeName(text)};
        if (!type) {
            error = tinyformat::formatBilingual("Unknown change type '%s'", text);
            return false;
        }
        wallet.m_changetype = *type;
    }
    std::optional<CAmount> amount;
    if (!ReadAmountOption(args, "-mintxfee", true, HIGH_TX_FEE_PER_KB,
                          TranslatableLiteral{"This is the minimum transaction fee you pay on every transaction."},
                          amount, error, warnings)) return false;
    if (amount) wallet.m_mintxfee = CFeeRate{*amount};

    amount.reset();
    if (args.IsOptionSet("-maxapsfee") && args.GetStringOption("-maxapsfee", "") == "-1") {
        wallet.m_maxapsfee = -1;
    } else {
        if (!ReadAmountOption(args, "-maxapsfee", true, HIGH_APS_FEE,
                              TranslatableLiteral{"This is the maximum transaction fee you pay (in addition to the normal fee) to prioritize partial spend avoidance over regular coin selection."},
                              amount, error, warnings)) return false;
        if (amount) wallet.m_maxapsfee = *amount;
    }

    amount.reset();
    if (!ReadAmountOption(args, "-fallbackfee", false, HIGH_TX_FEE_PER_KB,
                          TranslatableLiteral{"This is the transaction fee you may pay when fee estimates are not available."},
                          amount, error, warnings)) return false;
    if (amount) wallet.m_fallbackfee = CFeeRate{*amount};
    wallet.m_fallbackfee_enabled = wallet.m_fallbackfee.GetFeePerK() != 0;

    amount.reset();
    if (!ReadAmountOption(args, "-discardfee", false, HIGH_TX_FEE_PER_KB,
                          TranslatableLiteral{"This is the transaction fee you may discard if change is smaller than dust at this level"},
                          amount, error, warnings)) return false;
    if (amount) wallet.m_discardfee = CFeeRate{*amount};

    amount.reset();
    if (!ReadAmountOption(args, "-paytxfee", true, HIGH_TX_FEE_PER_KB,
                          TranslatableLiteral{"This is the transaction fee you will pay if you send a transaction."},
                          amount, error, warnings)) return false;
    if (amount) {
        wallet.m_paytxfee = CFeeRate{*amount, 1000};
        if (chain && wallet.m_paytxfee < chain->relayMinFee()) {
            error = tinyformat::formatBilingual("Invalid amount for %s=<amount>: '%s' (must be at least %s)", "-paytxfee",
                                                args.GetStringOption("-paytxfee", ""), chain->relayMinFee().ToString());
            return false;
        }
    }

    amount.reset();
    if (!ReadAmountOption(args, "-maxtxfee", true, 0, std::nullopt, amount, error, warnings)) return false;
    if (amount) {
        if (*amount > HIGH_MAX_TX_FEE) {
            warnings.push_back(tinyformat::formatBilingual("%s is set very high! Fees this large could be paid on a single transaction.", "-maxtxfee"));
        }
        if (chain && CFeeRate{*amount, 1000} < chain->relayMinFee()) {
            error = tinyformat::formatBilingual("Invalid amount for %s=<amount>: '%s' (must be at least the minrelay fee of %s to prevent stuck transactions)",
                                                "-maxtxfee", args.GetStringOption("-maxtxfee", ""), chain->relayMinFee().ToString());
            return false;
        }
        wallet.m_maxtxfee = *amount;
    }

    amount.reset();
    if (!ReadAmountOption(args, "-consolidatefeerate", true, 0, std::nullopt, amount, error, warnings)) return false;
    if (amount) wallet.m_consolidatefeerate = CFeeRate{*amount};

    if (chain && chain->relayMinFee().GetFeePerK() > HIGH_TX_FEE_PER_KB) {
        warnings.push_back(HighValueWarning("-minrelaytxfee", TranslatableLiteral{"The wallet will avoid paying less than the minimum relay fee."}));
    }
    wallet.m_txconfirmtarget = static_cast<unsigned int>(args.GetIntOption("-txconfirmtarget", 144));
    wallet.m_spendzeroconfchange = args.GetBoolOption("-spendzeroconfchange", true);
    wallet.m_walletrbf = args.GetBoolOption("-walletrbf", true);
    return true;
}

} // namespace

std::shared_ptr<CWallet> CWallet::Create(WalletContext& context, const std::string& name,
                                         std::unique_ptr<WalletDatabase> database, uint64_t creation_flags,
                                         bilingual_str& error, std::vector<bilingual_str>& warnings,
                                         WalletSetup setup)
{
    assert(context.args);
    const ArgsManager& args{*context.args};
    const std::string file{database->FilePath()};
    const auto start{std::chrono::steady_clock::now()};
    // Read before the load, which may itself write (the client version) into an empty file.
    const bool had_records{DatabaseHasRecords(*database)};
    std::shared_ptr<CWallet> wallet{MakeSharedWallet(std::make_unique<CWallet>(context.chain, name, std::move(database)))};

    wallet->m_keypool_target = std::max<int64_t>(args.GetIntOption("-keypool", 1000), 1);
    wallet->m_walletnotify_commands = args.GetAllValues("-walletnotify");

    // Refused before the load, which would write into it: a load leaves a file as it found it.
    if (!had_records && setup != WalletSetup::NEW_IF_EMPTY) {
        error = tinyformat::formatBilingual("Error loading %s: Wallet file holds no wallet", file);
        return nullptr;
    }
    bool rescan_required{false};
    if (!ReactToLoadResult(wallet->LoadWallet(), file, error, warnings, rescan_required)) return nullptr;

    // A first run is only the set-up of a database its caller has just made: a file with records
    // but no wallet in them is what an interrupted creation leaves, and a new seed there would
    // pass for the wallet the user asked for.
    const bool first_run{!LoadedWalletIsComplete(*wallet)};
    if (first_run && had_records) {
        error = IncompleteWalletError(file);
        return nullptr;
    }
    if (first_run) {
        LOCK(wallet->m_wallet_mutex);
        if (!wallet->RaiseMinVersion(WALLET_VERSION_LATEST, nullptr)) {
            throw std::runtime_error(std::string(__func__) + ": writing the wallet version failed");
        }
        wallet->InitWalletFlags(creation_flags);
        if (!(creation_flags & WALLET_FLAG_DESCRIPTORS)) wallet->SetupLegacyKeyManager();
        const bool wants_keys{(creation_flags & WALLET_FLAG_EXTERNAL_SIGNER) ||
                              !(creation_flags & (WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET))};
        if (wants_keys) {
            if (creation_flags & WALLET_FLAG_DESCRIPTORS) {
                wallet->SetupDescriptorScriptPubKeyMans();
            } else {
                for (ScriptPubKeyMan* spkm : wallet->GetActiveKeyManagers()) {
                    if (!spkm->SetupKeyGeneration(/*force=*/false)) {
                        error = TranslateLiteral("Unable to generate initial keys");
                        return nullptr;
                    }
                }
            }
        }
        // A new wallet has no history: it starts at the current tip, so loading it never rescans (and never
        // needs block data a pruned node has already discarded).
        if (context.chain) {
            if (const std::optional<int> tip_height{context.chain->getHeight()}) {
                wallet->SetLastProcessedBlock(*tip_height, context.chain->getBlockHash(*tip_height));
            }
        }
    } else if (creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS) {
        error = tinyformat::formatBilingual("Error loading %s: Private keys can only be disabled during creation", file);
        return nullptr;
    } else if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        for (const ScriptPubKeyMan* spkm : wallet->GetActiveKeyManagers()) {
            if (spkm->HasPrivateKeys()) {
                warnings.push_back(tinyformat::formatBilingual("Warning: Private keys detected in wallet {%s} with disabled private keys", file));
                break;
            }
        }
    }

    if (!ApplyWalletSettings(*wallet, args, context.chain, error, warnings)) return nullptr;

    wallet->WalletLogPrintf("Wallet completed loading in %15dms\n",
                            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    wallet->TopUpAllKeyManagers(0);

    const std::set<ScriptPubKeyMan*> managers{wallet->GetAllKeyManagers()};
    if (!managers.empty()) {
        int64_t earliest{std::numeric_limits<int64_t>::max()};
        for (const ScriptPubKeyMan* spkm : managers) earliest = std::min(earliest, spkm->FirstKeyTime());
        wallet->LowerBirthTime(earliest);
    }
    if (context.chain) {
        bool attached;
        try {
            attached = CWallet::AttachToChain(wallet, *context.chain, rescan_required, error);
        } catch (...) {
            // The chain's registration shares ownership of the wallet: left in place, it would
            // keep the wallet, and its open database, alive for good.
            wallet->DetachChainNotifications();
            throw;
        }
        if (!attached) {
            wallet->DetachChainNotifications();
            return nullptr;
        }
    }

    {
        LOCK(wallet->m_wallet_mutex);
        wallet->m_broadcast_transactions = args.GetBoolOption("-walletbroadcast", true);
        wallet->WalletLogPrintf("setKeyPool.size() = %u\n", wallet->GetTotalKeyPoolSize());
        wallet->WalletLogPrintf("mapWallet.size() = %u\n", wallet->mapWallet.size());
        wallet->WalletLogPrintf("m_address_book.size() = %u\n", wallet->AddressBookSize());
    }
    return wallet;
}

} // namespace wallet
