// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_stats.h>

#include <chain.h>
#include <coins.h>
#include <consensus/amount.h>
#include <kernel/chainparams.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/script.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/check.h>
#include <validation.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace {

constexpr int64_t MAX_TX_SIZE_START{4'000'000};

bool SelectsAny(const std::set<std::string>& selection, std::initializer_list<std::string_view> names)
{
    if (selection.empty()) return true;
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return selection.count(std::string{n}) > 0; });
}

} // namespace

int64_t TruncatedMedian(std::vector<int64_t>& values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n{values.size()};
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2;
}

void WeightedFeeRatePercentiles(std::array<int64_t, 5>& result, std::vector<std::pair<int64_t, int64_t>>& rates_and_weights,
                                int64_t total_weight)
{
    if (rates_and_weights.empty()) return;
    std::sort(rates_and_weights.begin(), rates_and_weights.end());
    const double t{static_cast<double>(total_weight)};
    const std::array<double, 5> thresholds{t / 10, t * 0.25, 0.5 * t, 3 * t * 0.25, (t * 9) / 10};
    int64_t cumulative{0};
    size_t next{0};
    for (const auto& [rate, weight] : rates_and_weights) {
        cumulative += weight;
        while (next < result.size() && static_cast<double>(cumulative) >= thresholds[next]) {
            result[next++] = rate;
        }
    }
    while (next < result.size()) result[next++] = rates_and_weights.back().first;
}

int64_t OutputSizeRecord(const CScript& script)
{
    uint64_t size{8};
    CountCompactSize(size, script.size());
    return static_cast<int64_t>(size + script.size()) + 41;
}

UniValue ComputeBlockStats(const CBlock& block, const CBlockUndo& undo, const BlockStatsFacts& facts,
                           const std::set<std::string>& selection)
{
    const bool do_all{selection.empty()};
    const bool loop_inputs{SelectsAny(selection, {"medianfee", "feerate_percentiles", "utxo_increase", "utxo_increase_actual",
                                                  "utxo_size_inc", "utxo_size_inc_actual", "totalfee", "avgfee", "avgfeerate",
                                                  "minfee", "maxfee", "minfeerate", "maxfeerate"})};
    const bool loop_outputs{loop_inputs || SelectsAny(selection, {"total_out"})};
    const bool do_calculate_size{SelectsAny(selection, {"mediantxsize", "total_size", "avgtxsize", "mintxsize", "maxtxsize",
                                                        "swtotal_size"})};
    const bool do_calculate_weight{SelectsAny(selection, {"total_weight", "avgfeerate", "swtotal_weight", "feerate_percentiles",
                                                          "minfeerate", "maxfeerate"})};
    const bool do_calculate_sw{SelectsAny(selection, {"swtxs", "swtotal_size", "swtotal_weight"})};
    const bool keep_fees{do_all || selection.count("medianfee")};
    const bool keep_sizes{do_all || selection.count("mediantxsize")};
    const bool keep_rates{do_all || selection.count("feerate_percentiles")};

    int64_t ins{0}, outs{0}, utxos{0}, utxo_size_inc{0}, utxo_size_inc_actual{0};
    CAmount total_out{0}, totalfee{0}, maxfee{0}, minfee{MAX_MONEY};
    int64_t maxfeerate{0}, minfeerate{MAX_MONEY};
    int64_t maxtxsize{0}, mintxsize{MAX_TX_SIZE_START}, total_size{0}, total_weight{0};
    int64_t swtxs{0}, swtotal_size{0}, swtotal_weight{0};
    std::vector<int64_t> fee_array, txsize_array;
    std::vector<std::pair<int64_t, int64_t>> feerate_array;

    for (size_t i{0}; i < block.vtx.size(); ++i) {
        const CTransaction& tx{*block.vtx[i]};
        outs += static_cast<int64_t>(tx.vout.size());

        CAmount tx_out{0};
        if (loop_outputs) {
            for (const CTxOut& out : tx.vout) {
                tx_out += out.nValue;
                const int64_t record{OutputSizeRecord(out.scriptPubKey)};
                utxo_size_inc += record;
                if (facts.height == 0 || (facts.duplicate_coinbase && tx.IsCoinBase()) ||
                    IsUnspendableScript(out.scriptPubKey)) {
                    continue;
                }
                ++utxos;
                utxo_size_inc_actual += record;
            }
        }
        if (tx.IsCoinBase()) continue;

        ins += static_cast<int64_t>(tx.vin.size());
        total_out += tx_out;

        int64_t tx_size{0};
        if (do_calculate_size) {
            uint64_t size{0};
            CountTransactionSize(size, tx, /*include_witness=*/true);
            tx_size = static_cast<int64_t>(size);
            if (keep_sizes) txsize_array.push_back(tx_size);
            maxtxsize = std::max(maxtxsize, tx_size);
            mintxsize = std::min(mintxsize, tx_size);
            total_size += tx_size;
        }
        int64_t weight{0};
        if (do_calculate_weight) {
            uint64_t stripped{0}, full{0};
            CountTransactionSize(stripped, tx, /*include_witness=*/false);
            CountTransactionSize(full, tx, /*include_witness=*/true);
            weight = static_cast<int32_t>(stripped * 3 + full);
            total_weight += weight;
        }
        if (do_calculate_sw && tx.HasWitnessData()) {
            ++swtxs;
            swtotal_size += tx_size;
            swtotal_weight += weight;
        }
        if (loop_inputs) {
            // A record with too few entries is a damaged undo file: at() reports it as a range error.
            const TxUndo& txundo{undo.vtxundo.at(i - 1)};
            CAmount tx_in{0};
            for (const Coin& coin : txundo.vprevout) {
                tx_in += coin.out.nValue;
                const int64_t record{OutputSizeRecord(coin.out.scriptPubKey)};
                utxo_size_inc -= record;
                utxo_size_inc_actual -= record;
            }
            const CAmount txfee{tx_in - tx_out};
            CHECK_NONFATAL(MoneyRange(txfee));
            if (keep_fees) fee_array.push_back(txfee);
            maxfee = std::max(maxfee, txfee);
            minfee = std::min(minfee, txfee);
            totalfee += txfee;
            const int64_t feerate{weight ? (txfee * 4) / weight : 0};
            if (keep_rates) feerate_array.emplace_back(feerate, weight);
            maxfeerate = std::max(maxfeerate, feerate);
            minfeerate = std::min(minfeerate, feerate);
        }
    }

    std::array<int64_t, 5> percentiles{0, 0, 0, 0, 0};
    WeightedFeeRatePercentiles(percentiles, feerate_array, total_weight);
    UniValue percentiles_json(UniValue::VARR);
    for (const int64_t p : percentiles) percentiles_json.push_back(p);

    const uint64_t txs{block.vtx.size()};
    UniValue ret_all(UniValue::VOBJ);
    ret_all.pushKV("avgfee", txs > 1 ? static_cast<int64_t>(static_cast<uint64_t>(totalfee) / (txs - 1)) : 0);
    ret_all.pushKV("avgfeerate", total_weight ? (totalfee * 4) / total_weight : 0);
    ret_all.pushKV("avgtxsize", txs > 1 ? static_cast<int64_t>(static_cast<uint64_t>(total_size) / (txs - 1)) : 0);
    ret_all.pushKV("blockhash", facts.hash.GetHex());
    ret_all.pushKV("feerate_percentiles", std::move(percentiles_json));
    ret_all.pushKV("height", facts.height);
    ret_all.pushKV("ins", ins);
    ret_all.pushKV("maxfee", maxfee);
    ret_all.pushKV("maxfeerate", maxfeerate);
    ret_all.pushKV("maxtxsize", maxtxsize);
    ret_all.pushKV("medianfee", TruncatedMedian(fee_array));
    ret_all.pushKV("mediantime", facts.mediantime);
    ret_all.pushKV("mediantxsize", TruncatedMedian(txsize_array));
    ret_all.pushKV("minfee", minfee == MAX_MONEY ? 0 : minfee);
    ret_all.pushKV("minfeerate", minfeerate == MAX_MONEY ? 0 : minfeerate);
    ret_all.pushKV("mintxsize", mintxsize == MAX_TX_SIZE_START ? 0 : mintxsize);
    ret_all.pushKV("outs", outs);
    ret_all.pushKV("subsidy", facts.subsidy);
    ret_all.pushKV("swtotal_size", swtotal_size);
    ret_all.pushKV("swtotal_weight", swtotal_weight);
    ret_all.pushKV("swtxs", swtxs);
    ret_all.pushKV("time", facts.time);
    ret_all.pushKV("total_out", total_out);
    ret_all.pushKV("total_size", total_size);
    ret_all.pushKV("total_weight", total_weight);
    ret_all.pushKV("totalfee", totalfee);
    ret_all.pushKV("txs", txs);
    ret_all.pushKV("utxo_increase", outs - ins);
    ret_all.pushKV("utxo_size_inc", utxo_size_inc);
    ret_all.pushKV("utxo_increase_actual", utxos - ins);
    ret_all.pushKV("utxo_size_inc_actual", utxo_size_inc_actual);

    if (do_all) return ret_all;
    UniValue ret(UniValue::VOBJ);
    for (const std::string& stat : selection) {
        const UniValue& value{find_value(ret_all, stat)};
        if (value.isNull()) {
            throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Invalid selected statistic '%s'", stat));
        }
        ret.pushKV(stat, value);
    }
    return ret;
}

UniValue ChainTxStatsJSON(const CBlockIndex& end, std::optional<int32_t> nblocks, int64_t target_spacing)
{
    AssertLockHeld(cs_main);
    int32_t blockcount;
    if (!nblocks) {
        const int64_t month{2'592'000 / target_spacing};
        blockcount = static_cast<int32_t>(std::min<int64_t>(month, int64_t{end.nHeight} - 1));
        if (blockcount <= 0) blockcount = 0;
    } else {
        blockcount = *nblocks;
        if (blockcount < 0 || (blockcount > 0 && blockcount >= end.nHeight)) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Invalid block count: should be between 0 and the block's height - 1");
        }
    }
    const CBlockIndex& start{
        *CHECK_NONFATAL(end.GetAncestor(end.nHeight - blockcount), "pindex->GetAncestor(pindex->nHeight - blockcount)")};
    const int64_t interval{end.MedianTimePast() - start.MedianTimePast()};

    UniValue ret(UniValue::VOBJ);
    ret.pushKV("time", int64_t{end.nTime});
    if (end.m_chain_tx_count) ret.pushKV("txcount", end.m_chain_tx_count);
    ret.pushKV("window_final_block_hash", end.GetBlockHash().GetHex());
    ret.pushKV("window_final_block_height", end.nHeight);
    ret.pushKV("window_block_count", blockcount);
    if (blockcount > 0) {
        ret.pushKV("window_interval", interval);
        if (end.m_chain_tx_count != 0 && start.m_chain_tx_count != 0) {
            const uint64_t window_tx_count{end.m_chain_tx_count - start.m_chain_tx_count};
            ret.pushKV("window_tx_count", window_tx_count);
            if (interval > 0) {
                ret.pushKV("txrate", static_cast<double>(window_tx_count) / static_cast<double>(interval));
            }
        }
    }
    return ret;
}

RPCHelpMan getchaintxstats()
{
    return RPCHelpMan{
        "getchaintxstats",
        "\nCompute statistics about the total number and rate of transactions in the chain.\n",
        {
            {"nblocks", RPCArg::Type::NUM, RPCArg::DefaultText{"one month"}, "Size of the window in number of blocks"},
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::DefaultText{"chain tip"}, "The hash of the block that ends the window."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::TIMESTAMP, "time", "The timestamp for the final block in the window, expressed in " + UNIX_EPOCH_TIME_TEXT},
                      {RPCResult::Type::NUM, "txcount", /*optional=*/true,
                       "The total number of transactions in the chain up to that point, if known. It may be unknown when using assumeutxo."},
                      {RPCResult::Type::STR_HEX, "window_final_block_hash", "The hash of the final block in the window"},
                      {RPCResult::Type::NUM, "window_final_block_height", "The height of the final block in the window."},
                      {RPCResult::Type::NUM, "window_block_count", "Size of the window in number of blocks"},
                      {RPCResult::Type::NUM, "window_interval", /*optional=*/true,
                       "The elapsed time in the window in seconds. Only returned if \"window_block_count\" is > 0"},
                      {RPCResult::Type::NUM, "window_tx_count", /*optional=*/true,
                       "The number of transactions in the window. Only returned if \"window_block_count\" is > 0 and if txcount "
                       "exists for the start and end of the window."},
                      {RPCResult::Type::NUM, "txrate", /*optional=*/true,
                       "The average rate of transactions per second in the window. Only returned if \"window_interval\" is > 0 "
                       "and if window_tx_count exists."},
                  }},
        RPCHelpExamples{CliHelpExample("getchaintxstats", "") + RpcHelpExample("getchaintxstats", "2016")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            const int64_t spacing{chainman.GetParams().GetConsensus().nTargetSpacing};
            const CBlockIndex* pindex;
            std::optional<uint256> hash;
            if (!request.params[1].isNull()) hash = ParseHashValue(request.params[1], "blockhash");
            LOCK(cs_main);
            if (hash) {
                pindex = chainman.m_blockman.LookupBlockIndex(*hash);
                if (!pindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
                if (!chainman.ActiveChain().Contains(pindex)) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Block is not in main chain");
                }
            } else {
                pindex = chainman.ActiveChain().Tip();
            }
            CHECK_NONFATAL(pindex != nullptr);
            std::optional<int32_t> nblocks;
            if (!request.params[0].isNull()) nblocks = uv::GetInt32(request.params[0]);
            return ChainTxStatsJSON(*pindex, nblocks, spacing);
        },
    };
}

namespace {

RPCResult StatDoc(RPCResult::Type type, const std::string& key, const std::string& help)
{
    return {type, key, /*optional=*/true, help};
}

} // namespace

RPCHelpMan getblockstats()
{
    using T = RPCResult::Type;
    return RPCHelpMan{
        "getblockstats",
        "\nCompute per block statistics for a given window. All amounts are in quintars.\n"
        "It won't work for some heights with pruning.\n",
        {
            {"hash_or_height", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The block hash or height of the target block",
             RPCArgDisplayOptions{.no_type_check = true, .type_text = {"", "string or numeric"}}},
            {"stats", RPCArg::Type::ARR, RPCArg::DefaultText{"all values"}, "Values to plot (see result below)",
             {
                 {"height", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "Selected statistic"},
                 {"time", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "Selected statistic"},
             },
             RPCArgDisplayOptions{.oneline_description = "stats"}},
        },
        RPCResult{T::OBJ, "", "",
                  {
                      StatDoc(T::NUM, "avgfee", "Average fee in the block"),
                      StatDoc(T::NUM, "avgfeerate", "Average feerate (in quintars per virtual byte)"),
                      StatDoc(T::NUM, "avgtxsize", "Average transaction size"),
                      StatDoc(T::STR_HEX, "blockhash", "The block hash (to check for potential reorgs)"),
                      {T::ARR_TUPLE, "feerate_percentiles", /*optional=*/true,
                       "Feerates at the 10th, 25th, 50th, 75th, and 90th percentile weight unit (in quintars per virtual byte)",
                       {
                           {T::NUM, "10th_percentile_feerate", "The 10th percentile feerate"},
                           {T::NUM, "25th_percentile_feerate", "The 25th percentile feerate"},
                           {T::NUM, "50th_percentile_feerate", "The 50th percentile feerate"},
                           {T::NUM, "75th_percentile_feerate", "The 75th percentile feerate"},
                           {T::NUM, "90th_percentile_feerate", "The 90th percentile feerate"},
                       }},
                      StatDoc(T::NUM, "height", "The height of the block"),
                      StatDoc(T::NUM, "ins", "The number of inputs (excluding coinbase)"),
                      StatDoc(T::NUM, "maxfee", "Maximum fee in the block"),
                      StatDoc(T::NUM, "maxfeerate", "Maximum feerate (in quintars per virtual byte)"),
                      StatDoc(T::NUM, "maxtxsize", "Maximum transaction size"),
                      StatDoc(T::NUM, "medianfee", "Truncated median fee in the block"),
                      StatDoc(T::NUM, "mediantime", "The block median time past"),
                      StatDoc(T::NUM, "mediantxsize", "Truncated median transaction size"),
                      StatDoc(T::NUM, "minfee", "Minimum fee in the block"),
                      StatDoc(T::NUM, "minfeerate", "Minimum feerate (in quintars per virtual byte)"),
                      StatDoc(T::NUM, "mintxsize", "Minimum transaction size"),
                      StatDoc(T::NUM, "outs", "The number of outputs"),
                      StatDoc(T::NUM, "subsidy", "The block subsidy"),
                      StatDoc(T::NUM, "swtotal_size", "Total size of all segwit transactions"),
                      StatDoc(T::NUM, "swtotal_weight", "Total weight of all segwit transactions"),
                      StatDoc(T::NUM, "swtxs", "The number of segwit transactions"),
                      StatDoc(T::NUM, "time", "The block time"),
                      StatDoc(T::NUM, "total_out", "Total amount in all outputs (excluding coinbase and thus reward [ie subsidy + totalfee])"),
                      StatDoc(T::NUM, "total_size", "Total size of all non-coinbase transactions"),
                      StatDoc(T::NUM, "total_weight", "Total weight of all non-coinbase transactions"),
                      StatDoc(T::NUM, "totalfee", "The fee total"),
                      StatDoc(T::NUM, "txs", "The number of transactions (including coinbase)"),
                      StatDoc(T::NUM, "utxo_increase", "The increase/decrease in the number of unspent outputs (not discounting op_return and similar)"),
                      StatDoc(T::NUM, "utxo_size_inc", "The increase/decrease in size for the utxo index (not discounting op_return and similar)"),
                      StatDoc(T::NUM, "utxo_increase_actual", "The increase/decrease in the number of unspent outputs, not counting unspendables"),
                      StatDoc(T::NUM, "utxo_size_inc_actual", "The increase/decrease in size for the utxo index, not counting unspendables"),
                  }},
        RPCHelpExamples{
            CliHelpExample("getblockstats", R"('"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153"' '["minfeerate","avgfeerate"]')") +
            CliHelpExample("getblockstats", R"(1000 '["minfeerate","avgfeerate"]')") +
            RpcHelpExample("getblockstats", R"("000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153", ["minfeerate","avgfeerate"])") +
            RpcHelpExample("getblockstats", R"(1000, ["minfeerate","avgfeerate"])")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            const CBlockIndex& pindex{*CHECK_NONFATAL(ParseHashOrHeight(request.params[0], chainman))};

            std::set<std::string> selection;
            if (!request.params[1].isNull()) {
                for (const UniValue& stat : uv::GetValues(uv::GetArray(request.params[1]))) selection.insert(uv::GetStr(stat));
            }
            const CBlock block{ReadBlockOrThrow(chainman.m_blockman, pindex)};
            const CBlockUndo undo{ReadBlockUndoOrThrow(chainman.m_blockman, pindex)};

            BlockStatsFacts facts;
            {
                LOCK(cs_main);
                facts.hash = pindex.GetBlockHash();
                facts.height = pindex.nHeight;
                facts.time = int64_t{pindex.nTime};
                facts.mediantime = pindex.MedianTimePast();
                facts.duplicate_coinbase = IsDuplicateCoinbaseBlock(pindex);
            }
            facts.subsidy = CalculateBlockSubsidy(facts.height, chainman.GetConsensus());
            return ComputeBlockStats(block, undo, facts, selection);
        },
    };
}
