// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/mempool_submit.h>

#include <coins.h>
#include <common/messages.h>
#include <core_memusage.h>
#include <core_read.h>
#include <core_write.h>
#include <mempool_accept.h>
#include <mempool_chainstate.h>
#include <node/context.h>
#include <node/mempool_persist.h>
#include <node/transaction.h>
#include <policy/packages.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/moneystr.h>
#include <validation.h>

#include <set>
#include <string>
#include <vector>

const CFeeRate DEFAULT_MAX_RAW_TX_FEE_RATE{10'000'000};

IgnoreRejectsType ParseIgnoreRejects(const UniValue& list)
{
    IgnoreRejectsType reasons;
    if (list.isNull()) return reasons;
    for (const UniValue& reason : uv::GetValues(list)) reasons.insert(uv::GetStr(reason));
    return reasons;
}

SendRawLimits ParseSendRawLimits(const UniValue& arg2, const UniValue& arg3, const UniValue& arg4)
{
    SendRawLimits limits{.max_fee_rate = DEFAULT_MAX_RAW_TX_FEE_RATE, .max_burn = 0, .ignore_rejects = arg4};
    // Older callers put the reject list where the limits now stand.
    if (arg2.isArray() && arg3.isNull() && arg4.isNull()) {
        limits.ignore_rejects = arg2;
        return limits;
    }
    if (!arg2.isNull()) limits.max_fee_rate = ParseFeeRateArg(arg2);
    if (arg3.isArray() && arg4.isNull()) {
        limits.ignore_rejects = arg3;
    } else if (!arg3.isNull()) {
        limits.max_burn = AmountFromJSONValue(arg3);
    }
    return limits;
}

void CheckBurnLimit(const CMutableTransaction& mtx, CAmount max_burn)
{
    for (const CTxOut& out : mtx.vout) {
        const bool burns{IsUnspendableScript(out.scriptPubKey) || !out.scriptPubKey.HasOnlyValidOps()};
        if (burns && out.nValue > max_burn) throw MakeTransactionRPCError(TransactionError::UNSPENDABLE_ABOVE_CONFIGURED_MAXIMUM);
    }
}

namespace {

// Built when a command's help is made, never at static initialisation: the currency unit is a global
// of another file, which may not be constructed yet then (the help would read "expressed in /kvB").
std::string MaxFeeRateHelp()
{
    return "Reject transactions whose fee rate is higher than the specified value, expressed in " + CURRENCY_UNIT +
           "/kvB.\nFee rates larger than 1VSR/kvB are rejected.\nSet to 0 to accept any fee rate.";
}
std::string MaxBurnHelp()
{
    return "Reject transactions with provably unspendable outputs (e.g. 'datacarrier' outputs that use the OP_RETURN "
           "opcode) greater than the specified value, expressed in " + CURRENCY_UNIT +
           ".\nIf burning funds through unspendable outputs is desired, increase this value.\nThis check is based on "
           "heuristics and does not guarantee spendability of outputs.\n";
}

RPCArg MaxFeeRateArg()
{
    return {"maxfeerate", RPCArg::Type::AMOUNT, RPCArg::Default{FormatMoneyAmount(DEFAULT_MAX_RAW_TX_FEE_RATE.GetFeePerK())},
            MaxFeeRateHelp()};
}

RPCArg MaxBurnArg() { return {"maxburnamount", RPCArg::Type::AMOUNT, RPCArg::Default{FormatMoneyAmount(0)}, MaxBurnHelp()}; }

RPCArg IgnoreRejectsArg()
{
    return {"ignore_rejects", RPCArg::Type::ARR, RPCArg::Default{UniValue{UniValue::VARR}},
            "Rejection conditions to ignore, eg 'txn-mempool-conflict'",
            {{"reject_reason", RPCArg::Type::STR, RPCArg::Presence::OMITTED, ""}}};
}

/** Whether the reject list waives the callers' own fee-rate limit. */
bool WaivesFeeLimit(const IgnoreRejectsType& reasons)
{
    return reasons.contains("absurdly-high-fee") || reasons.contains("max-fee-exceeded");
}

void CheckPackageSize(const UniValue& raw_txs)
{
    if (raw_txs.empty() || raw_txs.size() > MAX_RAW_PACKAGE_COUNT) {
        throw MakeJSONRPCError(BAD_PARAMETER,
                               tinyformat::formatString("Array must contain between 1 and %u transactions.", MAX_RAW_PACKAGE_COUNT));
    }
}

CMutableTransaction DecodePackageElement(const UniValue& element)
{
    const std::string& hex{uv::GetStr(element)};
    CMutableTransaction mtx;
    if (!DecodeHexTransaction(mtx, hex, /*try_legacy=*/false, /*try_extended=*/true)) {
        throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed: " + hex + " Make sure the tx has at least one input.");
    }
    return mtx;
}

UniValue WtxidArray(const std::vector<Wtxid>& wtxids)
{
    UniValue a(UniValue::VARR);
    for (const Wtxid& w : wtxids) a.push_back(w.ToString());
    return a;
}

} // namespace

RPCHelpMan sendrawtransaction()
{
    return RPCHelpMan{
        "sendrawtransaction",
        "\nSubmit a raw transaction (serialized, hex-encoded) to local node and network.\n\nThe transaction will be sent "
        "unconditionally to all peers, so using sendrawtransaction\nfor manual rebroadcast may degrade privacy by leaking "
        "the transaction's origin, as\nnodes will normally not rebroadcast non-wallet transactions already in their "
        "mempool.\n\nA specific exception, RPC_TRANSACTION_ALREADY_IN_UTXO_SET, may throw if the transaction cannot be "
        "added to the mempool.\n\nRelated RPCs: createrawtransaction, signrawtransactionwithkey\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The hex string of the raw transaction"},
            MaxFeeRateArg(),
            MaxBurnArg(),
            IgnoreRejectsArg(),
        },
        RPCResult{RPCResult::Type::STR_HEX, "", "The transaction hash in hex"},
        RPCHelpExamples{"\nCreate a transaction\n" +
                        CliHelpExample("createrawtransaction", "\"[{\\\"txid\\\" : \\\"mytxid\\\",\\\"vout\\\":0}]\" \"{\\\"myaddress\\\":0.01}\"") +
                        "Sign the transaction, and get back the hex\n" + CliHelpExample("signrawtransactionwithwallet", "\"myhex\"") +
                        "\nSend the transaction (signed hex)\n" + CliHelpExample("sendrawtransaction", "\"signedhex\"") +
                        "\nAs a JSON-RPC call\n" + RpcHelpExample("sendrawtransaction", "\"signedhex\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const SendRawLimits limits{ParseSendRawLimits(request.params[1], request.params[2], request.params[3])};

            CMutableTransaction mtx;
            if (!DecodeHexTransaction(mtx, uv::GetStr(request.params[0]), /*try_legacy=*/false, /*try_extended=*/true)) {
                throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed. Make sure the tx has at least one input.");
            }
            CheckBurnLimit(mtx, limits.max_burn);
            const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
            const IgnoreRejectsType ignore_rejects{ParseIgnoreRejects(limits.ignore_rejects)};

            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            std::string error;
            const TransactionError result{node::BroadcastTransaction(node, tx, error, limits.max_fee_rate, /*relay=*/true,
                                                                     /*wait_callback=*/true, ignore_rejects)};
            if (result != TransactionError::NO_ERROR) throw MakeTransactionRPCError(result, error);
            return tx->GetHash().GetHex();
        },
    };
}

RPCHelpMan testmempoolaccept()
{
    return RPCHelpMan{
        "testmempoolaccept",
        "\nReturns result of mempool acceptance tests indicating if raw transaction(s) (serialized, hex-encoded) would be "
        "accepted by mempool.\n\nIf multiple transactions are passed in, parents must come before children and package "
        "policies apply: the transactions cannot conflict with any mempool transactions or each other.\n\nIf one "
        "transaction fails, other transactions may not be fully validated (the 'allowed' key will be blank).\n\nThe "
        "maximum number of transactions allowed is " +
            tinyformat::formatString("%u", MAX_RAW_PACKAGE_COUNT) +
            ".\n\nThis checks if transactions violate the consensus or policy rules.\n\nSee sendrawtransaction call.\n",
        {
            {"rawtxs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "An array of hex strings of raw transactions.",
             {{"rawtx", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, ""}}},
            MaxFeeRateArg(),
            IgnoreRejectsArg(),
        },
        RPCResult{
            RPCResult::Type::ARR, "",
            "The result of the mempool acceptance test for each raw transaction in the input array.\nReturns results for "
            "each transaction in the same order they were passed in.\nTransactions that cannot be fully validated due to "
            "failures in other transactions will not contain an 'allowed' result.\n",
            {{RPCResult::Type::OBJ, "", "",
              {
                  {RPCResult::Type::STR_HEX, "txid", "The transaction id"},
                  {RPCResult::Type::STR_HEX, "wtxid", "The transaction witness hash in hex"},
                  {RPCResult::Type::STR, "package-error", /*optional=*/true,
                   "Package validation error, if any (only possible if rawtxs had more than 1 transaction)."},
                  {RPCResult::Type::BOOL, "allowed", /*optional=*/true,
                   "Whether this tx would be accepted to the mempool and pass client-specified maxfeerate. If not "
                   "present, the tx was not fully validated due to a failure in another tx in the list."},
                  {RPCResult::Type::NUM, "vsize", /*optional=*/true,
                   "Virtual transaction size as defined in BIP 141. This is different from actual serialized size for "
                   "witness transactions as witness data is discounted (only present when 'allowed' is true)"},
                  {RPCResult::Type::NUM, "usage", "Memory usage of transaction for this node"},
                  {RPCResult::Type::OBJ, "fees", /*optional=*/true, "Transaction fees (only present if 'allowed' is true)",
                   {
                       {RPCResult::Type::AMOUNT, "base", "transaction fee in " + CURRENCY_UNIT},
                       {RPCResult::Type::AMOUNT, "effective-feerate",
                        "the effective feerate in " + CURRENCY_UNIT +
                            " per KvB. May differ from the base feerate if, for example, there are modified fees from "
                            "prioritisetransaction or a package feerate was used."},
                       {RPCResult::Type::ARR, "effective-includes",
                        "transactions whose fees and vsizes are included in effective-feerate.",
                        {{RPCResult::Type::STR_HEX, "", "transaction wtxid in hex"}}},
                   }},
                  {RPCResult::Type::STR, "reject-reason", /*optional=*/true,
                   "Rejection reason (only present when 'allowed' is false)"},
                  {RPCResult::Type::STR, "reject-details", /*optional=*/true,
                   "Rejection details (only present when 'allowed' is false and rejection details exist)"},
              }}}},
        RPCHelpExamples{"\nCreate a transaction\n" +
                        CliHelpExample("createrawtransaction", "\"[{\\\"txid\\\" : \\\"mytxid\\\",\\\"vout\\\":0}]\" \"{\\\"myaddress\\\":0.01}\"") +
                        "Sign the transaction, and get back the hex\n" + CliHelpExample("signrawtransactionwithwallet", "\"myhex\"") +
                        "\nTest acceptance of the transaction (signed hex)\n" +
                        CliHelpExample("testmempoolaccept", "'[\"signedhex\"]'") + "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("testmempoolaccept", "[\"signedhex\"]")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const UniValue& raw_txs{uv::GetArray(request.params[0])};
            CheckPackageSize(raw_txs);
            const CFeeRate max_fee_rate{ParseFeeRateArg(self.ArgValue<const UniValue&>(self.GetParamIndex("maxfeerate")))};
            const IgnoreRejectsType ignore_rejects{ParseIgnoreRejects(request.params[2])};

            std::vector<CTransactionRef> txns;
            txns.reserve(raw_txs.size());
            for (const UniValue& element : uv::GetValues(raw_txs)) txns.push_back(MakeTransactionRef(DecodePackageElement(element)));

            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            CTxMemPool& pool{EnsureNodeMempool(node)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            Chainstate& chainstate{chainman.GetActiveChainstate()};
            const PackageMempoolAcceptResult package_result{[&] {
                LOCK(::cs_main);
                if (txns.size() > 1) {
                    return AcceptPackageToMemoryPool(chainstate, pool, txns, /*test_accept=*/true, /*client_maxfeerate=*/{},
                                                     ignore_rejects);
                }
                return PackageMempoolAcceptResult(txns[0]->GetWitnessTxid(),
                                                  ProcessMempoolTransaction(chainman, &pool, txns[0], /*test_accept=*/true,
                                                                            ignore_rejects));
            }()};

            UniValue results(UniValue::VARR);
            bool exit_early{false};
            for (const CTransactionRef& tx : txns) {
                UniValue o(UniValue::VOBJ);
                o.pushKV("txid", tx->GetHash().GetHex());
                o.pushKV("wtxid", tx->GetWitnessTxid().GetHex());
                o.pushKV("usage", static_cast<uint64_t>(TransactionHeapUsage(tx)));
                if (package_result.m_state.GetResult() == PackageValidationResult::PACKAGE_POLICY) {
                    o.pushKV("package-error", package_result.m_state.ToString());
                }
                const auto it{package_result.m_tx_results.find(tx->GetWitnessTxid())};
                if (exit_early || it == package_result.m_tx_results.end()) {
                    results.push_back(std::move(o));
                    continue;
                }
                const MempoolAcceptResult& tx_result{it->second};
                CHECK_NONFATAL(tx_result.m_result_type != MempoolAcceptResult::ResultType::MEMPOOL_ENTRY);
                if (tx_result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
                    const CAmount fee{tx_result.m_base_fees.value()};
                    const int64_t vsize{tx_result.m_vsize.value()};
                    const CAmount max_fee{max_fee_rate.FeeForSize(static_cast<uint32_t>(vsize))};
                    if (max_fee != 0 && fee > max_fee && !WaivesFeeLimit(ignore_rejects)) {
                        o.pushKV("allowed", false);
                        o.pushKV("reject-reason", "max-fee-exceeded");
                        exit_early = true;
                    } else {
                        o.pushKV("allowed", true);
                        o.pushKV("vsize", vsize);
                        UniValue fees(UniValue::VOBJ);
                        fees.pushKV("base", AmountToJSONValue(fee));
                        fees.pushKV("effective-feerate", AmountToJSONValue(tx_result.m_effective_feerate.value().GetFeePerK()));
                        fees.pushKV("effective-includes", WtxidArray(tx_result.m_wtxids_fee_calculations.value()));
                        o.pushKV("fees", std::move(fees));
                    }
                } else {
                    o.pushKV("allowed", false);
                    const TxValidationState& state{tx_result.m_state};
                    if (state.GetResult() == TxValidationResult::TX_INPUTS_MISSING) {
                        o.pushKV("reject-reason", "missing-inputs");
                    } else {
                        o.pushKV("reject-reason", state.GetRejectReason());
                        o.pushKV("reject-details", state.ToString());
                    }
                }
                results.push_back(std::move(o));
            }
            return results;
        },
    };
}

RPCHelpMan submitpackage()
{
    return RPCHelpMan{
        "submitpackage",
        "Submit a package of raw transactions (serialized, hex-encoded) to local node.\nThe package will be validated "
        "according to consensus and mempool policy rules. If any transaction passes, it will be accepted to mempool.\n"
        "This RPC is experimental and the interface may be unstable. Refer to doc/policy/packages.md for documentation "
        "on package policies.\nWarning: successful submission does not mean the transactions will propagate throughout "
        "the network.\n",
        {
            {"package", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
             "An array of raw transactions.\nThe package must solely consist of a child transaction and all of its "
             "unconfirmed parents, if any. None of the parents may depend on each other.\nThe package must be "
             "topologically sorted, with the child being the last element in the array.",
             {{"rawtx", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, ""}}},
            MaxFeeRateArg(),
            MaxBurnArg(),
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "package_msg",
                 "The transaction package result message. \"success\" indicates all transactions were accepted into or are "
                 "already in the mempool."},
                {RPCResult::Type::OBJ_DYNAMIC, "tx-results", "transaction results keyed by wtxid",
                 {{RPCResult::Type::OBJ, "wtxid", "transaction wtxid",
                   {
                       {RPCResult::Type::STR_HEX, "txid", "The transaction id"},
                       {RPCResult::Type::STR_HEX, "other-wtxid", /*optional=*/true,
                        "The wtxid of a different transaction with the same txid but different witness found in the "
                        "mempool. This means the submitted transaction was ignored."},
                       {RPCResult::Type::NUM, "vsize", /*optional=*/true, "Sigops-adjusted virtual transaction size."},
                       {RPCResult::Type::OBJ, "fees", /*optional=*/true, "Transaction fees",
                        {
                            {RPCResult::Type::AMOUNT, "base", "transaction fee in " + CURRENCY_UNIT},
                            {RPCResult::Type::AMOUNT, "effective-feerate", /*optional=*/true,
                             "if the transaction was not already in the mempool, the effective feerate in " + CURRENCY_UNIT +
                                 " per KvB. For example, the package feerate and/or feerate with modified fees from "
                                 "prioritisetransaction."},
                            {RPCResult::Type::ARR, "effective-includes", /*optional=*/true,
                             "if effective-feerate is provided, the wtxids of the transactions whose fees and vsizes are "
                             "included in effective-feerate.",
                             {{RPCResult::Type::STR_HEX, "", "transaction wtxid in hex"}}},
                        }},
                       {RPCResult::Type::STR, "error", /*optional=*/true,
                        "The transaction error string, if it was rejected by the mempool"},
                   }}}},
                {RPCResult::Type::ARR, "replaced-transactions", /*optional=*/true, "List of txids of replaced transactions",
                 {{RPCResult::Type::STR_HEX, "", "The transaction id"}}},
            }},
        RPCHelpExamples{RpcHelpExample("submitpackage", "[\"raw-parent-tx-1\", \"raw-parent-tx-2\", \"raw-child-tx\"]") +
                        CliHelpExample("submitpackage", "'[\"raw-tx-without-unconfirmed-parents\"]'")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const UniValue& raw_txs{uv::GetArray(request.params[0])};
            CheckPackageSize(raw_txs);
            const CFeeRate fee_rate{ParseFeeRateArg(self.ArgValue<const UniValue&>(self.GetParamIndex("maxfeerate")))};
            const std::optional<CFeeRate> client_maxfeerate{fee_rate == CFeeRate(0) ? std::nullopt : std::optional{fee_rate}};
            const CAmount max_burn{request.params[2].isNull() ? 0 : AmountFromJSONValue(request.params[2])};

            std::vector<CTransactionRef> txns;
            txns.reserve(raw_txs.size());
            for (const UniValue& element : uv::GetValues(raw_txs)) {
                CMutableTransaction mtx{DecodePackageElement(element)};
                CheckBurnLimit(mtx, max_burn);
                txns.push_back(MakeTransactionRef(std::move(mtx)));
            }
            CHECK_NONFATAL(!txns.empty());
            if (txns.size() > 1 && !PackageIsChildWithIndependentParents(txns)) {
                throw MakeTransactionRPCError(TransactionError::REJECTED_INVALID_PACKAGE,
                                              "package topology disallowed. not child-with-parents or parents depend on each other.");
            }

            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            CTxMemPool& pool{EnsureNodeMempool(node)};
            Chainstate& chainstate{EnsureNodeChainman(node).GetActiveChainstate()};
            const PackageMempoolAcceptResult package_result{[&]() {
                LOCK(::cs_main);
                PackageMempoolAcceptResult result{
                    AcceptPackageToMemoryPool(chainstate, pool, txns, /*test_accept=*/false, client_maxfeerate, {})};
                // Checked before the main lock is given up: a block connected (or a replacement accepted) by
                // another client right after it may already have taken the package out of the pool.
                if (result.m_state.GetResult() == PackageValidationResult::PCKG_RESULT_UNSET) {
                    CHECK_NONFATAL(result.m_tx_results.size() == txns.size());
                    for (const CTransactionRef& tx : txns) {
                        CHECK_NONFATAL(pool.exists(GenTxid::Txid(tx->GetHash().ToUint256())),
                                       "mempool.exists(GenTxid::Txid(tx->GetHash()))");
                    }
                }
                return result;
            }()};

            std::string package_msg{"success"};
            switch (package_result.m_state.GetResult()) {
            case PackageValidationResult::PCKG_RESULT_UNSET:
                break;
            case PackageValidationResult::PACKAGE_POLICY:
            case PackageValidationResult::PACKAGE_TRANSACTION:
                package_msg = package_result.m_state.ToString();
                CHECK_NONFATAL(package_result.m_tx_results.size() == txns.size() || package_result.m_tx_results.empty());
                break;
            case PackageValidationResult::PACKAGE_MEMPOOL_ERROR:
                throw MakeTransactionRPCError(TransactionError::MEMPOOL_INTERNAL_ERROR, package_result.m_state.GetRejectReason());
            }

            size_t broadcasted{0};
            for (const CTransactionRef& tx : txns) {
                if (!pool.exists(GenTxid::Txid(tx->GetHash().ToUint256()))) continue;
                std::string error;
                const TransactionError err{node::BroadcastTransaction(node, tx, error, CAmount{0}, /*relay=*/true,
                                                                      /*wait_callback=*/true, {})};
                // A block or another client may have taken it out of the pool since the check above; then
                // it is skipped like a transaction that was never in the pool.
                if (err != TransactionError::NO_ERROR && pool.exists(GenTxid::Txid(tx->GetHash().ToUint256()))) {
                    throw MakeTransactionRPCError(
                        err, tinyformat::formatString("transaction broadcast failed: %s (%d transactions were broadcast successfully)",
                                                      error, broadcasted));
                }
                if (err == TransactionError::NO_ERROR) ++broadcasted;
            }

            UniValue rpc_result(UniValue::VOBJ);
            rpc_result.pushKV("package_msg", package_msg);
            UniValue tx_results(UniValue::VOBJ);
            std::set<uint256> replaced_txids;
            // One member per wtxid: a transaction given twice has one result, and a key twice in
            // one object is read differently by different JSON readers.
            std::set<Wtxid> reported;
            for (const CTransactionRef& tx : txns) {
                if (!reported.insert(tx->GetWitnessTxid()).second) continue;
                UniValue r(UniValue::VOBJ);
                r.pushKV("txid", tx->GetHash().GetHex());
                const auto it{package_result.m_tx_results.find(tx->GetWitnessTxid())};
                if (it == package_result.m_tx_results.end()) {
                    r.pushKV("error", "unevaluated");
                    tx_results.__pushKV(tx->GetWitnessTxid().GetHex(), std::move(r));
                    continue;
                }
                const MempoolAcceptResult& tx_result{it->second};
                switch (tx_result.m_result_type) {
                case MempoolAcceptResult::ResultType::DIFFERENT_WITNESS:
                    r.pushKV("other-wtxid", tx_result.m_other_wtxid.value().GetHex());
                    break;
                case MempoolAcceptResult::ResultType::INVALID:
                    r.pushKV("error", tx_result.m_state.ToString());
                    break;
                case MempoolAcceptResult::ResultType::VALID:
                case MempoolAcceptResult::ResultType::MEMPOOL_ENTRY: {
                    r.pushKV("vsize", tx_result.m_vsize.value());
                    UniValue fees(UniValue::VOBJ);
                    fees.pushKV("base", AmountToJSONValue(tx_result.m_base_fees.value()));
                    if (tx_result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
                        fees.pushKV("effective-feerate", AmountToJSONValue(tx_result.m_effective_feerate.value().GetFeePerK()));
                        fees.pushKV("effective-includes", WtxidArray(tx_result.m_wtxids_fee_calculations.value()));
                    }
                    r.pushKV("fees", std::move(fees));
                    for (const CTransactionRef& replaced : tx_result.m_replaced_transactions) {
                        replaced_txids.insert(replaced->GetHash().ToUint256());
                    }
                    break;
                }
                }
                tx_results.__pushKV(tx->GetWitnessTxid().GetHex(), std::move(r));
            }
            rpc_result.pushKV("tx-results", std::move(tx_results));
            UniValue replaced(UniValue::VARR);
            for (const uint256& txid : replaced_txids) replaced.push_back(txid.GetHex());
            rpc_result.pushKV("replaced-transactions", std::move(replaced));
            return rpc_result;
        },
    };
}

RPCHelpMan savemempool()
{
    return RPCHelpMan{
        "savemempool",
        "\nDumps the mempool to disk. It will fail until the previous dump is fully loaded.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {{RPCResult::Type::STR, "filename", "the directory and file where the mempool was saved"}}},
        RPCHelpExamples{CliHelpExample("savemempool", "") + RpcHelpExample("savemempool", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const ArgsManager& args{EnsureAnyNodeArgs(request.context)};
            const CTxMemPool& pool{EnsureAnyNodeMempool(request.context)};
            if (!pool.WasLoadAttempted()) throw MakeJSONRPCError(GENERAL_FAILURE, "The mempool was not loaded yet");
            const fs::path dump_path{node::MempoolFilePath(args)};
            if (!node::DumpMempool(pool, dump_path, fsbridge::fopen, /*skip_file_commit=*/false)) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Unable to dump mempool to disk");
            }
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("filename", PathToUtf8String(dump_path));
            return ret;
        },
    };
}

RPCHelpMan importmempool()
{
    return RPCHelpMan{
        "importmempool",
        "Import a mempool.dat file and attempt to add its contents to the mempool.\nWarning: Importing untrusted files is "
        "dangerous, especially if metadata from the file is taken over.",
        {
            {"filepath", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The mempool file"},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"use_current_time", RPCArg::Type::BOOL, RPCArg::Default{true},
                  "Whether to use the current system time or use the entry time metadata from the mempool file.\n"
                  "Warning: Importing untrusted metadata may lead to unexpected issues and undesirable behavior."},
                 {"apply_fee_delta_priority", RPCArg::Type::BOOL, RPCArg::Default{false},
                  "Whether to apply the fee delta metadata from the mempool file.\nIt will be added to any existing fee "
                  "deltas.\nThe fee delta can be set by the prioritisetransaction RPC.\nWarning: Importing untrusted "
                  "metadata may lead to unexpected issues and undesirable behavior.\nOnly set this bool if you understand "
                  "what it does."},
                 {"apply_unbroadcast_set", RPCArg::Type::BOOL, RPCArg::Default{false},
                  "Whether to apply the unbroadcast set metadata from the mempool file.\nWarning: Importing untrusted "
                  "metadata may lead to unexpected issues and undesirable behavior."},
             },
             RPCArgDisplayOptions{.oneline_description = "options"}},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", std::vector<RPCResult>{}},
        RPCHelpExamples{CliHelpExample("importmempool", "/path/to/mempool.dat") +
                        RpcHelpExample("importmempool", "/path/to/mempool.dat")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            CTxMemPool& pool{EnsureNodeMempool(node)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            Chainstate& chainstate{chainman.GetActiveChainstate()};
            if (chainman.IsInInitialBlockDownload()) {
                throw MakeJSONRPCError(INITIAL_DOWNLOAD,
                                       "Can only import the mempool after the block download and sync is done.");
            }
            const fs::path path{PathFromUtf8String(uv::GetStr(request.params[0]))};
            const UniValue& options{request.params[1]};
            const auto option = [&](const char* key, bool fallback) {
                if (!options.isObject()) return fallback;
                const UniValue& v{find_value(options, key)};
                return v.isNull() ? fallback : uv::GetBool(v);
            };
            node::ImportMempoolOptions opts{
                .open_file = fsbridge::fopen,
                .use_current_time = option("use_current_time", true),
                .apply_fee_delta_priority = option("apply_fee_delta_priority", false),
                .apply_unbroadcast_set = option("apply_unbroadcast_set", false),
                .apply_priority_deltas = false,
            };
            if (!node::LoadMempool(pool, path, chainstate, std::move(opts))) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Unable to import mempool file, see debug log for details.");
            }
            return UniValue{UniValue::VOBJ};
        },
    };
}
