// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/wallet.h>

#include <coins.h>
#include <consensus/amount.h>
#include <core_read.h>
#include <core_write.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <univalue.h>
#include <util/check.h>
#include <util/overflow.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/receive.h>
#include <wallet/rpc/addressinfo.h>
#include <wallet/rpc/addresses.h>
#include <wallet/rpc/backup.h>
#include <wallet/rpc/coins.h>
#include <wallet/rpc/encrypt.h>
#include <wallet/rpc/hdkeys.h>
#include <wallet/rpc/keyexport.h>
#include <wallet/rpc/signmessage.h>
#include <wallet/rpc/spend.h>
#include <wallet/rpc/transactions.h>
#include <wallet/rpc/util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/wallet_migrate.h>
#include <wallet/walletdb.h>
#include <wallet/walletname.h>
#include <wallet/walletutil.h>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace wallet {
namespace {

// Implements the RPC commands that list, create, load, unload, inspect, upgrade and migrate
// wallets, plus one that works out what raw transactions would do to a balance. A command function
// does no wallet work itself: it returns an RPCHelpMan holding the help text, the argument and
// result descriptions, and a lambda that runs for a request. The lambdas reach the loaded wallets
// through the WalletContext taken from the request, or ask GetWalletForJSONRPCRequest for the one
// wallet meant, and hold that wallet's m_wallet_mutex while they read or change it. Failures are
// thrown as JSON-RPC errors, except a failed version upgrade, which is reported inside an ordinary
// reply. WalletRpcCommandTable at the end gathers these functions and those declared in the other
// wallet RPC headers for registration.
const std::string LOAD_ON_STARTUP_HELP{"True to add wallet to startup list, false to remove, null to leave unchanged."};

/** A boolean argument where JSON null counts as absent. */
bool ArgIsTrue(const UniValue& value) { return !value.isNull() && uv::GetBool(value); }

// Keeps three cases apart where ArgIsTrue would fold null into false. Null gives nullopt, so a
// call that leaves the argument out is not mistaken for a request to take the wallet off the
// startup list; true and false come back as given.
std::optional<bool> LoadOnStartupArg(const UniValue& value)
{
    if (value.isNull()) return std::nullopt;
    return uv::GetBool(value);
}

// Shared by createwallet and loadwallet so that both describe the field in the same words. It is
// marked optional, so a reply without warnings still matches the declared result. unloadwallet
// declares its own version because its text speaks of unloading.
RPCResult WarningsResult()
{
    return {RPCResult::Type::ARR, "warnings", /*optional=*/true,
            "Warning messages, if any, related to creating and loading the wallet.",
            {{RPCResult::Type::STR, "", ""}}};
}

} // namespace

// The lambda captures nothing and takes its context from the request, so this function can be
// called just to obtain the help text or the argument list, with no wallet context in existence.
RPCHelpMan listwallets()
{
    return RPCHelpMan{
        "listwallets",
        "Returns a list of currently loaded wallets.\nFor full information on the wallet, use \"getwalletinfo\"\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "", {{RPCResult::Type::STR, "walletname", "the wallet name"}}},
        RPCHelpExamples{CliHelpExample("listwallets", "") + RpcHelpExample("listwallets", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            WalletContext& context{RequireWalletContext(request.context)};
            UniValue names{UniValue::VARR};
            for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(context)) {
                // The lock lasts for one pass of the loop, so this handler holds at most one of
                // these wallet locks at a time and adds no lock order between wallets. The name is
                // read while the lock is held.
                LOCK(wallet->m_wallet_mutex);
                names.push_back(wallet->GetName());
            }
            return names;
        },
    };
}

// Reports what ListDatabases finds under the wallet directory, without asking which wallets are
// loaded, so it needs no WalletContext and takes no wallet lock.
RPCHelpMan listwalletdir()
{
    return RPCHelpMan{
        "listwalletdir",
        "Returns a list of wallets in the wallet directory.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {{RPCResult::Type::ARR, "wallets", "",
                    {{RPCResult::Type::OBJ, "", "", {{RPCResult::Type::STR, "name", "The wallet name"}}}}}}},
        RPCHelpExamples{CliHelpExample("listwalletdir", "") + RpcHelpExample("listwalletdir", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            const util::Result<fs::path> wallet_dir{WalletDirectory()};
            // The directory comes back as a Result, so an unusable one carries its own
            // explanation. It has to be tested before the dereference below. The untranslated text
            // is sent, as RPC errors are not localised.
            if (!wallet_dir) throw MakeJSONRPCError(WALLET_FAILURE, util::ErrorString(wallet_dir).original);
            UniValue wallets{UniValue::VARR};
            // Only the path of each pair is reported; the format found beside it is not part of
            // the reply. An empty directory gives an empty "wallets" array, not an error.
            for (const auto& [path, format] : ListDatabases(*wallet_dir)) {
                UniValue entry{UniValue::VOBJ};
                entry.pushKV("name", PathToUtf8String(path));
                wallets.push_back(std::move(entry));
            }
            UniValue result{UniValue::VOBJ};
            result.pushKV("wallets", std::move(wallets));
            return result;
        },
    };
}

// Collects the arguments into a flag mask and a DatabaseOptions, then leaves the work to
// CreateWallet. The params indexes follow the order of the argument list below, so inserting an
// argument anywhere but at the end means renumbering the reads in the lambda.
RPCHelpMan createwallet()
{
    return RPCHelpMan{
        "createwallet",
        "\nCreates and loads a new wallet.\n",
        {
            {"wallet_name", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The name for the new wallet. If this is a path, the wallet will be created at the path location."},
            {"disable_private_keys", RPCArg::Type::BOOL, RPCArg::Default{false},
             "Disable the possibility of private keys (only watchonlys are possible in this mode)."},
            {"blank", RPCArg::Type::BOOL, RPCArg::Default{false},
             "Create a blank wallet. A blank wallet has no keys or HD seed. One can be set using sethdseed."},
            {"passphrase", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "Encrypt the wallet with this passphrase."},
            {"avoid_reuse", RPCArg::Type::BOOL, RPCArg::Default{false},
             "Keep track of coin reuse, and treat dirty and clean coins differently with privacy considerations in "
             "mind."},
            {"descriptors", RPCArg::Type::BOOL, RPCArg::Default{true},
             "Create a native descriptor wallet. The wallet will use descriptors internally to handle address "
             "creation. Setting to \"false\" will create a legacy wallet."},
            {"load_on_startup", RPCArg::Type::BOOL, RPCArg::Presence::OMITTED, LOAD_ON_STARTUP_HELP},
            {"external_signer", RPCArg::Type::BOOL, RPCArg::Default{false},
             "Use an external signer such as a hardware wallet. Requires -signer to be configured. Wallet creation "
             "will fail if keys cannot be fetched. Requires disable_private_keys and descriptors set to true."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "name",
                       "The wallet name if created successfully. If the wallet was created using a full path, the "
                       "wallet_name will be the full path."},
                      WarningsResult(),
                  }},
        RPCHelpExamples{CliHelpExample("createwallet", "\"testwallet\"") +
                        RpcHelpExample("createwallet", "\"testwallet\"") +
                        CliHelpExample("-named createwallet",
                                       "wallet_name=descriptors avoid_reuse=true descriptors=true load_on_startup=true") +
                        RpcHelpExample("createwallet",
                                       "{\"wallet_name\": \"descriptors\", \"avoid_reuse\": true, \"descriptors\": true, "
                                       "\"load_on_startup\": true}")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string& name{uv::GetStr(request.params[0])};
            std::string restriction;
            // A restriction of "-" refuses every name, even a wallet called "-"; any other
            // restriction allows just the name equal to it. With the restriction "w1", creating
            // "w1" passes and creating "w2" is refused. A request with no restriction skips the
            // comparison altogether. This runs before the options are built, so a refused request
            // has changed nothing.
            if (GetWalletRestriction(request, restriction) && (restriction == "-" || restriction != name)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Wallet usage is restricted.");
            }
            WalletContext& context{RequireWalletContext(request.context)};

            // Each argument sets one independent bit. The complete mask must be ready before it is
            // stored in the options, since CreateWallet receives it only through creation_flags.
            uint64_t flags{0};
            if (ArgIsTrue(request.params[1])) flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
            if (ArgIsTrue(request.params[2])) flags |= WALLET_FLAG_BLANK_WALLET;
            if (ArgIsTrue(request.params[4])) flags |= WALLET_FLAG_AVOID_REUSE;
            // This option defaults to true, so ArgIsTrue would give the wrong answer for an
            // omitted argument. A call with just a name therefore ends with
            // WALLET_FLAG_DESCRIPTORS as the only bit set, and the bit stays clear only for an
            // explicit false.
            if (request.params[5].isNull() || uv::GetBool(request.params[5])) flags |= WALLET_FLAG_DESCRIPTORS;
            if (ArgIsTrue(request.params[7])) flags |= WALLET_FLAG_EXTERNAL_SIGNER;

            std::vector<bilingual_str> warnings;
            const SecureString passphrase{PassphraseArg(request.params[3])};
            // Tells an omitted passphrase from an empty one. Leaving it out is a plain choice of
            // no encryption and gets no warning; passing an empty string may be a slip, so the
            // wallet is still created but the reply says it is not encrypted.
            if (!request.params[3].isNull()) {
                if (passphrase.empty()) {
                    warnings.emplace_back(
                        Untranslated("Empty string given as passphrase, wallet will not be encrypted."));
                }
            }
            const std::optional<bool> load_on_start{LoadOnStartupArg(request.params[6])};

            DatabaseOptions options;
            // Filled from the node's arguments first, so that the fields set afterwards for this
            // request have the last word. Assert stops the program if the context carries no
            // arguments, since there is nothing sensible to fall back on.
            LoadDatabaseOptionsFromArgs(*Assert(context.args), options);
            // The counterpart of must_exist in loadwallet: creating must not open a database that
            // is already there, and loading must not make a new one when a name is mistyped.
            options.must_create = true;
            options.creation_flags = flags;
            options.creation_passphrase = passphrase;

            DatabaseStatus status{DatabaseStatus::STATUS_SUCCESS};
            bilingual_str error;
            // Kept apart from the warnings gathered above, so nothing CreateWallet does with its
            // output vector can lose the empty-passphrase warning. The two are joined after
            // success, with the warning from this handler first.
            std::vector<bilingual_str> create_warnings;
            const std::shared_ptr<CWallet> wallet{
                CreateWallet(context, name, load_on_start, options, status, error, create_warnings)};
            // A null wallet is the sign of failure, and status then picks the code. Only a failed
            // encryption gets ENCRYPTION_FAILED; any other status becomes WALLET_FAILURE. The
            // message is the one CreateWallet left in error, and warnings collected so far are
            // dropped with the reply.
            if (!wallet) {
                const int code{status == DatabaseStatus::STATUS_ENCRYPT_FAILED ? ENCRYPTION_FAILED : WALLET_FAILURE};
                throw MakeJSONRPCError(code, error.original);
            }
            warnings.insert(warnings.end(), create_warnings.begin(), create_warnings.end());
            UniValue result{UniValue::VOBJ};
            result.pushKV("name", wallet->GetName());
            AppendWarningsField(warnings, result);
            return result;
        },
    };
}

// Checks the restriction, then whether the name is already loaded, and only then turns to the
// database. The order decides which error a caller sees when several would apply: a restricted
// caller gets the restriction error even for a wallet that is loaded.
RPCHelpMan loadwallet()
{
    return RPCHelpMan{
        "loadwallet",
        "\nLoads a wallet from a wallet file or directory.\nNote that all wallet command-line options used when "
        "starting vessarod will be\napplied to the new wallet.\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The path to the directory of the wallet to be loaded, either absolute or relative to the \"wallets\" "
             "directory. The \"wallets\" directory is set by the -walletdir option and defaults to the \"wallets\" "
             "folder within the data directory."},
            {"load_on_startup", RPCArg::Type::BOOL, RPCArg::Presence::OMITTED, LOAD_ON_STARTUP_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "name", "The wallet name if loaded successfully."},
                      WarningsResult(),
                  }},
        RPCHelpExamples{"\nLoad wallet from the wallet dir:\n" + CliHelpExample("loadwallet", "\"walletname\"") +
                        RpcHelpExample("loadwallet", "\"walletname\"") +
                        "\nLoad wallet using absolute path (Unix):\n" +
                        CliHelpExample("loadwallet", "\"/path/to/walletname/\"") +
                        RpcHelpExample("loadwallet", "\"/path/to/walletname/\"") +
                        "\nLoad wallet using absolute path (Windows):\n" +
                        CliHelpExample("loadwallet", "\"DriveLetter:\\path\\to\\walletname\\\"") +
                        RpcHelpExample("loadwallet", "\"DriveLetter:\\path\\to\\walletname\\\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            WalletContext& context{RequireWalletContext(request.context)};
            const std::string& name{uv::GetStr(request.params[0])};
            std::string restriction;
            // The same rule as in createwallet, but answered with WALLET_UNKNOWN. The comparison
            // is on the exact text of the filename argument: under the restriction "w1", an
            // absolute path that ends in "w1" is a different string and is refused.
            if (GetWalletRestriction(request, restriction) && (restriction == "-" || restriction != name)) {
                throw MakeJSONRPCError(WALLET_UNKNOWN, "Wallet usage is restricted.");
            }
            DatabaseOptions options;
            LoadDatabaseOptionsFromArgs(*Assert(context.args), options);
            options.must_exist = true;
            const std::optional<bool> load_on_start{LoadOnStartupArg(request.params[1])};

            // Gives a repeated load its own error code, so clients can tell "already there" from a
            // real failure to load. The lookup uses the name just as the caller wrote it.
            if (FindLoadedWallet(context, name)) {
                throw MakeJSONRPCError(WALLET_ALREADY_LOADED, "Wallet \"" + name + "\" is already loaded.");
            }
            DatabaseStatus status{DatabaseStatus::STATUS_SUCCESS};
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            const std::shared_ptr<CWallet> wallet{
                LoadWalletByName(context, name, load_on_start, options, status, error, warnings)};
            // The wallet is dereferenced right below without a null check, so this call must throw
            // whenever the load produced no wallet. It is handed the status and the error text so
            // that the exception can say what went wrong.
            ThrowWalletLoadError(wallet, status, error);

            UniValue result{UniValue::VOBJ};
            result.pushKV("name", wallet->GetName());
            AppendWarningsField(warnings, result);
            return result;
        },
    };
}

// Works in steps whose order matters: resolve the name, check the restriction, claim the name,
// look the wallet up, block rescans, take it out of the context, and finally wait for it to be
// gone. A failure up to the removal leaves the wallet loaded.
RPCHelpMan unloadwallet()
{
    return RPCHelpMan{
        "unloadwallet",
        "Unloads the wallet referenced by the request endpoint, otherwise unloads the wallet specified in the "
        "argument.\nSpecifying the wallet name on a wallet endpoint is invalid.",
        {
            {"wallet_name", RPCArg::Type::STR, RPCArg::DefaultText{"the wallet name from the RPC endpoint"},
             "The name of the wallet to unload. If provided both here and in the RPC endpoint, the two must be "
             "identical."},
            {"load_on_startup", RPCArg::Type::BOOL, RPCArg::Presence::OMITTED, LOAD_ON_STARTUP_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {{RPCResult::Type::ARR, "warnings", /*optional=*/true,
                    "Warning messages, if any, related to unloading the wallet.",
                    {{RPCResult::Type::STR, "", ""}}}}},
        RPCHelpExamples{CliHelpExample("unloadwallet", "wallet_name") + RpcHelpExample("unloadwallet", "wallet_name")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // Stays empty when the argument is null, so ResolveWalletNameArg can tell "not given"
            // from an empty string. That difference matters because the name may come from the
            // endpoint instead, and because an empty string can itself be passed as a name.
            std::optional<std::string> name_arg;
            if (!request.params[0].isNull()) name_arg = uv::GetStr(request.params[0]);
            const std::string name{ResolveWalletNameArg(request, name_arg)};
            WalletContext& context{RequireWalletContext(request.context)};

            std::string restriction;
            // Refused with the same code and text as a wallet that is not loaded. Since the check
            // also comes before the claim and the lookup, a restricted caller gets one and the
            // same answer for any other name, whatever its state.
            if (GetWalletRestriction(request, restriction) && (restriction == "-" || restriction != name)) {
                throw MakeJSONRPCError(WALLET_UNKNOWN, WALLET_NOT_FOUND_MESSAGE);
            }
            // Claimed before the wallet is looked up: a reference held while waiting could keep
            // another unload of it waiting for good.
            const util::Result<WalletClaim> claim{WalletClaim::Try(context, name, WalletClaimKind::UNLOADING)};
            // The claim is a local of the whole handler, so it stays held through the lookup, the
            // removal and the final wait, and is let go when the handler returns or throws.
            // Narrowing its scope would let go of the name while the wallet is still being taken
            // down.
            if (!claim) throw MakeJSONRPCError(WALLET_FAILURE, util::ErrorString(claim).original);
            // Not const, because the pointer is moved into UnloadWalletAndWait at the end. The
            // lookup can still find nothing after a successful claim, as a claim covers a name and
            // not a wallet known to be loaded.
            std::shared_ptr<CWallet> wallet{FindLoadedWallet(context, name)};
            if (!wallet) throw MakeJSONRPCError(WALLET_UNKNOWN, WALLET_NOT_FOUND_MESSAGE);

            std::vector<bilingual_str> warnings;
            {
                // No rescan may start while the wallet leaves the context.
                WalletRescanReserver reserver{*wallet};
                // A running scan makes the command fail at once instead of waiting, since a scan
                // can take very long. The caller is told to abort it or to try again later.
                if (!reserver.TryReserve()) {
                    throw MakeJSONRPCError(WALLET_FAILURE,
                                           "Wallet is currently rescanning. Abort existing rescan or wait.");
                }
                const std::optional<bool> load_on_start{LoadOnStartupArg(request.params[1])};
                // A false return means the wallet was no longer in the context, for instance
                // because something else removed it after the lookup. The startup setting travels
                // with the removal, and trouble met on the way is added to warnings instead of
                // failing the call.
                if (!RemoveWalletFromContext(context, wallet, load_on_start, warnings)) {
                    throw MakeJSONRPCError(GENERAL_FAILURE, "Requested wallet already unloaded");
                }
            }
            // Has to stay outside the block above: the reserver refers to *wallet, so it must be
            // destroyed while the wallet still exists. Moving the pointer gives up this handler's
            // own reference, which would otherwise keep the wallet alive during the wait. The
            // wallet variable must not be used after this line.
            UnloadWalletAndWait(std::move(wallet));

            UniValue result{UniValue::VOBJ};
            AppendWarningsField(warnings, result);
            return result;
        },
    };
}

// Builds the reply field by field under one hold of the wallet lock. Fields declared optional in
// the result are left out when they do not apply, rather than sent as null or zero, so clients
// must test for their presence.
RPCHelpMan getwalletinfo()
{
    return RPCHelpMan{
        "getwalletinfo",
        "Returns an object containing various wallet state info.\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "walletname", "the wallet name"},
                {RPCResult::Type::NUM, "walletversion", "the wallet version"},
                {RPCResult::Type::STR, "format", "the database format (bdb or sqlite)"},
                {RPCResult::Type::AMOUNT, "balance", "DEPRECATED. Identical to getbalances().mine.trusted"},
                {RPCResult::Type::AMOUNT, "unconfirmed_balance",
                 "DEPRECATED. Identical to getbalances().mine.untrusted_pending"},
                {RPCResult::Type::AMOUNT, "immature_balance", "DEPRECATED. Identical to getbalances().mine.immature"},
                {RPCResult::Type::NUM, "txcount", "the total number of transactions in the wallet"},
                {RPCResult::Type::TIMESTAMP, "keypoololdest", /*optional=*/true,
                 "the UNIX epoch time of the oldest pre-generated key in the key pool. Legacy wallets only."},
                {RPCResult::Type::NUM, "keypoolsize", "how many new keys are pre-generated (only counts external keys)"},
                {RPCResult::Type::NUM, "keypoolsize_hd_internal", /*optional=*/true,
                 "how many new keys are pre-generated for internal use (used for change outputs, only appears if the "
                 "wallet is using this feature, otherwise external keys are used)"},
                {RPCResult::Type::TIMESTAMP, "unlocked_until", /*optional=*/true,
                 "the UNIX epoch time until which the wallet is unlocked for transfers, or 0 if the wallet is locked "
                 "(only present for passphrase-encrypted wallets)"},
                {RPCResult::Type::AMOUNT, "mintxfee", "the minimum fee rate setting in VSR/kvB"},
                {RPCResult::Type::AMOUNT, "paytxfee", "the transaction fee configuration, set in VSR/kvB"},
                {RPCResult::Type::STR_HEX, "hdseedid", /*optional=*/true,
                 "the Hash160 of the HD seed (only present when HD is enabled)"},
                {RPCResult::Type::BOOL, "private_keys_enabled", "false if privatekeys are disabled for this wallet "
                                                                "(enforced watch-only wallet)"},
                {RPCResult::Type::BOOL, "avoid_reuse", "whether this wallet tracks clean/dirty coins in terms of reuse"},
                {RPCResult::Type::OBJ, "scanning", "current scanning details, or false if no scan is in progress",
                 {
                     {RPCResult::Type::NUM, "duration", "elapsed seconds since scan start"},
                     {RPCResult::Type::NUM, "progress", "scanning progress percentage [0.0, 1.0]"},
                 },
                 /*no_type_check=*/true},
                {RPCResult::Type::BOOL, "descriptors", "whether this wallet uses descriptors for output script management"},
                {RPCResult::Type::BOOL, "external_signer", "whether this wallet is configured to use an external signer "
                                                           "such as a hardware wallet"},
                {RPCResult::Type::BOOL, "blank", "Whether this wallet intentionally does not contain any keys, scripts, "
                                                 "or descriptors"},
                {RPCResult::Type::TIMESTAMP, "birthtime", /*optional=*/true,
                 "The start time for blocks scanning. It could be modified by (re)importing any descriptor with an "
                 "earlier timestamp."},
                LAST_PROCESSED_BLOCK_RESULT,
                {RPCResult::Type::STR, "set_aside", /*optional=*/true,
                 "Only present when the wallet has stopped following the chain because it can no longer reach its "
                 "data file: why. Its writes are refused; backupwallet and unloadwallet still work, and the wallet "
                 "loaded again from where its file is catches up."},
            }},
        RPCHelpExamples{CliHelpExample("getwalletinfo", "") + RpcHelpExample("getwalletinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            // Turns a null pointer into an internal error for this one request, where a
            // dereference would bring down the whole node.
            CHECK_NONFATAL(wallet);
            // Lets the wallet catch up with chain events already queued, so the balances reflect
            // them. It comes before the lock on purpose: if it waited with the lock held, a
            // notification handler needing that lock could not finish, and the wait would not end.
            wallet->WaitUntilChainNotificationsProcessed();
            LOCK(wallet->m_wallet_mutex);

            // Read once and used twice, for keypoolsize and for the internal count further down.
            // Both uses under the same lock keep the two reported numbers consistent with each
            // other.
            const uint64_t external_keys{wallet->ExternalKeyPoolSize()};

            // The same totals as getbalances "mine": coins on reused addresses are not spendable here.
            const BalanceTotals balance{ComputeWalletBalance(*wallet, /*min_depth=*/0, /*avoid_reuse=*/true)};
            UniValue info{UniValue::VOBJ};
            info.pushKV("walletname", wallet->GetName());
            info.pushKV("walletversion", wallet->GetVersion());
            info.pushKV("format", wallet->GetWalletDatabase().FormatName());
            info.pushKV("balance", AmountToJSONValue(balance.m_spendable_trusted));
            info.pushKV("unconfirmed_balance", AmountToJSONValue(balance.m_spendable_pending));
            info.pushKV("immature_balance", AmountToJSONValue(balance.m_spendable_immature));
            info.pushKV("txcount", static_cast<int32_t>(wallet->mapWallet.size()));

            // A legacy pool keeps its keys' times in the file only: a wallet that can no longer reach
            // its file still reports all the rest.
            std::optional<int64_t> oldest;
            try {
                oldest = wallet->OldestKeyPoolTime();
            } catch (const std::exception&) {
                // The bare throw passes the original exception on when the database has not lost
                // its file, so other faults are not hidden. When the file is lost, oldest stays
                // empty and keypoololdest is simply missing from the reply.
                if (!wallet->GetWalletDatabase().LostFileError()) throw;
            }
            if (oldest) info.pushKV("keypoololdest", *oldest);
            info.pushKV("keypoolsize", external_keys);
            // Null for a wallet without a legacy key manager, which then has no hdseedid. A legacy
            // wallet with no active HD chain has a null seed id, and the field is left out there
            // too instead of showing a hash of zeros.
            if (const LegacyScriptPubKeyMan* legacy{wallet->GetLegacyKeyManager()}) {
                const CKeyID seed_id{legacy->GetActiveHDChain().seed_id};
                if (!seed_id.IsNull()) info.pushKV("hdseedid", seed_id.GetHex());
            }
            if (wallet->CanSupportFeature(FEATURE_HD_SPLIT)) {
                // The internal pool is found by subtraction: a total of 2000 with 1000 external
                // keys gives 1000. The total is widened to 64 bits first so that both operands
                // have the same unsigned type, and the difference is turned into a signed number
                // for the reply. It relies on the total including the external keys counted above.
                info.pushKV("keypoolsize_hd_internal",
                            static_cast<int64_t>(uint64_t{wallet->GetTotalKeyPoolSize()} - external_keys));
            }
            // Master keys exist only in a wallet encrypted with a passphrase, so their absence
            // means there is no unlock time to report. Without this test an unencrypted wallet
            // would look like a locked one, as 0 stands for locked.
            if (wallet->HasMasterKeys()) info.pushKV("unlocked_until", wallet->m_relock_time);
            info.pushKV("mintxfee", AmountToJSONValue(wallet->m_mintxfee.GetFeePerK()));
            info.pushKV("paytxfee", AmountToJSONValue(wallet->m_paytxfee.GetFeePerK()));
            info.pushKV("private_keys_enabled", !wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
            info.pushKV("avoid_reuse", wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
            // The scan state is kept in atomics that can change while the wallet lock is held, so
            // m_scanning is read again for each value. If the scan ends after the first test, the
            // object is still sent, but with duration 0 or progress 0.0 in place of figures from a
            // finished scan. The elapsed time is cut to whole seconds: 2.9 seconds is reported as
            // 2. With no scan running, the field is the boolean false and not an object, which is
            // why its type check is turned off in the result description.
            if (wallet->m_scanning.load()) {
                UniValue scanning{UniValue::VOBJ};
                const auto elapsed{std::chrono::steady_clock::now() - wallet->m_scan_started_at.load()};
                scanning.pushKV("duration",
                                wallet->m_scanning.load()
                                    ? std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()
                                    : int64_t{0});
                scanning.pushKV("progress", wallet->m_scanning.load() ? wallet->m_scan_progress.load() : 0.0);
                info.pushKV("scanning", std::move(scanning));
            } else {
                info.pushKV("scanning", false);
            }
            info.pushKV("descriptors", wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
            info.pushKV("external_signer", wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER));
            info.pushKV("blank", wallet->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
            // The largest 64-bit value marks a birth time that is not known. It is left out
            // because, sent as a timestamp, it would read as a date in the far future.
            if (wallet->GetBirthTime() != std::numeric_limits<int64_t>::max()) {
                info.pushKV("birthtime", wallet->GetBirthTime());
            }
            AddLastProcessedBlockField(info, *wallet);
            if (const std::optional<bilingual_str> set_aside{wallet->SetAsideReason()}) {
                info.pushKV("set_aside", set_aside->original);
            }
            return info;
        },
    };
}

namespace {
/** Runs the version upgrade in one database transaction: the version, a new seed, its chain and the
 *  pool that replaces the old one land together, or nothing does and memory is put back as the file
 *  still is. A wallet left with a raised version and no seed could never derive a key again. Empty
 *  when the upgrade failed; otherwise whether it made the wallet's keys hierarchical. */
std::optional<bool> UpgradeWholly(CWallet& wallet, int version, bilingual_str& error)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // A legacy wallet whose file holds no key yet (a blank one) has no key manager after a load; the
    // upgrade needs one to make the seed, as the wallet's first run would have.
    LegacyScriptPubKeyMan* legacy{wallet.IsLegacy() ? wallet.GetOrCreateLegacyKeyManager() : nullptr};
    // The seed id is the evidence used at the end to tell whether the upgrade made a new seed. A
    // wallet without a legacy manager gets a null id here, and the return statement checks the
    // manager before comparing.
    const CKeyID seed_before{legacy ? legacy->GetActiveHDChain().seed_id : CKeyID{}};
    const int version_before{wallet.GetVersion()};
    // Must be made before the transaction starts, as Restore can only bring back what was recorded
    // while memory still matched the file.
    WalletKeysUndo undo{wallet};
    // Two flags, because two kinds of failure need different messages. upgraded false with an
    // error text means the upgrade itself refused; upgraded true with stored false means the
    // change was made in memory but did not reach the file.
    bool upgraded{false};
    bool stored{false};
    try {
        SharedWalletTxn txn{wallet.GetWalletDatabase()};
        // If the transaction cannot be opened, both flags stay false and error is still as the
        // caller passed it. With an empty error the general write-failure message below is then
        // used, and the wallet has not been touched.
        if (txn.IsOpen()) {
            // The steps after this call run only while the ones before succeed, so Commit is not
            // reached after a refused upgrade or a failed version write. Going from version 10 to
            // 20 writes the record for 20 and commits; a wallet that stays at 20 skips the record
            // but still commits, as a new seed may have been made without a change of version.
            upgraded = wallet.UpgradeWalletVersion(version, error);
            // The version record is written once more, its result seen: the raise itself does not say.
            stored = upgraded && (wallet.GetVersion() == version_before || txn.Batch().WriteMinVersionRecord(wallet.GetVersion())) &&
                     txn.Commit();
        }
    } catch (const std::exception& e) {
        // The exception ends here so that control still reaches Restore; letting it escape would
        // leave the raised version in memory with nothing stored. Its details go to the log only.
        // The caller gets the general message if the exception came after the upgrade step, or if
        // that step left no text of its own.
        wallet.WalletLogPrintf("Error: %s\n", e.what());
    }
    // True only if a legacy manager exists and its active seed differs from the one noted at the
    // start. Success without a new seed returns false, which is different from the empty optional
    // for failure, so callers must test the optional before its value.
    if (stored) return legacy && seed_before != legacy->GetActiveHDChain().seed_id;
    // Runs after the block above has ended and the transaction object is gone, so memory is put
    // back once no write is pending any more.
    undo.Restore();
    // A refusal of the upgrade itself keeps its own text; a refused write gets one that says nothing changed.
    if (upgraded || error.empty()) error = TranslateLiteral("Unable to write the upgraded wallet. Wallet version unchanged.");
    // An empty result always comes with a non-empty error, thanks to the line above. upgradewallet
    // depends on this pairing and checks it.
    return std::nullopt;
}
} // namespace

// Leaves the change itself to UpgradeWholly and turns its three possible answers into one reply. A
// failed upgrade is not thrown: the reply then has "error" in place of "result", so a client
// cannot rely on the RPC having succeeded and must look at the fields.
RPCHelpMan upgradewallet()
{
    return RPCHelpMan{
        "upgradewallet",
        "\nUpgrade the wallet. Upgrades to the latest version if no version number is specified.\nNew keys may be "
        "generated and a new wallet backup will need to be made.",
        {
            {"version", RPCArg::Type::NUM, RPCArg::Default{int{WALLET_VERSION_LATEST}},
             "The version number to upgrade to. Default is the latest wallet version."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "wallet_name", "Name of wallet this operation was performed on"},
                      {RPCResult::Type::NUM, "previous_version", "Version of wallet before this operation"},
                      {RPCResult::Type::NUM, "current_version", "Version of wallet after this operation"},
                      {RPCResult::Type::STR, "result", /*optional=*/true, "Description of result, if no error"},
                      {RPCResult::Type::STR, "error", /*optional=*/true, "Error message (if there is one)"},
                  }},
        RPCHelpExamples{CliHelpExample("upgradewallet", "169900") + RpcHelpExample("upgradewallet", "169900")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            // An upgrade may have to make a new seed, and storing one in an encrypted wallet needs
            // its encryption key in memory. A locked wallet is therefore turned away before
            // anything starts.
            RequireUnlockedWallet(*wallet);
            // An omitted version is passed down as 0 and not as the default shown in the help,
            // leaving it to UpgradeWalletVersion to choose the target.
            const int version{request.params[0].isNull() ? 0 : uv::GetInt32(request.params[0])};
            bilingual_str error;
            // Held from the first version read to the last, and required by UpgradeWholly. Any
            // difference between the two versions is therefore the work of this call alone.
            LOCK(wallet->m_wallet_mutex);
            const int previous_version{wallet->GetVersion()};
            const std::optional<bool> upgraded{UpgradeWholly(*wallet, version, error)};
            const int current_version{wallet->GetVersion()};
            std::string result;
            // An empty optional leaves result empty, which selects the error field further down.
            // Otherwise 139900 to 169900 reports an upgrade between those versions; 169900 to
            // 169900 with no new seed says nothing changed; and 169900 to 169900 with a new seed
            // is reported as an upgrade although both numbers are equal.
            if (upgraded) {
                // A wallet already at the version that has just become hierarchical has been upgraded too.
                result = previous_version == current_version && !*upgraded
                             ? std::string{"Already at latest version. Wallet version unchanged."}
                             : tinyformat::formatString("Wallet upgraded successfully from version %i to version %i.",
                                                        previous_version, current_version);
            }
            UniValue obj{UniValue::VOBJ};
            obj.pushKV("wallet_name", wallet->GetName());
            obj.pushKV("previous_version", previous_version);
            obj.pushKV("current_version", current_version);
            if (!result.empty()) {
                obj.pushKV("result", result);
            } else {
                // One of the two fields must have something to say. A failure without a text would
                // break the promise made by UpgradeWholly, and is raised as an internal error
                // instead of being sent as an empty message.
                CHECK_NONFATAL(!error.empty());
                obj.pushKV("error", error.original);
            }
            return obj;
        },
    };
}

// Hands the whole conversion to MigrateLegacyWalletByName and reports the names that came out of
// it. It passes a name and not a wallet pointer, so this handler holds no reference to the old
// wallet while it is being replaced.
RPCHelpMan migratewallet()
{
    return RPCHelpMan{
        "migratewallet",
        "\nMigrate the wallet to a descriptor wallet.\nA new wallet backup will need to be made.\n\nThe migration "
        "process will create a backup of the wallet before migrating. This backup\nfile will be named "
        "<name>_<time>.legacy.bak (the wallet's name and the time in seconds) and can be found in\nthe "
        "directory for this wallet. In the event of an incorrect migration, the backup can be restored using "
        "restorewallet.\nEncrypted wallets must have the "
        "passphrase provided as an argument to this call.\n\nThis RPC may take a long time to complete. Increasing "
        "the RPC client timeout is recommended.",
        {
            {"wallet_name", RPCArg::Type::STR, RPCArg::DefaultText{"the wallet name from the RPC endpoint"},
             "The name of the wallet to migrate. If provided both here and in the RPC endpoint, the two must be "
             "identical."},
            {"passphrase", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "The wallet passphrase"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "wallet_name", "The name of the primary migrated wallet"},
                      {RPCResult::Type::STR, "watchonly_name", /*optional=*/true,
                       "The name of the migrated wallet containing the watchonly scripts"},
                      {RPCResult::Type::STR, "solvables_name", /*optional=*/true,
                       "The name of the migrated wallet containing solvable but not watched scripts"},
                      {RPCResult::Type::STR, "backup_path", "The location of the backup of the original wallet"},
                  }},
        RPCHelpExamples{CliHelpExample("migratewallet", "") + RpcHelpExample("migratewallet", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // No name is compared here, unlike in loadwallet. One migration can leave up to three
            // wallets, two of them under names the caller did not give, so permission for a single
            // name would not cover the result.
            EnsureNotWalletRestricted(request);
            std::optional<std::string> name_arg;
            if (!request.params[0].isNull()) name_arg = uv::GetStr(request.params[0]);
            const std::string name{ResolveWalletNameArg(request, name_arg)};
            const SecureString passphrase{PassphraseArg(request.params[1])};
            WalletContext& context{RequireWalletContext(request.context)};
            // Cleared right before the migration, so that a failure code left by earlier work
            // cannot be taken for one that belongs to this run.
            LastWriteFailure() = 0;
            util::Result<MigrationResult> res{MigrateLegacyWalletByName(name, passphrase, context)};
            // Everything below reads through res, so the error has to be dealt with first. The
            // reason from the migration is passed on unchanged, under the general wallet error
            // code.
            if (!res) throw MakeJSONRPCError(WALLET_FAILURE, util::ErrorString(res).original);

            UniValue result{UniValue::VOBJ};
            result.pushKV("wallet_name", res->wallet_name);
            // Side wallets exist only if the old wallet held scripts that do not belong in the
            // main one. A null pointer means none was made, and the field is left out.
            if (res->watched_side_wallet) result.pushKV("watchonly_name", res->watched_side_wallet->GetName());
            if (res->solvable_side_wallet) result.pushKV("solvables_name", res->solvable_side_wallet->GetName());
            result.pushKV("backup_path", PathToUtf8String(res->backup_path));
            return result;
        },
    };
}

// ---- simulaterawtransaction ----------------------------------------------------------------------

namespace {
// Used for a single output and for the running sum, so a caller sees the same text whichever of
// the two leaves the range.
const std::string OUTPUT_VALUE_RANGE_ERROR{"Transaction output value out of range"};
} // namespace

// Walks the transactions in the order given, keeping the balance change, the outpoints used so far
// and the outputs created so far. Inputs are subtracted and outputs added. A transaction may spend
// an output of one listed before it; listed the other way round, that input counts as missing
// unless the node already knows the coin. All state is local, so an error at any point leaves the
// wallet as it was.
RPCHelpMan simulaterawtransaction()
{
    return RPCHelpMan{
        "simulaterawtransaction",
        "\nCalculate the balance change resulting in the signing and broadcasting of the given transaction(s).\n",
        {
            {"rawtxs", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "An array of hex strings of raw transactions.\n",
             {{"rawtx", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, ""}}},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {{"include_watchonly", RPCArg::Type::BOOL,
               RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
               "Whether to include watch-only addresses (see RPC importaddress)"}}},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {{RPCResult::Type::AMOUNT, "balance_change", "The wallet balance change (negative means decrease)."}}},
        RPCHelpExamples{CliHelpExample("simulaterawtransaction", "[\"myhex\"]") +
                        RpcHelpExample("simulaterawtransaction", "[\"myhex\"]")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            LOCK(wallet->m_wallet_mutex);

            // Stays null unless the option is given, which lets ReadIncludeWatchOnlyArg choose the
            // default from the wallet: true for a watch-only wallet, false otherwise. The strict
            // check below makes a misspelt option an error instead of silently using that default.
            UniValue include_watchonly{UniValue::VNULL};
            if (request.params[1].isObject()) {
                const UniValue& options{request.params[1]};
                CheckObjectFieldTypes(options, {{"include_watchonly", {false, UniValue::VBOOL}}},
                                      /*allow_null=*/true, /*strict=*/true);
                include_watchonly = find_value(options, "include_watchonly");
            }
            // A bit mask, widened by OR, so that one test against it covers spendable and, when
            // asked for, watched outputs. The same mask is used for inputs and outputs; with
            // different masks, a watched coin sent back to itself would not cancel out.
            OwnershipFilter filter{ISMINE_SPENDABLE};
            if (ReadIncludeWatchOnlyArg(include_watchonly, *wallet)) filter |= ISMINE_WATCHED;

            const std::vector<UniValue>& txs{uv::GetValues(uv::GetArray(request.params[0]))};
            // Signed, because a plain payment lowers the balance. Spending an own coin of 10 to
            // pay 3 to someone else, with 6.9 coming back as change, gives -10 + 0 + 6.9 = -3.1:
            // the payment and the fee of 0.1 together.
            CAmount changes{0};
            std::set<COutPoint> spent;
            std::map<COutPoint, CAmount> new_utxos;
            for (const UniValue& hex : txs) {
                CMutableTransaction mtx;
                // Both serialisations, with and without witness data, are tried, as the hex alone
                // does not say which was used. One string that cannot be decoded fails the whole
                // call, since a partial sum would mislead.
                if (!DecodeHexTransaction(mtx, uv::GetStr(hex), /*try_legacy=*/true, /*try_extended=*/true)) {
                    throw MakeJSONRPCError(DECODE_FAILED, "Transaction hex string decoding failure.");
                }
                std::map<COutPoint, Coin> coins;
                // Indexing inserts an empty Coin for each outpoint, which forms the list of keys
                // for findCoins to fill in. An entry left empty counts as spent. Because every
                // input has its entry, the at() further down cannot throw.
                for (const CTxIn& txin : mtx.vin) coins[txin.prevout];
                wallet->chain().findCoins(coins);

                for (const CTxIn& txin : mtx.vin) {
                    const COutPoint& prevout{txin.prevout};
                    // The set spans all transactions of the call, so it catches a double spend
                    // between two of them as well as one input listed twice in the same
                    // transaction. It must come before the other lookups: a simulated output is
                    // erased once spent, so a second spend would otherwise be reported as a
                    // missing input.
                    if (spent.contains(prevout)) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "Transaction(s) are spending the same output more than once");
                    }
                    // Looked up before the chain's answer, because an output made earlier in this
                    // call may be unknown to the chain and would look spent there. The stored
                    // amount is 0 for an output that is not the wallet's, so spending it changes
                    // nothing; one of 5 owned by the wallet takes back the 5 added when it was
                    // created.
                    if (const auto it{new_utxos.find(prevout)}; it != new_utxos.end()) {
                        changes -= it->second;
                        new_utxos.erase(it);
                    } else {
                        if (coins.at(prevout).IsSpent()) {
                            throw MakeJSONRPCError(BAD_PARAMETER,
                                                   "One or more transaction inputs are missing or have been spent already");
                        }
                        changes -= wallet->GetInputDebit(txin, filter);
                    }
                    spent.insert(prevout);
                }

                // Worked out only after the inputs are done, so outputs of a transaction become
                // spendable for the ones that follow it and not for itself. The id does not cover
                // witness data, so adding witness signatures later leaves these outpoints valid.
                const Txid txid{mtx.ComputeTxid()};
                for (uint32_t i = 0; i < mtx.vout.size(); ++i) {
                    const CTxOut& txout{mtx.vout[i]};
                    // The values come from the caller: each must be an amount, and so must the sum.
                    if (!MoneyRange(txout.nValue)) throw MakeJSONRPCError(BAD_PARAMETER, OUTPUT_VALUE_RANGE_ERROR);
                    // Outputs outside the filter count as 0 but are still recorded in new_utxos.
                    // Leaving them out would make a later transaction that spends one fail as
                    // having a missing input.
                    const CAmount amount{(wallet->IsMineOutput(txout) & filter) ? txout.nValue : 0};
                    new_utxos[COutPoint{txid, i}] = amount;
                    // Each output has passed the range check on its own, yet many of them together
                    // could exceed what a signed 64-bit amount can hold, and signed overflow is
                    // undefined in C++. The checked sum comes back empty in that case and the call
                    // is refused.
                    const std::optional<CAmount> sum{CheckedAdd(changes, amount)};
                    if (!sum) throw MakeJSONRPCError(BAD_PARAMETER, OUTPUT_VALUE_RANGE_ERROR);
                    changes = *sum;
                }
            }

            UniValue result{UniValue::VOBJ};
            result.pushKV("balance_change", AmountToJSONValue(changes));
            return result;
        },
    };
}

// Returns a view of an array that is built on the first call and lives until the program ends, so
// the span stays valid for as long as the node uses it. An entry pairs a help category with the
// function that describes the command; fundrawtransaction is the one entry filed under another
// category. A new wallet command has to be added here to be part of the table, at the place where
// it should be registered.
std::span<const CRPCCommand> WalletRpcCommandTable()
{
    // Registration order: every wallet command, in the order the node registers them.
    static const CRPCCommand commands[]{
        {"rawtransactions", &fundrawtransaction},
        {"wallet", &abandontransaction},
        {"wallet", &abortrescan},
        {"wallet", &addmultisigaddress},
        {"wallet", &backupwallet},
        {"wallet", &bumpfee},
        {"wallet", &psbtbumpfee},
        {"wallet", &createwallet},
        {"wallet", &createwalletdescriptor},
        {"wallet", &restorewallet},
        {"wallet", &dumpprivkey},
        {"wallet", &dumpmasterprivkey},
        {"wallet", &dumpwallet},
        {"wallet", &encryptwallet},
        {"wallet", &getaddressesbylabel},
        {"wallet", &getaddressinfo},
        {"wallet", &getbalance},
        {"wallet", &gethdkeys},
        {"wallet", &getnewaddress},
        {"wallet", &getrawchangeaddress},
        {"wallet", &getreceivedbyaddress},
        {"wallet", &getreceivedbylabel},
        {"wallet", &gettransaction},
        {"wallet", &getunconfirmedbalance},
        {"wallet", &getbalances},
        {"wallet", &getwalletinfo},
        {"wallet", &importaddress},
        {"wallet", &importdescriptors},
        {"wallet", &importmulti},
        {"wallet", &importprivkey},
        {"wallet", &importprunedfunds},
        {"wallet", &importpubkey},
        {"wallet", &importwallet},
        {"wallet", &keypoolrefill},
        {"wallet", &listaddressgroupings},
        {"wallet", &listdescriptors},
        {"wallet", &listlabels},
        {"wallet", &listlockunspent},
        {"wallet", &listreceivedbyaddress},
        {"wallet", &listreceivedbylabel},
        {"wallet", &listsinceblock},
        {"wallet", &listtransactions},
        {"wallet", &listunspent},
        {"wallet", &listwalletdir},
        {"wallet", &listwallets},
        {"wallet", &loadwallet},
        {"wallet", &lockunspent},
        {"wallet", &migratewallet},
        {"wallet", &newkeypool},
        {"wallet", &removeprunedfunds},
        {"wallet", &rescanblockchain},
        {"wallet", &send},
        {"wallet", &sendmany},
        {"wallet", &sendtoaddress},
        {"wallet", &sethdseed},
        {"wallet", &setlabel},
        {"wallet", &setfeerate},
        {"wallet", &settxfee},
        {"wallet", &setwalletflag},
        {"wallet", &signmessage},
        {"wallet", &signrawtransactionwithwallet},
        {"wallet", &simulaterawtransaction},
        {"wallet", &sendall},
        {"wallet", &unloadwallet},
        {"wallet", &upgradewallet},
        {"wallet", &walletcreatefundedpsbt},
        {"wallet", &walletdisplayaddress},
        {"wallet", &walletlock},
        {"wallet", &walletpassphrase},
        {"wallet", &walletpassphrasechange},
        {"wallet", &walletprocesspsbt},
    };
    return commands;
}

} // namespace wallet
