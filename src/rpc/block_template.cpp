// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/block_template.h>

#include <arith_uint256.h>
#include <chain.h>
#include <common/system.h>
#include <connman.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <core_read.h>
#include <core_write.h>
#include <crypto/hex_base.h>
#include <deploymentinfo.h>
#include <interfaces/mining.h>
#include <kernel/chainparams.h>
#include <node/context.h>
#include <policy/policy.h>
#include <primitives/block.h>
#include <rpc/block_submit.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <validation.h>
#include <versionbits.h>

#include <limits>
#include <map>
#include <memory>

namespace {

// The limits a client's reserved values must keep; beyond them the options check would fail.
constexpr uint64_t MAX_RESERVED_SIZE{node::MAX_BLOCK_SERIALIZED_SIZE};
constexpr uint64_t MAX_RESERVED_WEIGHT{static_cast<uint64_t>(MAX_BLOCK_WEIGHT)};
constexpr uint64_t MAX_RESERVED_SIGOPS{static_cast<uint64_t>(MAX_BLOCK_SIGOPS_COST)};

/** Error -8 for a reserved value outside [low, high]. */
void CheckReservedValue(const char* field, uint64_t value, uint64_t low, uint64_t high)
{
    if (value < low || value > high) {
        throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Invalid %s: %u is outside the range %u to %u", field,
                                                                       value, low, high));
    }
}

std::string DeploymentRuleName(Consensus::DeploymentPosition pos)
{
    const VBDeploymentInfo& info{VersionBitsDeploymentNames[pos]};
    std::string name{info.name};
    if (!info.client_may_ignore) name.insert(name.begin(), '!');
    return name;
}

/** The shared template of the clients that use the node's default options; cs_main guards it. */
struct TemplateCache {
    std::unique_ptr<interfaces::BlockTemplate> block_template;
    const CBlockIndex* prev{nullptr};
    uint32_t update_count{0};
    int64_t build_time{0};
};

TemplateCache& SharedTemplateCache() EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
{
    static TemplateCache cache;
    return cache;
}

UniValue ProposalResult(ChainstateManager& chainman, const UniValue& data, const uint256& tip) EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
{
    if (!data.isStr()) throw MakeJSONRPCError(WRONG_TYPE, "Missing data String key for proposal");
    CBlock block;
    if (!DecodeHexBlock(block, data.get_str())) throw MakeJSONRPCError(DECODE_FAILED, "Block decode failed");
    if (const CBlockIndex* pindex{chainman.m_blockman.LookupBlockIndex(block.GetHash())}) {
        if (pindex->nStatus & BLOCK_FAILED_MASK) return "duplicate-invalid";
        if ((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_SCRIPTS) return "duplicate";
        return "duplicate-inconclusive";
    }
    if (block.hashPrevBlock != tip) return "inconclusive-not-best-prevblk";
    BlockValidationState state;
    TestBlockValidity(state, chainman.GetParams(), chainman.GetActiveChainstate(), block,
                      chainman.m_blockman.LookupBlockIndex(block.hashPrevBlock), /*fCheckPOW=*/false, /*fCheckMerkleRoot=*/true);
    return BlockStateToBip22Result(state);
}

} // namespace

bool SameAssemblerOptions(const node::BlockAssembler::Options& a, const node::BlockAssembler::Options& b)
{
    return a.use_mempool == b.use_mempool && a.block_reserved_size == b.block_reserved_size &&
           a.block_reserved_weight == b.block_reserved_weight &&
           a.coinbase_output_max_additional_sigops == b.coinbase_output_max_additional_sigops &&
           a.coinbase_output_script == b.coinbase_output_script && a.block_max_weight == b.block_max_weight &&
           a.block_max_size == b.block_max_size && a.block_min_fee_rate == b.block_min_fee_rate &&
           a.test_block_validity == b.test_block_validity && a.print_priority == b.print_priority;
}

TemplateRequest ParseTemplateRequest(const UniValue& request, const node::BlockAssembler::Options& settings)
{
    TemplateRequest req;
    // The request's values overlay the node's settings as given; the whole is clamped once, so a
    // lower reserve in the request never lifts the maximum above the operator's limit.
    req.options = settings;
    const UniValue& mode{find_value(request, "mode")};
    if (mode.isStr()) {
        req.mode = mode.get_str();
    } else if (!mode.isNull()) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Invalid mode");
    }
    req.longpollid = find_value(request, "longpollid");
    if (req.mode == "proposal") {
        req.data = find_value(request, "data");
        return req;
    }
    const UniValue& rules{find_value(request, "rules")};
    if (rules.isArray()) {
        for (const UniValue& rule : uv::GetValues(rules)) req.rules.insert(uv::GetStr(rule));
    }
    const auto read_number = [&](const char* key, uint64_t& field) {
        const UniValue& v{find_value(request, key)};
        if (!v.isNull()) field = uv::GetUInt64(v);
    };
    node::BlockAssembler::Options& o{req.options};
    read_number("blockmaxsize", o.block_max_size);
    read_number("blockmaxweight", o.block_max_weight);
    read_number("blockreservedsize", o.block_reserved_size);
    read_number("blockreservedweight", o.block_reserved_weight);
    read_number("blockreservedsigops", o.coinbase_output_max_additional_sigops);
    const UniValue& minfeerate{find_value(request, "minfeerate")};
    if (!minfeerate.isNull()) o.block_min_fee_rate = CFeeRate{AmountFromJSONValue(minfeerate), 100'000'000};

    CheckReservedValue("blockreservedsize", o.block_reserved_size, 0, MAX_RESERVED_SIZE);
    CheckReservedValue("blockreservedweight", o.block_reserved_weight, node::MINIMUM_BLOCK_RESERVED_WEIGHT, MAX_RESERVED_WEIGHT);
    CheckReservedValue("blockreservedsigops", o.coinbase_output_max_additional_sigops, 0, MAX_RESERVED_SIGOPS);
    o = node::Clamped(o);
    req.bypass_cache = !SameAssemblerOptions(o, node::Clamped(settings));

    // Skipping the validity test alone does not call for a template of one's own.
    const UniValue& capabilities{find_value(request, "capabilities")};
    if (capabilities.isArray()) {
        for (const UniValue& c : uv::GetValues(capabilities)) {
            if (c.isStr() && c.get_str() == "skip_validity_test") o.test_block_validity = false;
        }
    }
    return req;
}

LongPollWatch ParseLongPollId(const std::string& id)
{
    LongPollWatch watch;
    watch.tip = ParseHashValue(UniValue{id.substr(0, 64)}, "longpollid");
    const std::string_view count{id.size() > 64 ? std::string_view{id}.substr(64) : std::string_view{}};
    watch.update_count = static_cast<uint32_t>(ParseIntLenient<int64_t>(count));
    return watch;
}

TemplateSource ChooseTemplateSource(bool cache_on_tip, bool stale, bool bypass_cache, bool test_block_validity)
{
    if (bypass_cache) return TemplateSource::ONE_OFF;
    if (cache_on_tip && !stale) return TemplateSource::REUSE;
    // A cache rebuilt without the validity test would hand untested templates to every client.
    return test_block_validity ? TemplateSource::REBUILD : TemplateSource::ONE_OFF;
}

void TemplateToJSON(UniValue& reply, const CChainParams& chainparams, ChainstateManager& chainman,
                    interfaces::BlockTemplate* block_template, const CBlockIndex* pindex_prev,
                    const std::set<std::string>& client_rules, uint32_t update_count)
{
    CHECK_NONFATAL(block_template);
    const Consensus::Params& consensus{chainparams.GetConsensus()};
    const CBlock& block{block_template->getBlock()};
    const std::vector<CAmount>& fees{block_template->getTxFees()};
    const std::vector<int64_t>& sigops{block_template->getTxSigops()};
    const std::vector<double>& priorities{block_template->getTxPriorities()};
    const int next_height{pindex_prev ? pindex_prev->nHeight + 1 : 0};
    const bool witness_pending{next_height < consensus.nSegwitHeight};

    UniValue transactions(UniValue::VARR);
    std::map<Txid, int64_t> positions;
    for (size_t n = 0; n < block.vtx.size(); ++n) {
        const CTransaction& tx{*block.vtx[n]};
        positions.emplace(tx.GetHash(), static_cast<int64_t>(n));
        if (tx.IsCoinBase()) continue;
        UniValue entry(UniValue::VOBJ);
        entry.pushKV("data", EncodeTransactionHex(tx));
        entry.pushKV("txid", tx.GetHash().GetHex());
        entry.pushKV("hash", tx.GetWitnessTxid().GetHex());
        UniValue depends(UniValue::VARR);
        for (const CTxIn& in : tx.vin) {
            const auto it{positions.find(in.prevout.hash)};
            if (it != positions.end()) depends.push_back(it->second);
        }
        entry.pushKV("depends", std::move(depends));
        entry.pushKV("fee", fees.at(n));
        int64_t tx_sigops{sigops.at(n)};
        if (witness_pending) {
            CHECK_NONFATAL(tx_sigops % WITNESS_SCALE_FACTOR == 0, "nTxSigOps % WITNESS_SCALE_FACTOR == 0");
            tx_sigops /= WITNESS_SCALE_FACTOR;
        }
        entry.pushKV("sigops", tx_sigops);
        entry.pushKV("weight", TransactionWeight(tx));
        if (n != 0 && !priorities.empty()) entry.pushKV("priority", priorities.at(n));
        transactions.push_back(std::move(entry));
    }

    CBlockHeader header{block};
    node::UpdateBlockTime(&header, consensus, pindex_prev);
    header.nNonce = 0;
    if (IsSoftwareExpired(header.nTime)) throw MakeJSONRPCError(NOT_CONNECTED, "node software has expired");

    arith_uint256 target;
    target.FromCompact(header.nBits);

    UniValue capabilities(UniValue::VARR);
    capabilities.push_back("proposal");
    reply.pushKV("capabilities", std::move(capabilities));

    UniValue rules(UniValue::VARR);
    rules.push_back("csv");
    if (!witness_pending) rules.push_back("!segwit");
    if (consensus.fSignetBlocks) rules.push_back("!signet");
    if (block.is_v2) {
        rules.push_back("!blake2b");
        if (!client_rules.contains("blake2b")) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Support for 'blake2b' rule requires explicit client support");
        }
    }

    UniValue vbavailable(UniValue::VOBJ);
    uint32_t vbrequired{0};
    const int32_t period{static_cast<int32_t>(consensus.nMinerConfirmationWindow)};
    for (int i = 0; i < Consensus::MAX_VERSION_BITS_DEPLOYMENTS; ++i) {
        const auto pos{static_cast<Consensus::DeploymentPosition>(i)};
        const DeploymentThresholdState state{chainman.m_versionbits_cache.GetDeploymentState(pindex_prev, consensus, pos)};
        const Consensus::VersionBitsDeployment& dep{consensus.deployments[pos]};
        const VBDeploymentInfo& info{VersionBitsDeploymentNames[pos]};
        const uint32_t mask{VersionBitsStateCache::DeploymentMask(consensus, pos)};
        switch (state) {
        case DeploymentThresholdState::LOCKED_IN:
            header.nVersion = static_cast<int32_t>(static_cast<uint32_t>(header.nVersion) | mask);
            [[fallthrough]];
        case DeploymentThresholdState::STARTED: {
            vbavailable.pushKV(DeploymentRuleName(pos), dep.bit);
            const int64_t max_height{dep.max_activation_height};
            if (state == DeploymentThresholdState::STARTED && max_height != Consensus::VersionBitsDeployment::NO_HEIGHT_LIMIT &&
                max_height - 2 * int64_t{period} <= next_height && next_height < max_height - period) {
                vbrequired |= mask;
            }
            if (!client_rules.contains(info.name) && !info.client_may_ignore) {
                header.nVersion = static_cast<int32_t>(static_cast<uint32_t>(header.nVersion) & ~mask);
            }
            break;
        }
        case DeploymentThresholdState::ACTIVE:
            rules.push_back(DeploymentRuleName(pos));
            if (!client_rules.contains(info.name) && !info.client_may_ignore) {
                throw MakeJSONRPCError(BAD_PARAMETER,
                                       tinyformat::formatString("Support for '%s' rule requires explicit client support", info.name));
            }
            break;
        default:
            break;
        }
    }

    bool reduced_data{false};
    if (pindex_prev && next_height >= consensus.nBlake2bHeight && pindex_prev->MedianTimePast() < consensus.nRdtsExpiryTime) {
        rules.push_back("reduced_data");
        reduced_data = true;
    }

    reply.pushKV("version", static_cast<uint64_t>(header.VersionWord()));
    reply.pushKV("rules", std::move(rules));
    reply.pushKV("vbavailable", std::move(vbavailable));
    reply.pushKV("vbrequired", static_cast<uint64_t>(vbrequired));
    reply.pushKV("previousblockhash", block.hashPrevBlock.GetHex());
    reply.pushKV("transactions", std::move(transactions));
    reply.pushKV("coinbaseaux", UniValue{UniValue::VOBJ});
    reply.pushKV("coinbasevalue", block.vtx.at(0)->vout.at(0).nValue);
    reply.pushKV("longpollid", (pindex_prev ? pindex_prev->GetBlockHash().GetHex() : uint256{}.GetHex()) +
                                   tinyformat::formatString("%u", update_count));
    reply.pushKV("target", target.GetHex());
    reply.pushKV("mintime", pindex_prev ? node::MinimumBlockTime(pindex_prev, consensus.DifficultyAdjustmentInterval()) : 0);
    UniValue mutable_fields(UniValue::VARR);
    for (const char* field : {"time", "transactions", "prevblock"}) mutable_fields.push_back(field);
    reply.pushKV("mutable", std::move(mutable_fields));
    reply.pushKV("noncerange", "00000000ffffffff");
    reply.pushKV("sigoplimit", witness_pending ? MAX_BLOCK_SIGOPS_COST / WITNESS_SCALE_FACTOR : MAX_BLOCK_SIGOPS_COST);
    reply.pushKV("sizelimit", witness_pending ? MAX_BLOCK_WEIGHT / WITNESS_SCALE_FACTOR : MAX_BLOCK_WEIGHT);
    if (!witness_pending) {
        reply.pushKV("weightlimit", reduced_data ? static_cast<int64_t>(node::RDTS_MAX_BLOCK_WEIGHT) : MAX_BLOCK_WEIGHT);
    }
    reply.pushKV("curtime", static_cast<int64_t>(header.nTime));
    reply.pushKV("bits", tinyformat::formatString("%08x", header.nBits));
    reply.pushKV("height", next_height);
    if (consensus.fSignetBlocks) reply.pushKV("signet_challenge", HexStrOf(consensus.signet_challenge));
    const std::vector<unsigned char>& commitment{block_template->getCoinbaseCommitment()};
    if (!commitment.empty()) reply.pushKV("default_witness_commitment", HexStrOf(commitment));
}

void ForgetSharedTemplate()
{
    LOCK(::cs_main);
    SharedTemplateCache() = TemplateCache{};
}

RPCHelpMan getblocktemplate()
{
    const node::BlockAssembler::Options defaults;
    return RPCHelpMan{
        "getblocktemplate",
        "\nIf the request parameters include a 'mode' key, that is used to explicitly select between the default "
        "'template' request or a 'proposal'.\nIt returns data needed to construct a block to work on.\nFor the full "
        "protocol, see BIPs 22, 23, 9, and 145:\n"
        "    https://bips.dev/22/\n"
        "    https://bips.dev/23/\n"
        "    https://bips.dev/9/#getblocktemplate-changes\n"
        "    https://bips.dev/145/\n",
        {
            {"template_request", RPCArg::Type::OBJ, RPCArg::Presence::REQUIRED, "Format of the template",
             {
                 {"mode", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                  "This must be set to \"template\", \"proposal\" (see BIP 23), or omitted"},
                 {"blockmaxsize", RPCArg::Type::NUM, RPCArg::DefaultText{"set by -blockmaxsize"},
                  "limit returned block to specified size (disables template cache)"},
                 {"blockmaxweight", RPCArg::Type::NUM, RPCArg::DefaultText{"set by -blockmaxweight"},
                  "limit returned block to specified weight (disables template cache)"},
                 {"blockreservedsigops", RPCArg::Type::NUM, RPCArg::Default{defaults.coinbase_output_max_additional_sigops},
                  "reserve specified number of sigops in returned block for generation transaction (disables template cache)"},
                 {"blockreservedsize", RPCArg::Type::NUM, RPCArg::Default{defaults.block_reserved_size},
                  "reserve specified size in returned block for generation transaction (disables template cache)"},
                 {"blockreservedweight", RPCArg::Type::NUM, RPCArg::Default{defaults.block_reserved_weight},
                  "reserve specified weight in returned block for generation transaction (disables template cache)"},
                 {"capabilities", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "A list of strings",
                  {{"str", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                    "client side supported feature, 'longpoll', 'coinbasevalue', 'proposal', 'skip_validity_test', "
                    "'serverlist', 'workid'"}}},
                 {"rules", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "A list of strings",
                  {
                      {"segwit", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "(literal) indicates client side segwit support"},
                      {"blake2b", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "(literal) indicates client side BLAKE2b header support"},
                      {"str", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "other client side supported softfork deployment"},
                  }},
                 {"longpollid", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                  "delay processing request until the result would vary significantly from the \"longpollid\" of a prior template"},
                 {"minfeerate", RPCArg::Type::NUM, RPCArg::DefaultText{"set by -blockmintxfee"},
                  "only include transactions with a minimum qnts/vbyte (disables template cache)"},
                 {"data", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED,
                  "proposed block data to check, encoded in hexadecimal; valid only for mode=\"proposal\""},
             }},
        },
        {
            RPCResult{"If the proposal was accepted with mode=='proposal'", RPCResult::Type::NONE, "", ""},
            RPCResult{"If the proposal was not accepted with mode=='proposal'", RPCResult::Type::STR, "", "According to BIP22"},
            RPCResult{
                "Otherwise", RPCResult::Type::OBJ, "", "",
                {
                    {RPCResult::Type::NUM, "version", "The preferred block version"},
                    {RPCResult::Type::ARR, "rules", "specific block rules that are to be enforced",
                     {{RPCResult::Type::STR, "", "name of a rule the client must understand to some extent; see BIP 9 for format"}}},
                    {RPCResult::Type::OBJ_DYNAMIC, "vbavailable", "set of pending, supported versionbit (BIP 9) softfork deployments",
                     {{RPCResult::Type::NUM, "rulename",
                       "identifies the bit number as indicating acceptance and readiness for the named softfork rule"}}},
                    {RPCResult::Type::ARR, "capabilities", "",
                     {{RPCResult::Type::STR, "value", "A supported feature, for example 'proposal'"}}},
                    {RPCResult::Type::NUM, "vbrequired", "bit mask of versionbits the server requires set in submissions"},
                    {RPCResult::Type::STR, "previousblockhash", "The hash of current highest block"},
                    {RPCResult::Type::ARR, "transactions", "contents of non-coinbase transactions that should be included in the next block",
                     {{RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR_HEX, "data", "transaction data encoded in hexadecimal (byte-for-byte)"},
                           {RPCResult::Type::STR_HEX, "txid", "transaction hash excluding witness data, shown in byte-reversed hex"},
                           {RPCResult::Type::STR_HEX, "hash", "transaction hash including witness data, shown in byte-reversed hex"},
                           {RPCResult::Type::ARR, "depends", "array of numbers",
                            {{RPCResult::Type::NUM, "",
                              "transactions before this one (by 1-based index in 'transactions' list) that must be present in "
                              "the final block if this one is"}}},
                           {RPCResult::Type::NUM, "fee",
                            "difference in value between transaction inputs and outputs (in quintars); for coinbase "
                            "transactions, this is a negative Number of the total collected block fees (ie, not including "
                            "the block subsidy); if key is not present, fee is unknown and clients MUST NOT assume there "
                            "isn't one"},
                           {RPCResult::Type::NUM, "priority", /*optional=*/true, "transaction coin-age priority (non-standard)"},
                           {RPCResult::Type::NUM, "sigops",
                            "total SigOps cost, as counted for purposes of block limits; if key is not present, sigop cost "
                            "is unknown and clients MUST NOT assume it is zero"},
                           {RPCResult::Type::NUM, "weight", "total transaction weight, as counted for purposes of block limits"},
                       }}}},
                    {RPCResult::Type::OBJ_DYNAMIC, "coinbaseaux", "data that should be included in the coinbase's scriptSig content",
                     {{RPCResult::Type::STR_HEX, "key", "values must be in the coinbase (keys may be ignored)"}}},
                    {RPCResult::Type::NUM, "coinbasevalue",
                     "maximum allowable input to coinbase transaction, including the generation award and transaction fees "
                     "(in quintars)"},
                    {RPCResult::Type::STR, "longpollid", "an id to include with a request to longpoll on an update to this template"},
                    {RPCResult::Type::STR, "target", "The hash target"},
                    {RPCResult::Type::TIMESTAMP, "mintime",
                     "The minimum timestamp appropriate for the next block time, expressed in " + UNIX_EPOCH_TIME_TEXT +
                         ". Adjusted for the proposed BIP94 timewarp rule."},
                    {RPCResult::Type::ARR, "mutable", "list of ways the block template may be changed",
                     {{RPCResult::Type::STR, "value", "A way the block template may be changed, e.g. 'time', 'transactions', 'prevblock'"}}},
                    {RPCResult::Type::STR_HEX, "noncerange", "A range of valid nonces"},
                    {RPCResult::Type::NUM, "sigoplimit", "limit of sigops in blocks"},
                    {RPCResult::Type::NUM, "sizelimit", "limit of block size"},
                    {RPCResult::Type::NUM, "weightlimit", /*optional=*/true, "limit of block weight"},
                    {RPCResult::Type::TIMESTAMP, "curtime",
                     "current timestamp in " + UNIX_EPOCH_TIME_TEXT + ". Adjusted for the proposed BIP94 timewarp rule."},
                    {RPCResult::Type::STR, "bits", "compressed target of next block"},
                    {RPCResult::Type::NUM, "height", "The height of the next block"},
                    {RPCResult::Type::STR_HEX, "signet_challenge", /*optional=*/true, "Only on signet"},
                    {RPCResult::Type::STR_HEX, "default_witness_commitment", /*optional=*/true,
                     "a valid witness commitment for the unmodified block template"},
                }},
        },
        RPCHelpExamples{CliHelpExample("getblocktemplate", "'{\"rules\": [\"segwit\"]}'") +
                        RpcHelpExample("getblocktemplate", "{\"rules\": [\"segwit\"]}")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            interfaces::Mining& miner{EnsureNodeMining(node)};

            WAIT_LOCK(::cs_main, cs_main_lock);
            uint256 tip{CHECK_NONFATAL(miner.getTip()).value().hash};

            node::BlockAssembler::Options settings;
            node::ApplyArgsManOptions(EnsureNodeArgs(node), settings);
            const node::BlockAssembler::Options defaults{node::Clamped(settings)};
            const TemplateRequest req{ParseTemplateRequest(request.params[0], settings)};
            if (req.mode == "proposal") return ProposalResult(chainman, req.data, tip);
            if (req.mode != "template") throw MakeJSONRPCError(BAD_PARAMETER, "Invalid mode");

            if (!miner.isTestChain()) {
                if (EnsureNodeConnman(node).GetNodeCount(CConnman::CONNECTIONS_ALL) == 0) {
                    throw MakeJSONRPCError(NOT_CONNECTED, "Vessaro Tolvy Zund is not connected!");
                }
                if (miner.isInitialBlockDownload()) {
                    throw MakeJSONRPCError(INITIAL_DOWNLOAD, "Vessaro Tolvy Zund is in initial sync and waiting for blocks...");
                }
            }
            const CTxMemPool& mempool{EnsureNodeMempool(node)};
            TemplateCache& cache{SharedTemplateCache()};

            if (!req.longpollid.isNull()) {
                LongPollWatch watch{tip, cache.update_count};
                if (req.longpollid.isStr()) watch = ParseLongPollId(req.longpollid.get_str());
                {
                    REVERSE_LOCK(cs_main_lock, ::cs_main);
                    double wait_ms{60'000};
                    while (tip == watch.tip && IsRPCRunning()) {
                        const std::optional<interfaces::BlockRef> changed{miner.waitTipChanged(watch.tip, wait_ms)};
                        if (!changed) break;
                        tip = changed->hash;
                        if (mempool.GetTransactionsUpdated() != watch.update_count) break;
                        wait_ms = 10'000;
                    }
                }
                tip = CHECK_NONFATAL(miner.getTip()).value().hash;
                if (!IsRPCRunning()) throw MakeJSONRPCError(NOT_CONNECTED, "Shutting down");
            }

            const Consensus::Params& consensus{chainman.GetConsensus()};
            if (consensus.fSignetBlocks && !req.rules.contains("signet")) {
                throw MakeJSONRPCError(BAD_PARAMETER, "getblocktemplate must be called with the signet rule set (call with "
                                                      "{\"rules\": [\"segwit\", \"signet\"]})");
            }
            if (!req.rules.contains("segwit")) {
                throw MakeJSONRPCError(BAD_PARAMETER,
                                       "getblocktemplate must be called with the segwit rule set (call with {\"rules\": [\"segwit\"]})");
            }

            const bool cache_on_tip{cache.prev && cache.prev->GetBlockHash() == tip};
            const bool stale{mempool.GetTransactionsUpdated() != cache.update_count && NodeTimeSeconds() - cache.build_time > 5};
            UniValue reply(UniValue::VOBJ);
            switch (ChooseTemplateSource(cache_on_tip, stale, req.bypass_cache, req.options.test_block_validity)) {
            case TemplateSource::ONE_OFF: {
                const uint32_t update_count{mempool.GetTransactionsUpdated()};
                const CBlockIndex* pindex_prev{chainman.m_blockman.LookupBlockIndex(tip)};
                std::unique_ptr<interfaces::BlockTemplate> tmpl{miner.createNewBlockWithAssemblerOptions(req.options)};
                CHECK_NONFATAL(tmpl);
                TemplateToJSON(reply, chainman.GetParams(), chainman, tmpl.get(), pindex_prev, req.rules, update_count);
                return reply;
            }
            case TemplateSource::REBUILD: {
                CHECK_NONFATAL(SameAssemblerOptions(req.options, defaults));
                cache.prev = nullptr;
                cache.update_count = mempool.GetTransactionsUpdated();
                const CBlockIndex* pindex_prev{chainman.m_blockman.LookupBlockIndex(tip)};
                cache.build_time = NodeTimeSeconds();
                cache.block_template = miner.createNewBlock();
                CHECK_NONFATAL(cache.block_template, "block_template");
                cache.prev = pindex_prev;
                break;
            }
            case TemplateSource::REUSE:
                break;
            }
            CHECK_NONFATAL(cache.prev, "pindexPrev");
            TemplateToJSON(reply, chainman.GetParams(), chainman, cache.block_template.get(), cache.prev, req.rules,
                           cache.update_count);
            return reply;
        },
    };
}
