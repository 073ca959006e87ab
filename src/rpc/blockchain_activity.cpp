// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_activity.h>

#include <chain.h>
#include <coins.h>
#include <core_write.h>
#include <kernel/mempool_entry.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <rpc/blockchain.h>
#include <rpc/blockchain_utxo.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/signingprovider.h>
#include <txmempool.h>
#include <undo.h>
#include <util/check.h>
#include <validation.h>

#include <map>
#include <set>
#include <stdexcept>

namespace {

// Finds where a set of watched scripts was spent from or paid to, in chosen main-chain blocks and,
// unless declined, in the mempool. The command resolves block hashes to index entries under
// cs_main, expands the scan objects into one set of scripts, then reads the blocks and their undo
// data in height order with that lock released. Matches go through two event builders, which share
// one script formatter and leave out the block fields when given no block. The mempool pass runs
// last, so unconfirmed events follow the confirmed ones in the array.
UniValue ScriptJSON(const CScript& script)
{
    UniValue spk(UniValue::VOBJ);
    OutputScriptToJSON(script, spk, /*include_hex=*/true, /*include_address=*/true);
    return spk;
}

// The spent output's script and amount are passed in because an input names only the outpoint it
// spends. The caller has to resolve them first, from undo data for a block, or from the coins view
// or a mempool parent for unconfirmed transactions. A null `block` marks an unconfirmed spend and
// drops both `blockhash` and `height`.
UniValue MakeSpendEvent(const CScript& script, CAmount amount, const CTransaction& tx, uint32_t input_index,
                        const CTxIn& txin, const CBlockIndex* block)
{
    UniValue event(UniValue::VOBJ);
    event.pushKV("type", "spend");
    event.pushKV("amount", AmountToJSONValue(amount));
    if (block) {
        event.pushKV("blockhash", block->GetBlockHash().GetHex());
        event.pushKV("height", block->nHeight);
    }
    event.pushKV("spend_txid", tx.GetHash().GetHex());
    event.pushKV("spend_vin", static_cast<uint64_t>(input_index));
    event.pushKV("prevout_txid", txin.prevout.hash.GetHex());
    event.pushKV("prevout_vout", static_cast<uint64_t>(txin.prevout.n));
    event.pushKV("prevout_spk", ScriptJSON(script));
    return event;
}

// Unlike a spend, a receive needs no lookup: amount and script are in the output itself.
// `output_index` must be the position of `txout` within `tx`, since txid and vout together name
// the new coin. A null `block` has the same meaning as for spend events.
UniValue MakeReceiveEvent(const CTxOut& txout, const CBlockIndex* block, uint32_t output_index, const CTransaction& tx)
{
    UniValue event(UniValue::VOBJ);
    event.pushKV("type", "receive");
    event.pushKV("amount", AmountToJSONValue(txout.nValue));
    if (block) {
        event.pushKV("blockhash", block->GetBlockHash().GetHex());
        event.pushKV("height", block->nHeight);
    }
    event.pushKV("txid", tx.GetHash().GetHex());
    event.pushKV("vout", static_cast<uint64_t>(output_index));
    event.pushKV("output_spk", ScriptJSON(txout.scriptPubKey));
    return event;
}

} // namespace

// Events come out by ascending block height, then by transaction position in the block, with a
// transaction's spends ahead of its receives. An error thrown at any stage ends the call without a
// partial list.
RPCHelpMan getdescriptoractivity()
{
    using T = RPCResult::Type;
    return RPCHelpMan{
        "getdescriptoractivity",
        "\nGet spend and receive activity associated with a set of descriptors for a set of blocks. This command pairs "
        "well with the `relevant_blocks` output of `scanblocks()`.\n"
        "This call may take several minutes. If you encounter timeouts, try specifying no RPC timeout "
        "(vessaro-cli -rpcclienttimeout=0)",
        {
            {"blockhashes", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
             "The list of blockhashes to examine for activity. Order doesn't matter. Must be along main chain or an error is thrown.\n",
             {{"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "A valid blockhash"}}},
            ScanObjectsArg(/*required=*/true,
                           "The list of descriptors (scan objects) to examine for activity. Every scan object is either a "
                           "string descriptor or an object:"),
            {"include_mempool", RPCArg::Type::BOOL, RPCArg::Default{true}, "Whether to include unconfirmed activity"},
        },
        RPCResult{T::OBJ, "", "",
                  {
                      {T::ARR, "activity", "events",
                       {
                           {T::OBJ, "", "",
                            {
                                {T::STR, "type", "always 'spend'"},
                                {T::AMOUNT, "amount", "The total amount in " + CURRENCY_UNIT + " of the spent output"},
                                {T::STR_HEX, "blockhash", /*optional=*/true, "The blockhash this spend appears in (omitted if unconfirmed)"},
                                {T::NUM, "height", /*optional=*/true, "Height of the spend (omitted if unconfirmed)"},
                                {T::STR_HEX, "spend_txid", "The txid of the spending transaction"},
                                {T::NUM, "spend_vin", "The input index of the spend"},
                                {T::STR_HEX, "prevout_txid", "The txid of the prevout"},
                                {T::NUM, "prevout_vout", "The vout of the prevout"},
                                {T::OBJ, "prevout_spk", "", OutputScriptResultDoc()},
                            }},
                           {T::OBJ, "", "",
                            {
                                {T::STR, "type", "always 'receive'"},
                                {T::AMOUNT, "amount", "The total amount in " + CURRENCY_UNIT + " of the new output"},
                                {T::STR_HEX, "blockhash", /*optional=*/true, "The block that this receive is in (omitted if unconfirmed)"},
                                {T::NUM, "height", /*optional=*/true, "The height of the receive (omitted if unconfirmed)"},
                                {T::STR_HEX, "txid", "The txid of the receiving transaction"},
                                {T::NUM, "vout", "The vout of the receiving output"},
                                {T::OBJ, "output_spk", "", OutputScriptResultDoc()},
                            }},
                       },
                       /*no_type_check=*/true},
                  }},
        RPCHelpExamples{CliHelpExample("getdescriptoractivity",
                                       "'[\"000000000000000000001b5b7b4a4a2e6b4e1a1b8e7f0c4b2a3e9a3a2b1c0d9e\"]' "
                                       "'[\"addr(kv1qs8rmeauhg650x3t45evdgmcejzklvea9v9jap5)\"]'")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};

            // Entries of equal height count as the same element of the set. That loses nothing,
            // because the insertion below accepts main-chain blocks only and such a chain has one
            // block per height. Hashes given for heights 7, 5 and 7 leave the set holding 5 and 7,
            // so a repeated hash does not repeat its events.
            const auto by_height{[](const CBlockIndex* a, const CBlockIndex* b) { return a->nHeight < b->nHeight; }};
            std::set<const CBlockIndex*, decltype(by_height)> blockindexes_sorted{by_height};
            {
                // One hold of cs_main covers every lookup and membership test, so all the hashes
                // are judged against the same active chain. The scope ends before the block reads,
                // which keeps the lock free during the slow disk work.
                LOCK(cs_main);
                for (const UniValue& blockhash : uv::GetValues(uv::GetArray(request.params[0]))) {
                    const uint256 hash{ParseHashValue(blockhash, "blockhash")};
                    const CBlockIndex* pindex{chainman.m_blockman.LookupBlockIndex(hash)};
                    if (!pindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
                    // Besides refusing stale blocks, this test upholds the one-block-per-height
                    // rule that the set's comparator depends on.
                    if (!chainman.ActiveChain().Contains(pindex)) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "Block is not in main chain");
                    }
                    blockindexes_sorted.insert(pindex);
                }
            }

            // A set, so that a script produced by two overlapping scan objects is stored once;
            // each input or output is then tested by a single lookup and reported at most once.
            std::set<CScript> scripts_to_watch;
            for (const UniValue& scanobject : uv::GetValues(uv::GetArray(request.params[1]))) {
                // A fresh provider serves each scan object, so nothing collected while expanding
                // one descriptor carries over to the next. One object may expand to several
                // scripts, which are moved into the set because the expanded list is temporary.
                FlatSigningProvider provider;
                for (CScript& script : ExpandScanObject(scanobject, provider)) scripts_to_watch.insert(std::move(script));
            }

            UniValue activity(UniValue::VARR);
            node::BlockManager& blockman{chainman.m_blockman};
            for (const CBlockIndex* blockindex : blockindexes_sorted) {
                const CBlock block{ReadBlockOrThrow(blockman, *blockindex)};
                // Undo data is needed because the block's inputs do not carry the scripts and
                // amounts they spend. A block whose undo data cannot be read therefore fails the
                // call, even if it would have contributed receives only.
                const CBlockUndo block_undo{ReadBlockUndoOrThrow(blockman, *blockindex)};
                for (size_t i{0}; i < block.vtx.size(); ++i) {
                    const CTransaction& tx{*block.vtx[i]};
                    // The coinbase spends no earlier output and has no undo record, so the undo
                    // list is one shorter than the transaction list. The transaction at index 3
                    // uses undo record 2. Without this guard, index 0 would underflow in `i - 1`.
                    if (!tx.IsCoinBase()) {
                        const TxUndo& txundo{block_undo.vtxundo.at(i - 1)};
                        for (size_t j{0}; j < tx.vin.size(); ++j) {
                            // Undo coins are stored in input order, so input j pairs with coin j.
                            // `at()` throws if the undo data does not fit the block, instead of
                            // reading past its end.
                            const Coin& coin{txundo.vprevout.at(j)};
                            if (scripts_to_watch.count(coin.out.scriptPubKey)) {
                                activity.push_back(MakeSpendEvent(coin.out.scriptPubKey, coin.out.nValue, tx,
                                                                  static_cast<uint32_t>(j), tx.vin[j], blockindex));
                            }
                        }
                    }
                    // Outputs are checked for the coinbase as well, so mining rewards to a watched
                    // script appear as receives. An output created and spent within the same block
                    // gives two events, one at each transaction.
                    for (size_t k{0}; k < tx.vout.size(); ++k) {
                        if (scripts_to_watch.count(tx.vout[k].scriptPubKey)) {
                            activity.push_back(MakeReceiveEvent(tx.vout[k], blockindex, static_cast<uint32_t>(k), tx));
                        }
                    }
                }
            }

            // Leaving the argument out means true, matching the documented default. The mempool is
            // requested inside this branch, so a caller that passes false does not depend on one
            // being available.
            if (request.params[2].isNull() || uv::GetBool(request.params[2])) {
                const CTxMemPool& mempool{EnsureNodeMempool(node)};
                // Both locks stay held for the entire pass, cs_main first, so the coins at the tip
                // and the mempool contents describe the same moment. If a block connected in
                // between, a parent could leave the mempool after its coin had been looked up in
                // vain.
                LOCK(cs_main);
                LOCK(mempool.cs);
                // A private layer over the tip cache, discarded afterwards without writing anything back.
                CCoinsViewCache cache{&chainman.GetActiveChainstate().CoinsTip()};
                for (const CTxMemPoolEntry& entry : mempool.AllEntriesSorted()) {
                    const CTransaction& tx{entry.GetTx()};
                    for (size_t j{0}; j < tx.vin.size(); ++j) {
                        const CTxIn& txin{tx.vin[j]};
                        CScript script;
                        CAmount value;
                        // Confirmed coins are tried first. The view is layered over the tip cache
                        // alone and knows nothing of mempool outputs, so a miss means that the
                        // input spends an output of another unconfirmed transaction.
                        if (const std::optional<Coin> coin{cache.GetCoin(txin.prevout)}) {
                            script = coin->out.scriptPubKey;
                            value = coin->out.nValue;
                        } else {
                            // The parent is expected in the mempool while both locks are held.
                            // Should it be missing, the check raises an error for this call
                            // instead of dereferencing null. The index test that follows protects
                            // the two reads of `vout`.
                            const CTransactionRef parent{CHECK_NONFATAL(mempool.get(txin.prevout.hash))};
                            if (txin.prevout.n >= parent->vout.size()) throw std::runtime_error("Invalid output index");
                            script = parent->vout[txin.prevout.n].scriptPubKey;
                            value = parent->vout[txin.prevout.n].nValue;
                        }
                        if (scripts_to_watch.count(script)) {
                            // The null block is what marks the event as unconfirmed; the receive
                            // events below do the same.
                            activity.push_back(MakeSpendEvent(script, value, tx, static_cast<uint32_t>(j), txin, nullptr));
                        }
                    }
                    for (size_t k{0}; k < tx.vout.size(); ++k) {
                        if (scripts_to_watch.count(tx.vout[k].scriptPubKey)) {
                            activity.push_back(MakeReceiveEvent(tx.vout[k], nullptr, static_cast<uint32_t>(k), tx));
                        }
                    }
                }
            }
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("activity", std::move(activity));
            return ret;
        },
    };
}
