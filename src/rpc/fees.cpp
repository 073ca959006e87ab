// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/fees.h>

#include <common/messages.h>
#include <core_write.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/util.h>
#include <sync.h>
#include <txmempool.h>
#include <univalue.h>
#include <util/check.h>
#include <validationinterface.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

UniValue RangeToJSON(const EstimateBucketRange& range)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("startrange", std::round(range.startRange));
    obj.pushKV("endrange", std::round(range.endRange));
    obj.pushKV("withintarget", std::round(range.withinTarget * 100.0) / 100.0);
    obj.pushKV("totalconfirmed", std::round(range.totalConfirmed * 100.0) / 100.0);
    obj.pushKV("inmempool", std::round(range.inMempool * 100.0) / 100.0);
    obj.pushKV("leftmempool", std::round(range.leftMempool * 100.0) / 100.0);
    return obj;
}

std::vector<RPCResult> RangeResults()
{
    return {
        {RPCResult::Type::NUM, "startrange", "start of feerate range"},
        {RPCResult::Type::NUM, "endrange", "end of feerate range"},
        {RPCResult::Type::NUM, "withintarget", "number of txs over history horizon in the feerate range that were confirmed within target"},
        {RPCResult::Type::NUM, "totalconfirmed", "number of txs over history horizon in the feerate range that were confirmed at any point"},
        {RPCResult::Type::NUM, "inmempool", "current number of txs in mempool in the feerate range unconfirmed for at least target blocks"},
        {RPCResult::Type::NUM, "leftmempool", "number of txs over history horizon in the feerate range that left mempool unconfirmed after target"},
    };
}

} // namespace

static RPCHelpMan estimatesmartfee()
{
    return RPCHelpMan{
        "estimatesmartfee",
        "\nEstimates the approximate fee per kilobyte needed for a transaction to begin\n"
        "confirmation within conf_target blocks if possible and return the number of blocks\n"
        "for which the estimate is valid. Uses virtual transaction size as defined\n"
        "in BIP 141 (witness data is discounted).\n",
        {
            {"conf_target", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "Confirmation target in blocks (1 - 1008)"},
            {"estimate_mode", RPCArg::Type::STR, RPCArg::Default{"economical"},
             "The fee estimate mode.\n" + DescribeFeeEstimateModes("default mode will be used")},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "feerate", /*optional=*/true,
                       "estimate fee rate in " + CURRENCY_UNIT + "/kvB (only present if no errors were encountered)"},
                      {RPCResult::Type::ARR, "errors", /*optional=*/true, "Errors encountered during processing (if there are any)",
                       {{RPCResult::Type::STR, "", "error"}}},
                      {RPCResult::Type::NUM, "blocks",
                       "block number where estimate was found\n"
                       "The request target will be clamped between 2 and the highest target\n"
                       "fee estimation is able to return based on how long it has been running.\n"
                       "An error is returned if not enough transactions and blocks\n"
                       "have been observed to make an estimate for any number of blocks."},
                  }},
        RPCHelpExamples{CliHelpExample("estimatesmartfee", "6") + RpcHelpExample("estimatesmartfee", "6")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CBlockPolicyEstimator& fee_estimator = EnsureAnyNodeFeeEstimator(request.context);
            const node::NodeContext& node = EnsureAnyNodeContext(request.context);
            const CTxMemPool& mempool = EnsureNodeMempool(node);
            CHECK_NONFATAL(mempool.m_opts.signals)->SyncWithValidationInterfaceQueue();
            const unsigned int max_target = fee_estimator.MaxTargetForHorizon(EstimatorHorizon::LONG);
            const unsigned int conf_target = ParseConfTargetArg(request.params[0], max_target);
            bool conservative = false;
            if (request.params.size() > 1 && !request.params[1].isNull()) {
                FeeEstimateMode fee_mode;
                if (!ParseFeeEstimateMode(request.params[1].get_str(), fee_mode)) {
                    throw MakeJSONRPCError(BAD_PARAMETER, InvalidFeeEstimateModeMessage());
                }
                if (fee_mode == FeeEstimateMode::CONSERVATIVE) conservative = true;
            }

            UniValue result(UniValue::VOBJ);
            UniValue errors(UniValue::VARR);
            FeeEstimateDetails details;
            CFeeRate feeRate = fee_estimator.EstimateSmartFee(static_cast<int>(conf_target), &details, conservative);
            if (feeRate != CFeeRate(0)) {
                const CFeeRate min_mempool_feerate = mempool.GetRollingMinFee();
                const CFeeRate min_relay_feerate = mempool.m_opts.min_relay_fee_rate;
                feeRate = std::max({feeRate, min_mempool_feerate, min_relay_feerate});
                result.pushKV("feerate", AmountToJSONValue(feeRate.GetFeePerK()));
            } else {
                errors.push_back("Insufficient data or no feerate found");
                result.pushKV("errors", std::move(errors));
            }
            result.pushKV("blocks", details.returnedTarget);
            return result;
        },
    };
}

static RPCHelpMan estimaterawfee()
{
    const std::vector<RPCResult> horizon_members{
        {RPCResult::Type::NUM, "feerate", /*optional=*/true, "estimate fee rate in " + CURRENCY_UNIT + "/kvB"},
        {RPCResult::Type::NUM, "decay", "exponential decay (per block) for historical moving average of confirmation data"},
        {RPCResult::Type::NUM, "scale", "The resolution of confirmation targets at this time horizon"},
        {RPCResult::Type::OBJ, "pass", /*optional=*/true, "information about the lowest range of feerates to succeed in meeting the threshold",
         RangeResults()},
        {RPCResult::Type::OBJ, "fail", /*optional=*/true, "information about the highest range of feerates to fail to meet the threshold",
         {{RPCResult::Type::ELIDED, "", ""}}},
        {RPCResult::Type::ARR, "errors", /*optional=*/true, "Errors encountered during processing (if there are any)",
         {{RPCResult::Type::STR, "error", ""}}},
    };
    return RPCHelpMan{
        "estimaterawfee",
        "\nWARNING: This interface is unstable and may disappear or change!\n"
        "\nWARNING: This is an advanced API call that is tightly coupled to the specific\n"
        "implementation of fee estimation. The parameters it can be called with\n"
        "and the results it returns will change if the internal implementation changes.\n"
        "\nEstimates the approximate fee per kilobyte needed for a transaction to begin\n"
        "confirmation within conf_target blocks if possible. Uses virtual transaction size as\n"
        "defined in BIP 141 (witness data is discounted).\n",
        {
            {"conf_target", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "Confirmation target in blocks (1 - 1008)"},
            {"threshold", RPCArg::Type::NUM, RPCArg::Default{0.95},
             "The proportion of transactions in a given feerate range that must have been\n"
             "confirmed within conf_target in order to consider those feerates as high enough and proceed to check\n"
             "lower buckets."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "Results are returned for any horizon which tracks blocks up to the confirmation target",
                  {
                      {RPCResult::Type::OBJ, "short", /*optional=*/true, "estimate for short time horizon", horizon_members},
                      {RPCResult::Type::OBJ, "medium", /*optional=*/true, "estimate for medium time horizon",
                       {{RPCResult::Type::ELIDED, "", ""}}},
                      {RPCResult::Type::OBJ, "long", /*optional=*/true, "estimate for long time horizon",
                       {{RPCResult::Type::ELIDED, "", ""}}},
                  }},
        RPCHelpExamples{CliHelpExample("estimaterawfee", "6 0.9")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CBlockPolicyEstimator& fee_estimator = EnsureAnyNodeFeeEstimator(request.context);
            const node::NodeContext& node = EnsureAnyNodeContext(request.context);
            CHECK_NONFATAL(node.validation_signals)->SyncWithValidationInterfaceQueue();
            const unsigned int max_target = fee_estimator.MaxTargetForHorizon(EstimatorHorizon::LONG);
            const unsigned int conf_target = ParseConfTargetArg(request.params[0], max_target);
            double threshold = 0.95;
            if (request.params.size() > 1 && !request.params[1].isNull()) threshold = request.params[1].get_real();
            if (threshold < 0 || threshold > 1) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid threshold");

            UniValue result(UniValue::VOBJ);
            for (const EstimatorHorizon horizon : {EstimatorHorizon::SHORT, EstimatorHorizon::MEDIUM, EstimatorHorizon::LONG}) {
                if (conf_target > fee_estimator.MaxTargetForHorizon(horizon)) continue;
                EstimationResult buckets;
                const CFeeRate feerate = fee_estimator.EstimateRawFee(static_cast<int>(conf_target), threshold, horizon, &buckets);
                UniValue horizon_result(UniValue::VOBJ);
                const UniValue passbucket = RangeToJSON(buckets.pass);
                const UniValue failbucket = RangeToJSON(buckets.fail);
                if (feerate != CFeeRate(0)) {
                    horizon_result.pushKV("feerate", AmountToJSONValue(feerate.GetFeePerK()));
                    horizon_result.pushKV("decay", buckets.decay);
                    horizon_result.pushKV("scale", static_cast<int>(buckets.scale));
                    horizon_result.pushKV("pass", passbucket);
                    // A fail range exists only when some range failed.
                    if (buckets.fail.startRange != -1) horizon_result.pushKV("fail", failbucket);
                } else {
                    horizon_result.pushKV("decay", buckets.decay);
                    horizon_result.pushKV("scale", static_cast<int>(buckets.scale));
                    horizon_result.pushKV("fail", failbucket);
                    UniValue errors(UniValue::VARR);
                    errors.push_back("Insufficient data or no feerate found which meets threshold");
                    horizon_result.pushKV("errors", std::move(errors));
                }
                result.pushKV(HorizonName(horizon), std::move(horizon_result));
            }
            return result;
        },
    };
}

static RPCHelpMan savefeeestimates()
{
    return RPCHelpMan{
        "savefeeestimates",
        "\nDumps the fee estimates to disk. It will fail until the previous dump is fully loaded.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("savefeeestimates", "") + RpcHelpExample("savefeeestimates", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            static Mutex dump_mutex;
            LOCK(dump_mutex);
            CBlockPolicyEstimator& fee_estimator = EnsureAnyNodeFeeEstimator(request.context);
            if (!fee_estimator.FlushFeeEstimates()) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Unable to dump fee estimates to disk");
            }
            return NullUniValue;
        },
    };
}

void RegisterFeeRPCs(CRPCCommandTable& table)
{
    static const CRPCCommand commands[]{
        {"util", &estimatesmartfee},
        {"util", &savefeeestimates},
        {"hidden", &estimaterawfee},
    };
    for (const CRPCCommand& c : commands) table.appendCommand(c.name, &c);
}
