// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/backup.h>

#include <interfaces/chain.h>
#include <logging.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/context.h>
#include <wallet/import.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>
#include <wallet/walletname.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace wallet {
namespace {

const std::string RESCAN_FAILURE_PRUNED{
    " This error could be caused by pruning or data corruption (see vessarod log for details) and could be dealt "
    "with by downloading and rescanning the relevant blocks (see -reindex option and rescanblockchain RPC)."};
const std::string RESCAN_FAILURE_ASSUMED{
    " This error is likely caused by an in-progress assumeutxo background sync. Check logs or getchainstates RPC for "
    "assumeutxo background sync progress and try again later."};
const std::string RESCAN_FAILURE_CORRUPT{
    " This error could potentially caused by data corruption. If the issue persists you may want to reindex (see "
    "-reindex option)."};

/** The file a backup to `destination` writes: a directory names the wallet's own file inside it. */
fs::path BackupTargetFile(const CWallet& wallet, const std::string& destination)
{
    fs::path target{Utf8ToPath(destination)};
    std::error_code ec;
    if (fs::is_directory(target, ec)) target /= Utf8ToPath(wallet.GetWalletDatabase().FilePath()).filename();
    return target;
}

/** The loaded wallet whose data file `target` is (through any link), if any. */
std::shared_ptr<CWallet> FindWalletOwningFile(WalletContext& context, const fs::path& target)
{
    std::error_code ec;
    if (!fs::exists(target, ec)) return nullptr;
    for (const std::shared_ptr<CWallet>& loaded : GetLoadedWallets(context)) {
        const fs::path data_file{Utf8ToPath(loaded->GetWalletDatabase().FilePath())};
        if (fs::exists(data_file, ec) && fs::equivalent(data_file, target, ec)) return loaded;
    }
    return nullptr;
}

/** Restricts an existing regular backup file to its user before it receives the keys. */
void RestrictBackupFileMode(const fs::path& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::chmod(target.c_str(), S_IRUSR | S_IWUSR);
}

} // namespace

RPCHelpMan backupwallet()
{
    return RPCHelpMan{
        "backupwallet",
        "\nSafely copies the current wallet file to the specified destination, which can either be a directory or a "
        "path with a filename.\n",
        {
            {"destination", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The destination directory or file"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("backupwallet", "\"backup.dat\"") + RpcHelpExample("backupwallet", "\"backup.dat\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            WalletContext& context{RequireWalletContext(request.context)};
            wallet->WaitUntilChainNotificationsProcessed();
            const std::string& destination{uv::GetStr(request.params[0])};

            // A copy over a loaded wallet's data file would destroy that wallet.
            const fs::path target{BackupTargetFile(*wallet, destination)};
            if (const std::shared_ptr<CWallet> owner{FindWalletOwningFile(context, target)}) {
                LogInfo("Refusing to back up wallet %s onto the data file of loaded wallet %s\n",
                        wallet->GetLogDisplayName(), owner->GetLogDisplayName());
                throw MakeJSONRPCError(WALLET_FAILURE, "Error: Wallet backup failed!");
            }

            LOCK(wallet->m_wallet_mutex);
            if (wallet->GetLastBlockHeight() >= 0) wallet->SaveBestBlockLocator();
            RestrictBackupFileMode(target);
            if (!wallet->GetWalletDatabase().Backup(destination)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error: Wallet backup failed!");
            }
            RestrictBackupFileMode(target);
            return UniValue{};
        },
    };
}

RPCHelpMan restorewallet()
{
    return RPCHelpMan{
        "restorewallet",
        "\nRestores and loads a wallet from backup.\n\nThe rescan is significantly faster if a descriptor wallet is "
        "restored\nand block filters are available (using startup option \"-blockfilterindex=1\").\n",
        {
            {"wallet_name", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The name that will be applied to the restored wallet"},
            {"backup_file", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The backup file that will be used to restore the wallet."},
            {"load_on_startup", RPCArg::Type::BOOL, RPCArg::Presence::OMITTED,
             "Save wallet name to persistent settings and load on startup. True to add wallet to startup list, false "
             "to remove, null to leave unchanged."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "name", "The wallet name if restored successfully."},
                      {RPCResult::Type::ARR, "warnings", /*optional=*/true,
                       "Warning messages, if any, related to restoring and loading the wallet.",
                       {{RPCResult::Type::STR, "", ""}}},
                  }},
        RPCHelpExamples{CliHelpExample("restorewallet", "\"testwallet\" \"home\\backups\\backup-file.bak\"") +
                        RpcHelpExample("restorewallet", "\"testwallet\" \"home\\backups\\backup-file.bak\"") +
                        CliHelpExample("-named restorewallet",
                                       "wallet_name=testwallet backup_file='home\\backups\\backup-file.bak\"' "
                                       "load_on_startup=true") +
                        RpcHelpExample("restorewallet",
                                       "{\"wallet_name\": \"testwallet\", \"backup_file\": "
                                       "\"home\\backups\\backup-file.bak\", \"load_on_startup\": true}")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            WalletContext& context{RequireWalletContext(request.context)};
            const fs::path backup_file{Utf8ToPath(uv::GetStr(request.params[1]))};
            const std::string& name{uv::GetStr(request.params[0])};
            std::optional<bool> load_on_start;
            if (!request.params[2].isNull()) load_on_start = uv::GetBool(request.params[2]);

            DatabaseStatus status{DatabaseStatus::Success};
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            const std::shared_ptr<CWallet> wallet{
                RestoreWallet(context, backup_file, name, load_on_start, status, error, warnings)};
            ThrowWalletLoadError(wallet, status, error);

            UniValue result{UniValue::VOBJ};
            result.pushKV("name", wallet->GetName());
            AppendWarningsField(warnings, result);
            return result;
        },
    };
}

RPCHelpMan importdescriptors()
{
    return RPCHelpMan{
        "importdescriptors",
        "\nImport descriptors. This will trigger a rescan of the blockchain based on the earliest timestamp of all "
        "descriptors being imported. Requires a new wallet backup.\nWhen importing descriptors with multipath key "
        "expressions, if the multipath specifier contains exactly two elements, the descriptor produced from the "
        "second elements will be imported as an internal descriptor.\n\nNote: This call can take over an hour to "
        "complete if using an early timestamp; during that time, other rpc calls\nmay report that the imported keys, "
        "addresses or scripts exist but related transactions are still missing.\nThe rescan is significantly faster "
        "if block filters are available (using startup option \"-blockfilterindex=1\").\n",
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "Data to be imported",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "Descriptor to import."},
                      {"active", RPCArg::Type::BOOL, RPCArg::Default{false},
                       "Set this descriptor to be the active descriptor for the corresponding output type/externality"},
                      {"range", RPCArg::Type::RANGE, RPCArg::Presence::OMITTED,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) "
                       "to import"},
                      {"next_index", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
                       "If a ranged descriptor is set to active, this specifies the next index to generate addresses "
                       "from"},
                      {"timestamp", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
                       "Time from which to start rescanning the blockchain for this descriptor, in UNIX epoch time\n"
                       "Use the string \"now\" to substitute the current synced blockchain time.\n\"now\" can be "
                       "specified to bypass scanning, for outputs which are known to never have been used, and\n0 can "
                       "be specified to scan the entire blockchain. Blocks up to 2 hours before the earliest timestamp\n"
                       "of all descriptors being imported will be scanned as well as the mempool.",
                       RPCArgDisplayOptions{.type_text = {"timestamp | \"now\"", "integer / string"}}},
                      {"internal", RPCArg::Type::BOOL, RPCArg::Default{false},
                       "Whether matching outputs should be treated as not incoming payments (e.g. change)"},
                      {"label", RPCArg::Type::STR, RPCArg::Default{""},
                       "Label to assign to the address, only allowed with internal=false. Disabled for ranged "
                       "descriptors"},
                  }},
             },
             RPCArgDisplayOptions{.oneline_description = "requests"}},
            {"seeds", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR}, "BIP32 master seeds for the above descriptors",
             {
                 {"shares", RPCArg::Type::ARR, RPCArg::Presence::OMITTED,
                  "a codex32 (BIP 93) encoded seed, or list of codex32-encoded shares",
                  {
                      {"share 1", RPCArg::Type::STR, RPCArg::Presence::OMITTED, ""},
                  }},
             },
             RPCArgDisplayOptions{.oneline_description = "seeds"}},
        },
        RPCResult{RPCResult::Type::ARR, "",
                  "Response is an array with the same size as the input that has the execution result",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::BOOL, "success", ""},
                           {RPCResult::Type::ARR, "warnings", /*optional=*/true, "", {{RPCResult::Type::STR, "", ""}}},
                           {RPCResult::Type::OBJ, "error", /*optional=*/true, "", {{RPCResult::Type::ELIDED, "", "JSONRPC error"}}},
                       }},
                  }},
        RPCHelpExamples{
            CliHelpExample("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, "
                                                "\"internal\": true }, { \"desc\": \"<my descriptor 2>\", \"label\": "
                                                "\"example 2\", \"timestamp\": 1455191480 }]'") +
            CliHelpExample("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, "
                                                "\"active\": true, \"range\": [0,100], \"label\": \"<my bech32 "
                                                "wallet>\" }]'")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            if (!wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "importdescriptors is not available for non-descriptor wallets");
            }
            WalletRescanReserver reserver{*wallet};
            if (!reserver.TryReserve(/*with_passphrase=*/true)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }
            // Held to the end: the wallet cannot be locked again while the keys are stored and topped up.
            LOCK(wallet->m_master_key_mutex);
            const std::vector<ExtendedPrivateKey> seed_master_keys{ReadCodex32SeedMasterKeys(request.params[1])};

            const std::vector<UniValue>& requests{uv::GetArray(request.params[0]).getValues()};
            UniValue response{UniValue::VARR};
            int64_t lowest_timestamp{0};
            int64_t now{0};
            bool rescan{false};
            std::vector<int64_t> timestamps;
            {
                LOCK(wallet->m_wallet_mutex);
                RequireUnlockedWallet(*wallet);
                CHECK_NONFATAL(wallet->chain().findBlock(wallet->GetLastBlockHash(),
                                                         interfaces::FoundBlock().time(lowest_timestamp).mtpTime(now)));
                // Every timestamp is read before anything is imported: a bad one fails the call with
                // nothing imported, instead of leaving earlier imports without their rescan.
                timestamps.reserve(requests.size());
                for (const UniValue& entry : requests) timestamps.push_back(std::max<int64_t>(ReadImportTimestamp(entry, now), 1));
                for (size_t i = 0; i < requests.size(); ++i) {
                    UniValue result{ProcessDescriptorImport(*wallet, requests[i], timestamps[i], seed_master_keys)};
                    lowest_timestamp = std::min(lowest_timestamp, timestamps[i]);
                    if (result["success"].isTrue()) rescan = true;
                    response.push_back(std::move(result));
                }
                wallet->ConnectKeyManagerNotifiers();
            }
            if (!rescan) return response;

            const int64_t scanned_time{wallet->RescanFromTime(lowest_timestamp, reserver, /*update=*/true)};
            wallet->ResubmitWalletTransactions(/*relay=*/false, /*force=*/true);
            if (wallet->m_abort_rescan.load()) throw MakeJSONRPCError(GENERAL_FAILURE, "Rescan aborted by user.");
            if (scanned_time <= lowest_timestamp) return response;

            UniValue rewritten{UniValue::VARR};
            for (size_t i = 0; i < requests.size(); ++i) {
                const int64_t timestamp{ReadImportTimestamp(requests[i], now)};
                const UniValue& result{response[i]};
                if (scanned_time <= timestamp || result.exists("error")) {
                    rewritten.push_back(result);
                    continue;
                }
                std::string message{tinyformat::formatString(
                    "Rescan failed for descriptor with timestamp %d. There was an error reading a block from time %d, "
                    "which is after or within %d seconds of key creation, and could contain transactions pertaining to "
                    "the desc. As a result, transactions and coins using this desc may not appear in the wallet.",
                    timestamp, scanned_time - TIMESTAMP_WINDOW - 1, TIMESTAMP_WINDOW)};
                if (wallet->chain().havePruned()) {
                    message += RESCAN_FAILURE_PRUNED;
                } else if (wallet->chain().hasAssumedValidChain()) {
                    message += RESCAN_FAILURE_ASSUMED;
                } else {
                    message += RESCAN_FAILURE_CORRUPT;
                }
                UniValue failed{UniValue::VOBJ};
                failed.pushKV("success", false);
                failed.pushKV("error", MakeJSONRPCError(GENERAL_FAILURE, message));
                rewritten.push_back(std::move(failed));
            }
            return rewritten;
        },
    };
}

} // namespace wallet
