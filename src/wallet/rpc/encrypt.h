// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_ENCRYPT_H
#define VESSARO_WALLET_RPC_ENCRYPT_H

#include <rpc/util.h>

#include <cstdint>
#include <memory>
#include <string>

namespace wallet {
class CWallet;

RPCHelpMan walletpassphrase();
RPCHelpMan walletlock();
RPCHelpMan encryptwallet();
RPCHelpMan walletpassphrasechange();

/** Longest time a wallet stays unlocked by one walletpassphrase call, in seconds. */
constexpr int64_t MAX_UNLOCK_TIMEOUT{100000000};

/** The name of a wallet's relock timer; `retry` 1 and 2 name the two timers a relock that met a
 *  busy wallet alternates between, so that it never replaces the timer it is running from. */
std::string RelockTimerName(const std::string& wallet_name, int retry = 0);

/**
 * The timed relock that walletpassphrase schedules. RPC timers fire on the HTTP event-loop thread,
 * so the task never waits for a lock: a rescan holds the master-key mutex for its whole run, and
 * waiting there would stall every RPC call, abortrescan and stop included. When either lock is busy
 * it tries again a second later, with the same relock time, so that a superseded task still does
 * nothing.
 */
class WalletRelockTask
{
public:
    enum class Outcome { WALLET_GONE, SUPERSEDED, BUSY, LOCKED };

    WalletRelockTask(std::weak_ptr<CWallet> wallet, int64_t relock_time, int retry = 0)
        : m_wallet{std::move(wallet)}, m_relock_time{relock_time}, m_retry{retry}
    {
    }

    /** One attempt, without waiting for a lock. */
    Outcome TryRelock() const;
    /** The timer callback: an attempt, and the next one scheduled when the wallet was busy. */
    void operator()() const;

    int64_t RelockTime() const { return m_relock_time; }
    int Retry() const { return m_retry; }

private:
    std::weak_ptr<CWallet> m_wallet;
    int64_t m_relock_time;
    int m_retry;
};

} // namespace wallet

#endif // VESSARO_WALLET_RPC_ENCRYPT_H
