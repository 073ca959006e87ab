// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/transactions.h>

#include <core_write.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <policy/rbf.h>
#include <primitives/block.h>
#include <primitives/value_out.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/receive.h>
#include <wallet/rpc/util.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <set>

namespace wallet {
namespace {

using interfaces::FoundBlock;

// Answers the wallet RPCs that list history, show or abandon one transaction, and total received
// coins by address or label. Handlers find the request's wallet, wait for pending chain
// notifications, then read wallet state under m_wallet_mutex. History rows come from
// AppendTxHistoryEntries, which splits a transaction into sent and received rows and, in long
// form, has WalletTxToJSON add the shared fields. The two listings pass one HistoryListingCache
// through both functions so that lookups can be reused between rows. The received-by calls leave
// that path and tally outputs in ListReceived. The result descriptions come from shared helpers
// that have to agree with the fields pushed.
const std::string CATEGORY_HELP{
    "The transaction category.\n"
    "\"send\"                  Transactions sent.\n"
    "\"receive\"               Non-coinbase transactions received.\n"
    "\"generate\"              Coinbase transactions received with more than 100 confirmations.\n"
    "\"immature\"              Coinbase transactions received with 100 or fewer confirmations.\n"
    "\"orphan\"                Orphaned coinbase transactions received."};

// Used only to build the help examples of gettransaction and abandontransaction; no handler reads
// it.
const std::string EXAMPLE_TXID{"5916f38b9cc1abd964b479d558ba58a0c31b82959a29878d81642fe2a11bc1c1"};

/** A JSON-null argument counts as absent. */
bool Given(const UniValue& value) { return !value.isNull(); }

// Spendable coins are in the filter whatever the argument says; the argument can only add watched
// ones. The wallet is passed along because the default depends on it: the help texts give true for
// watch-only wallets and false otherwise.
OwnershipFilter FilterFor(const UniValue& include_watchonly, const CWallet& wallet)
{
    OwnershipFilter filter{ISMINE_SPENDABLE};
    if (ReadIncludeWatchOnlyArg(include_watchonly, wallet)) filter |= ISMINE_WATCHED;
    return filter;
}

// Leaves the field out, rather than writing an empty string, when the output has no valid
// destination, as with an OP_RETURN output. For this reason "address" is declared optional in the
// history results.
void AddAddressField(UniValue& entry, const OutputDestination& dest)
{
    if (IsValidDestination(dest)) entry.pushKV("address", DestinationToAddress(dest));
}

/** The "details" rows of gettransaction and the per-entry rows of the listings share these. */
RPCResult AbandonedResult()
{
    return {RPCResult::Type::BOOL, "abandoned", "'true' if the transaction has been abandoned (inputs are respendable)."};
}

// Optional because only the loop over received outputs in AppendTxHistoryEntries adds this field;
// rows of category "send" do not carry it.
RPCResult ParentDescsResult()
{
    return {RPCResult::Type::ARR, "parent_descs", /*optional=*/true,
            "Only if 'category' is 'received'. List of parent descriptors for the output script of this coin.",
            {{RPCResult::Type::STR, "desc", "The descriptor string."}}};
}

/** The rows of a long-form history entry: the listing's own, the shared fields, "abandoned". */
std::vector<RPCResult> HistoryEntryResults(bool label_last)
{
    // Fields that AppendTxHistoryEntries pushes only under a condition have to be marked optional
    // here: "involvesWatchonly", "address", "label" and "fee". A new conditional push there needs
    // an optional row here.
    std::vector<RPCResult> rows{
        {RPCResult::Type::BOOL, "involvesWatchonly", /*optional=*/true,
         "Only returns true if imported addresses were involved in transaction."},
        {RPCResult::Type::STR, "address", /*optional=*/true,
         "The vessaro address of the transaction (not returned if the output does not have an address, e.g. OP_RETURN "
         "null data)."},
        {RPCResult::Type::STR, "category", CATEGORY_HELP},
        {RPCResult::Type::AMOUNT, "amount",
         "The amount in " + CURRENCY_UNIT +
             ". This is negative for the 'send' category, and is positive\nfor all other categories"},
    };
    // Built once and inserted at one of two places. listtransactions passes false and documents
    // the label right after the amount; listsinceblock passes true and documents it last. The flag
    // affects only the help, not the order in which the entries are filled.
    const RPCResult label{RPCResult::Type::STR, "label", /*optional=*/true, "A comment for the address/transaction, if any"};
    if (!label_last) rows.push_back(label);
    rows.push_back({RPCResult::Type::NUM, "vout", "the vout value"});
    rows.push_back({RPCResult::Type::AMOUNT, "fee", /*optional=*/true,
                    "The amount of the fee in " + CURRENCY_UNIT +
                        ". This is negative and only available for the\n'send' category of transactions."});
    // The loop can move out of the fields because WalletTxResultFields returns a fresh vector by
    // value on each call.
    for (RPCResult& field : WalletTxResultFields()) rows.push_back(std::move(field));
    rows.push_back(AbandonedResult());
    if (label_last) rows.push_back(label);
    return rows;
}

} // namespace

// ---- Wallet transaction fields ----------------------------------------------------------------

void WalletTxToJSON(const CWallet& wallet, const CWalletTx& wtx, UniValue& entry, HistoryListingCache* cache)
{
    // Appends to an entry the caller may already have started, so fields pushed earlier stay in
    // front. The caller can leave the cache null, as gettransaction does by omitting it; block
    // times are then read from the chain on each call.
    interfaces::Chain& chain{wallet.chain()};
    const int depth{wallet.GetTxConfirmationDepth(wtx)};
    // A depth that rests on assumed chain state is not reported as real confirmations. With a
    // depth of 5 the entry gets "confirmations" 0 and "confirmations_assumed" 5; otherwise it gets
    // "confirmations" 5 alone. Depths below 1 take the second branch, so a conflicted transaction
    // keeps its negative number.
    if (depth >= 1 && wallet.IsConfirmationAssumed(wtx)) {
        entry.pushKV("confirmations", 0);
        entry.pushKV("confirmations_assumed", depth);
    } else {
        entry.pushKV("confirmations", depth);
    }
    if (wtx.tx->IsCoinBase()) entry.pushKV("generated", true);
    // The branch follows the stored state, not the depth computed above. A transaction whose state
    // is not WalletTxConfirmed, a conflicted one included, has no block to describe here and
    // reports "trusted" and "in_mempool" instead. An entry therefore carries either the block
    // fields or those two, which is why both groups are optional in WalletTxResultFields.
    if (const auto* conf{std::get_if<WalletTxConfirmed>(&wtx.m_state)}) {
        entry.pushKV("blockhash", conf->confirmed_block_hash.GetHex());
        entry.pushKV("blockheight", conf->confirmed_block_height);
        entry.pushKV("blockindex", conf->index_in_block);
        // An optional keeps "not cached" apart from a cached time of any value, so no number has
        // to serve as a marker.
        std::optional<int64_t> known;
        if (cache) {
            const auto it{cache->block_times.find(conf->confirmed_block_hash)};
            if (it != cache->block_times.end()) known = it->second;
        }
        int64_t block_time{0};
        if (known) {
            block_time = *known;
        } else {
            // The lookup must succeed, since the time is read only through it: a failed check
            // throws before the zero in block_time can be cached or reported. With a cache, three
            // transactions from one block cost one lookup, because the first stores the time under
            // the block hash and the others find it.
            CHECK_NONFATAL(chain.findBlock(conf->confirmed_block_hash, FoundBlock().time(block_time)));
            if (cache) cache->block_times.emplace(conf->confirmed_block_hash, block_time);
        }
        entry.pushKV("blocktime", block_time);
    } else {
        entry.pushKV("trusted", IsWalletTxTrusted(wallet, wtx));
        entry.pushKV("in_mempool", wtx.InMempool());
    }
    entry.pushKV("txid", wtx.GetHash().ToUint256().GetHex());
    entry.pushKV("wtxid", wtx.tx->GetWitnessTxid().ToUint256().GetHex());
    UniValue conflicts{UniValue::VARR};
    for (const uint256& conflict : wallet.ListRecordConflicts(wtx)) conflicts.push_back(conflict.GetHex());
    entry.pushKV("walletconflicts", std::move(conflicts));
    UniValue mempool_conflicts{UniValue::VARR};
    for (const Txid& conflict : wtx.m_mempool_conflicts) mempool_conflicts.push_back(conflict.ToUint256().GetHex());
    entry.pushKV("mempoolconflicts", std::move(mempool_conflicts));
    entry.pushKV("time", uint64_t{wtx.GetDisplayTime()});
    entry.pushKV("timereceived", uint64_t{wtx.m_time_received});

    // A confirmed transaction cannot be replaced; only unconfirmed ones are asked about.
    std::string rbf{"no"};
    // Zero and negative depths both get here, so conflicted transactions are asked about as well
    // as pending ones. If the answer is neither unknown nor replaceable, the initial "no" stands.
    if (depth <= 0) {
        const RBFOptInState state{chain.isRBFOptIn(*wtx.tx)};
        if (state == RBFOptInState::RBF_STATE_UNKNOWN) {
            rbf = "unknown";
        } else if (state == RBFOptInState::RBF_STATE_REPLACEABLE) {
            rbf = "yes";
        }
    }
    entry.pushKV("bip125-replaceable", rbf);
    // pushKV replaces a member of the same name where it stands.
    for (const auto& [key, value] : wtx.mapValue) entry.pushKV(key, value);
}

// Describes what WalletTxToJSON writes and has to change together with it: a field it can leave
// out must be optional here. "replaced_by_txid", "replaces_txid", "to" and "comment" have no push
// of their own there; they can only arrive through the loop over mapValue. "parent_descs" is also
// listed, though AppendTxHistoryEntries is what adds it to a row.
std::vector<RPCResult> WalletTxResultFields()
{
    return {
        {RPCResult::Type::NUM, "confirmations",
         "The number of confirmations for the transaction. Negative confirmations means the\ntransaction conflicted "
         "that many blocks ago."},
        {RPCResult::Type::NUM, "confirmations_assumed", /*optional=*/true,
         "The number of unverified confirmations for the transaction (eg, in an assumed-valid UTXO set)."},
        {RPCResult::Type::BOOL, "generated", /*optional=*/true,
         "Only present if the transaction's only input is a coinbase one."},
        {RPCResult::Type::BOOL, "trusted", /*optional=*/true,
         "Whether we consider the transaction to be trusted and safe to spend from.\nOnly present when the "
         "transaction has 0 confirmations (or negative confirmations, if conflicted)."},
        {RPCResult::Type::BOOL, "in_mempool", /*optional=*/true,
         "True if the transaction is in this node's memory pool. Only present on unconfirmed transactions."},
        {RPCResult::Type::STR_HEX, "blockhash", /*optional=*/true, "The block hash containing the transaction."},
        {RPCResult::Type::NUM, "blockheight", /*optional=*/true, "The block height containing the transaction."},
        {RPCResult::Type::NUM, "blockindex", /*optional=*/true,
         "The index of the transaction in the block that includes it."},
        {RPCResult::Type::TIMESTAMP, "blocktime", /*optional=*/true,
         "The block time expressed in " + UNIX_EPOCH_TIME_TEXT + "."},
        {RPCResult::Type::STR_HEX, "txid", "The transaction id."},
        {RPCResult::Type::STR_HEX, "wtxid", "The hash of serialized transaction, including witness data."},
        {RPCResult::Type::ARR, "walletconflicts",
         "Confirmed transactions that have been detected by the wallet to conflict with this transaction.",
         {{RPCResult::Type::STR_HEX, "txid", "The transaction id."}}},
        {RPCResult::Type::STR_HEX, "replaced_by_txid", /*optional=*/true,
         "Only if 'category' is 'send'. The txid if this tx was replaced."},
        {RPCResult::Type::STR_HEX, "replaces_txid", /*optional=*/true,
         "Only if 'category' is 'send'. The txid if this tx replaces another."},
        {RPCResult::Type::ARR, "mempoolconflicts",
         "Transactions in the mempool that directly conflict with either this transaction or an ancestor transaction",
         {{RPCResult::Type::STR_HEX, "txid", "The transaction id."}}},
        {RPCResult::Type::STR, "to", /*optional=*/true, "If a comment to is associated with the transaction."},
        {RPCResult::Type::TIMESTAMP, "time", "The transaction time expressed in " + UNIX_EPOCH_TIME_TEXT + "."},
        {RPCResult::Type::TIMESTAMP, "timereceived", "The time received expressed in " + UNIX_EPOCH_TIME_TEXT + "."},
        {RPCResult::Type::STR, "comment", /*optional=*/true,
         "If a comment is associated with the transaction, only present if not empty."},
        {RPCResult::Type::STR, "bip125-replaceable",
         "(\"yes|no|unknown\") Whether this transaction signals BIP125 replaceability or has an unconfirmed ancestor "
         "signaling BIP125 replaceability.\nMay be unknown for unconfirmed transactions not in the mempool because "
         "their unconfirmed ancestors are unknown."},
        ParentDescsResult(),
    };
}

// ---- History entries and listtransactions ------------------------------------------------------

void AppendTxHistoryEntries(const CWallet& wallet, const CWalletTx& wtx, int min_depth, bool long_form,
                            UniValue& entries, OwnershipFilter filter, const std::optional<std::string>& label_filter,
                            bool include_change, HistoryListingCache* cache)
{
    // One transaction can add several rows or none: first one for each sent output, then one for
    // each received output that passes the filters. An output that appears in both lists gives two
    // rows. The fee has no initial value here and relies on GetWalletTxAmounts to fill it in along
    // with the two lists.
    CAmount fee;
    std::list<TxOutputEntry> received;
    std::list<TxOutputEntry> sent;
    GetWalletTxAmounts(wallet, wtx, received, sent, fee, filter, include_change);
    // A watched debit marks the whole transaction, so that each of its rows carries
    // "involvesWatchonly". Without one, the mark is decided row by row from the ownership of that
    // row's destination.
    const bool involves_watchonly{CachedWalletTxDebit(wallet, wtx, ISMINE_WATCHED) > 0};
    const auto watchonly{[&](const OutputDestination& dest) {
        return involves_watchonly || (wallet.IsMineDestination(dest) & ISMINE_WATCHED);
    }};

    // Labels select incoming payments only, so any label filter, even an empty string, drops all
    // the sent rows. Sent rows are also not subject to min_depth, which is tested further down for
    // received rows alone.
    if (!label_filter) {
        for (const TxOutputEntry& s : sent) {
            UniValue entry{UniValue::VOBJ};
            if (watchonly(s.destination)) entry.pushKV("involvesWatchonly", true);
            AddAddressField(entry, s.destination);
            entry.pushKV("category", "send");
            // Amount and fee are negated so that outgoing money shows as negative: an output of 7
            // paid with a fee of 0.1 gives -7 and -0.1. The fee belongs to the whole transaction
            // and is repeated on each sent row, so adding it up over the rows of one transaction
            // counts it more than once.
            entry.pushKV("amount", AmountToJSONValue(-s.amount));
            if (const auto book{wallet.LookupAddressBookEntry(s.destination)}) entry.pushKV("label", book->GetLabel());
            entry.pushKV("vout", s.output_index);
            entry.pushKV("fee", AmountToJSONValue(-fee));
            if (long_form) WalletTxToJSON(wallet, wtx, entry, cache);
            entry.pushKV("abandoned", wtx.isAbandoned());
            entries.push_back(std::move(entry));
        }
    }

    if (received.empty()) return;
    // The depth is fetched once and serves both the min_depth test and the choice of coinbase
    // category below. A negative min_depth lets conflicted transactions through, which
    // listsinceblock uses for its removed blocks.
    const int depth{wallet.GetTxConfirmationDepth(wtx)};
    if (depth < min_depth) return;
    for (const TxOutputEntry& r : received) {
        // An address without a book entry compares as the empty label, so an empty label_filter
        // matches it too. The book entry itself is kept because the "label" field is written only
        // if one exists, even when its text is empty.
        const std::optional<AddressBookEntry> book{wallet.LookupAddressBookEntry(r.destination)};
        const std::string label{book ? book->GetLabel() : std::string{}};
        if (label_filter && label != *label_filter) continue;
        UniValue entry{UniValue::VOBJ};
        if (watchonly(r.destination)) entry.pushKV("involvesWatchonly", true);
        AddAddressField(entry, r.destination);
        // Stands in when the caller gave no cache. It starts empty for each row, so nothing is
        // reused between rows in that case.
        DescriptorTextCache own_texts;
        AddParentDescriptorsField(wallet, wtx.tx->vout.at(r.output_index).scriptPubKey, entry,
                                  cache ? cache->descriptor_texts : own_texts);
        // The order of the tests matters. A coinbase at depth 0 or below is in no block of the
        // active chain and is called "orphan" before maturity is considered. Only one with depth 1
        // or more can then be "immature" or "generate".
        if (wtx.tx->IsCoinBase()) {
            if (depth < 1) {
                entry.pushKV("category", "orphan");
            } else if (wallet.IsImmatureCoinbaseTx(wtx)) {
                entry.pushKV("category", "immature");
            } else {
                entry.pushKV("category", "generate");
            }
        } else {
            entry.pushKV("category", "receive");
        }
        entry.pushKV("amount", AmountToJSONValue(r.amount));
        if (book) entry.pushKV("label", label);
        entry.pushKV("vout", r.output_index);
        entry.pushKV("abandoned", wtx.isAbandoned());
        if (long_form) WalletTxToJSON(wallet, wtx, entry, cache);
        entries.push_back(std::move(entry));
    }
}

// Collects rows from the newest transaction backwards until enough are held, then cuts out the
// requested window and returns it oldest first. Both "count" and "skip" count rows, not
// transactions, so a window can begin or end in the middle of a transaction that produced several
// rows.
RPCHelpMan listtransactions()
{
    return RPCHelpMan{
        "listtransactions",
        "\nIf a label name is provided, this will return only incoming transactions paying to addresses with the "
        "specified label.\n\nReturns up to 'count' most recent transactions skipping the first 'from' transactions.\n",
        {
            {"label", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "If set, should be a valid label name to return only incoming transactions\nwith the specified label, or "
             "\"*\" to disable filtering and return all transactions."},
            {"count", RPCArg::Type::NUM, RPCArg::Default{10}, "The number of transactions to return"},
            {"skip", RPCArg::Type::NUM, RPCArg::Default{0}, "The number of transactions to skip"},
            {"include_watchonly", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
             "Include transactions to watch-only addresses (see 'importaddress')"},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::OBJ, "", "", HistoryEntryResults(/*label_last=*/false)}}},
        RPCHelpExamples{"\nList the most recent 10 transactions in the systems\n" +
                        CliHelpExample("listtransactions", "") + "\nList transactions 100 to 120\n" +
                        CliHelpExample("listtransactions", "\"*\" 20 100") + "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("listtransactions", "\"*\", 20, 100")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            // Waits before the mutex is taken: holding it here could stall the call if the pending
            // notifications need it. After the wait, the listing reflects the chain events that
            // were already queued.
            wallet->WaitUntilChainNotificationsProcessed();
            const UniValue& params{request.params};
            const auto param{[&](size_t i) -> const UniValue& { return params[i]; }};

            std::optional<std::string> label;
            // "*" leaves the optional unset, which AppendTxHistoryEntries takes as no filter, so
            // sent rows are listed as well. An empty label is refused below rather than treated as
            // either "*" or the label of unlabelled addresses.
            if (Given(param(0)) && uv::GetStr(param(0)) != "*") {
                label = ParseLabelValue(param(0));
                if (label->empty()) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Label argument must be a valid label name or \"*\".");
                }
            }
            const int count{Given(param(1)) ? uv::GetInt32(param(1)) : 10};
            const int skip{Given(param(2)) ? uv::GetInt32(param(2)) : 0};
            const OwnershipFilter filter{FilterFor(param(3), *wallet)};
            // Both checks have to come before the casts to size_t further down, where a negative
            // number would turn into a huge one.
            if (count < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Negative count");
            if (skip < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Negative from");

            UniValue newest_first{UniValue::VARR};
            {
                LOCK(wallet->m_wallet_mutex);
                // Added in 64 bits because two large int arguments could overflow an int:
                // 2147483647 + 2147483647 is 4294967294. This many rows are needed, since the
                // skipped ones are the newest and have to be collected before they can be passed
                // over.
                const size_t wanted{static_cast<size_t>(int64_t{count} + int64_t{skip})};
                HistoryListingCache cache;
                // Returning false stops the walk. The size is tested after a whole transaction has
                // been appended, so the array can end up longer than wanted, and even a wanted
                // size of 0 visits one transaction. The annotation tells the thread safety
                // analysis that the callback runs with the wallet mutex held.
                wallet->VisitTransactionsNewestFirst([&](const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(wallet->m_wallet_mutex) {
                    AppendTxHistoryEntries(*wallet, wtx, 0, /*long_form=*/true, newest_first, filter, label,
                                           /*include_change=*/false, &cache);
                    return newest_first.size() < wanted;
                });
            }

            // Clamping from to n first keeps n - from from wrapping below zero. If skip is past
            // the end, from equals n, take is 0 and the result is an empty array.
            const size_t n{newest_first.size()};
            const size_t from{std::min<size_t>(skip, n)};
            const size_t take{std::min<size_t>(count, n - from)};
            const std::vector<UniValue>& values{newest_first.getValues()};
            UniValue result{UniValue::VARR};
            // Walks the window backwards to turn newest first into oldest first. With skip 1,
            // count 2 and 4 rows collected, from is 1 and take is 2, so i runs 3, 2 and the rows
            // at index 2 and then 1 are returned. Comparing i > from and reading i - 1 lets the
            // unsigned index stop cleanly at from 0.
            for (size_t i = from + take; i > from; --i) result.push_back(values[i - 1]);
            return result;
        },
    };
}

// ---- gettransaction -----------------------------------------------------------------------------

RPCHelpMan gettransaction()
{
    // The top level describes the transaction as a whole, with amounts netted over all its
    // outputs, while "details" holds one row for each sent or received output. The field list is
    // put together before the RPCHelpMan because the shared fields come from WalletTxResultFields.
    std::vector<RPCResult> fields{
        {RPCResult::Type::AMOUNT, "amount", "The amount in " + CURRENCY_UNIT},
        {RPCResult::Type::AMOUNT, "fee", /*optional=*/true,
         "The amount of the fee in " + CURRENCY_UNIT +
             ". This is negative and only available for the\n'send' category of transactions."},
    };
    for (RPCResult& field : WalletTxResultFields()) fields.push_back(std::move(field));
    fields.push_back(
        {RPCResult::Type::ARR, "details", "",
         {{RPCResult::Type::OBJ, "", "",
           {
               {RPCResult::Type::BOOL, "involvesWatchonly", /*optional=*/true,
                "Only returns true if imported addresses were involved in transaction."},
               {RPCResult::Type::STR, "address", /*optional=*/true, "The vessaro address involved in the transaction."},
               {RPCResult::Type::STR, "category", CATEGORY_HELP},
               {RPCResult::Type::AMOUNT, "amount", "The amount in " + CURRENCY_UNIT},
               {RPCResult::Type::STR, "label", /*optional=*/true, "A comment for the address/transaction, if any"},
               {RPCResult::Type::NUM, "vout", "the vout value"},
               {RPCResult::Type::AMOUNT, "fee", /*optional=*/true,
                "The amount of the fee in " + CURRENCY_UNIT +
                    ". This is negative and only available for the \n'send' category of transactions."},
               AbandonedResult(),
               ParentDescsResult(),
           }}}});
    fields.push_back({RPCResult::Type::STR_HEX, "hex", "Raw data for transaction"});
    fields.push_back({RPCResult::Type::OBJ, "decoded", /*optional=*/true,
                      "The decoded transaction (only present when `verbose` is passed)",
                      {{RPCResult::Type::ELIDED, "",
                        "Equivalent to the RPC decoderawtransaction method, or the RPC getrawtransaction method when "
                        "`verbose` is passed."}}});
    fields.push_back(LAST_PROCESSED_BLOCK_RESULT);

    return RPCHelpMan{
        "gettransaction",
        "\nGet detailed information about in-wallet transaction <txid>\n",
        {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction id"},
            {"include_watchonly", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
             "Whether to include watch-only addresses in balance calculation and details[]"},
            {"verbose", RPCArg::Type::BOOL, RPCArg::Default{false},
             "Whether to include a `decoded` field containing the decoded transaction (equivalent to RPC "
             "decoderawtransaction)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", std::move(fields)},
        RPCHelpExamples{CliHelpExample("gettransaction", "\"" + EXAMPLE_TXID + "\"") +
                        CliHelpExample("gettransaction", "\"" + EXAMPLE_TXID + "\" true") +
                        CliHelpExample("gettransaction", "\"" + EXAMPLE_TXID + "\" false true") +
                        RpcHelpExample("gettransaction", "\"" + EXAMPLE_TXID + "\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            // Held until the handler returns, because wtx points at a transaction owned by the
            // wallet and is read up to the last fields.
            LOCK(wallet->m_wallet_mutex);

            const uint256 txid{ParseHashValue(request.params[0], "txid")};
            const OwnershipFilter filter{FilterFor(request.params[1], *wallet)};
            const bool verbose{Given(request.params[2]) && uv::GetBool(request.params[2])};
            const CWalletTx* wtx{wallet->GetWalletTx(txid)};
            if (!wtx) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");

            // Credit and debit use the same filter, so the net counts watched coins on both sides
            // or on neither.
            const CAmount credit{CachedWalletTxCredit(*wallet, *wtx, filter)};
            const CAmount debit{CachedWalletTxDebit(*wallet, *wtx, filter)};
            const CAmount net{credit - debit};
            // Outputs minus inputs, so the fee comes out negative. Without a debit under the
            // filter the wallet spent nothing that counts here, and the fee is 0 rather than the
            // full output value.
            const CAmount fee{debit > 0 ? GetValueOutPastRange(*wtx->tx) - debit : 0};

            UniValue entry{UniValue::VOBJ};
            // Taking out the negative fee leaves only what moved to or from others. Spending 10 to
            // pay 7 with 2.9 in change gives credit 2.9, debit 10, net -7.1 and fee 9.9 - 10 =
            // -0.1, so the amount is -7.1 + 0.1 = -7. For a pure receipt the fee is 0 and the
            // amount equals the credit.
            entry.pushKV("amount", AmountToJSONValue(net - fee));
            if (debit > 0) entry.pushKV("fee", AmountToJSONValue(fee));
            WalletTxToJSON(*wallet, *wtx, entry);

            UniValue details{UniValue::VARR};
            // Short form, because WalletTxToJSON has already put the shared fields on the
            // enclosing entry. Nothing is filtered by label, so sent rows are included, but
            // received rows still need a depth of at least 0: a conflicted transaction shows no
            // received details.
            AppendTxHistoryEntries(*wallet, *wtx, 0, /*long_form=*/false, details, filter, std::nullopt);
            entry.pushKV("details", std::move(details));
            entry.pushKV("hex", EncodeTransactionHex(*wtx->tx));
            if (verbose) {
                UniValue decoded{UniValue::VOBJ};
                // The zero block hash and the null pointer leave block and undo data out of the
                // decoding. The hex is not repeated inside "decoded" because "hex" already stands
                // beside it.
                TxToUniv(*wtx->tx, uint256{}, decoded, /*include_hex=*/false, nullptr, TxVerbosity::SHOW_DETAILS);
                entry.pushKV("decoded", std::move(decoded));
            }
            AddLastProcessedBlockField(entry, *wallet);
            return entry;
        },
    };
}

// ---- abandontransaction --------------------------------------------------------------------------

RPCHelpMan abandontransaction()
{
    // Checks that the transaction is known, then that it is eligible, and only then changes the
    // wallet. An unknown id and an ineligible transaction share an error code and differ in the
    // message; a failed write has a code of its own.
    return RPCHelpMan{
        "abandontransaction",
        "\nMark in-wallet transaction <txid> as abandoned\nThis will mark this transaction and all its in-wallet "
        "descendants as abandoned which will allow\nfor their inputs to be respent.  It can be used to replace "
        "\"stuck\" or evicted transactions.\nIt only works on transactions which are not included in a block and are "
        "not currently in the mempool.\nIt has no effect on transactions which are already abandoned.\n",
        {{"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"}},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("abandontransaction", "\"" + EXAMPLE_TXID + "\"") +
                        RpcHelpExample("abandontransaction", "\"" + EXAMPLE_TXID + "\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            // One lock spans the checks and the change, so the transaction cannot change state in
            // the wallet between being found eligible and being marked.
            LOCK(wallet->m_wallet_mutex);
            const uint256 txid{ParseHashValue(request.params[0], "txid")};
            const CWalletTx* wtx{wallet->GetWalletTx(txid)};
            if (!wtx) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
            }
            // Only depth 0 passes. A positive depth means the transaction is in a block, and a
            // negative one means a confirmed transaction already conflicts with it. Depth 0 alone
            // is not enough, as it also covers transactions still waiting in the mempool.
            if (wallet->GetTxConfirmationDepth(*wtx) != 0 || wtx->InMempool()) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Transaction not eligible for abandonment");
            }
            // Eligible under the lock held since: a refusal now is the wallet file's, and left it as it was.
            if (!wallet->AbandonTransactionById(txid)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error: the transaction's abandonment could not be written to the wallet");
            }
            // JSON null is the success reply and matches the NONE result declared above; every
            // failure leaves by an exception.
            return UniValue::VNULL;
        },
    };
}

// ---- listsinceblock --------------------------------------------------------------------------------

RPCHelpMan listsinceblock()
{
    const std::string example_block{"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153"};
    return RPCHelpMan{
        "listsinceblock",
        "\nGet all transactions in blocks since block [blockhash], or all transactions if omitted.\nIf \"blockhash\" is "
        "no longer a part of the main chain, transactions from the fork point onward are included.\nAdditionally, if "
        "include_removed is set, transactions affecting the wallet which were removed are returned in the \"removed\" "
        "array.\n",
        {
            {"blockhash", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "If set, the block hash to list transactions since, otherwise list all transactions."},
            {"target_confirmations", RPCArg::Type::NUM, RPCArg::Default{1},
             "Return the nth block hash from the main chain. e.g. 1 would mean the best block hash. Note: this is not "
             "used as a filter, but only affects [lastblock] in the return value"},
            {"include_watchonly", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
             "Include transactions to watch-only addresses (see 'importaddress')"},
            {"include_removed", RPCArg::Type::BOOL, RPCArg::Default{true},
             "Show transactions that were removed due to a reorg in the \"removed\" array\n(not guaranteed to work on "
             "pruned nodes)"},
            {"include_change", RPCArg::Type::BOOL, RPCArg::Default{false}, "Also add entries for change outputs.\n"},
            {"label", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "Return only incoming transactions paying to addresses with the specified label.\n"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::ARR, "transactions", "",
                       {{RPCResult::Type::OBJ, "", "", HistoryEntryResults(/*label_last=*/true)}}},
                      {RPCResult::Type::ARR, "removed", /*optional=*/true,
                       "<structure is the same as \"transactions\" above, only present if include_removed=true>\nNote: "
                       "transactions that were re-added in the active chain will appear as-is in this array, and may "
                       "thus have a positive confirmation count.",
                       {{RPCResult::Type::ELIDED, "", ""}}},
                      {RPCResult::Type::STR_HEX, "lastblock",
                       "The hash of the block (target_confirmations-1) from the best block on the main chain, or the "
                       "genesis hash if the referenced block does not exist yet. This is typically used to feed back "
                       "into listsinceblock the next time you call it. So you would generally use a "
                       "target_confirmations of say 6, so you will be continually re-notified of transactions until "
                       "they've reached 6 confirmations plus any new ones"},
                  }},
        RPCHelpExamples{CliHelpExample("listsinceblock", "") +
                        CliHelpExample("listsinceblock", "\"" + example_block + "\" 6") +
                        RpcHelpExample("listsinceblock", "\"" + example_block + "\", 6")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            LOCK(wallet->m_wallet_mutex);
            const UniValue& params{request.params};

            // The two heights stay unset when no block is given. That case lists the whole wallet
            // and walks no removed blocks. An empty string counts as no block, which lets a caller
            // pass one and still set the later arguments.
            int target_confirms{1};
            uint256 block_id;
            std::optional<int> fork_height;
            std::optional<int> block_height;
            if (Given(params[0]) && !uv::GetStr(params[0]).empty()) {
                block_id = ParseHashValue(params[0], "blockhash");
                int fork{0};
                int height{0};
                // Yields the height of the last block shared with the wallet's chain, and the
                // height of the given block itself. They are equal if the given block is on that
                // chain. If it is on a branch that was left, the block is higher than the fork,
                // and the difference is the number of blocks to report as removed.
                if (!wallet->chain().findCommonAncestor(block_id, wallet->GetLastBlockHash(), FoundBlock().height(fork),
                                                        FoundBlock().height(height))) {
                    throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
                }
                fork_height = fork;
                block_height = height;
            }
            if (Given(params[1])) {
                target_confirms = uv::GetInt32(params[1]);
                if (target_confirms < 1) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter");
            }
            const OwnershipFilter filter{FilterFor(params[2], *wallet)};
            // The default here is true, so an absent argument has to turn it on; the other flag
            // below defaults to false and needs the opposite test.
            const bool include_removed{!Given(params[3]) || uv::GetBool(params[3])};
            const bool include_change{Given(params[4]) && uv::GetBool(params[4])};
            std::optional<std::string> label;
            if (Given(params[5])) label = ParseLabelValue(params[5]);

            // Turns the fork height into an exclusive limit on depth. With the tip at 110 and the
            // fork at 103 the limit is 8: a transaction in block 104 has depth 7 and is listed,
            // one in block 103 has depth 8 and is not. The fork is never above the tip, so a real
            // limit is at least 1 and cannot be mistaken for -1, which means no limit.
            const int depth_limit{fork_height ? wallet->GetLastBlockHeight() + 1 - *fork_height : -1};
            HistoryListingCache cache;
            UniValue transactions{UniValue::VARR};
            for (const auto& [_, wtx] : wallet->mapWallet) {
                // The absolute value treats a conflict like a confirmation of the same age: with a
                // limit of 8, depth -3 passes and depth -9 does not. Unconfirmed transactions have
                // depth 0 and pass every limit. What passes still goes through the min_depth of 0
                // for received rows, so a conflicted transaction can add only its sent rows here.
                if (depth_limit == -1 || std::abs(wallet->GetTxConfirmationDepth(wtx)) < depth_limit) {
                    AppendTxHistoryEntries(*wallet, wtx, 0, /*long_form=*/true, transactions, filter, label,
                                           include_change, &cache);
                }
            }

            UniValue removed{UniValue::VARR};
            // Follows hashPrevBlock from the given block down to the fork, which is left out
            // because it is still in the chain. With the block at 105 and the fork at 103, blocks
            // 105 and 104 are read. When the block is in the chain the heights are equal and
            // nothing is read. The height test comes before fork_height is used, and the two are
            // always set together.
            while (include_removed && block_height && *block_height > *fork_height) {
                CBlock block;
                // Finding the block is not enough, as its transactions are needed. A block whose
                // nBits is still zero was not filled in and counts as unreadable, so the call
                // fails instead of returning a shorter "removed" array.
                if (!wallet->chain().findBlock(block_id, FoundBlock().data(block)) || block.nBits == 0) {
                    throw MakeJSONRPCError(INTERNAL_ERROR, "Can't read block from disk");
                }
                for (const CTransactionRef& tx : block.vtx) {
                    if (const CWalletTx* wtx{wallet->GetWalletTx(tx->GetHash().ToUint256())}) {
                        // The minimum depth lies far below any real one, so received rows stay
                        // even if the transaction is now conflicted and has a negative depth. A
                        // minimum of 0 would hide just those payments that the reorganisation
                        // undid.
                        AppendTxHistoryEntries(*wallet, *wtx, -100000000, /*long_form=*/true, removed, filter, label,
                                               include_change, &cache);
                    }
                }
                block_id = block.hashPrevBlock;
                --*block_height;
            }

            const int last_height{wallet->GetLastBlockHeight()};
            // Keeps the height below from going negative. With the tip at 110 and a target of 6,
            // the block at 110 + 1 - 6 = 105 is returned. With the tip at 3 and a target of 10,
            // the target becomes 4 and the height 0, the genesis block.
            target_confirms = std::min(target_confirms, last_height + 1);
            uint256 lastblock;
            CHECK_NONFATAL(wallet->chain().findAncestorByHeight(wallet->GetLastBlockHash(),
                                                                last_height + 1 - target_confirms,
                                                                FoundBlock().hash(lastblock)),
                           "wallet.chain().findAncestorByHeight(wallet.GetLastBlockHash(), "
                           "wallet.GetLastBlockHeight() + 1 - target_confirms, FoundBlock().hash(lastblock))");

            UniValue result{UniValue::VOBJ};
            result.pushKV("transactions", std::move(transactions));
            // The key is present, possibly with an empty array, whenever removed blocks were asked
            // for, so a caller can tell "none removed" from "not requested".
            if (include_removed) result.pushKV("removed", std::move(removed));
            result.pushKV("lastblock", lastblock.GetHex());
            return result;
        },
    };
}

// ---- Received-by listings ----------------------------------------------------------------------------

namespace {

// Running total for one address or, when ListReceived merges addresses, for one label. The depth
// starts at the largest int so that std::min takes the first real depth; a tally that still holds
// this value has seen no payment.
struct ReceivedTally {
    CAmount amount{0};
    int smallest_depth{std::numeric_limits<int>::max()};
    std::vector<uint256> txids;
    bool watch_only{false};
};

// Turns the "no payment yet" marker into 0, so empty addresses and labels listed through
// include_empty do not show the largest int as their confirmations.
int ConfirmationsOf(const ReceivedTally& tally)
{
    return tally.smallest_depth == std::numeric_limits<int>::max() ? 0 : tally.smallest_depth;
}

// Works in two passes. The first goes over the wallet's transactions and tallies matching outputs
// by destination; the second goes over the address book and turns the tallies into rows, or merges
// them by label. Only destinations found in the book are reported, so a payment to an owned
// address without a book entry is counted in the first pass and then left out.
UniValue ListReceived(const CWallet& wallet, const UniValue& params, bool by_label, bool include_immature_coinbase)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    const int min_depth{Given(params[0]) ? uv::GetInt32(params[0]) : 1};
    const bool include_empty{Given(params[1]) && uv::GetBool(params[1])};
    const OwnershipFilter filter{FilterFor(params[2], wallet)};

    std::optional<OutputDestination> filter_dest;
    // The label variant must not read params[3] as an address, because its fourth argument is the
    // immature coinbase flag. An empty string means no filter, so callers can still reach the
    // argument after it.
    if (!by_label && Given(params[3]) && !uv::GetStr(params[3]).empty()) {
        if (!IsValidAddressString(uv::GetStr(params[3]))) {
            throw MakeJSONRPCError(WALLET_FAILURE, "address_filter parameter was invalid");
        }
        filter_dest = DecodeAddress(uv::GetStr(params[3]));
    }

    std::map<OutputDestination, ReceivedTally> by_dest;
    for (const auto& [_, wtx] : wallet.mapWallet) {
        const int depth{wallet.GetTxConfirmationDepth(wtx)};
        // The default minimum of 1 leaves out unconfirmed and conflicted transactions; 0 lets the
        // unconfirmed ones in.
        if (depth < min_depth) continue;
        // Needed when min_depth is 0 or less: a coinbase outside the active chain pays nothing, so
        // its outputs must not be added up at any setting.
        if (wtx.tx->IsCoinBase() && depth < 1) continue;
        if (wallet.IsImmatureCoinbaseTx(wtx) && !include_immature_coinbase) continue;
        for (const CTxOut& txout : wtx.tx->vout) {
            OutputDestination dest;
            // Outputs whose script has no destination are skipped, as there is no address to
            // credit them to.
            if (!ScriptToDestination(txout.scriptPubKey, dest)) continue;
            if (filter_dest && !(dest == *filter_dest)) continue;
            const OwnershipType mine{wallet.IsMineDestination(dest)};
            if (!(mine & filter)) continue;
            // Creates the tally on first use, and only after all the filters have passed. Each key
            // in the map therefore has at least one counted output, which is what lets add_entry
            // read a missing key as "nothing received".
            ReceivedTally& tally{by_dest[dest]};
            AddReceived(tally.amount, txout.nValue);
            tally.smallest_depth = std::min(tally.smallest_depth, depth);
            // Added for each matching output, so the id appears twice if one transaction pays the
            // same address twice.
            tally.txids.push_back(wtx.GetHash().ToUint256());
            if (mine & ISMINE_WATCHED) tally.watch_only = true;
        }
    }

    UniValue result{UniValue::VARR};
    std::map<std::string, ReceivedTally> by_label_tally;
    // Called for each address book entry that may be reported. By address it writes a row at once;
    // by label it only merges into by_label_tally, and the rows are written after the walk. Change
    // entries are dropped first, so include_empty does not bring them in.
    const auto add_entry{[&](const OutputDestination& dest, const std::string& label, bool is_change) {
        if (is_change) return;
        const auto it{by_dest.find(dest)};
        if (it == by_dest.end() && !include_empty) return;
        // Stands for an address without payments: amount 0, no ids, and the depth marker that
        // ConfirmationsOf turns into 0.
        const ReceivedTally empty;
        const ReceivedTally& tally{it == by_dest.end() ? empty : it->second};
        if (by_label) {
            ReceivedTally& label_tally{by_label_tally[label]};
            // An address's tally counts coins received again after they were spent: it may pass
            // the money range soundly, only not 64 bits.
            AddReceived(label_tally.amount, tally.amount, std::numeric_limits<CAmount>::max());
            // The marker of an empty address does no harm here: depths 12 and 3 with one empty
            // address give 3. Only if all the addresses of the label are empty does the marker
            // survive, to be shown as 0.
            label_tally.smallest_depth = std::min(label_tally.smallest_depth, tally.smallest_depth);
            // Any watch-only address of the label marks it, whatever order the book is walked in.
            label_tally.watch_only |= tally.watch_only;
            return;
        }
        UniValue entry{UniValue::VOBJ};
        if (tally.watch_only) entry.pushKV("involvesWatchonly", true);
        entry.pushKV("address", DestinationToAddress(dest));
        entry.pushKV("amount", AmountToJSONValue(tally.amount));
        entry.pushKV("confirmations", ConfirmationsOf(tally));
        entry.pushKV("label", label);
        UniValue txids{UniValue::VARR};
        for (const uint256& txid : tally.txids) txids.push_back(txid.GetHex());
        entry.pushKV("txids", std::move(txids));
        result.push_back(std::move(entry));
    }};

    // A single address is looked up directly instead of walking the book. One that is not in the
    // book gives an empty array, even with include_empty. It is passed as not change because it
    // was asked for by name.
    if (filter_dest) {
        if (const auto book{wallet.LookupAddressBookEntry(*filter_dest)}) {
            add_entry(*filter_dest, book->GetLabel(), /*is_change=*/false);
        }
    } else {
        wallet.VisitAddressBook([&](const OutputDestination& dest, const std::string& label, bool is_change,
                                    const std::optional<AddressPurpose>&) { add_entry(dest, label, is_change); });
    }

    // Label rows can be written only now, since addresses sharing a label may be scattered through
    // the book. The map keeps one row for each label, in sorted order.
    if (by_label) {
        for (const auto& [label, tally] : by_label_tally) {
            UniValue entry{UniValue::VOBJ};
            if (tally.watch_only) entry.pushKV("involvesWatchonly", true);
            entry.pushKV("amount", AmountToJSONValue(tally.amount));
            entry.pushKV("confirmations", ConfirmationsOf(tally));
            entry.pushKV("label", label);
            result.push_back(std::move(entry));
        }
    }
    return result;
}

// Common body of the two RPCs. It waits for chain notifications before taking the mutex, which
// ListReceived then requires its caller to hold.
UniValue ListReceivedHandler(const JSONRPCRequest& request, bool by_label)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
    CHECK_NONFATAL(wallet);
    wallet->WaitUntilChainNotificationsProcessed();
    // The flag is the last argument of both calls but sits at a different index: address_filter
    // takes index 3 in the address variant and pushes the flag to 4. Adding or moving an argument
    // in either RPC means changing this choice and the indexes read in ListReceived.
    const UniValue& immature{request.params[by_label ? 3 : 4]};
    const bool include_immature_coinbase{Given(immature) && uv::GetBool(immature)};
    LOCK(wallet->m_wallet_mutex);
    return ListReceived(*wallet, request.params, by_label, include_immature_coinbase);
}

// The help texts and result rows from here on are shared by both received-by RPCs, so a change in
// wording shows up in each of them.
const std::string MINCONF_HELP{"The minimum number of confirmations before payments are included."};
const std::string WATCHONLY_HELP{"Whether to include watch-only addresses (see 'importaddress')"};
const std::string IMMATURE_HELP{"Include immature coinbase transactions."};

RPCResult ReceivedLabelResult()
{
    return {RPCResult::Type::STR, "label", "The label of the receiving address. The default label is \"\""};
}

RPCResult ReceivedWatchonlyResult()
{
    return {RPCResult::Type::BOOL, "involvesWatchonly", /*optional=*/true,
            "Only returns true if imported addresses were involved in transaction"};
}

// The most recent transaction is the one with the fewest confirmations, which is why the tallies
// keep the smallest depth: payments at depths 40 and 6 are reported as 6.
RPCResult ReceivedConfirmationsResult()
{
    return {RPCResult::Type::NUM, "confirmations", "The number of confirmations of the most recent transaction included"};
}

} // namespace

// The argument order is a contract with ListReceived, which reads params by index: minimum depth,
// empty, watch-only, address filter. The defaults shown here are only text for the help; the code
// applies its own when an argument is null, so the two must be kept the same.
RPCHelpMan listreceivedbyaddress()
{
    return RPCHelpMan{
        "listreceivedbyaddress",
        "\nList balances by receiving address.\n",
        {
            {"minconf", RPCArg::Type::NUM, RPCArg::Default{1}, MINCONF_HELP},
            {"include_empty", RPCArg::Type::BOOL, RPCArg::Default{false},
             "Whether to include addresses that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
             WATCHONLY_HELP},
            {"address_filter", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "If present and non-empty, only return information on this address."},
            {"include_immature_coinbase", RPCArg::Type::BOOL, RPCArg::Default{false}, IMMATURE_HELP},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::OBJ, "", "",
                    {
                        ReceivedWatchonlyResult(),
                        {RPCResult::Type::STR, "address", "The receiving address"},
                        {RPCResult::Type::AMOUNT, "amount",
                         "The total amount in " + CURRENCY_UNIT + " received by the address"},
                        ReceivedConfirmationsResult(),
                        ReceivedLabelResult(),
                        {RPCResult::Type::ARR, "txids", "",
                         {{RPCResult::Type::STR_HEX, "txid", "The ids of transactions received with the address"}}},
                    }}}},
        RPCHelpExamples{CliHelpExample("listreceivedbyaddress", "") + CliHelpExample("listreceivedbyaddress", "6 true") +
                        CliHelpExample("listreceivedbyaddress", "6 true true \"\" true") +
                        RpcHelpExample("listreceivedbyaddress", "6, true, true") +
                        RpcHelpExample("listreceivedbyaddress", "6, true, true, \"" + EXAMPLE_ADDRESSES[0] + "\", true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return ListReceivedHandler(request, /*by_label=*/false);
        },
    };
}

// Shares its first three arguments with listreceivedbyaddress but has no address filter, so the
// immature coinbase flag comes fourth. Rows have neither "address" nor "txids", because one label
// can gather several addresses.
RPCHelpMan listreceivedbylabel()
{
    return RPCHelpMan{
        "listreceivedbylabel",
        "\nList received transactions by label.\n",
        {
            {"minconf", RPCArg::Type::NUM, RPCArg::Default{1}, MINCONF_HELP},
            {"include_empty", RPCArg::Type::BOOL, RPCArg::Default{false},
             "Whether to include labels that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOL, RPCArg::DefaultText{"true for watch-only wallets, otherwise false"},
             WATCHONLY_HELP},
            {"include_immature_coinbase", RPCArg::Type::BOOL, RPCArg::Default{false}, IMMATURE_HELP},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::OBJ, "", "",
                    {
                        ReceivedWatchonlyResult(),
                        {RPCResult::Type::AMOUNT, "amount", "The total amount received by addresses with this label"},
                        ReceivedConfirmationsResult(),
                        ReceivedLabelResult(),
                    }}}},
        RPCHelpExamples{CliHelpExample("listreceivedbylabel", "") + CliHelpExample("listreceivedbylabel", "6 true") +
                        RpcHelpExample("listreceivedbylabel", "6, true, true, true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return ListReceivedHandler(request, /*by_label=*/true);
        },
    };
}

} // namespace wallet
