// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_FEEBUMPER_H
#define VESSARO_WALLET_FEEBUMPER_H

#include <consensus/amount.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <util/translation.h>
#include <wallet/wallet.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace wallet {

class CoinControl;
class CWalletTx;

namespace feebumper {

/** The outcome of every fee-bump operation. */
enum class BumpResult {
    OK = 0,
    INVALID_ADDRESS_OR_KEY = 1,
    /** Left to callers; no fee-bump operation answers it. */
    INVALID_REQUEST = 2,
    INVALID_PARAMETER = 3,
    WALLET_ERROR = 4,
    MISC_ERROR = 5,
};

/** The incremental rate a bump adds at least, whatever the node's relay increment. */
inline constexpr CFeeRate WALLET_BUMP_INCREMENTAL_FEE_RATE{5000};
/** Size assumed for every ECDSA signature of a foreign input, hash-type byte included. */
inline constexpr int MAX_BUMP_SIGNATURE_SIZE{72};

/** Whether the wallet transaction may be replaced at all; appends the reason when not. */
BumpResult CheckBumpPreconditions(const CWallet& wallet, const CWalletTx& wtx, bool require_mine,
                                  std::vector<bilingual_str>& errors) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** Whether the GUI may offer a fee bump of the transaction. Takes the wallet lock. */
bool IsTransactionBumpable(const CWallet& wallet, const uint256& txid);

/** Checks a fee rate the caller asked for against the pool's minimum, the increment over the old
 *  fee, the wallet's required fee and -maxtxfee, for a replacement of `max_tx_size` vbytes. */
BumpResult CheckBumpFeeRate(const CWallet& wallet, const CMutableTransaction& mtx, const CFeeRate& new_fee_rate,
                            int64_t max_tx_size, CAmount old_fee, std::vector<bilingual_str>& errors)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** The rate of a replacement when the caller asked for none: the old rate plus the increment,
 *  at least the wallet's normal rate. */
CFeeRate EstimateBumpFeeRate(const CWallet& wallet, const CWalletTx& wtx, CAmount old_fee,
                             const CoinControl& coin_control) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** Builds the unsigned replacement of `txid`. `old_fee` is written once the preconditions passed,
 *  `new_fee` and `mtx` only on success. With `outputs` the replacement pays those instead of the
 *  old outputs; `original_change_index` names the old output to recycle as change. */
BumpResult CreateFeeBumpTransaction(CWallet& wallet, const uint256& txid, const CoinControl& coin_control,
                                    std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                    CMutableTransaction& mtx, bool require_mine, const std::vector<CTxOut>& outputs,
                                    std::optional<uint32_t> original_change_index = std::nullopt);

/** Signs the replacement with the wallet's keys, or through a PSBT for an external signer; true
 *  when it is completely signed. */
bool SignBumpTransaction(CWallet& wallet, CMutableTransaction& mtx);

/** Stores and relays the signed replacement and marks `txid` replaced. `errors` must be empty on
 *  entry; a broadcast warning is appended but still answers OK. */
BumpResult CommitBumpTransaction(CWallet& wallet, const uint256& txid, CMutableTransaction&& mtx,
                                 std::vector<bilingual_str>& errors, uint256& bumped_txid);

} // namespace feebumper
} // namespace wallet

#endif // VESSARO_WALLET_FEEBUMPER_H
