// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_WALLET_FAKE_WALLET_H
#define VESSARO_QT_TEST_WALLET_FAKE_WALLET_H

#include <common/messages.h>
#include <common/signmessage.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <support/allocators/secure.h>
#include <support/lockedpool.h>
#include <wallet/coincontrol.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

/** How a passphrase handed to the wallet was stored at that moment: its capacity, where its
 *  characters were (a short text may sit inside the string object, which no allocator wipes) and
 *  the locked pool's bytes in use. */
struct PassphraseStorage {
    size_t capacity{0};
    const char* data{nullptr};
    bool inside_object{false};
    size_t pool_used{0};

    static PassphraseStorage Of(const SecureString& passphrase)
    {
        // Compared as addresses: the characters and the object need not be parts of one array.
        const auto object{reinterpret_cast<std::uintptr_t>(&passphrase)};
        const auto data{reinterpret_cast<std::uintptr_t>(passphrase.data())};
        return {passphrase.capacity(), passphrase.data(), data >= object && data < object + sizeof(passphrase),
                GlobalLockedPool().GetStats().used};
    }
};

/** A wallet for GUI model tests: the answers the tests set, empty values for everything else. */
class FakeWallet : public interfaces::Wallet
{
public:
    struct BookEntry {
        std::string label;
        unsigned int ownership{0};
        wallet::AddressPurpose purpose{wallet::AddressPurpose::SEND};
    };

    std::string name;
    std::map<std::string, BookEntry> book; //!< by address text
    std::map<uint256, interfaces::WalletTx> txs;
    interfaces::WalletTxStatusView status;
    //! Statuses of single transactions; the others have `status`.
    std::map<uint256, interfaces::WalletTxStatusView> statuses;
    interfaces::WalletOrderForm order_form;
    bool in_mempool{false};
    //! Ownership and amounts the description asks about output by output, by script.
    std::map<CScript, unsigned int> script_ownership;
    std::map<COutPoint, CAmount> input_debits;
    //! Stored receive requests as listed, and as written by (address, id); -1 accepts every write.
    std::vector<std::string> requests;
    std::map<std::pair<std::string, std::string>, std::string> stored;
    int store_calls_left{-1};

    //! Encryption: the passphrase once encrypted, and the lock state.
    std::optional<SecureString> passphrase;
    bool locked{false};
    bool private_keys_disabled{false};
    //! While set, every try-lock read fails as if another thread held the wallet.
    bool busy{false};
    interfaces::WalletBalances balances;
    uint256 last_block;
    int balance_reads{0};
    int status_reads{0};
    std::vector<std::string> loaded_names;
    //! Backups: whether the format has a text dump, the answer and error given, and each (path, kind) asked.
    bool can_dump{false};
    bool export_ok{false};
    bilingual_str export_error;
    std::vector<std::pair<std::string, int>> exports;
    int rescan_aborts{0};
    //! Coin control: the unspent outputs by group, the record of every output (also spent and
    //! unknown ones; a missing one reads as unknown), the locks (and which were made to last),
    //! the keys behind key hashes, the fee per 1,000 bytes and how often records were fetched.
    CoinsByAddress coins;
    std::map<COutPoint, interfaces::WalletOutputView> output_views;
    std::set<COutPoint> locked_outputs;
    std::set<COutPoint> persisted_locks;
    std::map<CKeyID, CPubKey> pubkeys;
    CAmount fee_per_kvb{0};
    int output_view_calls{0};
    void AddCoin(const OutputDestination& group, const COutPoint& outpoint, const interfaces::WalletOutputView& view)
    {
        coins[group].emplace_back(outpoint, view);
        output_views[outpoint] = view;
    }

    /** Every callback registered for one event, called in registration order. */
    template <typename Fn>
    class Callbacks
    {
    public:
        template <typename... Args>
        void operator()(Args&&... args) const
        {
            const auto copy{m_fns};
            for (const auto& [id, fn] : copy) fn(args...);
        }
        std::unique_ptr<interfaces::Handler> Add(Fn fn)
        {
            const int id{m_next++};
            m_fns.emplace_back(id, std::move(fn));
            return interfaces::MakeCleanupHandler([this, id] {
                m_fns.erase(std::remove_if(m_fns.begin(), m_fns.end(), [id](const auto& e) { return e.first == id; }),
                            m_fns.end());
            });
        }
        size_t size() const { return m_fns.size(); }
        //! Hands arguments that can only be moved (a wallet) to the one registered callback.
        template <typename... Args>
        void CallOnly(Args&&... args) const
        {
            assert(m_fns.size() == 1);
            m_fns.front().second(std::forward<Args>(args)...);
        }

    private:
        std::vector<std::pair<int, Fn>> m_fns;
        int m_next{0};
    };

    Callbacks<UnloadFn> unload_fn;
    Callbacks<StatusChangedFn> status_fn;
    Callbacks<AddressBookChangedFn> address_book_fn;
    Callbacks<TransactionChangedFn> transaction_fn;
    Callbacks<ProgressFn> progress_fn;
    Callbacks<WatchOnlyStateChangedFn> watch_only_fn;
    Callbacks<AddressAvailabilityChangedFn> availability_fn;

    bool encrypt_fails{false};
    bool unlock_throws{false};
    //! Every passphrase handed over, in the order of the calls and their arguments.
    std::vector<PassphraseStorage> passphrases_seen;
    wallet::PassphraseOutcome encryptWithPassphrase(const SecureString& p) override
    {
        passphrases_seen.push_back(PassphraseStorage::Of(p));
        if (encrypt_fails) return wallet::PassphraseOutcome::NOT_STORED;
        passphrase = p;
        locked = true;
        return Done();
    }
    bool hasEncryption() override { return passphrase.has_value(); }
    bool lockWallet() override
    {
        locked = passphrase.has_value();
        return locked;
    }
    bool unlockWithPassphrase(const SecureString& p) override
    {
        passphrases_seen.push_back(PassphraseStorage::Of(p));
        if (unlock_throws) throw std::runtime_error("Error: the wallet's keys could not be decrypted");
        if (!passphrase || *passphrase != p) return false;
        locked = false;
        return true;
    }
    bool isWalletLocked() override { return locked; }
    wallet::PassphraseOutcome replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) override
    {
        passphrases_seen.push_back(PassphraseStorage::Of(old_passphrase));
        passphrases_seen.push_back(PassphraseStorage::Of(new_passphrase));
        if (!passphrase || *passphrase != old_passphrase) return wallet::PassphraseOutcome::WRONG_PASSPHRASE;
        if (store_fails) return wallet::PassphraseOutcome::NOT_STORED;
        passphrase = new_passphrase;
        return Done();
    }
    //! Whether the file keeps what an encryption or change that takes effect replaced.
    bool secrets_remain{false};
    //! Whether a change with the right old passphrase cannot store the new one.
    bool store_fails{false};
    wallet::PassphraseOutcome Done() const
    {
        return secrets_remain ? wallet::PassphraseOutcome::DONE_NOT_REWRITTEN : wallet::PassphraseOutcome::DONE;
    }
    void requestRescanAbort() override { ++rescan_aborts; }
    bool canExportDatabaseDump() override { return can_dump; }
    bool exportWallet(const fs::path& path, int kind, bilingual_str& error) override
    {
        exports.emplace_back(PathToUtf8String(path), kind);
        error = export_error;
        return export_ok;
    }
    bool lookupPubKey(const CScript&, const CKeyID& keyid, CPubKey& pubkey) override
    {
        const auto it{pubkeys.find(keyid)};
        if (it == pubkeys.end()) return false;
        pubkey = it->second;
        return true;
    }
    SigningResult signMessageWithFormat(MessageSignatureFormat, const std::string&, const OutputDestination&,
                                        std::string&) override
    {
        return SigningResult::SIGN_FAILED;
    }
    bool watch_only_scripts{false};
    //! Runs on every read of the watch-only state, the first thing a model reads (it may throw), when set.
    std::function<void()> on_watch_only_read;
    bool hasWatchOnlyScripts() override
    {
        if (on_watch_only_read) on_watch_only_read();
        return watch_only_scripts;
    }
    //! What showing an address on the signer answers (or throws) when set.
    std::function<util::Result<void>()> on_show_address;
    util::Result<void> showAddressOnSigner(const OutputDestination&) override
    {
        return on_show_address ? on_show_address() : util::Result<void>{};
    }
    CoinsByAddress listCoinsByAddress() override { return coins; }
    //! Answers a fill in place of the default (nothing signed, no error) when set.
    std::function<std::optional<common::PSBTError>(bool sign, PartiallySignedTransaction&, bool& complete)> on_fill;
    std::optional<common::PSBTError> fillPartiallySignedTx(std::optional<int>, bool sign, bool, size_t*,
                                                           PartiallySignedTransaction& psbt, bool& complete) override
    {
        complete = false;
        if (on_fill) return on_fill(sign, psbt, complete);
        return std::nullopt;
    }
    CAmount getSpendableBalance(const wallet::CoinControl&) override { return 0; }
    //! Runs on every read of the name before it is answered (it may throw), when set.
    std::function<void()> on_name_read;
    std::string getWalletName() override
    {
        if (on_name_read) on_name_read();
        return name;
    }
    util::Result<OutputDestination> newReceivingDestination(OutputType, const std::string& label) override
    {
        ++new_destination_calls;
        if (fresh_addresses.empty() || locked) return util::Error{Untranslated("Error: Keypool ran out")};
        const OutputDestination dest{fresh_addresses.front()};
        fresh_addresses.erase(fresh_addresses.begin());
        book[DestinationToAddress(dest)] = {label, 2, wallet::AddressPurpose::RECEIVE};
        address_book_fn(dest, label, true, wallet::AddressPurpose::RECEIVE, 0);
        return dest;
    }
    bool isSpendableDestination(const OutputDestination&) override { return false; }
    //! Writes the entry and tells the subscribers on the calling thread, as the wallet does.
    bool setAddressBookEntry(const OutputDestination& dest, const std::string& label,
                             const std::optional<wallet::AddressPurpose>& purpose) override
    {
        const std::string address{DestinationToAddress(dest)};
        const bool is_new{!book.count(address)};
        BookEntry& entry{book[address]};
        entry.label = label;
        if (purpose) entry.purpose = *purpose;
        address_book_fn(dest, label, entry.ownership != 0, entry.purpose, is_new ? 0 : 1);
        return true;
    }
    bool deleteAddressBookEntry(const OutputDestination& dest) override
    {
        const auto it{book.find(DestinationToAddress(dest))};
        if (it == book.end() || it->second.ownership != 0) return false;
        book.erase(it);
        address_book_fn(dest, "", false, wallet::AddressPurpose::SEND, 2);
        return true;
    }
    //! Destinations newReceivingDestination hands out, in order; none left is the wallet's refusal.
    std::vector<OutputDestination> fresh_addresses;
    int new_destination_calls{0};
    bool getAddressBookData(const OutputDestination& dest, std::string* label, unsigned int* ownership,
                            wallet::AddressPurpose* purpose) override
    {
        const auto it{book.find(DestinationToAddress(dest))};
        if (it == book.end()) return false;
        if (label) *label = it->second.label;
        if (ownership) *ownership = it->second.ownership;
        if (purpose) *purpose = it->second.purpose;
        return true;
    }
    std::vector<interfaces::WalletAddressView> getAddresses() override
    {
        std::vector<interfaces::WalletAddressView> rows;
        for (const auto& [address, entry] : book) {
            rows.push_back({DecodeAddress(address), entry.ownership, entry.purpose, entry.label});
        }
        return rows;
    }
    std::vector<std::string> listReceiveRequests() override { return requests; }
    bool storeReceiveRequest(const OutputDestination& dest, const std::string& id, const std::string& value) override
    {
        if (store_calls_left == 0) return false;
        if (store_calls_left > 0) --store_calls_left;
        const auto key{std::make_pair(DestinationToAddress(dest), id)};
        if (value.empty()) {
            stored.erase(key);
        } else {
            stored[key] = value;
        }
        return true;
    }
    //! Addresses the wallet marks used.
    std::set<std::string> used;
    bool isAnyAddressUsed(const std::vector<std::string>& addresses) override
    {
        return std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return used.count(a) > 0; });
    }
    bool findAddressUsage(const std::vector<std::string>& addresses, const AddressUsageFn& fn) override
    {
        for (const auto& [txid, wtx] : txs) {
            for (size_t i = 0; i < wtx.output_destination.size(); ++i) {
                const std::string address{DestinationToAddress(wtx.output_destination[i])};
                if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
                    fn(address, wtx, static_cast<uint32_t>(i));
                }
            }
        }
        return isAnyAddressUsed(addresses);
    }
    unsigned int inputOwnership(const CTxIn& txin) override { return input_debits.count(txin.prevout) ? 2 : 0; }
    unsigned int outputOwnership(const CTxOut& txout) override
    {
        const auto it{script_ownership.find(txout.scriptPubKey)};
        return it == script_ownership.end() ? 0 : it->second;
    }
    CAmount inputDebit(const CTxIn& txin, unsigned int) override
    {
        const auto it{input_debits.find(txin.prevout)};
        return it == input_debits.end() ? 0 : it->second;
    }
    CAmount outputCredit(const CTxOut& txout, unsigned int) override { return outputOwnership(txout) ? txout.nValue : 0; }
    bool all_hd{false};
    bool allKeyManagersHD() override { return all_hd; }
    bool canProvideAddresses() override { return false; }
    bool supportsTaproot() override { return false; }
    OutputType defaultAddressType() override { return OutputType::BECH32; }
    bool lockOutput(const COutPoint& output, bool persist) override
    {
        locked_outputs.insert(output);
        if (persist) persisted_locks.insert(output);
        return true;
    }
    bool unlockOutput(const COutPoint& output) override
    {
        persisted_locks.erase(output);
        return locked_outputs.erase(output) > 0;
    }
    bool isOutputLocked(const COutPoint& output) override { return locked_outputs.contains(output); }
    void listLockedOutputs(std::vector<COutPoint>& outputs) override
    {
        outputs.assign(locked_outputs.begin(), locked_outputs.end());
    }
    //! What a build answers: the transaction or refusal, with the change position and fee it reports.
    util::Result<CTransactionRef> build_result{util::Error{Untranslated("not built")}};
    int build_change_position{-1};
    CAmount build_fee{0};
    CAmount max_tx_fee{0};
    bool commit_throws{false};
    bool build_throws{false};
    std::vector<interfaces::WalletOrderForm> committed;
    util::Result<CTransactionRef> buildTransaction(const std::vector<wallet::PaymentRecipient>&,
                                                   const wallet::CoinControl&, bool, int& change_pos, CAmount& fee) override
    {
        if (build_throws) throw std::runtime_error("Error: the wallet's coins could not be read");
        change_pos = build_change_position;
        fee = build_fee;
        if (!build_result) return util::Error{util::ErrorString(build_result)};
        return *build_result;
    }
    void commitBuiltTransaction(CTransactionRef, interfaces::WalletValueMap, interfaces::WalletOrderForm order_form,
                                bilingual_str&) override
    {
        if (commit_throws) throw std::runtime_error("Error: writing the transaction to the wallet file failed");
        committed.push_back(std::move(order_form));
    }
    std::set<uint256> abandonable;
    std::vector<uint256> abandoned;
    bool canAbandonTransaction(const uint256& txid) override { return abandonable.contains(txid); }
    bool abandonWalletTransaction(const uint256& txid) override
    {
        abandoned.push_back(txid);
        return abandonable.contains(txid);
    }
    bool canBumpFee(const uint256&) override { return false; }
    //! Whether a fee bump is drafted (its fees 1,000 and 2,000) and signed; committing it always fails.
    bool bump_drafted{false};
    bool bump_signs{false};
    bool createFeeBump(const uint256&, const wallet::CoinControl&, std::vector<bilingual_str>&, CAmount& old_fee,
                       CAmount& new_fee, CMutableTransaction&) override
    {
        old_fee = 1'000;
        new_fee = 2'000;
        return bump_drafted;
    }
    bool signFeeBump(CMutableTransaction&) override { return bump_signs; }
    bool commitFeeBump(const uint256&, CMutableTransaction&&, std::vector<bilingual_str>& errors, uint256&) override
    {
        errors.push_back(Untranslated("Transaction has been mined, or is conflicted with a mined transaction"));
        return false;
    }
    //! Holds the transaction (keyed by its id) and returns the id.
    uint256 Add(const interfaces::WalletTx& wtx)
    {
        const uint256 txid{wtx.transaction->GetHash().ToUint256()};
        txs[txid] = wtx;
        return txid;
    }
    CTransactionRef findTransaction(const uint256& txid) override
    {
        const auto it{txs.find(txid)};
        return it == txs.end() ? nullptr : it->second.transaction;
    }
    interfaces::WalletTx getWalletTxRecord(const uint256& txid) override
    {
        const auto it{txs.find(txid)};
        return it == txs.end() ? interfaces::WalletTx{} : it->second;
    }
    //! Runs while the wallet lists its transactions, as a notice arriving during a load would.
    std::function<void()> on_list;
    std::set<interfaces::WalletTx> listWalletTxs() override
    {
        if (on_list) on_list();
        std::set<interfaces::WalletTx> all;
        for (const auto& [txid, wtx] : txs) all.insert(wtx);
        return all;
    }
    bool tryGetTxStatus(const uint256& txid, interfaces::WalletTxStatusView& tx_status, int&, int64_t&) override
    {
        if (busy || !txs.count(txid)) return false;
        ++status_reads;
        const auto own{statuses.find(txid)};
        tx_status = own == statuses.end() ? status : own->second;
        return true;
    }
    //! Like the wallet, leaves status, order form and flag as they were for a transaction it does not hold.
    interfaces::WalletTx getWalletTxWithStatus(const uint256& txid, interfaces::WalletTxStatusView& tx_status,
                                               interfaces::WalletOrderForm& form, bool& mempool, int&) override
    {
        const auto it{txs.find(txid)};
        if (it == txs.end()) return {};
        tx_status = status;
        form = order_form;
        mempool = in_mempool;
        return it->second;
    }
    interfaces::WalletBalances getBalanceTotals() override { return balances; }
    bool tryGetBalanceTotals(interfaces::WalletBalances& out, uint256& block_hash) override
    {
        if (busy) return false;
        ++balance_reads;
        out = balances;
        block_hash = last_block;
        return true;
    }
    CAmount getTrustedBalance() override { return 0; }
    std::vector<interfaces::WalletOutputView> getOutputViews(const std::vector<COutPoint>& outputs) override
    {
        ++output_view_calls;
        std::vector<interfaces::WalletOutputView> views;
        views.reserve(outputs.size());
        for (const COutPoint& output : outputs) {
            const auto it{output_views.find(output)};
            views.push_back(it == output_views.end() ? interfaces::WalletOutputView{} : it->second);
        }
        return views;
    }
    //! What the fee questions answer besides the rate: the required fee per 1,000 bytes, and why.
    CAmount required_fee{0};
    FeeReason fee_reason{FeeReason::NONE};
    bool external_signer{false};
    CAmount requiredFee(unsigned int) override { return required_fee; }
    CAmount minimumFee(unsigned int bytes, const wallet::CoinControl& coin_control, int* returned_target, FeeReason* reason) override
    {
        if (returned_target) *returned_target = static_cast<int>(coin_control.m_confirm_target.value_or(6));
        if (reason) *reason = fee_reason;
        return fee_per_kvb * bytes / 1000;
    }
    unsigned int defaultConfirmTarget() override { return 6; }
    bool hasPrivateKeysDisabled() override { return private_keys_disabled; }
    bool usesExternalSigner() override { return external_signer; }
    CAmount defaultMaxTxFee() override { return max_tx_fee; }
    bool isLegacyWallet() override { return false; }
    //! Runs when unloaded, before the unload notice goes out as the wallet's does.
    std::function<void()> on_unload;
    void unloadWallet() override
    {
        if (on_unload) on_unload();
        unload_fn();
    }
    std::unique_ptr<interfaces::Handler> handleWalletUnload(UnloadFn fn) override { return unload_fn.Add(fn); }
    std::unique_ptr<interfaces::Handler> handleProgress(ProgressFn fn) override { return progress_fn.Add(fn); }
    std::unique_ptr<interfaces::Handler> handleStatusChanged(StatusChangedFn fn) override { return status_fn.Add(fn); }
    std::unique_ptr<interfaces::Handler> handleAddressBookChanged(AddressBookChangedFn fn) override
    {
        return address_book_fn.Add(fn);
    }
    std::unique_ptr<interfaces::Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        return transaction_fn.Add(fn);
    }
    std::unique_ptr<interfaces::Handler> handleWatchOnlyStateChanged(WatchOnlyStateChangedFn fn) override
    {
        return watch_only_fn.Add(fn);
    }
    std::unique_ptr<interfaces::Handler> handleAddressAvailabilityChanged(AddressAvailabilityChangedFn fn) override
    {
        return availability_fn.Add(fn);
    }
};

#endif // VESSARO_QT_TEST_WALLET_FAKE_WALLET_H
