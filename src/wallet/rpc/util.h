// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_UTIL_H
#define VESSARO_WALLET_RPC_UTIL_H

#include <consensus/amount.h>
#include <rpc/util.h>
#include <support/allocators/secure.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CScript;
class JSONRPCRequest;
class UniValue;

namespace wallet {
class CWallet;
class LegacyDataSPKM;
class ScriptPubKeyMan;
class LegacyScriptPubKeyMan;
struct WalletContext;

extern const std::string WALLET_ENDPOINT_PREFIX;
extern const std::string PASSPHRASE_REQUIRED_HELP;
extern const std::map<uint64_t, std::string> WALLET_FLAG_NOTICES;
extern const RPCResult LAST_PROCESSED_BLOCK_RESULT;

/** The two recurring wallet-addressing messages. */
extern const std::string NO_WALLET_LOADED_MESSAGE;
extern const std::string WALLET_NOT_FOUND_MESSAGE;

/** The wallet context the registration put into the request; -32603 when there is none. */
WalletContext& RequireWalletContext(const std::any& context);
/** True, with the percent-decoded name, when the request came in through a "/wallet/" path. */
bool ReadWalletNameFromURI(const JSONRPCRequest& request, std::string& wallet_name);
/** The wallet the request addresses, taking the caller's wallet restriction into account. */
std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request);
/** The name of a command that acts on a wallet by name: the endpoint's or the argument's. */
std::string ResolveWalletNameArg(const JSONRPCRequest& request, const std::optional<std::string>& name_arg);
/** Throws the error of a failed load or restore; does nothing when `wallet` is set. */
void ThrowWalletLoadError(const std::shared_ptr<CWallet>& wallet, DatabaseStatus status, const bilingual_str& error);
/** The JSON-RPC code of a failed load or restore. */
int WalletLoadErrorCode(DatabaseStatus status);
void RequireUnlockedWallet(const CWallet& wallet);
std::string ParseLabelValue(const UniValue& value);
/** A pass phrase argument in locked memory, every byte of it, NUL bytes included; empty when null. */
SecureString PassphraseArg(const UniValue& value);
bool ReadAvoidReuseArg(const CWallet& wallet, const UniValue& value);
bool ReadIncludeWatchOnlyArg(const UniValue& value, const CWallet& wallet);
/** Adds "lastprocessedblock"; the caller holds the wallet lock. */
void AddLastProcessedBlockField(UniValue& entry, const CWallet& wallet);
/** Adds "parent_descs": the descriptors, with checksum, of the descriptor managers holding `script`. */
void AddParentDescriptorsField(const CWallet& wallet, const CScript& script, UniValue& entry);
/** Descriptor texts by key manager, for a call that lists many outputs under one hold of the wallet
 *  lock: writing a descriptor with its extended keys and checksum costs more than listing an output. */
using DescriptorTextCache = std::map<const ScriptPubKeyMan*, std::string>;
void AddParentDescriptorsField(const CWallet& wallet, const CScript& script, UniValue& entry,
                               DescriptorTextCache& cache);
/** Adds a received amount to a tally of the received-by commands. A damaged wallet file may hold
 *  any 64-bit value: a value outside 0 ..= `max_value` (an output's beyond the money range), or a
 *  tally no 64-bit total holds, is refused (-4) rather than summed. */
void AddReceived(CAmount& total, CAmount value, CAmount max_value = MAX_MONEY);
/** The wallet's legacy key manager, or null. */
const LegacyDataSPKM* FindLegacyKeyManager(const CWallet& wallet);
/** The wallet's legacy key manager; -4 for wallets without one. */
const LegacyDataSPKM& RequireLegacyKeyManager(const CWallet& wallet);
/** The key-making legacy manager of a legacy wallet, made first (under the wallet lock) when
 *  `also_create` is set and there is none; -4 for other wallets. */
LegacyScriptPubKeyMan& RequireLegacyKeyManager(CWallet& wallet, bool also_create);

/** What a wallet holds in memory that one database transaction of a command may change: the legacy
 *  key manager's keys and scripts (when it has one), the descriptor managers, the wallet's flags and
 *  version. `Restore` puts them back after that transaction did not commit, so that memory is as the
 *  file still is: a key the file lacks must never be handed out. */
class WalletKeysUndo
{
public:
    explicit WalletKeysUndo(CWallet& wallet);
    void Restore();

private:
    CWallet& m_wallet;
    LegacyScriptPubKeyMan* m_legacy;
    std::optional<LegacyScriptPubKeyMan::KeyState> m_keys;
    CWallet::DescriptorManagersState m_descriptors;
    uint64_t m_flags;
    int m_version;
};

/** Runs `change`, the work of a command, in one database transaction, under the wallet lock the
 *  caller holds: all of it lands or none. When `change` throws a command error it is passed on,
 *  memory put back first; any other failure (a refused write, a refused commit) becomes error -4
 *  with `failure`, which must say that nothing changed. */
void ChangeWalletWholly(CWallet& wallet, const std::string& failure, const std::function<void()>& change);


} // namespace wallet

#endif // VESSARO_WALLET_RPC_UTIL_H
