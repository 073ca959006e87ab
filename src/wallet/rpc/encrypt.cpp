// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/encrypt.h>

#include <interfaces/chain.h>
#include <logging.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/time.h>
#include <wallet/db.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>

#include <algorithm>

namespace wallet {
namespace {

// Implements the RPC commands that unlock, lock and encrypt a wallet and change its passphrase,
// together with the timed task that locks it again. An unlock stores a relock time in the wallet
// and schedules a task that carries the same number. When the task fires it locks the wallet only
// if the two still match, so a later unlock or a manual lock leaves an old task with nothing to
// do. Where both locks are taken, the master-key mutex comes before the wallet mutex. Locking,
// encrypting and changing the passphrase are refused while a rescan uses the passphrase.
const std::string RESCAN_IN_PROGRESS{
    "Error: the wallet is currently being used to rescan the blockchain for related transactions. Please call "
    "`abortrescan` before "};

// Consulted only after a passphrase has been rejected, to choose the longer error message; it
// never decides whether a passphrase is accepted. For the five characters a, b, zero, c, d the
// search returns 2, which is not npos, so the result is true.
bool HasNulByte(const SecureString& passphrase) { return passphrase.find('\0') != SecureString::npos; }

// Callers run this before they take the wallet's locks. A rescan holds the master-key mutex for
// its whole run, so a command that locked first would hang until the scan ended instead of
// pointing the user to `abortrescan`. The flag is read atomically and needs no lock. `action`
// completes the sentence, as in "before locking the wallet."
void RefuseWhileRescanning(const CWallet& wallet, const std::string& action)
{
    if (wallet.m_scan_uses_passphrase.load()) {
        throw MakeJSONRPCError(WALLET_FAILURE, RESCAN_IN_PROGRESS + action + ".");
    }
}

// The delay is relative, while the task carries the absolute relock time. Two walletpassphrase
// calls on one wallet both use retry 0 and thus the same timer name, so the later timer takes the
// place of the earlier one. Exceptions pass through to the caller: walletpassphrase reacts by
// locking the wallet, a retry by logging.
void ScheduleRelock(const std::shared_ptr<CWallet>& wallet, const WalletRelockTask& task, int64_t seconds)
{
    wallet->chain().rpcRunLater(RelockTimerName(wallet->GetName(), task.Retry()), task, seconds);
}

} // namespace

std::string RelockTimerName(const std::string& wallet_name, int retry)
{
    std::string name{tinyformat::formatString("lockwallet(%s)", wallet_name)};
    // Retry 0 keeps the plain name. A wallet called w gives lockwallet(w) for the first timer,
    // then lockwallet(w)#1 and lockwallet(w)#2 for the retries.
    if (retry != 0) name += tinyformat::formatString("#%d", retry);
    return name;
}

// Tries the locks in the same order as LOCK2 does in the commands and gives up at the first busy
// one. The relock time is compared only once both are held, so no other holder of the wallet mutex
// can change it between the test and the locking. BUSY therefore says nothing about whether the
// task is still wanted.
WalletRelockTask::Outcome WalletRelockTask::TryRelock() const
{
    // The task owns only a weak pointer, so a pending timer does not keep a wallet alive. This
    // shared pointer does so for the length of the attempt, and being declared before the two
    // locks it is destroyed after them, so the mutexes still exist when they are released.
    const std::shared_ptr<CWallet> wallet{m_wallet.lock()};
    if (!wallet) return Outcome::WALLET_GONE;
    TRY_LOCK(wallet->m_master_key_mutex, master_key_lock);
    if (!master_key_lock) return Outcome::BUSY;
    TRY_LOCK(wallet->m_wallet_mutex, wallet_lock);
    if (!wallet_lock) return Outcome::BUSY;
    // Say an unlock at time 1000 for 60 seconds stored 1060, and another at 1030 for 300 seconds
    // stored 1330. The task that carries 1060 finds 1330 here and leaves the wallet unlocked.
    // After walletlock the stored value is 0, which does not match either.
    if (wallet->m_relock_time != m_relock_time) return Outcome::SUPERSEDED;
    wallet->LockWallet();
    // Zero means that no relock is pending. Another task with the same relock time would now end
    // as SUPERSEDED.
    wallet->m_relock_time = 0;
    return Outcome::LOCKED;
}

// WALLET_GONE, SUPERSEDED and LOCKED end the chain of attempts; BUSY alone continues it. The retry
// numbers run 0, 1, 2, 1, 2 and so on, one second apart and without a limit, because a rescan can
// keep the locks busy for a long time.
void WalletRelockTask::operator()() const
{
    if (TryRelock() != Outcome::BUSY) return;
    // TryRelock has already dropped its own reference, so the wallet may have gone since the
    // attempt and has to be locked from the weak pointer again.
    const std::shared_ptr<CWallet> wallet{m_wallet.lock()};
    if (!wallet) return;
    // The next attempt runs on the other retry timer: replacing the timer that is running this
    // callback would destroy it from inside its own callback.
    const WalletRelockTask next{m_wallet, m_relock_time, m_retry == 1 ? 2 : 1};
    // A timer callback has no RPC caller to answer, so the error object is turned into a log line
    // and the chain of attempts ends here.
    try {
        ScheduleRelock(wallet, next, 1);
    } catch (const UniValue& error) {
        LogWarning("%s The wallet could not be relocked: %s\n", wallet->GetLogDisplayName(),
                   error["message"].getValStr());
    }
}

RPCHelpMan walletpassphrase()
{
    return RPCHelpMan{
        "walletpassphrase",
        "\nStores the wallet decryption key in memory for 'timeout' seconds.\nThis is needed prior to performing "
        "transactions related to private keys such as sending vessaros\n\nNote:\nIssuing the walletpassphrase "
        "command while the wallet is already unlocked will set a new unlock\ntime that overrides the old one.\n",
        {
            {"passphrase", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The wallet passphrase"},
            {"timeout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
             "The time to keep the decryption key in seconds; capped at 100000000 (~3 years)."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{"\nUnlock the wallet for 60 seconds\n" +
                        CliHelpExample("walletpassphrase", "\"my pass phrase\" 60") +
                        "\nLock the wallet again (before 60 seconds)\n" + CliHelpExample("walletlock", "") +
                        "\nAs a JSON-RPC call\n" + RpcHelpExample("walletpassphrase", "\"my pass phrase\", 60")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            // Held until the call returns, so two walletpassphrase calls on one wallet run one
            // after the other even though the wallet mutex is released for the stretching.
            // Otherwise one call could store its relock time and the other schedule its timer
            // last, leaving a timer whose task no longer matches the stored time.
            LOCK(wallet->m_passphrase_mutex);
            int64_t timeout;
            int64_t relock_time;
            SecureString passphrase;
            {
                LOCK(wallet->m_wallet_mutex);
                if (!wallet->HasMasterKeys()) {
                    throw MakeJSONRPCError(WRONG_ENCRYPTION_STATE,
                                           "Error: running with an unencrypted wallet, but walletpassphrase was called.");
                }
                passphrase = PassphraseArg(request.params[0]);
                timeout = uv::GetInt64(request.params[1]);
                // Negative values must be refused before the cap, since std::min would let them
                // through. A timeout of 200000000 becomes 100000000 and 60 stays 60. Zero is
                // accepted and asks for a relock without delay. The cap also keeps the later
                // addition to the current time far from the limit of int64_t.
                if (timeout < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Timeout cannot be negative.");
                timeout = std::min(timeout, MAX_UNLOCK_TIMEOUT);
                if (passphrase.empty()) throw MakeJSONRPCError(BAD_PARAMETER, "passphrase cannot be empty");
            }
            // The stretching takes long by design; block notifications and other commands must not
            // wait for it behind the wallet lock. The keys are tried, and the relock time set, under
            // one hold of the lock, so an earlier relock task cannot lock the wallet in between.
            const CWallet::StretchedPassphrase stretched{wallet->StretchPassphrase(passphrase)};
            {
                LOCK(wallet->m_wallet_mutex);
                if (!wallet->UnlockWithStretchedPassphrase(passphrase, stretched)) {
                    if (HasNulByte(passphrase)) {
                        throw MakeJSONRPCError(
                            WRONG_PASSPHRASE,
                            "Error: The wallet passphrase entered is incorrect. It contains a null character (ie - a "
                            "zero byte). If the passphrase was set with a version of this software prior to 25.0, "
                            "please try again with only the characters up to — but not including — the first null "
                            "character. If this is successful, please set a new passphrase to avoid this issue in "
                            "the future.");
                    }
                    throw MakeJSONRPCError(WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect.");
                }
                wallet->TopUpAllKeyManagers();
                // The clock is read after the slow stretching, so the timeout counts from the
                // unlock and not from the arrival of the request. The value must be in the wallet
                // before the task is scheduled: with a timeout of 0 the task may run at once and
                // has to find its own number.
                relock_time = NodeTimeSeconds() + timeout;
                wallet->m_relock_time = relock_time;
            }
            try {
                ScheduleRelock(wallet, WalletRelockTask{wallet, relock_time}, timeout);
            } catch (...) {
                // Without a pending relock the wallet would stay unlocked until someone noticed.
                LOCK2(wallet->m_master_key_mutex, wallet->m_wallet_mutex);
                // The wallet mutex was released at the end of the block above, so both locks can
                // be taken here in the usual order. Clearing the relock time also disarms a retry
                // left over from an earlier unlock. The rethrow lets the caller see that the
                // unlock did not last.
                wallet->LockWallet();
                wallet->m_relock_time = 0;
                throw;
            }
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan walletlock()
{
    return RPCHelpMan{
        "walletlock",
        "\nRemoves the wallet encryption key from memory, locking the wallet.\nAfter calling this method, you will "
        "need to call walletpassphrase again\nbefore being able to call any methods which require the wallet to be "
        "unlocked.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{"\nSet the passphrase for 2 minutes to perform a transaction\n" +
                        CliHelpExample("walletpassphrase", "\"my pass phrase\" 120") +
                        "\nPerform a send (requires passphrase set)\n" +
                        CliHelpExample("sendtoaddress", "\"" + EXAMPLE_ADDRESSES[0] + "\" 1.0") +
                        "\nClear the passphrase since we are done before 2 minutes is up\n" +
                        CliHelpExample("walletlock", "") + "\nAs a JSON-RPC call\n" + RpcHelpExample("walletlock", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            if (!wallet->HasMasterKeys()) {
                throw MakeJSONRPCError(WRONG_ENCRYPTION_STATE,
                                       "Error: running with an unencrypted wallet, but walletlock was called.");
            }
            RefuseWhileRescanning(*wallet, "locking the wallet");
            LOCK2(wallet->m_master_key_mutex, wallet->m_wallet_mutex);
            wallet->LockWallet();
            // The pending timer is not cancelled. It fires at its time, finds 0 instead of its own
            // relock time and ends without effect.
            wallet->m_relock_time = 0;
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan encryptwallet()
{
    return RPCHelpMan{
        "encryptwallet",
        "\nEncrypts the wallet with 'passphrase'. This is for first time encryption.\nAfter this, any calls that "
        "interact with private keys such as sending or signing \nwill require the passphrase to be set prior the "
        "making these calls.\nUse the walletpassphrase call for this, and then walletlock call.\nIf the wallet is "
        "already encrypted, use the walletpassphrasechange call.\n** IMPORTANT **\nFor security reasons, the "
        "encryption process will generate a new HD seed, resulting\nin the creation of a fresh set of active "
        "descriptors. Therefore, it is crucial to\nsecurely back up the newly generated wallet file using the "
        "backupwallet RPC.\n",
        {
            {"passphrase", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The pass phrase to encrypt the wallet with. It must be at least 1 character, but should be long."},
        },
        RPCResult{RPCResult::Type::STR, "", "A string with further instructions"},
        RPCHelpExamples{"\nEncrypt your wallet\n" + CliHelpExample("encryptwallet", "\"my pass phrase\"") +
                        "\nNow set the passphrase to use the wallet, such as for signing or sending vessaro\n" +
                        CliHelpExample("walletpassphrase", "\"my pass phrase\"") +
                        "\nNow we can do something like sign\n" +
                        CliHelpExample("signmessage", "\"address\" \"test message\"") +
                        "\nNow lock the wallet again by removing the passphrase\n" + CliHelpExample("walletlock", "") +
                        "\nAs a JSON-RPC call\n" + RpcHelpExample("encryptwallet", "\"my pass phrase\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw MakeJSONRPCError(ENCRYPTION_FAILED,
                                       "Error: wallet does not contain private keys, nothing to encrypt.");
            }
            if (wallet->HasMasterKeys()) {
                throw MakeJSONRPCError(WRONG_ENCRYPTION_STATE,
                                       "Error: running with an encrypted wallet, but encryptwallet was called.");
            }
            RefuseWhileRescanning(*wallet, "encrypting the wallet");
            LOCK2(wallet->m_master_key_mutex, wallet->m_wallet_mutex);
            const SecureString passphrase{PassphraseArg(request.params[0])};
            if (passphrase.empty()) throw MakeJSONRPCError(BAD_PARAMETER, "passphrase cannot be empty");
            // Reset right before the operation, so that WithWriteFailureCause does not pick up a
            // cause left by earlier work.
            LastWriteFailure() = 0;
            if (!wallet->EncryptWithPassphrase(passphrase)) {
                throw MakeJSONRPCError(ENCRYPTION_FAILED, WithWriteFailureCause("Error: Failed to encrypt the wallet."));
            }
            // From here on the encryption is in force, so leftovers of the old keys are reported
            // inside a successful answer; an error would suggest that the wallet is still
            // unencrypted. At most one warning is added, and the log-file case is tested first
            // because there the exact place of the old keys is known.
            std::string answer{"wallet encrypted; The keypool has been flushed and a new HD seed was generated. You "
                               "need to make a new backup with the backupwallet RPC."};
            // The encryption stands; the caller must know that the file may still hold the plain keys.
            if (wallet->ReplacedSecretsOnlyInLog()) {
                answer += " Warning: an old log file of the wallet's database could not be removed: it still holds "
                          "keys from before the encryption, unencrypted, and is removed when the wallet is next "
                          "loaded.";
            } else if (wallet->ReplacedSecretsMayRemain()) {
                answer += " Warning: the wallet file could not be rewritten: keys from before the encryption may "
                          "remain in it unencrypted.";
            }
            return answer;
        },
    };
}

RPCHelpMan walletpassphrasechange()
{
    return RPCHelpMan{
        "walletpassphrasechange",
        "\nChanges the wallet passphrase from 'oldpassphrase' to 'newpassphrase'.\n",
        {
            {"oldpassphrase", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The current passphrase"},
            {"newpassphrase", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The new passphrase"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("walletpassphrasechange", "\"old one\" \"new one\"") +
                        RpcHelpExample("walletpassphrasechange", "\"old one\", \"new one\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            if (!wallet->HasMasterKeys()) {
                throw MakeJSONRPCError(WRONG_ENCRYPTION_STATE,
                                       "Error: running with an unencrypted wallet, but walletpassphrasechange was "
                                       "called.");
            }
            RefuseWhileRescanning(*wallet, "changing the passphrase");
            LOCK2(wallet->m_master_key_mutex, wallet->m_wallet_mutex);
            const SecureString old_passphrase{PassphraseArg(request.params[0])};
            const SecureString new_passphrase{PassphraseArg(request.params[1])};
            if (old_passphrase.empty() || new_passphrase.empty()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "passphrase cannot be empty");
            }
            LastWriteFailure() = 0;
            // NOT_STORED and WRONG_PASSPHRASE mean that the change did not happen.
            // DONE_NOT_REWRITTEN means that it did, although it is reported as an error below. Any
            // other outcome falls through to the null answer.
            const PassphraseOutcome outcome{wallet->ChangePassphrase(old_passphrase, new_passphrase)};
            if (outcome == PassphraseOutcome::NOT_STORED) {
                throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause("Error: the new passphrase could not be stored; the old "
                                                                             "passphrase stays in force."));
            }
            if (outcome == PassphraseOutcome::WRONG_PASSPHRASE) {
                // The old passphrase is the one examined, since it is the one that was rejected; a
                // zero byte in the new passphrase plays no part in this error.
                if (HasNulByte(old_passphrase)) {
                    throw MakeJSONRPCError(
                        WRONG_PASSPHRASE,
                        "Error: The old wallet passphrase entered is incorrect. It contains a null character (ie - a "
                        "zero byte). If the old passphrase was set with a version of this software prior to 25.0, "
                        "please try again with only the characters up to — but not including — the first null "
                        "character.");
                }
                throw MakeJSONRPCError(WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect.");
            }
            // The answer is null on success: only an error can say that the old record may be left.
            if (outcome == PassphraseOutcome::DONE_NOT_REWRITTEN && wallet->ReplacedSecretsOnlyInLog()) {
                // Both this error and the next one are raised after a successful change, so a
                // caller who receives either must go on with the new passphrase. This narrower
                // case has to be tested first, because the next condition is true for it as well.
                throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause("Passphrase changed, but an old log file of the wallet's "
                                                                             "database could not be removed: it still holds the master "
                                                                             "key under the old passphrase, and is removed when the "
                                                                             "wallet is next loaded."));
            }
            if (outcome == PassphraseOutcome::DONE_NOT_REWRITTEN) {
                throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause("Passphrase changed, but the wallet file could not be "
                                                                             "rewritten: the master key under the old passphrase may "
                                                                             "remain in it."));
            }
            return UniValue::VNULL;
        },
    };
}

} // namespace wallet
