// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_LOAD_H
#define VESSARO_WALLET_LOAD_H

#include <util/translation.h>

#include <string>

namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {
struct WalletContext;

/** Checks -walletdir and every wallet of the "wallet" list before any is loaded; false when the
 *  start must stop (the reason has been reported). */
bool VerifyWallets(WalletContext& context);
/** Loads the listed wallets; false when the start must stop (the reason has been reported). */
bool LoadListedWallets(WalletContext& context);
/** Asks whether the start may go on without the wallet that failed with `error`; a yes removes
 *  it from the read-write "wallet" setting. */
bool AskContinueWithoutWallet(interfaces::Chain& chain, const std::string& wallet_name, const bilingual_str& error);
/** Brings the loaded wallets up to the pool and schedules their periodic tasks: the idle flush
 *  every 500 ms (unless -flushwallet=0) and the resubmission every minute. */
void StartWallets(WalletContext& context);
void FlushAllWallets(WalletContext& context);
/** Unloads the wallets one at a time, last loaded first, each waited for until destroyed. */
void UnloadAllWallets(WalletContext& context);
/** The periodic flush over the loaded wallets' databases (each flushed once its writes have
 *  settled for two seconds); one run at a time. */
void PeriodicWalletFlush(WalletContext& context);

} // namespace wallet

#endif // VESSARO_WALLET_LOAD_H
