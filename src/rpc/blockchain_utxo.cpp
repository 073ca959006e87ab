// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_utxo.h>

#include <chain.h>
#include <coins.h>
#include <core_write.h>
#include <index/coinstatsindex.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/scan_reservation.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <crypto/hex_base.h>
#include <validation.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using kernel::CCoinsStats;
using kernel::CoinStatsHashType;

// Answers three RPC queries about the unspent output set: one coin, statistics of the whole set,
// and a search for coins paying given scripts. The single lookup reads the in-memory coins under
// cs_main, while the statistics walk and the search read the coins database, so both handlers
// flush the chainstate before they open it. Statistics come either from the coin statistics index
// or from a walk, and one predicate makes that choice for the handler and for the function that
// fetches the numbers. The search shares three atomics with concurrent calls, so a status or abort
// request can act on a walk started by another call.
kernel::CoinStatsHashType ParseStatsHashType(const std::string& hash_type_input)
{
    if (hash_type_input == "hash_serialized_3") return CoinStatsHashType::SERIALIZED_HASH;
    if (hash_type_input == "muhash") return CoinStatsHashType::MUHASH;
    if (hash_type_input == "none") return CoinStatsHashType::NONE;
    // The comparison is exact, so "MuHash" or an empty string ends here as well. The rejected text
    // is quoted back to the caller.
    throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("'%s' is not a valid hash_type", hash_type_input));
}

namespace {
// The index keeps MuHash only, so the serialized hash is always computed by the walk.
bool AnsweredByIndex(CoinStatsHashType hash_type, bool index_requested)
{
    // Both GetUTXOStats and the gettxoutsetinfo handler ask this, so the handler passes a specific
    // block exactly when the index route will be taken. If the two decisions drifted apart, a
    // block could reach the walk route and trip its check there. A null index pointer means no
    // index is running, and the answer is then false whatever the caller asked for.
    return (hash_type == CoinStatsHashType::MUHASH || hash_type == CoinStatsHashType::NONE) && g_coin_statistics_index &&
           index_requested;
}
} // namespace

// An empty result is passed on from either source and has to be handled by the caller. The view is
// still used on the index route when pindex is null, because its best block then selects the
// record. The interruption point matters to the walk alone; an index lookup does not call it.
std::optional<CCoinsStats> GetUTXOStats(CCoinsView* view, node::BlockManager& blockman, CoinStatsHashType hash_type,
                                        const std::function<void()>& interruption_point, const CBlockIndex* pindex,
                                        bool index_requested)
{
    if (AnsweredByIndex(hash_type, index_requested)) {
        // A given block is looked up directly, without touching the view or taking cs_main here.
        if (pindex) return g_coin_statistics_index->GetStats(*pindex);
        // The block map is guarded by cs_main, which is held just for this lookup and not during
        // the index read that follows. A best block missing from the map raises an internal error
        // through CHECK_NONFATAL instead of dereferencing null.
        const CBlockIndex& block_index{
            *CHECK_NONFATAL(WITH_LOCK(::cs_main, return blockman.LookupBlockIndex(view->GetBestBlock())))};
        return g_coin_statistics_index->GetStats(block_index);
    }
    // Without the index only the view's own best block can be described.
    CHECK_NONFATAL(!pindex || pindex->GetBlockHash() == view->GetBestBlock());
    // This goes through the entire coin set, so its cost grows with the number of coins, and
    // hash_type decides which digest is computed along the way.
    return kernel::ComputeUTXOStats(hash_type, view, blockman, interruption_point);
}

namespace {
/** gettxout's help names the script type before the optional address (the object itself carries the address first). */
std::vector<RPCResult> TypeBeforeAddressDoc()
{
    // Works on a copy of the shared script documentation, so other commands that use
    // OutputScriptResultDoc keep their own order.
    std::vector<RPCResult> doc{OutputScriptResultDoc()};
    const auto address{std::find_if(doc.begin(), doc.end(), [](const RPCResult& r) { return r.m_key == "address"; })};
    const auto type{std::find_if(doc.begin(), doc.end(), [](const RPCResult& r) { return r.m_key == "type"; })};
    // Both entries must be found before the swap, since dereferencing an end iterator is
    // undefined. If the shared documentation ever loses or renames one of the keys, this reports
    // it.
    CHECK_NONFATAL(address != doc.end() && type != doc.end());
    // Just these two entries trade places; the entries around and between them stay where they
    // are.
    std::iter_swap(address, type);
    return doc;
}
} // namespace

// The handler fetches a copy of the coin, either through a mempool overlay or straight from the
// tip's coins cache, then derives the confirmations from the best block of that cache. Null is the
// answer when no coin is found, so an output that was spent and one that never existed look the
// same to the caller.
RPCHelpMan gettxout()
{
    return RPCHelpMan{
        "gettxout",
        "\nReturns details about an unspent transaction output.\n",
        {
            {"txid", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction id"},
            {"n", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "vout number"},
            {"include_mempool", RPCArg::Type::BOOL, RPCArg::Default{true},
             "Whether to include the mempool. Note that an unspent output that is spent in the mempool won't appear."},
        },
        {
            RPCResult{"If the UTXO was not found", RPCResult::Type::NONE, "", ""},
            RPCResult{"Otherwise", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR_HEX, "bestblock", "The hash of the block at the tip of the chain"},
                          {RPCResult::Type::NUM, "confirmations", "The number of confirmations"},
                          {RPCResult::Type::NUM, "confirmations_assumed", /*optional=*/true,
                           "The number of unverified confirmations (eg, in an assumed-valid UTXO set)"},
                          {RPCResult::Type::AMOUNT, "value", "The transaction value in " + CURRENCY_UNIT},
                          {RPCResult::Type::OBJ, "scriptPubKey", "", TypeBeforeAddressDoc()},
                          {RPCResult::Type::BOOL, "coinbase", "Coinbase or not"},
                      }},
        },
        RPCHelpExamples{"\nGet unspent transactions\n" + CliHelpExample("listunspent", "") + "\nView the details\n" +
                        CliHelpExample("gettxout", "\"txid\" 1") + "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("gettxout", "\"txid\", 1")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            // Held to the end of the handler so that the coin, the best block and the snapshot
            // base all describe the same chain state. If a block connected between those reads,
            // the confirmation count could be off.
            LOCK(cs_main);

            UniValue ret(UniValue::VOBJ);
            const Txid txid{Txid::FromUint256(ParseHashValue(request.params[0], "txid"))};
            const COutPoint out{txid, uv::GetUInt32(request.params[1])};
            // An omitted argument counts as true, matching the default given in the help.
            const bool include_mempool{request.params[2].isNull() || uv::GetBool(request.params[2])};

            Chainstate& active_chainstate{chainman.GetActiveChainstate()};
            CCoinsViewCache& coins_view{active_chainstate.CoinsTip()};
            // Holds the coin by value, so it stays usable after the mempool lock and the temporary
            // view below have gone out of scope.
            std::optional<Coin> coin;
            if (include_mempool) {
                const CTxMemPool& mempool{EnsureNodeMempool(node)};
                // Taken while cs_main is already held. Code that needs both locks has to keep this
                // order, or two threads could deadlock.
                LOCK(mempool.cs);
                // Stacks the mempool on top of the chain's coins, so the lookup can find outputs
                // of unconfirmed transactions as well as confirmed ones.
                CCoinsViewMemPool view{&coins_view, mempool};
                // The overlay adds mempool outputs but does not hide coins that a mempool
                // transaction spends, so that case is tested separately. Without the test, a
                // confirmed coin already spent in the mempool would be reported as unspent.
                if (!mempool.IsOutpointSpent(out)) coin = view.GetCoin(out);
            } else {
                coin = coins_view.GetCoin(out);
            }
            if (!coin) return UniValue::VNULL;

            // Uses the best block of the coins view, the state the coin was read from, as the
            // reference for both "bestblock" and the confirmation count.
            const CBlockIndex* pindex{chainman.m_blockman.LookupBlockIndex(coins_view.GetBestBlock())};
            ret.pushKV("bestblock", pindex->GetBlockHash().GetHex());
            const int32_t coin_height{static_cast<int32_t>(coin->nHeight)};
            // Coins from the mempool carry this marker in place of a real block height. It has to
            // be sorted out first, because subtracting it from the tip height below would give a
            // meaningless count.
            if (coin_height == MEMPOOL_HEIGHT) {
                ret.pushKV("confirmations", 0);
            } else {
                const std::optional<int> base_height{chainman.GetSnapshotBaseHeight()};
                // The containing block itself counts as one confirmation, hence the added 1. With
                // the best block at height 100, a coin from height 100 has 1 confirmation and a
                // coin from height 91 has 10.
                const int32_t confirmations{pindex->nHeight - coin_height + 1};
                // When the chainstate was loaded from a snapshot, coins from below its base are
                // reported with zero confirmations and the computed depth goes into a separate
                // field. With a base at 800 and the best block at 850, a coin from height 700
                // gives confirmations 0 and confirmations_assumed 151. Without a snapshot
                // base_height is empty and the plain count is used.
                if (base_height && coin_height < *base_height) {
                    ret.pushKV("confirmations", 0);
                    ret.pushKV("confirmations_assumed", confirmations);
                } else {
                    ret.pushKV("confirmations", confirmations);
                }
            }
            ret.pushKV("value", AmountToJSONValue(coin->out.nValue));
            UniValue script(UniValue::VOBJ);
            OutputScriptToJSON(coin->out.scriptPubKey, script, /*include_hex=*/true, /*include_address=*/true);
            ret.pushKV("scriptPubKey", std::move(script));
            ret.pushKV("coinbase", static_cast<bool>(coin->fCoinBase));
            return ret;
        },
    };
}

namespace {

// The statistics passed in are running totals from the start of the chain up to a block, so
// subtracting those of the previous block leaves what this block alone contributed. If the
// coinbase total is 150 coins at this block and 100 at the one before, the block added 50. Both
// arguments must come from the index and from adjacent blocks, or the differences cover a
// different span. For the genesis block a default-constructed prev is passed.
UniValue BlockInfoJSON(const CCoinsStats& stats, const CCoinsStats& prev)
{
    UniValue block_info(UniValue::VOBJ);
    block_info.pushKV("prevout_spent", AmountToJSONValue(stats.total_prevout_spent_amount - prev.total_prevout_spent_amount));
    block_info.pushKV("coinbase", AmountToJSONValue(stats.total_coinbase_amount - prev.total_coinbase_amount));
    block_info.pushKV("new_outputs_ex_coinbase", AmountToJSONValue(stats.total_new_outputs_ex_coinbase_amount -
                                                                   prev.total_new_outputs_ex_coinbase_amount));
    block_info.pushKV("unspendable", AmountToJSONValue(stats.total_unspendable_amount - prev.total_unspendable_amount));
    // Breaks the unspendable amount down by cause, using the same subtraction for each category.
    UniValue unspendables(UniValue::VOBJ);
    unspendables.pushKV("genesis_block", AmountToJSONValue(stats.total_unspendables_genesis_block -
                                                           prev.total_unspendables_genesis_block));
    unspendables.pushKV("bip30", AmountToJSONValue(stats.total_unspendables_bip30 - prev.total_unspendables_bip30));
    unspendables.pushKV("scripts", AmountToJSONValue(stats.total_unspendables_scripts - prev.total_unspendables_scripts));
    unspendables.pushKV("unclaimed_rewards", AmountToJSONValue(stats.total_unspendables_unclaimed_rewards -
                                                               prev.total_unspendables_unclaimed_rewards));
    block_info.pushKV("unspendables", std::move(unspendables));
    return block_info;
}

} // namespace

// The handler first settles which block is meant and whether the index can serve it, then makes
// one GetUTXOStats call for the figures. If the index answered, a second call for the parent block
// supplies the baseline for "block_info".
RPCHelpMan gettxoutsetinfo()
{
    using T = RPCResult::Type;
    return RPCHelpMan{
        "gettxoutsetinfo",
        "\nReturns statistics about the unspent transaction output set.\n"
        "Note this call may take some time if you are not using coinstatsindex.\n",
        {
            {"hash_type", RPCArg::Type::STR, RPCArg::Default{"hash_serialized_3"},
             "Which UTXO set hash should be calculated. Options: 'hash_serialized_3' (the legacy algorithm), 'muhash', 'none'."},
            {"hash_or_height", RPCArg::Type::NUM, RPCArg::DefaultText{"the current best block"},
             "The block hash or height of the target height (only available with coinstatsindex).",
             RPCArgDisplayOptions{.no_type_check = true, .type_text = {"", "string or numeric"}}},
            {"use_index", RPCArg::Type::BOOL, RPCArg::Default{true}, "Use coinstatsindex, if available."},
        },
        RPCResult{T::OBJ, "", "",
                  {
                      {T::NUM, "height", "The block height (index) of the returned statistics"},
                      {T::STR_HEX, "bestblock", "The hash of the block at which these statistics are calculated"},
                      {T::NUM, "txouts", "The number of unspent transaction outputs"},
                      {T::NUM, "bogosize", "Database-independent, meaningless metric indicating the UTXO set size"},
                      {T::STR_HEX, "hash_serialized_3", /*optional=*/true,
                       "The serialized hash (only present if 'hash_serialized_3' hash_type is chosen)"},
                      {T::STR_HEX, "muhash", /*optional=*/true, "The serialized hash (only present if 'muhash' hash_type is chosen)"},
                      {T::NUM, "transactions", /*optional=*/true,
                       "The number of transactions with unspent outputs (not available when coinstatsindex is used)"},
                      {T::NUM, "disk_size", /*optional=*/true,
                       "The estimated size of the chainstate on disk (not available when coinstatsindex is used)"},
                      {T::AMOUNT, "total_amount", "The total amount of coins in the UTXO set"},
                      {T::AMOUNT, "total_unspendable_amount", /*optional=*/true,
                       "The total amount of coins permanently excluded from the UTXO set (only available if coinstatsindex is used)"},
                      {T::OBJ, "block_info", /*optional=*/true,
                       "Info on amounts in the block at this block height (only available if coinstatsindex is used)",
                       {
                           {T::AMOUNT, "prevout_spent", "Total amount of all prevouts spent in this block"},
                           {T::AMOUNT, "coinbase", "Coinbase subsidy amount of this block"},
                           {T::AMOUNT, "new_outputs_ex_coinbase", "Total amount of new outputs created by this block"},
                           {T::AMOUNT, "unspendable", "Total amount of unspendable outputs created in this block"},
                           {T::OBJ, "unspendables", "Detailed view of the unspendable categories",
                            {
                                {T::AMOUNT, "genesis_block", "The unspendable amount of the Genesis block subsidy"},
                                {T::AMOUNT, "bip30", "Transactions overridden by duplicates (no longer possible with BIP30)"},
                                {T::AMOUNT, "scripts", "Amounts sent to scripts that are unspendable (for example OP_RETURN outputs)"},
                                {T::AMOUNT, "unclaimed_rewards", "Fee rewards that miners did not claim in their coinbase transaction"},
                            }},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("gettxoutsetinfo", "") + CliHelpExample("gettxoutsetinfo", R"("none")") +
                        CliHelpExample("gettxoutsetinfo", R"("none" 1000)") +
                        CliHelpExample("gettxoutsetinfo", R"("none" '"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153"')") +
                        CliHelpExample("-named gettxoutsetinfo", R"(hash_type='muhash' use_index='false')") +
                        RpcHelpExample("gettxoutsetinfo", "") + RpcHelpExample("gettxoutsetinfo", R"("none")") +
                        RpcHelpExample("gettxoutsetinfo", R"("none", 1000)") +
                        RpcHelpExample("gettxoutsetinfo", R"("none", "000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153")")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // Leaving out hash_type selects the serialized hash, which the index cannot provide. A
            // call without arguments therefore walks the set even if the index is running and
            // use_index is true.
            const CoinStatsHashType hash_type{request.params[0].isNull() ? CoinStatsHashType::SERIALIZED_HASH
                                                                           : ParseStatsHashType(uv::GetStr(request.params[0]))};
            const bool index_requested{request.params[2].isNull() || uv::GetBool(request.params[2])};

            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            Chainstate& active_chainstate{chainman.GetActiveChainstate()};
            // The code below reads the coins database and not the in-memory cache. Changes still
            // waiting in the cache must be written first, or the statistics would describe an
            // older block than the active tip.
            active_chainstate.ForceFlushStateToDisk();

            CCoinsView* coins_view;
            node::BlockManager* blockman;
            const CBlockIndex* pindex;
            {
                // The lock covers just the gathering of these pointers. It is released before the
                // index wait and the walk, both of which can take long and would otherwise stall
                // everything else that needs cs_main.
                LOCK(::cs_main);
                coins_view = &active_chainstate.CoinsDB();
                blockman = &active_chainstate.m_blockman;
                // The default target is the block the database stands at. A null result is
                // possible from the lookup, and the sync check below allows for it.
                pindex = blockman->LookupBlockIndex(coins_view->GetBestBlock());
            }
            // A specific block can be answered by the index alone, so each condition that would
            // lead to a walk is refused here with its own message. The tests run before the block
            // argument is parsed.
            if (!request.params[1].isNull()) {
                if (!g_coin_statistics_index) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Querying specific block heights requires coinstatsindex");
                }
                // This also catches a call that names a block but omits hash_type, because the
                // default is the serialized hash. Such a caller has to choose "muhash" or "none".
                if (hash_type == CoinStatsHashType::SERIALIZED_HASH) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "hash_serialized_3 hash type cannot be queried for a specific block");
                }
                if (!index_requested) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Cannot set use_index to false when querying for a specific block");
                }
                // Replaces the best block chosen above with the requested one. The argument may be
                // a number or a hash string, which is why its type check is switched off in the
                // argument table.
                pindex = ParseHashOrHeight(request.params[1], chainman);
            }
            if (index_requested && g_coin_statistics_index) {
                // Waits for an index that has kept up with the chain to process the latest blocks,
                // and returns false if it is still in its initial sync. The wait must happen
                // without cs_main, which was released above.
                if (!g_coin_statistics_index->BlockUntilSyncedToCurrentChain()) {
                    // With the index at height 500, a request for block 400 goes ahead and one for
                    // block 600 is refused with the current height in the message.
                    const IndexSyncSummary summary{g_coin_statistics_index->GetSyncSummary()};
                    // A block the index already passed can be answered while it catches up.
                    if (!pindex || pindex->nHeight > summary.best_block_height) {
                        throw MakeJSONRPCError(INTERNAL_ERROR,
                                               tinyformat::formatString("Unable to get data because coinstatsindex is still "
                                                                        "syncing. Current height: %d",
                                                                        summary.best_block_height));
                    }
                }
            }

            // A walk of the set describes the block the coins hold when its cursor opens: another client's
            // flush may have moved them past the block looked up above, so a walk is given no block.
            const std::optional<CCoinsStats> maybe_stats{
                GetUTXOStats(coins_view, *blockman, hash_type, node.rpc_interruption_point,
                             AnsweredByIndex(hash_type, index_requested) ? pindex : nullptr, index_requested)};
            // Covers an empty result from both sources, and has to come before the dereference on
            // the next line.
            if (!maybe_stats) throw MakeJSONRPCError(INTERNAL_ERROR, "Unable to read UTXO set");
            const CCoinsStats& stats{*maybe_stats};

            UniValue ret(UniValue::VOBJ);
            ret.pushKV("height", stats.height);
            ret.pushKV("bestblock", stats.hashBlock.GetHex());
            ret.pushKV("txouts", stats.transaction_output_count);
            ret.pushKV("bogosize", stats.bogo_size);
            // Both digests arrive in the same field, so the key is what tells the client which
            // algorithm produced the value. With "none" neither key is added.
            if (hash_type == CoinStatsHashType::SERIALIZED_HASH) {
                ret.pushKV("hash_serialized_3", stats.utxo_set_hash.GetHex());
            } else if (hash_type == CoinStatsHashType::MUHASH) {
                ret.pushKV("muhash", stats.utxo_set_hash.GetHex());
            }
            // The total is an optional value, so its presence is checked before it is read; an
            // absent total becomes an internal error and not a wrong amount.
            CHECK_NONFATAL(stats.total_amount.has_value());
            ret.pushKV("total_amount", AmountToJSONValue(*stats.total_amount));
            // Decided by where the numbers really came from, not by what the caller requested. The
            // transaction count and disk size belong to the walk, and everything after this return
            // needs data that the index alone keeps.
            if (!stats.from_index) {
                ret.pushKV("transactions", stats.transaction_count);
                ret.pushKV("disk_size", stats.disk_size);
                return ret;
            }
            ret.pushKV("total_unspendable_amount", AmountToJSONValue(stats.total_unspendable_amount));

            CCoinsStats prev_stats;
            // Genesis has no parent, so at height 0 prev_stats keeps its default values and the
            // differences equal the totals of that block.
            if (pindex && pindex->nHeight > 0) {
                // Same hash type and index flag as the first call, so this is a second index
                // lookup and not a walk. The height test above guarantees that pprev is set.
                const std::optional<CCoinsStats> maybe_prev{GetUTXOStats(coins_view, *blockman, hash_type,
                                                                         node.rpc_interruption_point, pindex->pprev,
                                                                         index_requested)};
                if (!maybe_prev) throw MakeJSONRPCError(INTERNAL_ERROR, "Unable to read UTXO set");
                prev_stats = *maybe_prev;
            }
            ret.pushKV("block_info", BlockInfoJSON(stats, prev_stats));
            return ret;
        },
    };
}

// Both count and scan_progress are reset at the start, but out_results is only added to, so the
// caller should pass an empty map. When false is returned, the coins found up to that point stay
// in out_results and count tells how far the walk got.
bool FindScriptPubKey(std::atomic<int>& scan_progress, const std::atomic<bool>& should_abort, int64_t& count,
                      CCoinsViewCursor& cursor, const std::set<CScript>& needles, std::map<COutPoint, Coin>& out_results,
                      const std::function<void()>& interruption_point)
{
    scan_progress = 0;
    count = 0;
    while (cursor.IsValid()) {
        COutPoint key;
        Coin coin;
        // Either read failing ends the walk at once, since skipping the record would make an
        // incomplete result look complete.
        if (!cursor.ReadKey(key) || !cursor.ReadValue(coin)) return false;
        // The count goes up for every coin read, whether it matches or not. The checks are spaced
        // out to keep the loop cheap, so an abort can take up to 8,192 further coins to be
        // noticed. When that happens, the coin just counted has not been compared with the
        // needles.
        if (++count % 8192 == 0) {
            interruption_point();
            if (should_abort) return false;
        }
        if (count % 256 == 0) {
            // Coins are stored under their txid's bytes, so the first two of them rise over the walk.
            const uint32_t high{0x100u * *key.hash.begin() + *(key.hash.begin() + 1)};
            // Txids are spread evenly, so the position in key order approximates the share of the
            // set already covered. Bytes 0x80 0x00 give 32768, which is 50 percent; adding 0.5
            // before the cast rounds to the nearest whole number.
            scan_progress = static_cast<int>(high * 100.0 / 65536.0 + 0.5);
        }
        // A script has to match a needle byte for byte. The outpoint is unique in the set, so
        // emplace does not meet an existing key when the map started empty.
        if (needles.count(coin.out.scriptPubKey)) out_results.emplace(key, coin);
        cursor.Advance();
    }
    // Reached only when the cursor ran out, not after an abort or a failed read. A set of fewer
    // than 256 coins goes straight from 0 to 100.
    scan_progress = 100;
    return true;
}

RPCArg ScanObjectsArg(bool required, const std::string& description)
{
    // One element may be a plain descriptor string or an object with "desc" and an optional
    // "range". The required flag changes nothing but the presence shown and enforced for the whole
    // array.
    return RPCArg{
        "scanobjects",
        RPCArg::Type::ARR,
        required ? RPCArg::Presence::REQUIRED : RPCArg::Presence::OMITTED,
        description,
        {
            {"descriptor", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "An output descriptor"},
            {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "An object with output descriptor and metadata",
             {
                 {"desc", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "An output descriptor"},
                 {"range", RPCArg::Type::RANGE, RPCArg::Default{1000},
                  "The range of HD chain indexes to explore (either end or [begin,end])"},
             }},
        },
        RPCArgDisplayOptions{.oneline_description = "[scanobjects,...]"},
    };
}

namespace {

// Tells the status and abort actions whether a scan is in progress. These three are atomics
// because the scan and the calls that watch or stop it run on different threads without a common
// lock.
std::atomic<bool> g_scan_running{false};
// Set by the abort action and polled by the scanning call, which stops by itself; nothing is
// interrupted from outside.
std::atomic<bool> g_scan_abort_requested{false};
// Written by FindScriptPubKey during the walk and read by the status action.
std::atomic<int> g_scan_progress{0};


/** The reservation of the process's one UTXO set scan, held by one call at a time. */
class UtxoScanReserver : public ScanReserver
{
public:
    // Hands the base the same three globals each time, so all reserver objects compete for one
    // reservation even though each call creates its own.
    UtxoScanReserver() : ScanReserver{{g_scan_running, g_scan_abort_requested, g_scan_progress}} {}
};

} // namespace

// A start call does all its work before it returns, so status and abort are meant to arrive as
// separate, concurrent calls. Start reserves the scan, turns the scan objects into a set of
// scripts, walks a database cursor and then builds the result from the coins collected.
RPCHelpMan scantxoutset()
{
    using T = RPCResult::Type;
    return RPCHelpMan{
        "scantxoutset",
        "\nScans the unspent transaction output set for entries that match certain output descriptors.\n"
        "Examples of output descriptors are:\n"
        "    addr(<address>)                      Outputs whose output script corresponds to the specified address (does not include P2PK)\n"
        "    raw(<hex script>)                    Outputs whose output script equals the specified hex-encoded bytes\n"
        "    combo(<pubkey>)                      P2PK, P2PKH, P2WPKH, and P2SH-P2WPKH outputs for the given pubkey\n"
        "    pkh(<pubkey>)                        P2PKH outputs for the given pubkey\n"
        "    sh(multi(<n>,<pubkey>,<pubkey>,...)) P2SH-multisig outputs for the given threshold and pubkeys\n"
        "    tr(<pubkey>)                         P2TR\n"
        "    tr(<pubkey>,{pk(<pubkey>)})          P2TR with single fallback pubkey in tapscript\n"
        "    rawtr(<pubkey>)                      P2TR with the specified key as output key rather than inner\n"
        "    wsh(and_v(v:pk(<pubkey>),after(2)))  P2WSH miniscript with mandatory pubkey and a timelock\n"
        "\nIn the above, <pubkey> either refers to a fixed public key in hexadecimal notation, or to an xpub/xprv optionally\n"
        "followed by one or more path elements separated by \"/\", and optionally ending in \"/*\" (unhardened), or \"/*'\" or \"/*h\" (hardened) to specify all\n"
        "unhardened or hardened child keys.\n"
        "In the latter case, a range needs to be specified by below if different from 1000.\n",
        {
            {"action", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The action to execute\n\"start\" for starting a scan\n\"abort\" for aborting the current scan (returns true when abort "
             "was successful)\n\"status\" for progress report (in %) of the current scan"},
            ScanObjectsArg(),
        },
        {
            RPCResult{"when action=='start'; only returns after scan completes", T::OBJ, "", "",
                      {
                          {T::BOOL, "success", "Whether the scan was completed"},
                          {T::NUM, "txouts", "The number of unspent transaction outputs scanned"},
                          {T::NUM, "height", "The block height at which the scan was done"},
                          {T::STR_HEX, "bestblock", "The hash of the block at the tip of the chain"},
                          {T::ARR, "unspents", "",
                           {{T::OBJ, "", "",
                             {
                                 {T::STR_HEX, "txid", "The transaction id"},
                                 {T::NUM, "vout", "The vout value"},
                                 {T::STR_HEX, "scriptPubKey", "The output script"},
                                 {T::STR, "desc", "A specialized descriptor for the matched output script"},
                                 {T::AMOUNT, "amount", "The total amount in " + CURRENCY_UNIT + " of the unspent output"},
                                 {T::BOOL, "coinbase", "Whether this is a coinbase output"},
                                 {T::NUM, "height", "Height of the unspent transaction output"},
                                 {T::STR_HEX, "blockhash", "Blockhash of the unspent transaction output"},
                                 {T::NUM, "confirmations", "Number of confirmations of the unspent transaction output when the scan was done"},
                             }}}},
                          {T::AMOUNT, "total_amount", "The total amount of all found unspent outputs in " + CURRENCY_UNIT},
                      }},
            RPCResult{"when action=='abort'", T::BOOL, "success",
                      "True if scan will be aborted (not necessarily before this RPC returns), or false if there is no scan to abort"},
            RPCResult{"when action=='status' and a scan is currently in progress", T::OBJ, "", "",
                      {{T::NUM, "progress", "Approximate percent complete"}}},
            RPCResult{"when action=='status' and no scan is in progress - possibly already completed", T::NONE, "", ""},
        },
        RPCHelpExamples{CliHelpExample("scantxoutset", "start \'[\"addr(kv1qs8rmeauhg650x3t45evdgmcejzklvea9v9jap5)#ggzxgunu\"]\'") +
                        CliHelpExample("scantxoutset", "status") + CliHelpExample("scantxoutset", "abort") +
                        RpcHelpExample("scantxoutset", "\"start\", [\"addr(kv1qs8rmeauhg650x3t45evdgmcejzklvea9v9jap5)#ggzxgunu\"]") +
                        RpcHelpExample("scantxoutset", "\"status\"") + RpcHelpExample("scantxoutset", "\"abort\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string& action{uv::GetStr(request.params[0])};
            if (action == "status") {
                // Only looked at: a status call must never make a concurrent start fail.
                if (!g_scan_running) return UniValue::VNULL;
                UniValue result(UniValue::VOBJ);
                result.pushKV("progress", g_scan_progress.load());
                return result;
            }
            if (action == "abort") {
                if (!g_scan_running) return false;
                // Merely raises the flag and returns; the running scan may go on for a while
                // before it looks. True therefore means that the request was placed, not that the
                // scan has ended.
                g_scan_abort_requested = true;
                return true;
            }
            // Rejected before the reservation is attempted, so a misspelled action has no effect
            // on a running scan.
            if (action != "start") {
                throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Invalid action '%s'", action));
            }

            // A local object, so the reservation spans expansion, walk and result building, and
            // its lifetime ends with the handler on a return as well as on an exception.
            UtxoScanReserver reserver;
            if (!reserver.reserve()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Scan already in progress, use action \"abort\" or \"status\"");
            }
            // The argument table marks scanobjects as optional for the sake of status and abort,
            // so start has to check for it itself.
            if (request.params.size() < 2) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "scanobjects argument is required for the start action");
            }
            // The two containers hold the same scripts: needles is the form FindScriptPubKey
            // expects, and descriptors supplies the text reported for each match.
            std::set<CScript> needles;
            std::map<CScript, std::string> descriptors;
            for (const UniValue& scanobject : uv::GetValues(uv::GetArray(request.params[1]))) {
                // A fresh provider for each scan object; the expansion fills it with the keys and
                // scripts that the inference below uses to describe each output.
                FlatSigningProvider provider;
                for (CScript& script : ExpandScanObject(scanobject, provider)) {
                    // Inferred per script, so a ranged descriptor yields a separate specific
                    // description for each script it expands to.
                    const std::string inferred{InferDescriptorFromScript(script, provider)->ToString()};
                    needles.emplace(script);
                    // The move comes last because the script is still needed by the two lines
                    // above. If two scan objects produce the same script, emplace keeps the first
                    // description and the coin is reported once.
                    descriptors.emplace(std::move(script), inferred);
                }
            }

            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            std::unique_ptr<CCoinsViewCursor> pcursor;
            const CBlockIndex* tip;
            {
                // Flush, cursor and tip are taken under one lock so they agree on the same block.
                // The database iterator keeps seeing the state at its creation, which lets the
                // long walk run without cs_main while new blocks connect.
                LOCK(cs_main);
                Chainstate& active_chainstate{chainman.GetActiveChainstate()};
                active_chainstate.ForceFlushStateToDisk();
                pcursor = CHECK_NONFATAL(active_chainstate.CoinsDB().Cursor());
                tip = CHECK_NONFATAL(active_chainstate.m_chain.Tip());
            }
            // Stays 0 if an abort arrives before the walk begins, and is then reported as
            // "txouts".
            int64_t count{0};
            std::map<COutPoint, Coin> coins;
            // An abort answered while the scan objects were expanded is honoured before the walk starts.
            const bool success{!g_scan_abort_requested &&
                               FindScriptPubKey(g_scan_progress, g_scan_abort_requested, count, *pcursor, needles,
                                                coins, node.rpc_interruption_point)};
            // A cache resize waits for the cursor to be released.
            pcursor.reset();

            UniValue result(UniValue::VOBJ);
            // False after an abort or a read failure. The fields below are filled all the same, so
            // the coins and total amount then cover just the part that was walked.
            result.pushKV("success", success);
            result.pushKV("txouts", count);
            result.pushKV("height", tip->nHeight);
            result.pushKV("bestblock", tip->GetBlockHash().GetHex());
            UniValue unspents(UniValue::VARR);
            CAmount total_in{0};
            // The map is ordered by outpoint, so the list comes out sorted by transaction and
            // output index.
            for (const auto& [outpoint, coin] : coins) {
                // Walks back from the tip captured with the cursor, so the block belongs to the
                // chain that was scanned even if the active chain has changed since. A height
                // above that tip would give null and is reported as an internal error.
                const CBlockIndex* coinb_block{CHECK_NONFATAL(tip->GetAncestor(coin.nHeight))};
                total_in += coin.out.nValue;
                UniValue unspent(UniValue::VOBJ);
                unspent.pushKV("txid", outpoint.hash.GetHex());
                unspent.pushKV("vout", static_cast<uint64_t>(outpoint.n));
                unspent.pushKV("scriptPubKey", HexStrOf(coin.out.scriptPubKey));
                // A coin is collected only if its script is among the needles, and every needle
                // was given a description at the same time, so this lookup finds its key.
                unspent.pushKV("desc", descriptors.at(coin.out.scriptPubKey));
                unspent.pushKV("amount", AmountToJSONValue(coin.out.nValue));
                unspent.pushKV("coinbase", static_cast<bool>(coin.fCoinBase));
                unspent.pushKV("height", static_cast<int>(coin.nHeight));
                unspent.pushKV("blockhash", coinb_block->GetBlockHash().GetHex());
                // Counted from the tip at scan time, with the containing block included: tip 120
                // and coin height 111 give 10.
                unspent.pushKV("confirmations", tip->nHeight - static_cast<int>(coin.nHeight) + 1);
                unspents.push_back(std::move(unspent));
            }
            result.pushKV("unspents", std::move(unspents));
            result.pushKV("total_amount", AmountToJSONValue(total_in));
            return result;
        },
    };
}
