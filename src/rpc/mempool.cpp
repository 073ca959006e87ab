// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/mempool.h>

#include <rpc/mempool_submit.h>

#include <chain.h>
#include <consensus/consensus.h>
#include <core_write.h>
#include <kernel/mempool_entry.h>
#include <mempool_accept.h>
#include <net_processing.h>
#include <node/context.h>
#include <node/mempool_persist.h>
#include <policy/feerate.h>
#include <policy/rbf.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <txorphanage.h>
#include <util/fs.h>
#include <util/time.h>
#include <validation.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

const std::vector<int64_t> DEFAULT_FEE_HISTOGRAM_FLOORS{
    1,   2,   3,   4,   5,   6,   7,    8,    10,   12,   14,   17,   20,   25,   30,   40,   50,   60,   70,   80,   100,  120, 140,
    170, 200, 250, 300, 400, 500, 600, 700, 800, 1000, 1200, 1400, 1700, 2000, 2500, 3000, 4000, 5000, 6000, 7000, 8000, 10000};

// ---------------------------------------------------------------------------------------------
// Shared builders

std::vector<RPCResult> MempoolEntryResultFields()
{
    return {
        RPCResult{RPCResult::Type::NUM, "vsize",
                  "virtual transaction size as defined in BIP 141. This is different from actual serialized size for witness "
                  "transactions as witness data is discounted."},
        RPCResult{RPCResult::Type::NUM, "weight", "transaction weight as defined in BIP 141."},
        RPCResult{RPCResult::Type::TIMESTAMP, "time", "local time transaction entered pool in seconds since 1 Jan 1970 GMT"},
        RPCResult{RPCResult::Type::NUM, "height", "block height when transaction entered pool"},
        RPCResult{RPCResult::Type::NUM, "startingpriority", "Priority when transaction entered pool"},
        RPCResult{RPCResult::Type::NUM, "currentpriority", "Transaction priority now"},
        RPCResult{RPCResult::Type::NUM, "descendantcount", "number of in-mempool descendant transactions (including this one)"},
        RPCResult{RPCResult::Type::NUM, "descendantsize", "virtual transaction size of in-mempool descendants (including this one)"},
        RPCResult{RPCResult::Type::NUM, "ancestorcount", "number of in-mempool ancestor transactions (including this one)"},
        RPCResult{RPCResult::Type::NUM, "ancestorsize", "virtual transaction size of in-mempool ancestors (including this one)"},
        RPCResult{RPCResult::Type::STR_HEX, "hash", "hash of entire serialized transaction"},
        RPCResult{RPCResult::Type::STR_HEX, "wtxid", "hash of serialized transaction, including witness data"},
        RPCResult{RPCResult::Type::OBJ, "fees", "",
                  {
                      RPCResult{RPCResult::Type::AMOUNT, "base", "transaction fee, denominated in " + CURRENCY_UNIT},
                      RPCResult{RPCResult::Type::AMOUNT, "modified",
                                "transaction fee with fee deltas used for mining priority, denominated in " + CURRENCY_UNIT},
                      RPCResult{RPCResult::Type::AMOUNT, "ancestor",
                                "transaction fees of in-mempool ancestors (including this one) with fee deltas used for mining "
                                "priority, denominated in " + CURRENCY_UNIT},
                      RPCResult{RPCResult::Type::AMOUNT, "descendant",
                                "transaction fees of in-mempool descendants (including this one) with fee deltas used for "
                                "mining priority, denominated in " + CURRENCY_UNIT},
                  }},
        RPCResult{RPCResult::Type::ARR, "depends", "unconfirmed transactions used as inputs for this transaction",
                  {RPCResult{RPCResult::Type::STR_HEX, "transactionid", "parent transaction id"}}},
        RPCResult{RPCResult::Type::ARR, "spentby", "unconfirmed transactions spending outputs from this transaction",
                  {RPCResult{RPCResult::Type::STR_HEX, "transactionid", "child transaction id"}}},
        RPCResult{RPCResult::Type::BOOL, "bip125-replaceable",
                  "Whether this transaction signals BIP125 replaceability or has an unconfirmed ancestor signaling BIP125 "
                  "replaceability.\n"},
        RPCResult{RPCResult::Type::BOOL, "unbroadcast",
                  "Whether this transaction is currently unbroadcast (initial broadcast not yet acknowledged by any peers)"},
    };
}

void MempoolEntryToJSON(const CTxMemPool& pool, UniValue& info, const CTxMemPoolEntry& e, int32_t height)
{
    AssertLockHeld(pool.cs);

    info.pushKV("vsize", e.GetTxSize());
    info.pushKV("weight", e.GetTxWeight());
    info.pushKV("time", e.GetTime());
    info.pushKV("height", static_cast<int64_t>(e.GetHeight()));
    info.pushKV("startingpriority", e.GetCoinAge().entry_priority);
    info.pushKV("currentpriority", e.GetCoinAgePriority(height));
    info.pushKV("descendantcount", e.GetCountWithDescendants());
    info.pushKV("descendantsize", e.GetSizeWithDescendants());
    info.pushKV("ancestorcount", e.GetCountWithAncestors());
    info.pushKV("ancestorsize", e.GetSizeWithAncestors());
    info.pushKV("wtxid", e.GetTx().GetWitnessTxid().ToString());
    info.pushKV("hash", info["wtxid"]);

    UniValue fees(UniValue::VOBJ);
    fees.pushKV("base", AmountToJSONValue(e.GetFee()));
    fees.pushKV("modified", AmountToJSONValue(e.GetModifiedFee()));
    fees.pushKV("ancestor", AmountToJSONValue(e.GetModFeesWithAncestors()));
    fees.pushKV("descendant", AmountToJSONValue(e.GetModFeesWithDescendants()));
    info.pushKV("fees", std::move(fees));

    const CTransaction& tx{e.GetTx()};
    std::set<std::string> parents;
    for (const CTxIn& txin : tx.vin) {
        if (pool.exists(GenTxid::Txid(txin.prevout.hash.ToUint256()))) parents.insert(txin.prevout.hash.ToString());
    }
    UniValue depends(UniValue::VARR);
    for (const std::string& parent : parents) depends.push_back(parent);
    info.pushKV("depends", std::move(depends));

    UniValue spent(UniValue::VARR);
    for (const CTxMemPoolEntry& child : e.GetMemPoolChildrenConst()) spent.push_back(child.GetTx().GetHash().ToString());
    info.pushKV("spentby", std::move(spent));

    bool rbf_status;
    switch (IsRBFOptIn(tx, pool)) {
    case RBFOptInState::RBF_STATE_UNKNOWN:
        throw MakeJSONRPCError(GENERAL_FAILURE, "Transaction is not in mempool");
    case RBFOptInState::RBF_STATE_REPLACEABLE:
        rbf_status = true;
        break;
    default:
        rbf_status = false;
        break;
    }
    info.pushKV("bip125-replaceable", rbf_status);
    info.pushKV("unbroadcast", pool.IsMarkedUnbroadcast(tx.GetHash()));
}

UniValue MempoolContentsToJSON(ChainstateManager& chainman, const CTxMemPool& pool, bool verbose, bool include_mempool_sequence)
{
    if (verbose) {
        if (include_mempool_sequence) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Verbose results cannot contain mempool sequence values.");
        }
        LOCK(::cs_main);
        const int32_t height{chainman.ActiveHeight() + 1};
        LOCK(pool.cs);
        UniValue o(UniValue::VOBJ);
        for (const CTxMemPoolEntry& e : pool.AllEntriesSorted()) {
            UniValue info(UniValue::VOBJ);
            MempoolEntryToJSON(pool, info, e, height);
            // Txids are unique: appending without a key search keeps this linear.
            o.__pushKV(e.GetTx().GetHash().ToString(), std::move(info));
        }
        return o;
    }
    UniValue a(UniValue::VARR);
    uint64_t mempool_sequence;
    {
        LOCK(pool.cs);
        for (const CTxMemPoolEntry& e : pool.AllEntriesSorted()) a.push_back(e.GetTx().GetHash().ToString());
        mempool_sequence = pool.GetSequence();
    }
    if (!include_mempool_sequence) return a;
    UniValue o(UniValue::VOBJ);
    o.pushKV("txids", std::move(a));
    o.pushKV("mempool_sequence", mempool_sequence);
    return o;
}

UniValue OrphanRecordToJSON(const OrphanSnapshot& orphan)
{
    static constexpr int64_t ORPHAN_LIFETIME_SECONDS{1200};
    const CTransaction& tx{*orphan.transaction};
    const int64_t expiry{TicksSinceEpoch<std::chrono::seconds>(orphan.expiry)};
    // Weight from the two serialized sizes; no sigop adjustment for a transaction whose inputs are unknown.
    const int32_t weight{static_cast<int32_t>(GetSerializeSize(TX_NO_WITNESS(tx)) * (WITNESS_SCALE_FACTOR - 1) +
                                              GetSerializeSize(TX_WITH_WITNESS(tx)))};
    UniValue o(UniValue::VOBJ);
    o.pushKV("txid", tx.GetHash().ToString());
    o.pushKV("wtxid", tx.GetWitnessTxid().ToString());
    o.pushKV("bytes", static_cast<uint64_t>(tx.ComputeTotalSize()));
    o.pushKV("vsize", (weight + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR);
    o.pushKV("weight", weight);
    o.pushKV("entry", expiry - ORPHAN_LIFETIME_SECONDS);
    o.pushKV("expiration", expiry);
    UniValue from(UniValue::VARR);
    for (const NodeId peer : orphan.announcing_peers) from.push_back(peer);
    o.pushKV("from", std::move(from));
    return o;
}

std::string DustDynamicText(int32_t target, int32_t multiplier)
{
    if (target == 0) return "off";
    const uint32_t mult{static_cast<uint32_t>(multiplier)};
    std::string m{tinyformat::formatString("%u", mult / 1000)};
    if (mult % 1000 != 0) {
        m += tinyformat::formatString(".%03u", mult % 1000);
        while (m.back() == '0') m.pop_back();
    }
    // The magnitude of a negative target, without the overflow of negating INT32_MIN.
    const uint32_t magnitude{target < 0 ? 0u - static_cast<uint32_t>(target) : static_cast<uint32_t>(target)};
    return target < 0 ? tinyformat::formatString("%s*target:%u", m, magnitude) : tinyformat::formatString("%s*mempool:%u", m, magnitude);
}

namespace {

/** The rate an entry is grouped by: the better of its package view and its own/ancestor view. */
int64_t HistogramRate(const CTxMemPoolEntry& e)
{
    // Fee deltas can carry the totals past the 64-bit range: each rate is the exact quotient of
    // the exact totals, and only the rate, which is compared with the floors, is clamped.
    const FeeTotal fee{e.GetFee()};
    const uint32_t size{static_cast<uint32_t>(e.GetTxSize())};
    const FeeTotal afees{e.GetModFeesWithAncestorsTotal()};
    const FeeTotal dfees{e.GetModFeesWithDescendantsTotal()};
    const uint32_t asize{static_cast<uint32_t>(e.GetSizeWithAncestors())};
    const uint32_t dsize{static_cast<uint32_t>(e.GetSizeWithDescendants())};
    const auto rate = [](FeeTotal num, uint32_t den) -> int64_t { return den == 0 ? 0 : ClampFeeTotal(num / FeeTotal{den}); };
    const int64_t own{rate(fee, size)};
    const int64_t ancestors{rate(afees, asize)};
    const int64_t descendants{rate(dfees, dsize)};
    const int64_t package{rate(afees + dfees - fee, asize + dsize - size)};
    return std::max(std::min(descendants, package), std::min(own, ancestors));
}

} // namespace

UniValue MempoolSummaryToJSON(const CTxMemPool& pool, const std::optional<std::vector<int64_t>>& histogram_floors)
{
    LOCK(pool.cs);
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("loaded", pool.WasLoadAttempted());
    ret.pushKV("size", static_cast<uint64_t>(pool.size()));
    ret.pushKV("bytes", pool.GetTotalTxSize());
    ret.pushKV("usage", static_cast<uint64_t>(pool.DynamicMemoryUsage()));
    ret.pushKV("total_fee", AmountToJSONValue(pool.GetTotalFee()));
    ret.pushKV("maxmempool", pool.m_opts.size_limit_bytes);
    const CFeeRate rolling{pool.GetRollingMinFee(static_cast<size_t>(pool.m_opts.size_limit_bytes))};
    ret.pushKV("mempoolminfee", AmountToJSONValue(std::max(rolling, pool.m_opts.min_relay_fee_rate).GetFeePerK()));
    ret.pushKV("minrelaytxfee", AmountToJSONValue(pool.m_opts.min_relay_fee_rate.GetFeePerK()));
    ret.pushKV("incrementalrelayfee", AmountToJSONValue(pool.m_opts.incremental_relay_fee_rate.GetFeePerK()));
    ret.pushKV("dustrelayfee", AmountToJSONValue(pool.GetDustRelayFeeRate().GetFeePerK()));
    ret.pushKV("dustrelayfeefloor", AmountToJSONValue(pool.m_opts.dust_relay_fee_floor.GetFeePerK()));
    ret.pushKV("dustdynamic", DustDynamicText(pool.m_opts.dust_relay_target, pool.m_opts.dust_target_multiplier));
    ret.pushKV("unbroadcastcount", static_cast<uint64_t>(pool.GetUnbroadcastTxs().size()));
    ret.pushKV("fullrbf", pool.m_opts.rbf_policy == ReplacementPolicy::ALWAYS);
    switch (pool.m_opts.rbf_policy) {
    case ReplacementPolicy::NEVER: ret.pushKV("rbf_policy", "never"); break;
    case ReplacementPolicy::OPTIN: ret.pushKV("rbf_policy", "optin"); break;
    case ReplacementPolicy::ALWAYS: ret.pushKV("rbf_policy", "always"); break;
    }
    switch (pool.m_opts.truc_policy) {
    case TrucPolicy::REJECT: ret.pushKV("truc_policy", "reject"); break;
    case TrucPolicy::ACCEPT: ret.pushKV("truc_policy", "accept"); break;
    case TrucPolicy::ENFORCE: ret.pushKV("truc_policy", "enforce"); break;
    }

    if (histogram_floors) {
        const std::vector<int64_t>& floors{*histogram_floors};
        const size_t n{floors.size()};
        std::vector<uint64_t> sizes(n, 0), count(n, 0);
        std::vector<int64_t> fees(n, 0);
        for (const CTxMemPoolEntry& e : pool.mapTx) {
            const int64_t rate{HistogramRate(e)};
            for (size_t i = n; i-- > 0;) {
                if (rate >= floors[i]) {
                    sizes[i] += static_cast<uint32_t>(e.GetTxSize());
                    ++count[i];
                    fees[i] += e.GetFee();
                    break;
                }
            }
        }
        UniValue histogram(UniValue::VOBJ);
        int64_t total_fees{0};
        for (size_t i = 0; i < n; ++i) {
            UniValue group(UniValue::VOBJ);
            group.pushKV("sizes", sizes[i]);
            group.pushKV("count", count[i]);
            group.pushKV("fees", fees[i]);
            group.pushKV("from_feerate", floors[i]);
            group.pushKV("to_feerate", i + 1 < n ? floors[i + 1] : std::numeric_limits<int64_t>::max());
            total_fees += fees[i];
            histogram.__pushKV(std::to_string(floors[i]), std::move(group));
        }
        histogram.pushKV("total_fees", total_fees);
        ret.pushKV("fee_histogram", std::move(histogram));
    }
    return ret;
}

UniValue MempoolTransactionsToJSON(const CTxMemPool& pool, bool verbose, uint64_t start_sequence)
{
    LOCK(pool.cs);
    UniValue ret(UniValue::VOBJ);
    ret.pushKV("mempool_sequence", pool.GetSequence());
    UniValue txs(UniValue::VARR);
    for (const CTxMemPoolEntry& e : pool.mapTx) {
        if (e.GetSequence() < start_sequence) continue;
        UniValue entry(UniValue::VOBJ);
        entry.pushKV("entry_sequence", e.GetSequence());
        if (verbose) {
            TxToUniv(e.GetTx(), uint256{}, entry, /*include_hex=*/false, /*txundo=*/nullptr, TxVerbosity::SHOW_DETAILS);
        } else {
            entry.pushKV("txid", e.GetTx().GetHash().ToString());
        }
        txs.push_back(std::move(entry));
    }
    ret.pushKV("txs", std::move(txs));
    return ret;
}

// ---------------------------------------------------------------------------------------------
// Pool queries

namespace {

const RPCArg VERBOSE_ARG{"verbose", RPCArg::Type::BOOL, RPCArg::Default{false},
                         "True for a json object, false for array of transaction ids"};

RPCHelpMan getrawmempool()
{
    return RPCHelpMan{
        "getrawmempool",
        "\nReturns all transaction ids in memory pool as a json array of string transaction ids.\n"
        "\nHint: use getmempoolentry to fetch a specific transaction from the mempool.\n",
        {
            VERBOSE_ARG,
            {"mempool_sequence", RPCArg::Type::BOOL, RPCArg::Default{false},
             "If verbose=false, returns a json object with transaction list and mempool sequence number attached."},
        },
        {
            RPCResult{"for verbose = false", RPCResult::Type::ARR, "", "",
                      {{RPCResult::Type::STR_HEX, "", "The transaction id"}}},
            RPCResult{"for verbose = true", RPCResult::Type::OBJ_DYNAMIC, "", "",
                      {{RPCResult::Type::OBJ, "transactionid", "", MempoolEntryResultFields()}}},
            RPCResult{"for verbose = false and mempool_sequence = true", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::ARR, "txids", "", {{RPCResult::Type::STR_HEX, "", "The transaction id"}}},
                          {RPCResult::Type::NUM, "mempool_sequence", "The mempool sequence value."},
                      }},
        },
        RPCHelpExamples{CliHelpExample("getrawmempool", "true") + RpcHelpExample("getrawmempool", "true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const bool verbose{!request.params[0].isNull() && uv::GetBool(request.params[0])};
            const bool include_sequence{!request.params[1].isNull() && uv::GetBool(request.params[1])};
            ChainstateManager& chainman{EnsureNodeChainman(EnsureAnyNodeContext(request.context))};
            const CTxMemPool& pool{EnsureAnyNodeMempool(request.context)};
            return MempoolContentsToJSON(chainman, pool, verbose, include_sequence);
        },
    };
}

RPCHelpMan getmempoolentry()
{
    return RPCHelpMan{
        "getmempoolentry",
        "\nReturns mempool data for given transaction\n",
        {{"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id (must be in mempool)"}},
        RPCResult{RPCResult::Type::OBJ, "", "", MempoolEntryResultFields()},
        RPCHelpExamples{CliHelpExample("getmempoolentry", "\"mytxid\"") + RpcHelpExample("getmempoolentry", "\"mytxid\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const Txid txid{Txid::FromUint256(ParseHashValue(request.params[0], "parameter 1"))};
            const CTxMemPool& pool{EnsureAnyNodeMempool(request.context)};
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(::cs_main);
            const int32_t height{chainman.ActiveHeight() + 1};
            LOCK(pool.cs);
            const CTxMemPoolEntry* entry{pool.GetEntry(txid)};
            if (!entry) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Transaction not in mempool");
            UniValue info(UniValue::VOBJ);
            MempoolEntryToJSON(pool, info, *entry, height);
            return info;
        },
    };
}

/** getmempoolancestors and getmempooldescendants: one definition, the relation named by `ancestors`. */
RPCHelpMan MempoolRelatives(bool ancestors)
{
    const std::string name{ancestors ? "getmempoolancestors" : "getmempooldescendants"};
    const std::string word{ancestors ? "ancestor" : "descendant"};
    return RPCHelpMan{
        name,
        "\nIf txid is in the mempool, returns all in-mempool " + word + "s.\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id (must be in mempool)"},
            VERBOSE_ARG,
        },
        {
            RPCResult{"for verbose = false", RPCResult::Type::ARR, "", "",
                      {{RPCResult::Type::STR_HEX, "", "The transaction id of an in-mempool " + word + " transaction"}}},
            RPCResult{"for verbose = true", RPCResult::Type::OBJ_DYNAMIC, "", "",
                      {{RPCResult::Type::OBJ, "transactionid", "", MempoolEntryResultFields()}}},
        },
        RPCHelpExamples{CliHelpExample(name, "\"mytxid\"") + RpcHelpExample(name, "\"mytxid\"")},
        [ancestors, name](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const bool verbose{!request.params[1].isNull() && uv::GetBool(request.params[1])};
            const Txid txid{Txid::FromUint256(ParseHashValue(request.params[0], "parameter 1"))};
            const CTxMemPool& pool{EnsureAnyNodeMempool(request.context)};
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(::cs_main);
            const int32_t height{chainman.ActiveHeight() + 1};
            LOCK(pool.cs);
            CTxMemPool::setEntries relatives;
            if (ancestors) {
                const CTxMemPoolEntry* entry{pool.GetEntry(txid)};
                if (!entry) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Transaction not in mempool");
                relatives = pool.AssumeCalculateMemPoolAncestors(name, *entry, CTxMemPool::Limits::NoLimits(),
                                                                 /*search_for_parents=*/false);
            } else {
                const auto it{pool.FindEntryIter(txid)};
                if (!it) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Transaction not in mempool");
                pool.CollectDescendants(*it, relatives);
                relatives.erase(*it);
            }
            if (!verbose) {
                UniValue o(UniValue::VARR);
                for (const CTxMemPool::txiter& it : relatives) o.push_back(it->GetTx().GetHash().ToString());
                return o;
            }
            UniValue o(UniValue::VOBJ);
            for (const CTxMemPool::txiter& it : relatives) {
                UniValue info(UniValue::VOBJ);
                MempoolEntryToJSON(pool, info, *it, height);
                o.__pushKV(it->GetTx().GetHash().ToString(), std::move(info));
            }
            return o;
        },
    };
}

RPCHelpMan getmempoolancestors() { return MempoolRelatives(/*ancestors=*/true); }
RPCHelpMan getmempooldescendants() { return MempoolRelatives(/*ancestors=*/false); }

const std::string HISTOGRAM_EXAMPLE_FLOORS{
    "[0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 17, 20, 25, 30, 40, 50, 60, 70, 80, 100, 120, 140, 170, 200]"};

RPCHelpMan getmempoolinfo()
{
    return RPCHelpMan{
        "getmempoolinfo",
        "Returns details on the active state of the TX memory pool.\n",
        {
            RPCArg{"fee_histogram|with_fee_histogram",
                   {RPCArg::Type::ARR, RPCArg::Type::BOOL},
                   RPCArg::Presence::OMITTED,
                   "Fee statistics grouped by fee rate ranges",
                   {{"fee_rate", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
                     "Fee rate (in " + CURRENCY_ATOM + "/vB) to group the fees by"}}},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::BOOL, "loaded", "True if the initial load attempt of the persisted mempool finished"},
                {RPCResult::Type::NUM, "size", "Current tx count"},
                {RPCResult::Type::NUM, "bytes",
                 "Sum of all virtual transaction sizes as defined in BIP 141. Differs from actual serialized size because "
                 "witness data is discounted"},
                {RPCResult::Type::NUM, "usage", "Total memory usage for the mempool"},
                {RPCResult::Type::AMOUNT, "total_fee",
                 "Total fees for the mempool in " + CURRENCY_UNIT + ", ignoring modified fees through prioritisetransaction"},
                {RPCResult::Type::NUM, "maxmempool", "Maximum memory usage for the mempool"},
                {RPCResult::Type::AMOUNT, "mempoolminfee",
                 "Minimum fee rate in " + CURRENCY_UNIT +
                     "/kvB for tx to be accepted. Is the maximum of minrelaytxfee and minimum mempool fee"},
                {RPCResult::Type::AMOUNT, "minrelaytxfee", "Current minimum relay fee for transactions"},
                {RPCResult::Type::NUM, "incrementalrelayfee",
                 "minimum fee rate increment for mempool limiting or replacement in " + CURRENCY_UNIT + "/kvB"},
                {RPCResult::Type::NUM, "dustrelayfee",
                 "Current fee rate used to define dust, the value of an output so small it will cost more to spend than its "
                 "value, in " + CURRENCY_UNIT + "/kvB"},
                {RPCResult::Type::NUM, "dustrelayfeefloor", "Minimum fee rate used to define dust in " + CURRENCY_UNIT + "/kvB"},
                {RPCResult::Type::STR, "dustdynamic",
                 "Method for automatic adjustments to dustrelayfee (one of: off, target:<blocks>, or mempool:<kB>)"},
                {RPCResult::Type::NUM, "unbroadcastcount",
                 "Current number of transactions that haven't passed initial broadcast yet"},
                {RPCResult::Type::BOOL, "fullrbf", "True if the mempool accepts RBF without replaceability signaling inspection"},
                {RPCResult::Type::STR, "rbf_policy",
                 "Policy used for replacing conflicting transactions by fee (one of: never, optin, always)"},
                {RPCResult::Type::STR, "truc_policy",
                 "Behaviour for transactions requesting limits (one of: reject, accept, enforce)"},
                {RPCResult::Type::OBJ_DYNAMIC, "fee_histogram", /*optional=*/true, "",
                 {
                     {RPCResult::Type::OBJ, "<fee_rate_group>",
                      "Fee rate group named by its lower bound (in " + CURRENCY_ATOM + "/vB), identical to the \"from_feerate\" field below",
                      {
                          {RPCResult::Type::NUM, "sizes", "Cumulative size of all transactions in the fee rate group (in vBytes)"},
                          {RPCResult::Type::NUM, "count", "Number of transactions in the fee rate group"},
                          {RPCResult::Type::NUM, "fees",
                           "Cumulative fees of all transactions in the fee rate group (in " + CURRENCY_ATOM + ")"},
                          {RPCResult::Type::NUM, "from_feerate",
                           "Group contains transactions with fee rates equal or greater than this value (in " + CURRENCY_ATOM + "/vB)"},
                          {RPCResult::Type::NUM, "to_feerate", /*optional=*/true,
                           "Group contains transactions with fee rates equal or less than this value (in " + CURRENCY_ATOM + "/vB)"},
                      }},
                     {RPCResult::Type::ELIDED, "", ""},
                     {RPCResult::Type::NUM, "total_fees", "Total available fees in mempool (in " + CURRENCY_ATOM + ")"},
                 },
                 /*no_type_check=*/true},
            }},
        RPCHelpExamples{CliHelpExample("getmempoolinfo", "") + CliHelpExample("getmempoolinfo", "\"" + HISTOGRAM_EXAMPLE_FLOORS + "\"") +
                        RpcHelpExample("getmempoolinfo", "") + RpcHelpExample("getmempoolinfo", HISTOGRAM_EXAMPLE_FLOORS)},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::optional<std::vector<int64_t>> floors;
            const UniValue& arg{request.params[0]};
            if (arg.isBool()) {
                if (uv::GetBool(arg)) floors = DEFAULT_FEE_HISTOGRAM_FLOORS;
            } else if (!arg.isNull()) {
                const UniValue& values{uv::GetArray(arg)};
                if (values.empty()) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid number of parameters");
                floors.emplace();
                floors->reserve(values.size());
                for (size_t i = 0; i < values.size(); ++i) {
                    const int64_t value{uv::GetInt64(values[i])};
                    if (value < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Non-negative values are expected");
                    if (i > 0 && value <= floors->back()) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "Strictly increasing values are expected");
                    }
                    floors->push_back(value);
                }
            }
            return MempoolSummaryToJSON(EnsureAnyNodeMempool(request.context), floors);
        },
    };
}

RPCHelpMan maxmempool()
{
    return RPCHelpMan{
        "maxmempool",
        "\nSets the allocated memory for the memory pool.\n",
        {{"megabytes", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The memory allocated in MB"}},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("maxmempool", "150") + RpcHelpExample("maxmempool", "150")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const int megabytes{uv::GetInt32(request.params[0])};
            CTxMemPool& pool{EnsureAnyNodeMempool(request.context)};
            LOCK2(::cs_main, pool.cs);
            const int64_t limit{int64_t{megabytes} * 1'000'000};
            const int64_t minimum{std::max<int64_t>(0, pool.m_opts.limits.descendant_size_vbytes * 40)};
            if (limit < minimum) throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("MaxMempool size %d is too small", megabytes));
            pool.m_opts.size_limit_bytes = limit;
            auto* const* node{std::any_cast<node::NodeContext*>(&request.context)};
            if (node && *node && (*node)->chainman) {
                LimitMempoolSize(pool, (*node)->chainman->GetActiveChainstate().CoinsTip());
            }
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan gettxspendingprevout()
{
    return RPCHelpMan{
        "gettxspendingprevout",
        "Scans the mempool to find transactions spending any of the given outputs",
        {
            {"outputs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
             "The transaction outputs that we want to check, and within each, the txid (string) vout (numeric).",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                  }},
             }},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::OBJ, "", "",
                    {
                        {RPCResult::Type::STR_HEX, "txid", "the transaction id of the checked output"},
                        {RPCResult::Type::NUM, "vout", "the vout value of the checked output"},
                        {RPCResult::Type::STR_HEX, "spendingtxid", /*optional=*/true,
                         "the transaction id of the mempool transaction spending this output (omitted if unspent)"},
                    }}}},
        RPCHelpExamples{
            CliHelpExample("gettxspendingprevout",
                           "\"[{\\\"txid\\\":\\\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\\\",\\\"vout\\\":3}]\"") +
            RpcHelpExample("gettxspendingprevout",
                           "[{\"txid\":\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\",\"vout\":3}]")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const UniValue& output_params{uv::GetArray(request.params[0])};
            if (output_params.empty()) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, outputs are missing");
            std::vector<COutPoint> prevouts;
            prevouts.reserve(output_params.size());
            for (size_t i = 0; i < output_params.size(); ++i) {
                const UniValue& o{uv::GetObj(output_params[i])};
                CheckObjectFieldTypes(o, {{"txid", ExpectedJSONType{false, UniValue::VSTR}}, {"vout", ExpectedJSONType{false, UniValue::VNUM}}},
                                      /*allow_null=*/false, /*strict=*/true);
                const Txid txid{Txid::FromUint256(ParseHashField(o, "txid"))};
                const int nOutput{uv::GetInt32(o["vout"])};
                if (nOutput < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, vout cannot be negative");
                prevouts.emplace_back(txid, static_cast<uint32_t>(nOutput));
            }
            const CTxMemPool& pool{EnsureAnyNodeMempool(request.context)};
            LOCK(pool.cs);
            UniValue result(UniValue::VARR);
            for (const COutPoint& prevout : prevouts) {
                UniValue o(UniValue::VOBJ);
                o.pushKV("txid", prevout.hash.ToString());
                o.pushKV("vout", static_cast<uint64_t>(prevout.n));
                if (const CTransaction* spender{pool.GetSpenderOfOutpoint(prevout)}) {
                    o.pushKV("spendingtxid", spender->GetHash().ToString());
                }
                result.push_back(std::move(o));
            }
            return result;
        },
    };
}

RPCHelpMan listmempooltransactions()
{
    std::vector<RPCResult> verbose_fields{TransactionResultDoc("The transaction id of the mempool transaction")};
    verbose_fields.emplace_back(RPCResult::Type::NUM, "entry_sequence", "The mempool sequence value for this transaction entry.");
    return RPCHelpMan{
        "listmempooltransactions",
        "\nReturns all transactions in the mempool. Can be filtered by mempool_sequence\n\nAllows for syncing with current "
        "mempool entries via polling (not zmq).",
        {
            {"start_sequence", RPCArg::Type::NUM, RPCArg::Default{0},
             "The mempool_sequence to start the results to. Defaults to 0 (zero, all transactions)."},
            VERBOSE_ARG,
        },
        {
            RPCResult{"for verbose = false", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::NUM, "mempool_sequence", "The current max mempool sequence value."},
                          {RPCResult::Type::ARR, "txs", "",
                           {{RPCResult::Type::OBJ, "", "",
                             {
                                 {RPCResult::Type::NUM, "entry_sequence", "The mempool sequence value for this transaction entry."},
                                 {RPCResult::Type::STR_HEX, "txid", "The transaction id"},
                             }}}},
                      }},
            RPCResult{"for verbose = true", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::NUM, "mempool_sequence", "The current max mempool sequence value."},
                          {RPCResult::Type::ARR, "txs", "", {{RPCResult::Type::OBJ, "", "", verbose_fields}}},
                      }},
        },
        RPCHelpExamples{CliHelpExample("listmempooltransactions", "true") + RpcHelpExample("listmempooltransactions", "true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint64_t start{request.params[0].isNull() ? 0 : uv::GetUInt64(request.params[0])};
            const bool verbose{!request.params[1].isNull() && uv::GetBool(request.params[1])};
            return MempoolTransactionsToJSON(EnsureAnyNodeMempool(request.context), verbose, start);
        },
    };
}

/** The help description of one orphan record. */
std::vector<RPCResult> OrphanRecordResultDescriptions()
{
    return {
        {RPCResult::Type::STR_HEX, "txid", "The transaction hash in hex"},
        {RPCResult::Type::STR_HEX, "wtxid", "The transaction witness hash in hex"},
        {RPCResult::Type::NUM, "bytes", "The serialized transaction size in bytes"},
        {RPCResult::Type::NUM, "vsize",
         "The virtual transaction size as defined in BIP 141. This is different from actual serialized size for witness "
         "transactions as witness data is discounted. CAUTION: Since orphan transactions are missing input data, this can "
         "be incorrect!"},
        {RPCResult::Type::NUM, "weight", "The transaction weight as defined in BIP 141."},
        {RPCResult::Type::TIMESTAMP, "entry", "The entry time into the orphanage expressed in " + UNIX_EPOCH_TIME_TEXT},
        {RPCResult::Type::TIMESTAMP, "expiration", "The orphan expiration time expressed in " + UNIX_EPOCH_TIME_TEXT},
        {RPCResult::Type::ARR, "from", "", {{RPCResult::Type::NUM, "peer_id", "Peer ID"}}},
    };
}

RPCHelpMan getorphantxs()
{
    std::vector<RPCResult> with_hex{OrphanRecordResultDescriptions()};
    with_hex.emplace_back(RPCResult::Type::STR_HEX, "hex", "The serialized, hex-encoded transaction data");
    return RPCHelpMan{
        "getorphantxs",
        "\nShows transactions in the tx orphanage.\n\nEXPERIMENTAL warning: this call may be changed in future releases.\n",
        {{"verbosity", RPCArg::Type::NUM, RPCArg::Default{0},
          "0 for an array of txids (may contain duplicates), 1 for an array of objects with tx details, and 2 for details "
          "from (1) and tx hex",
          RPCArgDisplayOptions{.no_type_check = true}}},
        {
            RPCResult{"for verbose = 0", RPCResult::Type::ARR, "", "",
                      {{RPCResult::Type::STR_HEX, "txid", "The transaction hash in hex"}}},
            RPCResult{"for verbose = 1", RPCResult::Type::ARR, "", "",
                      {{RPCResult::Type::OBJ, "", "", OrphanRecordResultDescriptions()}}},
            RPCResult{"for verbose = 2", RPCResult::Type::ARR, "", "", {{RPCResult::Type::OBJ, "", "", with_hex}}},
        },
        RPCHelpExamples{CliHelpExample("getorphantxs", "2") + RpcHelpExample("getorphantxs", "2")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::vector<OrphanSnapshot> orphans{
                EnsureNodePeerman(EnsureAnyNodeContext(request.context)).GetOrphanTransactions()};
            const int verbosity{ParseVerbosityArg(request.params[0], /*default_verbosity=*/0, /*allow_bool=*/false)};
            if (verbosity < 0 || verbosity > 2) {
                throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Invalid verbosity value %d", verbosity));
            }
            UniValue ret(UniValue::VARR);
            for (const OrphanSnapshot& orphan : orphans) {
                if (verbosity == 0) {
                    ret.push_back(orphan.transaction->GetHash().ToString());
                    continue;
                }
                UniValue o{OrphanRecordToJSON(orphan)};
                if (verbosity == 2) o.pushKV("hex", EncodeTransactionHex(*orphan.transaction));
                ret.push_back(std::move(o));
            }
            return ret;
        },
    };
}

} // namespace

void RegisterMempoolRPCs(CRPCCommandTable& t)
{
    static const CRPCCommand commands[]{
        {"rawtransactions", &sendrawtransaction},
        {"rawtransactions", &testmempoolaccept},
        {"blockchain", &getmempoolancestors},
        {"blockchain", &getmempooldescendants},
        {"blockchain", &getmempoolentry},
        {"blockchain", &gettxspendingprevout},
        {"blockchain", &getmempoolinfo},
        {"blockchain", &getrawmempool},
        {"blockchain", &importmempool},
        {"blockchain", &savemempool},
        {"blockchain", &maxmempool},
        {"hidden", &getorphantxs},
        {"rawtransactions", &submitpackage},
        {"rawtransactions", &listmempooltransactions},
    };
    for (const auto& c : commands) t.appendCommand(c.name, &c);
}
