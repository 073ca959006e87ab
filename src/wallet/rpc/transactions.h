// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_TRANSACTIONS_H
#define VESSARO_WALLET_RPC_TRANSACTIONS_H

#include <rpc/util.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class UniValue;

namespace wallet {

/** What a listing asks again and again during its one hold of the wallet lock: the descriptor
 *  texts of "parent_descs" and the times of the blocks its transactions are in (each asked of the
 *  node under its main lock, which a connecting block may hold meanwhile). A block's time never
 *  changes for its hash, so the answers stay right for the whole listing. */
struct HistoryListingCache {
    DescriptorTextCache descriptor_texts;
    std::map<uint256, int64_t> block_times;
};

/** Adds the shared fields of a wallet transaction to `entry`; value-map keys replace earlier
 *  fields of the same name in place. The caller holds the wallet lock. */
void WalletTxToJSON(const CWallet& wallet, const CWalletTx& wtx, UniValue& entry,
                    HistoryListingCache* cache = nullptr) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** The result descriptions of the fields WalletTxToJSON writes (and of the entry fields that
 *  the history commands add around them). */
std::vector<RPCResult> WalletTxResultFields();

/** Appends the history entries of one transaction: its send entries, then its receive entries
 *  (only at `min_depth` or deeper), each in output order. With a label filter no send entry is
 *  written and only receive entries of that label are. The caller holds the wallet lock. */
void AppendTxHistoryEntries(const CWallet& wallet, const CWalletTx& wtx, int min_depth, bool long_form,
                            UniValue& entries, OwnershipFilter filter, const std::optional<std::string>& label_filter,
                            bool include_change = false, HistoryListingCache* cache = nullptr)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

RPCHelpMan abandontransaction();
RPCHelpMan gettransaction();
RPCHelpMan listreceivedbyaddress();
RPCHelpMan listreceivedbylabel();
RPCHelpMan listsinceblock();
RPCHelpMan listtransactions();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_TRANSACTIONS_H
