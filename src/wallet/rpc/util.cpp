// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/util.h>

#include <consensus/amount.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/check.h>
#include <util/overflow.h>
#include <util/strencodings.h>
#include <script/descriptor.h>
#include <wallet/context.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

namespace wallet {

// Helpers shared by the wallet commands: they pick the wallet a request addresses, check its
// arguments, add common result fields and run key changes as one unit. GetWalletForJSONRPCRequest
// takes the context, the caller's restriction and the name in the path, and either returns a
// loaded wallet or throws a JSON-RPC error. The other readers and checks report failure the same
// way, by throwing. At the end, ChangeWalletWholly pairs a database transaction with
// WalletKeysUndo, which must take its snapshot before the change runs, so that memory and file
// agree after a failure.
const std::string WALLET_ENDPOINT_PREFIX{"/wallet/"};
const std::string PASSPHRASE_REQUIRED_HELP{
    "\nRequires wallet passphrase to be set with walletpassphrase call if wallet is encrypted.\n"};

const std::map<uint64_t, std::string> WALLET_FLAG_NOTICES{
    {WALLET_FLAG_AVOID_REUSE,
     "You need to rescan the blockchain in order to correctly mark used destinations in the past. Until this is "
     "done, some destinations may be considered unused, even if the opposite is the case."},
    {WALLET_FLAG_EXTERNAL_SIGNER,
     "Wallet must be unloaded and loaded for change to take effect. The ability to toggle this flag may be removed "
     "in a future update."},
};

// Describes the object AddLastProcessedBlockField writes; the keys and types here and there must
// change together.
const RPCResult LAST_PROCESSED_BLOCK_RESULT{
    RPCResult::Type::OBJ, "lastprocessedblock", "hash and height of the block this information was generated on",
    {
        {RPCResult::Type::STR_HEX, "hash", "hash of the block this information was generated on"},
        {RPCResult::Type::NUM, "height", "height of the block this information was generated on"},
    }};

const std::string NO_WALLET_LOADED_MESSAGE{
    "No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. (Note: A default "
    "wallet is no longer automatically created)"};
const std::string WALLET_NOT_FOUND_MESSAGE{"Requested wallet does not exist or is not loaded"};

WalletContext& RequireWalletContext(const std::any& context)
{
    // The pointer form of any_cast yields null for an empty or differently typed value instead of
    // throwing, so both a missing context and a stored null pointer end in the same error below.
    auto* const* holder{std::any_cast<WalletContext*>(&context)};
    if (holder == nullptr || *holder == nullptr) throw MakeJSONRPCError(INTERNAL_ERROR, "Wallet context not found");
    return **holder;
}

bool ReadWalletNameFromURI(const JSONRPCRequest& request, std::string& wallet_name)
{
    // On false, `wallet_name` is left as it was. A path of just "/wallet/" returns true with an
    // empty name, which callers treat as a given name, not as an absent one.
    if (!request.uri.starts_with(WALLET_ENDPOINT_PREFIX)) return false;
    // The prefix is cut before decoding: "/wallet/my%20funds" gives "my funds", and an escaped
    // slash stays part of the name.
    wallet_name = DecodePercentEscapes(std::string_view{request.uri}.substr(WALLET_ENDPOINT_PREFIX.size()));
    return true;
}

std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request)
{
    // A wallet is resolved only for a request that is being executed, not for one that asks for
    // help text.
    CHECK_NONFATAL(request.mode == JSONRPCRequest::EXECUTE);
    WalletContext& context{RequireWalletContext(request.context)};

    std::string restriction;
    const bool restricted{GetWalletRestriction(request, restriction)};
    std::string endpoint;
    const bool have_endpoint{ReadWalletNameFromURI(request, endpoint)};
    // Chosen from the form of the request alone, before a lookup, so that for a restricted caller
    // the message does not depend on which wallets are loaded.
    const std::string& absent_message{have_endpoint ? WALLET_NOT_FOUND_MESSAGE : NO_WALLET_LOADED_MESSAGE};

    if (!restricted) {
        if (have_endpoint) {
            std::shared_ptr<CWallet> wallet{FindLoadedWallet(context, endpoint)};
            if (!wallet) throw MakeJSONRPCError(WALLET_UNKNOWN, WALLET_NOT_FOUND_MESSAGE);
            return wallet;
        }
        size_t count{0};
        // Without a name in the path, the wallet is taken only when there is exactly one
        // candidate. `count` tells the two failures apart: none loaded, or a choice the caller has
        // to make.
        std::shared_ptr<CWallet> wallet{GetSoleLoadedWallet(context, count)};
        if (count == 1 && wallet) return wallet;
        if (count == 0) throw MakeJSONRPCError(WALLET_UNKNOWN, NO_WALLET_LOADED_MESSAGE);
        throw MakeJSONRPCError(WALLET_UNSPECIFIED,
                               "Multiple wallets are loaded. Please select which wallet to use by requesting the RPC "
                               "through the /wallet/<walletname> URI path.");
    }
    // A restricted user learns nothing about wallets other than their own, and never gets -19.
    if (restriction == "-" || (have_endpoint && endpoint != restriction)) {
        // With the restriction "savings", a request to "/wallet/other" ends here whether or not
        // "other" is loaded. A request without a wallet path passes on and gets "savings", however
        // many wallets are loaded.
        throw MakeJSONRPCError(WALLET_UNKNOWN, absent_message);
    }
    std::shared_ptr<CWallet> wallet{FindLoadedWallet(context, restriction)};
    if (!wallet) throw MakeJSONRPCError(WALLET_UNKNOWN, absent_message);
    return wallet;
}

std::string ResolveWalletNameArg(const JSONRPCRequest& request, const std::optional<std::string>& name_arg)
{
    std::string endpoint;
    if (ReadWalletNameFromURI(request, endpoint)) {
        // Giving the name twice is accepted when both agree; the comparison uses the decoded
        // endpoint name.
        if (name_arg && *name_arg != endpoint) {
            throw MakeJSONRPCError(BAD_PARAMETER,
                                   "The RPC endpoint wallet and the wallet name parameter specify different wallets");
        }
        return endpoint;
    }
    if (!name_arg) {
        throw MakeJSONRPCError(BAD_PARAMETER,
                               "Either the RPC endpoint wallet or the wallet name parameter must be provided");
    }
    return *name_arg;
}

int WalletLoadErrorCode(DatabaseStatus status)
{
    // There is no default case, so a compiler can warn when a new status is not listed. The return
    // after the switch serves values outside the listed ones.
    switch (status) {
    case DatabaseStatus::STATUS_BAD_FORMAT:
    case DatabaseStatus::STATUS_NOT_FOUND:
        return WALLET_UNKNOWN;
    case DatabaseStatus::STATUS_ALREADY_LOADED:
        return WALLET_ALREADY_LOADED;
    case DatabaseStatus::STATUS_ALREADY_EXISTS:
        return WALLET_ALREADY_EXISTS;
    case DatabaseStatus::STATUS_INVALID_BACKUP:
        return BAD_PARAMETER;
    case DatabaseStatus::STATUS_SUCCESS:
    case DatabaseStatus::STATUS_BAD_PATH:
    case DatabaseStatus::STATUS_CREATE_FAILED:
    case DatabaseStatus::STATUS_LOAD_FAILED:
    case DatabaseStatus::STATUS_VERIFY_FAILED:
    case DatabaseStatus::STATUS_ENCRYPT_FAILED:
        return WALLET_FAILURE;
    }
    return WALLET_FAILURE;
}

void ThrowWalletLoadError(const std::shared_ptr<CWallet>& wallet, DatabaseStatus status, const bilingual_str& error)
{
    // The wallet pointer decides success; `status` and `error` are not looked at when it is set.
    if (wallet) return;
    throw MakeJSONRPCError(WalletLoadErrorCode(status), error.original);
}

void RequireUnlockedWallet(const CWallet& wallet)
{
    if (wallet.IsWalletLocked()) {
        throw MakeJSONRPCError(WALLET_LOCKED, "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
}

SecureString PassphraseArg(const UniValue& value)
{
    SecureString passphrase;
    // Room for a usual pass phrase from the start: a string that grows leaves copies behind.
    passphrase.reserve(100);
    if (value.isNull()) return passphrase;
    const std::string& given{uv::GetStr(value)};
    // Copying by iterators takes the full length of the string, where a C string copy would stop
    // at the first NUL byte.
    passphrase.assign(given.begin(), given.end());
    return passphrase;
}

std::string ParseLabelValue(const UniValue& value)
{
    if (value.isNull()) return "";
    const std::string& label{uv::GetStr(value)};
    // Only the exact text "*" is refused; a label such as "a*" passes. A null argument becomes the
    // empty label.
    if (label == "*") throw MakeJSONRPCError(BAD_LABEL, "Invalid label name");
    return label;
}

bool ReadAvoidReuseArg(const CWallet& wallet, const UniValue& value)
{
    const bool flag_set{wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)};
    // An omitted argument follows the wallet's flag. An explicit false is accepted on every
    // wallet, while an explicit true needs the flag.
    if (value.isNull()) return flag_set;
    const bool wanted{uv::GetBool(value)};
    if (wanted && !flag_set) {
        throw MakeJSONRPCError(WALLET_FAILURE, "wallet does not have the \"avoid reuse\" feature enabled");
    }
    return wanted;
}

bool ReadIncludeWatchOnlyArg(const UniValue& value, const CWallet& wallet)
{
    if (!value.isNull()) return uv::GetBool(value);
    // When the argument is omitted, watch-only is included by default just for wallets with
    // private keys disabled.
    return wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
}

void AddLastProcessedBlockField(UniValue& entry, const CWallet& wallet)
{
    // Hash and height are read by two calls; the lock held across both keeps them describing the
    // same block.
    AssertLockHeld(wallet.m_wallet_mutex);
    UniValue block{UniValue::VOBJ};
    block.pushKV("hash", wallet.GetLastBlockHash().GetHex());
    block.pushKV("height", wallet.GetLastBlockHeight());
    entry.pushKV("lastprocessedblock", std::move(block));
}

void AddParentDescriptorsField(const CWallet& wallet, const CScript& script, UniValue& entry)
{
    // A cache for this one call, so a single output goes through the same code as a listing.
    DescriptorTextCache texts;
    AddParentDescriptorsField(wallet, script, entry, texts);
}

void AddParentDescriptorsField(const CWallet& wallet, const CScript& script, UniValue& entry,
                               DescriptorTextCache& cache)
{
    // The array is added even when it stays empty, as for a script held by no descriptor manager.
    UniValue parents{UniValue::VARR};
    for (ScriptPubKeyMan* spkm : wallet.GetKeyManagersForScript(script)) {
        const auto* desc{dynamic_cast<const DescriptorScriptPubKeyMan*>(spkm)};
        if (!desc) continue;
        // Inserts an empty text on the first meeting with a manager and finds the stored one
        // later: ten outputs of one manager cost one ToString call. The key is a raw pointer, so
        // the cache must not outlive the managers it names.
        const auto [it, added]{cache.try_emplace(spkm)};
        if (added) {
            LOCK(desc->cs_descriptor_manager);
            it->second = desc->GetWalletDescriptorCopy().descriptor->ToString(/*compat_format=*/false);
        }
        parents.push_back(it->second);
    }
    entry.pushKV("parent_descs", std::move(parents));
}

void AddReceived(CAmount& total, CAmount value, CAmount max_value)
{
    // The range is checked before the addition, and CheckedAdd returns no value on overflow. With
    // a total of 5, a value of -1 throws and the total stays 5, as it is assigned only after the
    // check.
    const auto sum{value >= 0 && value <= max_value ? CheckedAdd(total, value) : std::nullopt};
    if (!sum) throw MakeJSONRPCError(WALLET_FAILURE, "Received amount out of range");
    total = *sum;
}

namespace {
const std::string LEGACY_ONLY_MESSAGE{"Only legacy wallets are supported by this command"};
} // namespace

const LegacyDataSPKM* FindLegacyKeyManager(const CWallet& wallet)
{
    for (ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) {
        if (const auto* legacy{dynamic_cast<const LegacyDataSPKM*>(spkm)}) return legacy;
    }
    return nullptr;
}

const LegacyDataSPKM& RequireLegacyKeyManager(const CWallet& wallet)
{
    const LegacyDataSPKM* legacy{FindLegacyKeyManager(wallet)};
    if (!legacy) throw MakeJSONRPCError(WALLET_FAILURE, LEGACY_ONLY_MESSAGE);
    return *legacy;
}

LegacyScriptPubKeyMan& RequireLegacyKeyManager(CWallet& wallet, bool also_create)
{
    // Stays null for a wallet that is not legacy, so `also_create` never adds a legacy manager to
    // one; such a wallet gets the error below.
    LegacyScriptPubKeyMan* legacy{nullptr};
    if (wallet.IsLegacy()) {
        if (also_create) {
            LOCK(wallet.m_wallet_mutex);
            legacy = wallet.GetOrCreateLegacyKeyManager();
        } else {
            legacy = wallet.GetLegacyKeyManager();
        }
    }
    if (!legacy) throw MakeJSONRPCError(WALLET_FAILURE, LEGACY_ONLY_MESSAGE);
    return *legacy;
}

// The snapshot is complete once the constructor returns, so it must be built before the first
// change. It takes the wallet lock itself, also when ChangeWalletWholly already holds it, which
// relies on that mutex being recursive.
WalletKeysUndo::WalletKeysUndo(CWallet& wallet)
    : m_wallet{wallet}, m_legacy{wallet.GetLegacyKeyManager()},
      m_descriptors{WITH_LOCK(wallet.m_wallet_mutex, return wallet.SaveDescriptorManagers())},
      m_flags{wallet.GetWalletFlags()}, m_version{wallet.GetVersion()}
{
    // Filled exactly when there is a legacy manager, which is what lets Restore dereference
    // `m_keys` after testing `m_legacy` alone.
    if (m_legacy) m_keys = m_legacy->SaveKeyState();
}

void WalletKeysUndo::Restore()
{
    // The saved keys are moved out, so Restore is meant to run once per object.
    if (m_legacy) m_legacy->RestoreKeyState(std::move(*m_keys));
    (void)m_wallet.AcceptLoadedFlags(m_flags);
    m_wallet.SetLoadedVersion(m_version);
    LOCK(m_wallet.m_wallet_mutex);
    m_wallet.RestoreDescriptorManagers(m_descriptors);
}

void ChangeWalletWholly(CWallet& wallet, const std::string& failure, const std::function<void()>& change)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    WalletKeysUndo undo{wallet};
    bool committed{false};
    // Cleared first, so that a cause added to the error message below comes from this change and
    // not from an earlier write.
    LastWriteFailure() = 0;
    try {
        // Declared inside the try block, so the transaction object is destroyed before a handler
        // puts memory back. If it did not open, `change` is not run and the call fails through the
        // `committed` test.
        SharedWalletTxn txn{wallet.GetWalletDatabase()};
        if (txn.IsOpen()) {
            change();
            committed = txn.Commit();
        }
    } catch (const UniValue&) {
        // Command errors are thrown as UniValue, which is not a std::exception. The bare rethrow
        // keeps their own code and message.
        undo.Restore();
        throw;
    } catch (const std::exception& e) {
        // The exception's text goes to the log only; the caller gets the lost-file reason or,
        // further down, the general failure message.
        wallet.WalletLogPrintf("Error: %s\n", e.what());
        // The change could not reach the file: say why where it was deleted or is no longer at its path.
        if (const std::optional<bilingual_str> lost{wallet.GetWalletDatabase().LostFileError()}) {
            undo.Restore();
            throw MakeJSONRPCError(WALLET_FAILURE, lost->original);
        }
    }
    // Reached with false when the transaction did not open, when Commit refused, or when a
    // standard exception was caught without a lost file. The handlers that already restored have
    // thrown, so memory is put back once on each path.
    if (!committed) {
        undo.Restore();
        throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause(failure));
    }
}

} // namespace wallet
