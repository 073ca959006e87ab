// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_WALLET_H
#define VESSARO_INTERFACES_WALLET_H

#include <addresstype.h>
#include <common/signmessage.h>
#include <consensus/amount.h>
#include <interfaces/chain.h>
#include <interfaces/wallet_loader.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <support/allocators/secure.h>
#include <uint256.h>
#include <util/fs.h>
#include <util/result.h>
#include <util/translation.h>
#include <wallet/walletutil.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ArgsManager;
class CKeyID;
class CPubKey;
class CScript;
enum class FeeReason : int;
struct PartiallySignedTransaction;
namespace common {
enum class PSBTError : int;
} // namespace common
namespace wallet {
class CWallet;
class CoinControl;
struct PaymentRecipient;
struct WalletContext;
} // namespace wallet

namespace interfaces {

class Handler;

using WalletValueMap = std::map<std::string, std::string>;
using WalletOrderForm = std::vector<std::pair<std::string, std::string>>;

/** A copy of one wallet transaction with what the wallet makes of its inputs and outputs. */
struct WalletTx {
    CTransactionRef transaction;
    //! Ownership values of the wallet (0 no, 1 watched, 2 spendable), one per input and output.
    std::vector<unsigned int> input_ownership;
    std::vector<unsigned int> output_ownership;
    std::vector<bool> output_is_change;
    std::vector<OutputDestination> output_destination;
    std::vector<unsigned int> output_destination_ownership;
    CAmount credit{0};
    CAmount debit{0};
    CAmount change{0};
    int64_t time{0};
    WalletValueMap value_map;
    bool is_coinbase{false};

    //! Ordered by the txid's bytes; a default record (no transaction) sorts first.
    bool operator<(const WalletTx& other) const;
};

/** Where one wallet transaction stands relative to the wallet's last processed block. */
struct WalletTxStatusView {
    int block_height{0};
    int blocks_until_mature{0};
    int depth{0};
    unsigned int time_received{0};
    uint32_t lock_time{0};
    bool is_trusted{false};
    bool is_abandoned{false};
    bool is_coinbase{false};
    bool is_confirmed{false};
    bool is_confirmation_assumed{false};
};

/** One output as the wallet sees it; the default row stands for an output the wallet does not know. */
struct WalletOutputView {
    CTxOut output;
    int64_t time{0};
    int depth{-1};
    bool is_spent{false};
};

/** One address book row that is not change. */
struct WalletAddressView {
    OutputDestination destination;
    unsigned int ownership{0};
    wallet::AddressPurpose purpose{wallet::AddressPurpose::RECEIVE};
    std::string label;
};

/** The wallet's balance totals in quintars. */
struct WalletBalances {
    CAmount trusted_balance{0};
    CAmount pending_balance{0};
    CAmount immature_balance{0};
    bool has_watch_only{false};
    CAmount watch_trusted_balance{0};
    CAmount watch_pending_balance{0};
    CAmount watch_immature_balance{0};
};

/** One loaded wallet as a front end reads and changes it. Each object keeps its wallet alive. */
class Wallet
{
public:
    virtual ~Wallet() = default;

    //! DONE, DONE_NOT_REWRITTEN or NOT_STORED, read under the lock the encryption holds.
    virtual wallet::PassphraseOutcome encryptWithPassphrase(const SecureString& passphrase) = 0;
    virtual bool hasEncryption() = 0;
    virtual bool lockWallet() = 0;
    virtual bool unlockWithPassphrase(const SecureString& passphrase) = 0;
    virtual bool isWalletLocked() = 0;
    virtual wallet::PassphraseOutcome replacePassphrase(const SecureString& old_passphrase,
                                                        const SecureString& new_passphrase) = 0;
    //! A running rescan stops at its next check.
    virtual void requestRescanAbort() = 0;
    virtual bool canExportDatabaseDump() = 0;
    //! Kind 0 copies the database to `path` (the error text stays untouched), kind 1 writes its text
    //! dump there; any other kind writes nothing and answers false.
    virtual bool exportWallet(const fs::path& path, int kind, bilingual_str& error) = 0;
    virtual std::string getWalletName() = 0;

    virtual util::Result<OutputDestination> newReceivingDestination(OutputType type, const std::string& label) = 0;
    //! False when the wallet cannot solve the script or does not know the key.
    virtual bool lookupPubKey(const CScript& script, const CKeyID& keyid, CPubKey& pubkey) = 0;
    virtual SigningResult signMessageWithFormat(MessageSignatureFormat format, const std::string& message,
                                                const OutputDestination& dest, std::string& signature) = 0;
    virtual bool isSpendableDestination(const OutputDestination& dest) = 0;
    //! Whether the wallet's legacy key data holds watch-only scripts; false for a descriptor wallet.
    virtual bool hasWatchOnlyScripts() = 0;
    virtual bool setAddressBookEntry(const OutputDestination& dest, const std::string& label,
                                     const std::optional<wallet::AddressPurpose>& purpose) = 0;
    virtual bool deleteAddressBookEntry(const OutputDestination& dest) = 0;
    //! False for a destination without an entry or with a change entry; the out-parameters are optional.
    virtual bool getAddressBookData(const OutputDestination& dest, std::string* label, unsigned int* ownership,
                                    wallet::AddressPurpose* purpose) = 0;
    virtual std::vector<WalletAddressView> getAddresses() = 0;
    virtual std::vector<std::string> listReceiveRequests() = 0;
    //! An empty value erases the request.
    virtual bool storeReceiveRequest(const OutputDestination& dest, const std::string& id, const std::string& value) = 0;
    virtual util::Result<void> showAddressOnSigner(const OutputDestination& dest) = 0;
    virtual bool isAnyAddressUsed(const std::vector<std::string>& addresses) = 0;
    using AddressUsageFn = std::function<void(const std::string& address, const WalletTx& tx, uint32_t output_index)>;
    //! Reports every wallet output paying one of the addresses, once one of them is marked used;
    //! an output whose script has no address is not reported.
    virtual bool findAddressUsage(const std::vector<std::string>& addresses, const AddressUsageFn& fn) = 0;

    virtual bool lockOutput(const COutPoint& output, bool persist) = 0;
    virtual bool unlockOutput(const COutPoint& output) = 0;
    virtual bool isOutputLocked(const COutPoint& output) = 0;
    virtual void listLockedOutputs(std::vector<COutPoint>& outputs) = 0;

    //! A change position of -1 asks for none in particular; on success it holds the change
    //! output's index or -1, and the fee is filled.
    virtual util::Result<CTransactionRef> buildTransaction(const std::vector<wallet::PaymentRecipient>& recipients,
                                                           const wallet::CoinControl& coin_control, bool sign,
                                                           int& change_pos, CAmount& fee) = 0;
    //! Records and submits the transaction; a refused submission leaves the node's message in
    //! `broadcast_message` (empty when the node took it). A failed write throws.
    virtual void commitBuiltTransaction(CTransactionRef tx, WalletValueMap value_map, WalletOrderForm order_form,
                                        bilingual_str& broadcast_message) = 0;
    virtual bool canAbandonTransaction(const uint256& txid) = 0;
    //! False also for a transaction the wallet does not hold.
    virtual bool abandonWalletTransaction(const uint256& txid) = 0;
    virtual bool canBumpFee(const uint256& txid) = 0;
    virtual bool createFeeBump(const uint256& txid, const wallet::CoinControl& coin_control,
                               std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                               CMutableTransaction& mtx) = 0;
    virtual bool signFeeBump(CMutableTransaction& mtx) = 0;
    virtual bool commitFeeBump(const uint256& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors,
                               uint256& bumped_txid) = 0;

    //! An empty reference for a transaction the wallet does not hold.
    virtual CTransactionRef findTransaction(const uint256& txid) = 0;
    virtual WalletTx getWalletTxRecord(const uint256& txid) = 0;
    virtual std::set<WalletTx> listWalletTxs() = 0;
    //! False at once, out-parameters untouched, while another thread holds the wallet lock.
    virtual bool tryGetTxStatus(const uint256& txid, WalletTxStatusView& tx_status, int& num_blocks,
                                int64_t& block_time) = 0;
    virtual WalletTx getWalletTxWithStatus(const uint256& txid, WalletTxStatusView& tx_status,
                                           WalletOrderForm& order_form, bool& in_mempool, int& num_blocks) = 0;
    //! Fills and finalizes what it can; `signed_inputs`, when given, counts the inputs signed, or
    //! without signing the unfinished inputs the wallet holds a private key for.
    virtual std::optional<common::PSBTError> fillPartiallySignedTx(std::optional<int> sighash_type, bool sign,
                                                                   bool include_derivations, size_t* signed_inputs,
                                                                   PartiallySignedTransaction& psbtx,
                                                                   bool& complete) = 0;
    virtual WalletBalances getBalanceTotals() = 0;
    //! False at once, out-parameters untouched, while another thread holds the wallet lock.
    virtual bool tryGetBalanceTotals(WalletBalances& balances, uint256& block_hash) = 0;
    virtual CAmount getTrustedBalance() = 0;
    //! The pre-selected inputs of the coin control (0 when they cannot be collected) plus, when it
    //! allows others, every spendable output.
    virtual CAmount getSpendableBalance(const wallet::CoinControl& coin_control) = 0;
    virtual unsigned int inputOwnership(const CTxIn& txin) = 0;
    virtual unsigned int outputOwnership(const CTxOut& txout) = 0;
    virtual CAmount inputDebit(const CTxIn& txin, unsigned int filter) = 0;
    virtual CAmount outputCredit(const CTxOut& txout, unsigned int filter) = 0;
    using CoinsByAddress = std::map<OutputDestination, std::vector<std::pair<COutPoint, WalletOutputView>>>;
    //! The spendable coins grouped by the destination they were paid to.
    virtual CoinsByAddress listCoinsByAddress() = 0;
    //! One row per outpoint, in order; the default row for an outpoint the wallet does not know.
    virtual std::vector<WalletOutputView> getOutputViews(const std::vector<COutPoint>& outputs) = 0;
    virtual CAmount requiredFee(unsigned int tx_bytes) = 0;
    virtual CAmount minimumFee(unsigned int tx_bytes, const wallet::CoinControl& coin_control, int* returned_target,
                               FeeReason* reason) = 0;
    virtual unsigned int defaultConfirmTarget() = 0;
    virtual bool allKeyManagersHD() = 0;
    virtual bool canProvideAddresses() = 0;
    virtual bool hasPrivateKeysDisabled() = 0;
    virtual bool supportsTaproot() = 0;
    virtual bool usesExternalSigner() = 0;
    virtual OutputType defaultAddressType() = 0;
    virtual CAmount defaultMaxTxFee() = 0;
    //! Takes the wallet out of the loaded set; this object and the wallet stay usable.
    virtual void unloadWallet() = 0;
    virtual bool isLegacyWallet() = 0;

    using UnloadFn = std::function<void()>;
    //! Told once when the wallet is unloaded.
    virtual std::unique_ptr<Handler> handleWalletUnload(UnloadFn fn) = 0;
    using ProgressFn = std::function<void(const std::string& title, int progress)>;
    virtual std::unique_ptr<Handler> handleProgress(ProgressFn fn) = 0;
    //! Told of every locking, unlocking and encryption.
    using StatusChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) = 0;
    using AddressBookChangedFn = std::function<void(const OutputDestination& dest, const std::string& label,
                                                    bool is_mine, wallet::AddressPurpose purpose, int status)>;
    virtual std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) = 0;
    using TransactionChangedFn = std::function<void(const uint256& txid, int status)>;
    virtual std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) = 0;
    using WatchOnlyStateChangedFn = std::function<void(bool have_watch_only)>;
    virtual std::unique_ptr<Handler> handleWatchOnlyStateChanged(WatchOnlyStateChangedFn fn) = 0;
    //! Told when the wallet gains or loses the ability to hand out new addresses.
    using AddressAvailabilityChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleAddressAvailabilityChanged(AddressAvailabilityChangedFn fn) = 0;

    //! The wallet object behind the interface, for code of the wallet layer.
    virtual wallet::CWallet* walletObject() { return nullptr; }
    //! Whether the wallet's next spends signal replaceability when nothing else says; false when
    //! no wallet object is behind the interface (the change then waits for a restart).
    virtual bool setReplaceByFeeDefault(bool) { return false; }
    //! The type of the wallet's next new addresses; false as above.
    virtual bool setDefaultAddressType(OutputType) { return false; }
};

} // namespace interfaces

namespace wallet {

/** A loader whose context holds the two references; both must outlive it. */
std::unique_ptr<interfaces::WalletLoader> CreateWalletLoader(interfaces::Chain& chain, ArgsManager& args);
/** An interface object sharing the wallet; nothing for an empty reference. */
std::unique_ptr<interfaces::Wallet> MakeWalletInterface(WalletContext& context, const std::shared_ptr<CWallet>& wallet);

} // namespace wallet

#endif // VESSARO_INTERFACES_WALLET_H
