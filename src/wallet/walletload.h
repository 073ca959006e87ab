// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_WALLETLOAD_H
#define VESSARO_WALLET_WALLETLOAD_H

#include <streams.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <cstdint>
#include <functional>
#include <string>

namespace wallet {

/** The client version this program writes as the "version" record. */
constexpr int32_t WALLET_CLIENT_VERSION{290401};

/** The outcome of loading every record of one kind. */
struct RecordLoadTally {
    WalletLoadResult worst{WalletLoadResult::RESULT_OK};
    uint32_t count{0};
};

/** Loads one record: the key stream is positioned after the type; `err` may be filled. */
using RecordLoader = std::function<WalletLoadResult(CWallet& wallet, DataStream& key, DataStream& value,
                                                    std::string& err)>;

/** Whether a load with this result goes on to hand out a wallet (the others refuse the file). */
bool LoadGoesOn(WalletLoadResult result);

RecordLoadTally LoadRecordsWithPrefix(CWallet& wallet, DatabaseBatch& batch, const std::string& type,
                                      DataStream prefix, const RecordLoader& loader);
RecordLoadTally LoadRecordsOfType(CWallet& wallet, DatabaseBatch& batch, const std::string& type,
                                  const RecordLoader& loader);

/** Turns the records of a freshly opened database into the state of a freshly constructed wallet
 *  (no key managers, no flags); runs the after-load steps only when every record loaded. */
WalletLoadResult LoadWalletRecords(CWallet& wallet, WalletBatch& batch);

/** Loaders of single key records ("hdchain", "key", "ckey", "mkey"): the key stream is positioned
 *  after the type. False, with `err` saying why, for a record the wallet cannot take; they do not
 *  throw for a malformed payload. */
bool LoadHDChainRecord(CWallet& wallet, DataStream& value, std::string& err);
bool LoadPlainKeyRecord(CWallet& wallet, DataStream& key, DataStream& value, std::string& err);
bool LoadEncryptedKeyRecord(CWallet& wallet, DataStream& key, DataStream& value, std::string& err);
bool LoadMasterKeyRecord(CWallet& wallet, DataStream& key, DataStream& value, std::string& err);

/** Whether the database holds at least one "mkey" record. */
bool DatabaseHasMasterKey(WalletBatch& batch);

/** Whether the database holds any record; true also when it cannot be read (never taken for empty). */
bool DatabaseHasRecords(WalletDatabase& database);

/** Whether a loaded wallet is one: a key manager, or flags that make it blank or without private
 *  keys. A file of records without either is what an interrupted creation leaves, never a wallet. */
bool LoadedWalletIsComplete(const CWallet& wallet);

/** Whether the records of a fresh wallet's database make a wallet (as `LoadedWalletIsComplete`),
 *  read without writing anything; true also when they cannot be read (the load then says why). */
bool RecordsMakeAWallet(CWallet& wallet);

/** The refusal of a file that holds records but no wallet. */
bilingual_str IncompleteWalletError(const std::string& file);

} // namespace wallet

#endif // VESSARO_WALLET_WALLETLOAD_H
