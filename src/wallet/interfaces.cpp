// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/wallet.h>

#include <common/args.h>
#include <interfaces/handler.h>
#include <key_io.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <scheduler.h>
#include <util/check.h>
#include <util/time.h>
#include <policy/fees.h>
#include <psbt.h>
#include <random.h>
#include <script/signingprovider.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/dump.h>
#include <wallet/feebumper.h>
#include <wallet/fees.h>
#include <wallet/receive.h>
#include <wallet/spend.h>
#include <wallet/load.h>
#include <wallet/rpc/wallet.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletload.h>
#include <wallet/walletname.h>
#include <wallet/walletutil.h>

#include <list>
#include <optional>
#include <utility>

namespace interfaces {
// Puts the wallet behind abstract interfaces, so that the node and a GUI can use it without
// touching its internals. One loader object owns the WalletContext, registers the RPC commands and
// creates, loads, lists and unloads wallets; each wallet it gives out is wrapped in a WalletImpl
// that shares ownership of the CWallet but only refers to the context, so the loader must outlive
// the wrappers. The free helpers build copies of transactions, status and balances while the
// wallet's mutex guards the records. Expected start-up order is verifyWallets, loadWallets, then
// startWallets.
bool WalletTx::operator<(const WalletTx& other) const
{
    // A record without a transaction sorts by a default hash instead of being dereferenced. Two
    // such records compare as equal, so a set keeps only one of them.
    const uint256 a{transaction ? transaction->GetHash().ToUint256() : uint256{}};
    const uint256 b{other.transaction ? other.transaction->GetHash().ToUint256() : uint256{}};
    return a < b;
}
} // namespace interfaces

namespace wallet {
namespace {

// Copies what a caller may want to know about a transaction, so the result can be used after the
// mutex is released. Its callers here already hold the mutex when it locks again, so the mutex has
// to be recursive.
interfaces::WalletTx MakeWalletTxSnapshot(CWallet& wallet, const CWalletTx& wtx)
{
    LOCK(wallet.m_wallet_mutex);
    interfaces::WalletTx result;
    result.transaction = wtx.tx;
    result.input_ownership.reserve(wtx.tx->vin.size());
    // One entry per input, in input order, so input_ownership[i] belongs to vin[i].
    for (const CTxIn& txin : wtx.tx->vin) result.input_ownership.push_back(InputGetOwnership(wallet, txin));
    result.output_ownership.reserve(wtx.tx->vout.size());
    result.output_destination.reserve(wtx.tx->vout.size());
    result.output_destination_ownership.reserve(wtx.tx->vout.size());
    // Each pass adds exactly one entry to all four output vectors, so one index means the same
    // output in each. Skipping an output in one of them would shift everything after it.
    for (const CTxOut& txout : wtx.tx->vout) {
        result.output_ownership.push_back(wallet.IsMineOutput(txout));
        result.output_is_change.push_back(OutputCountsAsChange(wallet, txout));
        // The entry is added first and then filled in place through the reference, which is used
        // up before the next pass can grow the vector.
        OutputDestination& dest{result.output_destination.emplace_back(CNoDestination{})};
        // The conversion must run before dest is read, which the conditional guarantees. A script
        // without an address still gets its entry, with ISMINE_NO, to keep the vectors equally
        // long.
        result.output_destination_ownership.push_back(ScriptToDestination(txout.scriptPubKey, dest) ? wallet.IsMineDestination(dest) : ISMINE_NO);
    }
    result.credit = CachedWalletTxCredit(wallet, wtx, ISMINE_ANY);
    result.debit = CachedWalletTxDebit(wallet, wtx, ISMINE_ANY);
    result.change = CachedWalletTxChange(wallet, wtx);
    result.time = wtx.GetDisplayTime();
    result.value_map = wtx.mapValue;
    result.is_coinbase = wtx.tx->IsCoinBase();
    return result;
}

/** Whether a key manager of the wallet holds a private key for the input: for its spent script,
 *  or for one of the keys whose derivation the input records (a shared script held elsewhere). */
bool CanSignPsbtInput(const CWallet& wallet, const PartiallySignedTransaction& psbt, unsigned int index)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    CTxOut spent;
    // Without the spent output its script is unknown, and the input counts as not signable.
    if (!psbt.GetSpentOutput(spent, index)) return false;
    for (ScriptPubKeyMan* spkm : wallet.GetKeyManagersForScript(spent.scriptPubKey)) {
        // Both tests are needed: a manager may recognise the script as its own and still hold no
        // private keys, as in a watch-only wallet.
        if (spkm->IsMine(spent.scriptPubKey) == ISMINE_SPENDABLE && spkm->HasPrivateKeys()) return true;
    }
    const PSBTInputData& input{psbt.inputs[index]};
    // The second route depends on the recorded derivations; with none there is nothing to look up.
    if (input.bip32_derivs.empty()) return false;
    for (ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) {
        const auto* desc{dynamic_cast<const DescriptorScriptPubKeyMan*>(spkm)};
        // Only descriptor managers can be asked for a provider by public key. The cast gives null
        // for other kinds, which are passed over, as are descriptor managers without private keys.
        if (!desc || !desc->HasPrivateKeys()) continue;
        for (const auto& [pubkey, origin] : input.bip32_derivs) {
            // One key is enough. In a 2-of-3 script that no manager here owns, an input listing
            // three public keys counts as soon as a descriptor manager has a provider for one of
            // them.
            if (desc->ProviderForPubKey(pubkey)) return true;
        }
    }
    return false;
}

/** The unfinished inputs that the wallet could add a signature to. The fill's own count without
 *  signing adds up, over every key manager, each input with a known spent script, whoever holds
 *  its keys. */
size_t CountSignablePsbtInputs(const CWallet& wallet, const PartiallySignedTransaction& psbt)
{
    LOCK(wallet.m_wallet_mutex);
    size_t count{0};
    // The transaction may be absent, and its input list and the PSBT's may differ in length, so
    // the loop stops at the shorter one. With 3 transaction inputs and 2 PSBT inputs it looks at 0
    // and 1. This bound also keeps the indexing in CanSignPsbtInput in range.
    for (unsigned int i = 0; psbt.tx && i < psbt.tx->vin.size() && i < psbt.inputs.size(); ++i) {
        if (!IsPsbtInputFinalized(psbt.inputs[i]) && CanSignPsbtInput(wallet, psbt, i)) ++count;
    }
    return count;
}

// Gathers the values that change as blocks arrive, apart from the fixed data in
// MakeWalletTxSnapshot. The caller must hold the wallet's mutex for the whole call, since state
// and depth have to belong to the same moment.
interfaces::WalletTxStatusView MakeWalletTxStatusView(const CWallet& wallet, const CWalletTx& wtx)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    interfaces::WalletTxStatusView result;
    if (const auto* confirmed{std::get_if<WalletTxConfirmed>(&wtx.m_state)}) {
        result.block_height = confirmed->confirmed_block_height;
    } else if (const auto* conflicted{std::get_if<WalletTxBlockConflicted>(&wtx.m_state)}) {
        // For a conflicted transaction this is the height of the block holding the conflict, not
        // of one that contains the transaction.
        result.block_height = conflicted->conflicting_block_height;
    } else {
        // A transaction tied to no block gets the largest int, which places it above any real
        // height when records are ordered by height.
        result.block_height = std::numeric_limits<int>::max();
    }
    // Only coinbase outputs have to mature, so other transactions report 0.
    result.blocks_until_mature = wtx.tx->IsCoinBase() ? wallet.BlocksUntilCoinbaseMature(wtx) : 0;
    result.depth = wallet.GetTxConfirmationDepth(wtx);
    result.time_received = wtx.m_time_received;
    result.lock_time = wtx.tx->nLockTime;
    // Working set for the trust check. It starts empty for each view, so no verdict is carried
    // over from an earlier wallet state.
    std::set<uint256> trusted_parents;
    result.is_trusted = IsWalletTxTrusted(wallet, wtx, trusted_parents);
    const auto* inactive{std::get_if<WalletTxInactive>(&wtx.m_state)};
    // Only the inactive state has the abandoned flag; for any other state the pointer is null and
    // the result false.
    result.is_abandoned = inactive && inactive->abandoned;
    result.is_coinbase = wtx.tx->IsCoinBase();
    result.is_confirmed = wtx.isConfirmed();
    result.is_confirmation_assumed = wallet.IsConfirmationAssumed(wtx);
    return result;
}

/** An entry without a stored purpose is one we receive on when the destination is ours. */
AddressPurpose DefaultPurpose(OwnershipType mine) { return mine != ISMINE_NO ? AddressPurpose::RECEIVE : AddressPurpose::SEND; }
// A stored purpose wins even if it disagrees with the ownership; mine only matters when none is
// stored.
AddressPurpose PurposeOf(const AddressBookEntry& entry, OwnershipType mine) { return entry.purpose ? *entry.purpose : DefaultPurpose(mine); }

/** The output scripts of the address texts; a text that is no address gives the empty script. */
std::set<CScript> ScriptsOf(const std::vector<std::string>& addresses)
{
    // A set, so the same address given twice, or in two spellings that decode alike, is searched
    // for once.
    std::set<CScript> scripts;
    for (const std::string& address : addresses) scripts.insert(DestinationToScript(DecodeAddress(address)));
    return scripts;
}

bool HasWatchOnlyScripts(const CWallet& wallet)
{
    // A wallet without a legacy key manager gives null here and so reports no watch-only scripts.
    const LegacyScriptPubKeyMan* legacy{wallet.GetLegacyKeyManager()};
    return legacy && legacy->HasWatchOnlyScripts();
}

interfaces::WalletBalances BalancesOf(const CWallet& wallet)
{
    // A minimum depth of 0 lets unconfirmed coins in. getTrustedBalance passes the same two
    // arguments, so both give the same trusted figure for the same wallet state.
    const BalanceTotals totals{ComputeWalletBalance(wallet, /*min_depth=*/0, /*avoid_reuse=*/true)};
    interfaces::WalletBalances result;
    result.trusted_balance = totals.m_spendable_trusted;
    result.pending_balance = totals.m_spendable_pending;
    result.immature_balance = totals.m_spendable_immature;
    result.has_watch_only = HasWatchOnlyScripts(wallet);
    // Without watch-only scripts the watch fields keep their defaults, and has_watch_only tells
    // the caller whether they mean anything.
    if (result.has_watch_only) {
        result.watch_trusted_balance = totals.m_watch_trusted;
        result.watch_pending_balance = totals.m_watch_pending;
        result.watch_immature_balance = totals.m_watch_immature;
    }
    return result;
}

/** A handler over a wallet signal; an empty callback subscribes to nothing. */
template <typename Signal, typename Fn>
std::unique_ptr<interfaces::Handler> Subscribe(Signal& signal, Fn fn)
{
    // The test is compiled only for callables that can be negated, such as std::function. A lambda
    // with captures cannot be, and a plain if would not compile for it. A caller that wraps its
    // callback in a lambda must therefore test the callback first, as the status, address book and
    // transaction handlers do.
    if constexpr (requires { !fn; }) {
        // The caller still gets a handler object to keep, not a null pointer.
        if (!fn) return interfaces::MakeCleanupHandler({});
    }
    return interfaces::MakeSignalHandler(signal.connect(std::move(fn)));
}

// One wallet as its user sees it. It holds no wallet data of its own: calls go to the shared
// CWallet, and several wrappers may exist for the same one. Methods that look into wallet records
// take m_wallet_mutex first, except where a comment explains why not or the callee is left to do
// its own locking.
class WalletImpl : public interfaces::Wallet
{
public:
    WalletImpl(WalletContext& context, const std::shared_ptr<CWallet>& wallet) : m_context{context}, m_wallet{wallet} {}

    // Tells three cases apart: nothing stored, encrypted with the file rewritten, and encrypted
    // while the replaced secrets may still remain. The last is a success that the user should hear
    // about.
    PassphraseOutcome encryptWithPassphrase(const SecureString& passphrase) override
    {
        // Another encryption or change could set the rewrite flag between the call and its reading.
        LOCK(m_wallet->m_master_key_mutex);
        if (!m_wallet->EncryptWithPassphrase(passphrase)) return PassphraseOutcome::NOT_STORED;
        return m_wallet->ReplacedSecretsMayRemain() ? PassphraseOutcome::DONE_NOT_REWRITTEN : PassphraseOutcome::DONE;
    }
    bool hasEncryption() override { return m_wallet->HasMasterKeys(); }
    bool lockWallet() override { return m_wallet->LockWallet(); }
    bool unlockWithPassphrase(const SecureString& passphrase) override { return m_wallet->UnlockWithPassphrase(passphrase); }
    bool isWalletLocked() override { return m_wallet->IsWalletLocked(); }
    PassphraseOutcome replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) override
    {
        // ChangePassphrase already returns the outcome as one value, so no flag has to be read
        // afterwards as in encryptWithPassphrase.
        return m_wallet->ChangePassphrase(old_passphrase, new_passphrase);
    }
    // Only raises a flag and returns at once; the running rescan stops when it next looks at it.
    void requestRescanAbort() override { m_wallet->m_abort_rescan = true; }
    // Concerns the dump, kind 1 of exportWallet. The plain backup, kind 0, does not depend on this
    // answer.
    bool canExportDatabaseDump() override { return m_wallet->GetWalletDatabase().FormatName() != "bdb"; }
    // Kind 0 writes a backup copy and kind 1 a dump.
    bool exportWallet(const fs::path& path, int kind, bilingual_str& error) override
    {
        switch (kind) {
        case 0: return m_wallet->BackupToFile(PathToUtf8String(path), error);
        case 1: return DumpWallet(m_wallet->GetWalletDatabase(), error, PathToUtf8String(path));
        // An unknown kind fails without touching error, so its text may be empty or left from an
        // earlier call.
        default: return false;
        }
    }
    std::string getWalletName() override { return m_wallet->GetName(); }

    util::Result<OutputDestination> newReceivingDestination(OutputType type, const std::string& label) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_wallet->NewReceivingDestination(type, label);
    }
    bool lookupPubKey(const CScript& script, const CKeyID& keyid, CPubKey& pubkey) override
    {
        const std::unique_ptr<SigningProvider> provider{m_wallet->GetSolvingProviderForScript(script)};
        // The provider is null when no key manager can solve the script; the lookup then fails
        // instead of following the pointer.
        return provider && provider->GetPublicKey(keyid, pubkey);
    }
    SigningResult signMessageWithFormat(MessageSignatureFormat format, const std::string& message,
                                        const OutputDestination& dest, std::string& signature) override
    {
        return m_wallet->SignMessageWithFormat(format, message, dest, signature);
    }
    bool isSpendableDestination(const OutputDestination& dest) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        // Tests the one bit, so an ownership value that combines spendable with other bits still
        // counts.
        return (m_wallet->IsMineDestination(dest) & ISMINE_SPENDABLE) != 0;
    }
    bool hasWatchOnlyScripts() override { return HasWatchOnlyScripts(*m_wallet); }
    bool setAddressBookEntry(const OutputDestination& dest, const std::string& label,
                             const std::optional<AddressPurpose>& purpose) override
    {
        return m_wallet->SetAddressBookEntry(dest, label, purpose);
    }
    bool deleteAddressBookEntry(const OutputDestination& dest) override { return m_wallet->DelAddressBook(dest); }
    // The three result pointers are optional, and a null one is skipped. When the method returns
    // false none of them has been written.
    bool getAddressBookData(const OutputDestination& dest, std::string* label, unsigned int* ownership,
                            AddressPurpose* purpose) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        // Change is kept out of the lookup, so a change destination reads as not being in the
        // address book.
        const std::optional<AddressBookEntry> entry{m_wallet->LookupAddressBookEntry(dest, /*allow_change=*/false)};
        if (!entry) return false;
        const OwnershipType mine{m_wallet->IsMineDestination(dest)};
        if (label) *label = entry->GetLabel();
        if (ownership) *ownership = mine;
        if (purpose) *purpose = PurposeOf(*entry, mine);
        return true;
    }
    // Builds the whole list under one lock, so ownership and purpose of all rows belong to the
    // same state.
    std::vector<interfaces::WalletAddressView> getAddresses() override
    {
        LOCK(m_wallet->m_wallet_mutex);
        std::vector<interfaces::WalletAddressView> result;
        m_wallet->VisitAddressBook([&](const OutputDestination& dest, const std::string& label, bool is_change,
                                       const std::optional<AddressPurpose>& purpose) {
            // Matches getAddressBookData, which does not find change either.
            if (is_change) return;
            const OwnershipType mine{m_wallet->IsMineDestination(dest)};
            // The same rule as PurposeOf, written out because the visitor passes the purpose and
            // not the entry.
            result.push_back({dest, mine, purpose ? *purpose : DefaultPurpose(mine), label});
        });
        return result;
    }
    std::vector<std::string> listReceiveRequests() override
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_wallet->GetReceiveRequests();
    }
    bool storeReceiveRequest(const OutputDestination& dest, const std::string& id, const std::string& value) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        WalletBatch batch{m_wallet->GetWalletDatabase()};
        // An empty value is the request to delete: it erases the record stored under dest and id.
        // An empty receive request therefore cannot be stored.
        return value.empty() ? m_wallet->EraseReceiveRequest(batch, dest, id) : m_wallet->WriteReceiveRequest(batch, dest, id, value);
    }
    util::Result<void> showAddressOnSigner(const OutputDestination& dest) override
    {
        return m_wallet->ShowAddressOnSigner(dest);
    }
    bool isAnyAddressUsed(const std::vector<std::string>& addresses) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        // No callback is passed, as only the yes or no answer is wanted.
        return m_wallet->FindScriptUsage(ScriptsOf(addresses));
    }
    // The result says whether fn was called, not whether a script matched. fn runs with the
    // wallet's mutex held, so it must be quick and must not wait for a thread that needs this
    // wallet.
    bool findAddressUsage(const std::vector<std::string>& addresses, const AddressUsageFn& fn) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        // Kept apart from the search result, because a match without an address is found but not
        // reported.
        bool reported{false};
        (void)m_wallet->FindScriptUsage(ScriptsOf(addresses), [&](const CWalletTx& wtx, size_t output_index) {
            OutputDestination dest;
            // An output without an address (an empty script, a bare key) has nothing to report under.
            if (!ScriptToDestination(wtx.tx->vout.at(output_index).scriptPubKey, dest)) return;
            reported = true;
            // The address is encoded afresh from the output's script, so its text may be spelled
            // differently from the one passed in. The transaction is a copy and may be kept after
            // the callback.
            fn(DestinationToAddress(dest), MakeWalletTxSnapshot(*m_wallet, wtx), static_cast<uint32_t>(output_index));
        });
        return reported;
    }
    unsigned int inputOwnership(const CTxIn& txin) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        return InputGetOwnership(*m_wallet, txin);
    }
    unsigned int outputOwnership(const CTxOut& txout) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_wallet->IsMineOutput(txout);
    }
    // The filter chooses which kinds of ownership count; an input outside it adds nothing to the
    // debit.
    CAmount inputDebit(const CTxIn& txin, unsigned int filter) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_wallet->GetInputDebit(txin, filter);
    }
    CAmount outputCredit(const CTxOut& txout, unsigned int filter) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        return OutputGetCredit(*m_wallet, txout, filter);
    }
    bool allKeyManagersHD() override { return m_wallet->AllKeyManagersHD(); }
    // Asks about receiving addresses; a wallet that can only make change addresses does not
    // qualify.
    bool canProvideAddresses() override { return m_wallet->CanProvideAddresses(/*internal=*/false); }
    bool supportsTaproot() override
    {
        // Being a descriptor wallet is not enough: there must also be an active manager for
        // receiving on BECH32M addresses.
        return !m_wallet->IsLegacy() && m_wallet->GetActiveKeyManager(OutputType::BECH32M, /*internal=*/false) != nullptr;
    }
    OutputType defaultAddressType() override { return m_wallet->m_addresstype; }

    bool lockOutput(const COutPoint& output, bool persist) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        // Without persist no batch is passed, so the lock lives in memory only and is gone once
        // the wallet is unloaded.
        if (!persist) return m_wallet->LockOutput(output);
        WalletBatch batch{m_wallet->GetWalletDatabase()};
        return m_wallet->LockOutput(output, &batch);
    }
    bool unlockOutput(const COutPoint& output) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        WalletBatch batch{m_wallet->GetWalletDatabase()};
        // There is no persist argument here: the batch is always passed, so a lock that was stored
        // is also removed from the database and does not come back at the next load.
        return m_wallet->UnlockOutput(output, &batch);
    }
    bool isOutputLocked(const COutPoint& output) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_wallet->IsCoinLocked(output);
    }
    void listLockedOutputs(std::vector<COutPoint>& outputs) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->ListLockedOutputs(outputs);
    }

    // change_pos works both ways. On entry -1 leaves the place of the change output open and any
    // other value asks for that index; on success it holds the index used, or -1 if there is no
    // change. Passing 1 and getting -1 back means the transaction came out without change. After a
    // failure fee and change_pos are unchanged.
    util::Result<CTransactionRef> buildTransaction(const std::vector<PaymentRecipient>& recipients,
                                                   const CoinControl& coin_control, bool sign, int& change_pos,
                                                   CAmount& fee) override
    {
        // Creation takes the wallet's lock itself and releases it before a device signs.
        // Below -1 the position reaches creation as the unsigned number of the same bits, which
        // creation refuses as out of range.
        std::optional<unsigned int> requested;
        if (change_pos != -1) requested = static_cast<unsigned int>(change_pos);
        auto created{CreateWalletTransaction(*m_wallet, recipients, requested, coin_control, sign)};
        // Only the error text is passed on, since the result type differs from the one creation
        // returns.
        if (!created) return util::Error{util::ErrorString(created)};
        fee = created->fee;
        change_pos = created->change_position ? static_cast<int>(*created->change_position) : -1;
        return created->tx;
    }
    void commitBuiltTransaction(CTransactionRef tx, interfaces::WalletValueMap value_map,
                                interfaces::WalletOrderForm order_form, bilingual_str& broadcast_message) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        // Cleared first, so a non-empty text after the call stems from this commit and not from an
        // earlier one. The method returns nothing, which makes this the caller's only sign of a
        // broadcast problem.
        broadcast_message = {};
        m_wallet->CommitTransaction(std::move(tx), std::move(value_map), std::move(order_form), &broadcast_message);
    }
    bool canAbandonTransaction(const uint256& txid) override { return m_wallet->CanAbandonTransaction(txid); }
    bool abandonWalletTransaction(const uint256& txid) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        // An unknown id is answered here, so AbandonTransactionById is only asked about
        // transactions the wallet has. The lock covers both steps, so the entry cannot vanish
        // between them.
        if (!m_wallet->mapWallet.contains(txid)) return false;
        return m_wallet->AbandonTransactionById(txid);
    }
    bool canBumpFee(const uint256& txid) override { return feebumper::IsTransactionBumpable(*m_wallet, txid); }
    // The first of three steps: this fills mtx, signFeeBump signs it and commitFeeBump records and
    // sends it. Any result other than OK becomes false, with the reasons left in errors.
    bool createFeeBump(const uint256& txid, const CoinControl& coin_control, std::vector<bilingual_str>& errors,
                       CAmount& old_fee, CAmount& new_fee, CMutableTransaction& mtx) override
    {
        // The replacement keeps the outputs of the transaction it replaces.
        const std::vector<CTxOut> outputs;
        // require_mine demands that the inputs belong to this wallet.
        return feebumper::CreateFeeBumpTransaction(*m_wallet, txid, coin_control, errors, old_fee, new_fee, mtx,
                                                   /*require_mine=*/true, outputs) == feebumper::BumpResult::OK;
    }
    bool signFeeBump(CMutableTransaction& mtx) override { return feebumper::SignBumpTransaction(*m_wallet, mtx); }
    // Takes mtx as an rvalue: treat it as used up after the call, even when the commit fails, and
    // build a new one to try again.
    bool commitFeeBump(const uint256& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors,
                       uint256& bumped_txid) override
    {
        return feebumper::CommitBumpTransaction(*m_wallet, txid, std::move(mtx), errors, bumped_txid) ==
               feebumper::BumpResult::OK;
    }

    CTransactionRef findTransaction(const uint256& txid) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        const auto it{m_wallet->mapWallet.find(txid)};
        // Null for an unknown id. Otherwise the reference shares ownership, so the transaction
        // outlives its wallet entry.
        return it == m_wallet->mapWallet.end() ? nullptr : it->second.tx;
    }
    interfaces::WalletTx getWalletTxRecord(const uint256& txid) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        const auto it{m_wallet->mapWallet.find(txid)};
        // An unknown id gives a default record whose transaction is null, which is what the caller
        // should test.
        return it == m_wallet->mapWallet.end() ? interfaces::WalletTx{} : MakeWalletTxSnapshot(*m_wallet, it->second);
    }
    // The set is ordered by transaction id through operator<, not by time. Each wallet transaction
    // is copied while the mutex is held, so the cost grows with the size of the wallet.
    std::set<interfaces::WalletTx> listWalletTxs() override
    {
        LOCK(m_wallet->m_wallet_mutex);
        std::set<interfaces::WalletTx> result;
        for (const auto& [txid, wtx] : m_wallet->mapWallet) result.emplace(MakeWalletTxSnapshot(*m_wallet, wtx));
        return result;
    }
    bool tryGetTxStatus(const uint256& txid, interfaces::WalletTxStatusView& tx_status, int& num_blocks,
                        int64_t& block_time) override
    {
        // Never waits, which suits a caller that polls from a thread that must not stall. A false
        // result means either that the mutex was busy or that the id is unknown, and in both cases
        // the outputs are untouched.
        TRY_LOCK(m_wallet->m_wallet_mutex, locked);
        if (!locked) return false;
        const auto it{m_wallet->mapWallet.find(txid)};
        if (it == m_wallet->mapWallet.end()) return false;
        num_blocks = m_wallet->GetLastBlockHeight();
        // Set before the lookup, so the output holds a defined value whatever the lookup fills in.
        block_time = -1;
        // The wallet's last processed block is expected to be known to the chain. If it is not,
        // CHECK_NONFATAL throws, and num_blocks and block_time are already written while tx_status
        // is not.
        CHECK_NONFATAL(m_wallet->chain().findBlock(m_wallet->GetLastBlockHash(), interfaces::FoundBlock().time(block_time)),
                       "m_wallet->chain().findBlock(m_wallet->GetLastBlockHash(), FoundBlock().time(block_time))");
        tx_status = MakeWalletTxStatusView(*m_wallet, it->second);
        return true;
    }
    // Unlike tryGetTxStatus this waits for the mutex. One lock covers record, status, mempool flag
    // and height, so they agree with each other.
    interfaces::WalletTx getWalletTxWithStatus(const uint256& txid, interfaces::WalletTxStatusView& tx_status,
                                               interfaces::WalletOrderForm& order_form, bool& in_mempool,
                                               int& num_blocks) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        const auto it{m_wallet->mapWallet.find(txid)};
        // The empty record marks an unknown id; the reference arguments keep whatever the caller
        // had in them.
        if (it == m_wallet->mapWallet.end()) return {};
        num_blocks = m_wallet->GetLastBlockHeight();
        in_mempool = it->second.InMempool();
        order_form = it->second.vOrderForm;
        tx_status = MakeWalletTxStatusView(*m_wallet, it->second);
        return MakeWalletTxSnapshot(*m_wallet, it->second);
    }
    // No value returned means success. signed_inputs may be null, and its meaning depends on sign:
    // with signing it is the fill's count, without it the number of inputs this wallet could still
    // sign.
    std::optional<common::PSBTError> fillPartiallySignedTx(std::optional<int> sighash_type, bool sign,
                                                           bool include_derivations, size_t* signed_inputs,
                                                           PartiallySignedTransaction& psbtx, bool& complete) override
    {
        // A missing sighash type becomes SIGHASH_DEFAULT. Finalizing is always requested, and
        // complete tells the caller whether the whole transaction is done.
        const std::optional<common::PSBTError> error{m_wallet->FillTransactionPSBT(
            psbtx, complete, sighash_type.value_or(SIGHASH_DEFAULT), sign, include_derivations, signed_inputs,
            /*finalize=*/true)};
        // Without signing the GUI asks whether signing could do anything.
        if (!error && !sign && signed_inputs) *signed_inputs = CountSignablePsbtInputs(*m_wallet, psbtx);
        return error;
    }
    interfaces::WalletBalances getBalanceTotals() override { return BalancesOf(*m_wallet); }
    bool tryGetBalanceTotals(interfaces::WalletBalances& balances, uint256& block_hash) override
    {
        TRY_LOCK(m_wallet->m_wallet_mutex, locked);
        if (!locked) return false;
        // Read under the same lock as the balances, so a caller can store the two together and
        // skip the next query while the block is unchanged.
        block_hash = m_wallet->GetLastBlockHash();
        balances = BalancesOf(*m_wallet);
        return true;
    }
    CAmount getTrustedBalance() override { return ComputeWalletBalance(*m_wallet, 0, true).m_spendable_trusted; }
    // Adds the coins the user picked to the other coins allowed by coin_control. With picked coins
    // worth 3 and other coins worth 5 the result is 8, or 3 when other inputs are not allowed.
    CAmount getSpendableBalance(const CoinControl& coin_control) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        CAmount total{0};
        if (coin_control.HasSelectedInputs()) {
            // The settings object is built on this generator, so the generator is declared first
            // and outlives it.
            FastRandomContext rng;
            const CoinSelectionSettings settings{rng};
            // Inputs that cannot be collected count for nothing; the rest of the balance still does.
            if (const auto preselected{CollectPreselectedCoins(*m_wallet, coin_control, settings)}) total = preselected->total;
        }
        if (coin_control.m_allow_other_inputs) {
            // A failed listing adds nothing, so the picked coins are still reported.
            if (const auto coins{ListSpendableCoins(*m_wallet, &coin_control, /*feerate=*/std::nullopt)}) total += coins->total_value;
        }
        return total;
    }
    CoinsByAddress listCoinsByAddress() override
    {
        LOCK(m_wallet->m_wallet_mutex);
        CoinsByAddress result;
        for (const auto& [dest, coins] : ListCoinsByAddress(*m_wallet)) {
            // The reference saves a map lookup for each coin. It stays valid through the inner
            // loop, which only appends to this address's rows.
            auto& rows{result[dest]};
            rows.reserve(coins.size());
            for (const COutput& coin : coins) {
                // The spent state is asked for per coin under the same lock as the listing, so a
                // row cannot mix two wallet states.
                rows.emplace_back(coin.outpoint, interfaces::WalletOutputView{coin.txout, coin.time, coin.depth,
                                                                              m_wallet->IsOutPointSpent(coin.outpoint)});
            }
        }
        return result;
    }
    // Answers by position: the result has one row for each requested output, in the same order,
    // with duplicates answered twice.
    std::vector<interfaces::WalletOutputView> getOutputViews(const std::vector<COutPoint>& outputs) override
    {
        LOCK(m_wallet->m_wallet_mutex);
        std::vector<interfaces::WalletOutputView> result;
        result.reserve(outputs.size());
        for (const COutPoint& output : outputs) {
            // The row is added before any check, so the continue statements below leave a default
            // row in place and do not shift later answers.
            interfaces::WalletOutputView& row{result.emplace_back()};
            const auto it{m_wallet->mapWallet.find(output.hash.ToUint256())};
            if (it == m_wallet->mapWallet.end()) continue;
            const int depth{m_wallet->GetTxConfirmationDepth(it->second)};
            // An index beyond the transaction's outputs names no output: the default row.
            if (depth < 0 || output.n >= it->second.tx->vout.size()) continue;
            row.output = it->second.tx->vout[output.n];
            row.time = it->second.GetDisplayTime();
            row.depth = depth;
            row.is_spent = m_wallet->IsOutPointSpent(output);
        }
        return result;
    }
    CAmount requiredFee(unsigned int tx_bytes) override { return GetWalletRequiredFee(*m_wallet, tx_bytes); }
    // The fee is always returned; the target and the reason behind it are written only where the
    // caller passes a pointer.
    CAmount minimumFee(unsigned int tx_bytes, const CoinControl& coin_control, int* returned_target,
                       FeeReason* reason) override
    {
        FeeEstimateDetails details;
        const CAmount fee{GetWalletMinimumFee(*m_wallet, tx_bytes, coin_control, &details)};
        if (returned_target) *returned_target = details.returnedTarget;
        if (reason) *reason = details.reason;
        return fee;
    }
    unsigned int defaultConfirmTarget() override { return m_wallet->m_txconfirmtarget; }
    bool hasPrivateKeysDisabled() override { return m_wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS); }
    bool usesExternalSigner() override { return m_wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER); }
    CAmount defaultMaxTxFee() override { return m_wallet->m_maxtxfee; }
    bool isLegacyWallet() override { return m_wallet->IsLegacy(); }
    void unloadWallet() override
    {
        // Never waits: this runs on the GUI's thread, whose models the claim's holder may be
        // waiting to let go of the wallet. What holds the claim is unloading or migrating the
        // wallet, or still loading it; the user may close it again once that ends.
        const util::Result<WalletClaim> claim{WalletClaim::Try(m_context, m_wallet->GetName(), WalletClaimKind::UNLOADING)};
        if (!claim) {
            m_wallet->WalletLogPrintf("Not closed: %s\n", util::ErrorString(claim).original);
            return;
        }
        // Warnings and result are dropped, as the interface returns nothing here. With
        // load_on_start false the wallet is not opened again at the next start.
        std::vector<bilingual_str> warnings;
        (void)RemoveWalletFromContext(m_context, m_wallet, /*load_on_start=*/false, warnings);
    }

    std::unique_ptr<interfaces::Handler> handleWalletUnload(UnloadFn fn) override { return Subscribe(m_wallet->NotifyUnload, std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleProgress(ProgressFn fn) override { return Subscribe(m_wallet->NotifyProgress, std::move(fn)); }
    std::unique_ptr<interfaces::Handler> handleStatusChanged(StatusChangedFn fn) override
    {
        if (!fn) return interfaces::MakeCleanupHandler({});
        // Drops the wallet pointer the signal carries, since the subscriber already knows which
        // wallet it asked about.
        return Subscribe(m_wallet->NotifyLockStatusChanged, [fn = std::move(fn)](CWallet*) { fn(); });
    }
    std::unique_ptr<interfaces::Handler> handleAddressBookChanged(AddressBookChangedFn fn) override
    {
        // This test has to be made here: once wrapped, the lambda looks like a valid callback to
        // Subscribe, and an empty fn would throw when the signal fires.
        if (!fn) return interfaces::MakeCleanupHandler({});
        return Subscribe(m_wallet->NotifyAddressBookChanged,
                         [fn = std::move(fn)](const OutputDestination& dest, const std::string& label, bool is_mine,
                                              std::optional<AddressPurpose> purpose, ChangeType status) {
                             // The wallet always names a purpose; the fallback is the one entries without
                             // a stored purpose read as.
                             fn(dest, label, is_mine, purpose.value_or(DefaultPurpose(is_mine ? ISMINE_SPENDABLE : ISMINE_NO)),
                                static_cast<int>(status));
                         });
    }
    std::unique_ptr<interfaces::Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        if (!fn) return interfaces::MakeCleanupHandler({});
        // The change type crosses the interface as an int, so subscribers need not know the
        // wallet's enum.
        return Subscribe(m_wallet->NotifyTransactionChanged,
                         [fn = std::move(fn)](const uint256& txid, ChangeType status) { fn(txid, static_cast<int>(status)); });
    }
    std::unique_ptr<interfaces::Handler> handleWatchOnlyStateChanged(WatchOnlyStateChangedFn fn) override
    {
        // fn goes in unwrapped, so Subscribe itself can see that it is empty.
        return Subscribe(m_wallet->NotifyWatchOnlyStateChanged, std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> handleAddressAvailabilityChanged(AddressAvailabilityChangedFn fn) override
    {
        return Subscribe(m_wallet->NotifyAddressAvailabilityChanged, std::move(fn));
    }

    // Gives no ownership: the pointer is good only while this wrapper or another owner keeps the
    // wallet alive.
    CWallet* walletObject() override { return m_wallet.get(); }
    bool setReplaceByFeeDefault(bool signal) override
    {
        // Changes the loaded wallet only and stores nothing here. The constant true leaves the
        // interface room to report a refusal.
        m_wallet->m_walletrbf = signal;
        return true;
    }
    bool setDefaultAddressType(OutputType type) override
    {
        m_wallet->m_addresstype = type;
        return true;
    }

private:
    // Needed only by unloadWallet. A reference, so the loader that owns the context must still
    // exist when that is called.
    WalletContext& m_context;
    // Shared ownership: the CWallet object stays valid for this wrapper even after it has been
    // removed from the context.
    std::shared_ptr<CWallet> m_wallet;
};

// Owns the context shared by all wallets and RPC commands, and decides when wallets start and
// stop. Its address and that of its context are handed out to handlers, requests and wrappers, so
// it must stay in one place while they exist.
class WalletLoaderImpl : public interfaces::WalletLoader
{
public:
    // Keeps plain pointers, so chain and args must outlive the loader. Nothing is loaded yet, and
    // the scheduler stays unset until startWallets.
    WalletLoaderImpl(interfaces::Chain& chain, ArgsManager& args)
    {
        m_context.chain = &chain;
        m_context.args = &args;
    }
    ~WalletLoaderImpl() override
    {
        // Wallets go first, while the context and the chain they use are still there.
        UnloadAllWallets(m_context);
        // Out of the command table before the records it points to go.
        m_command_handlers.clear();
    }
    // A copy would have a context of its own, while the registered commands would still point to
    // the first loader's.
    WalletLoaderImpl(const WalletLoaderImpl&) = delete;
    WalletLoaderImpl& operator=(const WalletLoaderImpl&) = delete;

    void setRequestContext(std::any& context) override
    {
        context.reset();
        // Stores a pointer, not a copy of the context, so a reader must ask the std::any for a
        // WalletContext pointer. It becomes invalid with the loader.
        context = &m_context;
    }
    void registerRpcs() override
    {
        // Each table entry is wrapped in a new record whose lambda calls the first one. The lambda
        // refers to the entry itself, so the table must outlive the handlers.
        for (const CRPCCommand& command : WalletRpcCommandTable()) {
            // The wallet commands find their context in the request, whatever the node put there.
            m_wrapped_commands.emplace_back(
                command.category, command.name,
                [this, &command](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
                    // The request comes in as const, so a copy is needed to replace its context.
                    // The rest of the request reaches the command unchanged.
                    JSONRPCRequest wallet_request{request};
                    wallet_request.context = &m_context;
                    // The copy's parameters may hold a pass phrase: wiped however the call ends.
                    const uv::TextsWipedOnExit wipe{wallet_request.params};
                    // Runs while the copy is still alive; its parameters are wiped after the
                    // result has been produced, also when the command throws.
                    return command.actor(wallet_request, result, last_handler);
                },
                command.arg_names, command.unique_id);
            // The record must be in the list before its address is given to the chain. The
            // returned handler stands for the registration, which ends when the handler is
            // destroyed.
            m_command_handlers.emplace_back(m_context.chain->handleRpc(m_wrapped_commands.back()));
        }
    }
    bool verifyWallets() override { return VerifyWallets(m_context); }
    bool loadWallets() override { return LoadListedWallets(m_context); }
    void startWallets(CScheduler& scheduler) override
    {
        // Set before the wallets start, because StartWallets receives only the context and has to
        // find the scheduler there.
        m_context.scheduler = &scheduler;
        StartWallets(m_context);
    }
    void flushWallets() override { FlushAllWallets(m_context); }
    // Unloads the wallets but keeps the commands registered; those go only with the loader.
    void stopWallets() override { UnloadAllWallets(m_context); }
    // Sets the clock of the whole process, not only that of the wallets.
    void setMockClock(int64_t time) override { SetMockTime(time); }
    // Moves nothing and only checks that startWallets has run. The unused parameter is commented
    // out to avoid a warning.
    void schedulerMockForward(std::chrono::seconds /*delta*/) override
    {
        // The wallets' tasks run on the scheduler the node started them with, and the node has just
        // moved that scheduler itself: moving it again would move every task by twice the delta.
        Assert(m_context.scheduler);
    }

    // On success the wallet is also marked to load at the next start. On failure the caller gets
    // the error text; the finer status code is dropped.
    util::Result<std::unique_ptr<interfaces::Wallet>> createWalletByName(const std::string& name,
                                                                         const SecureString& passphrase,
                                                                         uint64_t wallet_creation_flags,
                                                                         std::vector<bilingual_str>& warnings) override
    {
        DatabaseOptions options;
        LoadDatabaseOptionsFromArgs(*m_context.args, options);
        // Makes an existing database of that name an error, so creation cannot open or overwrite
        // one by mistake.
        options.must_create = true;
        options.creation_flags = wallet_creation_flags;
        options.creation_passphrase = passphrase;
        DatabaseStatus status;
        bilingual_str error;
        // Wrap takes error by reference, so it sees the text that CreateWallet writes, even though
        // both stand in the same expression.
        return Wrap(CreateWallet(m_context, name, /*load_on_start=*/true, options, status, error, warnings), error);
    }
    util::Result<std::unique_ptr<interfaces::Wallet>> loadWalletByName(const std::string& name,
                                                                       std::vector<bilingual_str>& warnings) override
    {
        DatabaseOptions options;
        LoadDatabaseOptionsFromArgs(*m_context.args, options);
        // The counterpart of must_create: a mistyped name fails instead of leaving a new, empty
        // wallet behind.
        options.must_exist = true;
        DatabaseStatus status;
        bilingual_str error;
        return Wrap(LoadWalletByName(m_context, name, /*load_on_start=*/true, options, status, error, warnings), error);
    }
    std::string walletDirectory() override { return PathToUtf8String(ResolveWalletDirectory()); }
    util::Result<std::unique_ptr<interfaces::Wallet>> restoreWalletFromBackup(const fs::path& backup_file,
                                                                              const std::string& wallet_name,
                                                                              std::vector<bilingual_str>& warnings) override
    {
        DatabaseStatus status;
        bilingual_str error;
        // The restored wallet is loaded right away, so there is a wallet for Wrap to return.
        return Wrap(RestoreWallet(m_context, backup_file, wallet_name, /*load_on_start=*/true, status, error, warnings,
                                  /*load_after_restore=*/true),
                    error);
    }
    util::Result<interfaces::WalletMigrationView> migrateLegacyWallet(const std::string& name,
                                                                      const SecureString& passphrase) override
    {
        util::Result<MigrationResult> migrated{MigrateLegacyWalletByName(name, passphrase, m_context)};
        // After a failure no view is built, and the caller receives only the reason.
        if (!migrated) return util::Error{util::ErrorString(migrated)};
        interfaces::WalletMigrationView view;
        view.wallet = MakeWalletInterface(m_context, migrated->wallet);
        // Migration may split off side wallets. Each pointer is null when that wallet was not
        // needed, and the name then keeps its default. Only the main wallet is returned as an
        // object.
        if (migrated->watched_side_wallet) view.watchonly_name = migrated->watched_side_wallet->GetName();
        if (migrated->solvable_side_wallet) view.solvables_name = migrated->solvable_side_wallet->GetName();
        view.backup_path = migrated->backup_path;
        return view;
    }
    bool isWalletEncrypted(const std::string& wallet_name) override
    {
        // Loaded under this name or another spelling of its path: its file is not opened again.
        if (const std::shared_ptr<CWallet> wallet{FindLoadedWalletByFile(m_context, wallet_name)}) return wallet->HasMasterKeys();
        DatabaseOptions options;
        options.must_exist = true;
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabaseByName(wallet_name, options, status, error)};
        // False also covers a database that could not be opened, so it does not prove that a
        // wallet is unencrypted. The error text is dropped.
        if (!database) return false;
        // Declared after the database, so it is destroyed first and can still flush to it.
        WalletBatch batch{*database, /*flush_on_close=*/true};
        return DatabaseHasMasterKey(batch);
    }
    std::vector<std::pair<std::string, std::string>> listWalletDatabases() override
    {
        std::vector<std::pair<std::string, std::string>> result;
        // Lists databases found on disk, loaded or not, as pairs of path and format.
        for (const auto& [path, format] : ListDatabases(ResolveWalletDirectory())) {
            result.emplace_back(PathToUtf8String(path), format);
        }
        return result;
    }
    std::optional<std::string> loadedWalletNameOfFile(const std::string& name) override
    {
        const std::shared_ptr<CWallet> wallet{FindLoadedWalletByFile(m_context, name)};
        // The optional keeps "not loaded" apart from a loaded wallet whose name is empty.
        if (!wallet) return std::nullopt;
        return wallet->GetName();
    }
    std::vector<std::unique_ptr<interfaces::Wallet>> listLoadedWallets() override
    {
        std::vector<std::unique_ptr<interfaces::Wallet>> result;
        for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(m_context)) {
            // Each call makes new wrappers, so two results for one wallet are different objects
            // over the same CWallet.
            result.push_back(MakeWalletInterface(m_context, wallet));
        }
        return result;
    }
    void unloadWalletByName(const std::string& name) override { RemoveLoadedWalletByName(m_context, name); }
    std::vector<std::string> listLoadedWalletNames() override
    {
        std::vector<std::string> names;
        for (const std::shared_ptr<CWallet>& wallet : GetLoadedWallets(m_context)) {
            // Locked one wallet at a time and released before the next, so no two wallet mutexes
            // are held together.
            LOCK(wallet->m_wallet_mutex);
            names.push_back(wallet->GetName());
        }
        return names;
    }
    std::unique_ptr<interfaces::Handler> subscribeWalletLoaded(LoadWalletFn load_wallet) override
    {
        // The callback captures this, so the handler must not outlive the loader. Each subscriber
        // gets its own wrapper for every wallet loaded, which it then owns.
        return HandleLoadWallet(m_context, [this, load_wallet = std::move(load_wallet)](const std::shared_ptr<CWallet>& wallet) {
            load_wallet(MakeWalletInterface(m_context, wallet));
        });
    }
    WalletContext* walletContext() override { return &m_context; }

private:
    // Shared ending of create, load and restore: a null wallet becomes the error text, any other a
    // wrapper. It relies on those functions filling error whenever they return null.
    util::Result<std::unique_ptr<interfaces::Wallet>> Wrap(const std::shared_ptr<CWallet>& wallet, const bilingual_str& error)
    {
        if (!wallet) return util::Error{error};
        return MakeWalletInterface(m_context, wallet);
    }

    // Declared first and so destroyed last, after the handlers and commands that use it.
    WalletContext m_context;
    // Declared before the records and so destroyed after them if left to the default order, which
    // is why the destructor clears it by hand.
    std::vector<std::unique_ptr<interfaces::Handler>> m_command_handlers;
    //! A list: the command table and the handlers refer to the records by address.
    std::list<CRPCCommand> m_wrapped_commands;
};

} // namespace

// The only way to obtain a loader from outside, since the class sits in an unnamed namespace.
// Callers see just the abstract type.
std::unique_ptr<interfaces::WalletLoader> CreateWalletLoader(interfaces::Chain& chain, ArgsManager& args)
{
    return std::make_unique<WalletLoaderImpl>(chain, args);
}

std::unique_ptr<interfaces::Wallet> MakeWalletInterface(WalletContext& context, const std::shared_ptr<CWallet>& wallet)
{
    // Passes null through, so callers may hand over the result of a lookup unchecked; a WalletImpl
    // itself never holds a null wallet.
    if (!wallet) return nullptr;
    return std::make_unique<WalletImpl>(context, wallet);
}

} // namespace wallet
