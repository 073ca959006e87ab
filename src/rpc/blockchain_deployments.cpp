// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_deployments.h>

#include <chain.h>
#include <consensus/params.h>
#include <deploymentinfo.h>
#include <node/blockstorage.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/util.h>
#include <util/check.h>
#include <validation.h>
#include <versionbits.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Reports, for a given block, which consensus changes are in force and how far the pending ones
// have come. The command picks the block under cs_main and passes it to a JSON builder, which runs
// one helper per kind of rule: fixed height, version-bits signalling, and a height combined with
// an expiry time. Each helper adds one named object, or nothing when its rule is not configured.
// The `active` flags speak of the block after the given one. This constant is the height value
// that means "not set", or "no limit" for optional bounds, and must be tested before such a height
// is shown.
constexpr int32_t NOT_CONFIGURED_HEIGHT{std::numeric_limits<int32_t>::max()};

// The switch has no default, which lets compilers warn when a new state is added without a name.
// The last return is reached only by a value outside the listed states.
std::string StateName(DeploymentThresholdState state)
{
    switch (state) {
    case DeploymentThresholdState::DEFINED: return "defined";
    case DeploymentThresholdState::STARTED: return "started";
    case DeploymentThresholdState::LOCKED_IN: return "locked_in";
    case DeploymentThresholdState::ACTIVE: return "active";
    case DeploymentThresholdState::FAILED: return "failed";
    case DeploymentThresholdState::EXPIRED: return "expired";
    }
    return "invalid";
}

// Handles rules whose activation height is a fixed parameter, so the answer needs no chain
// history. With a height of 100, block 98 reports inactive (99 >= 100 fails) and block 99 reports
// active (100 >= 100). The sum is made in 64 bits, so adding one cannot overflow.
void PushBuried(UniValue& deployments, const CBlockIndex& block, const Consensus::Params& params,
                Consensus::BuriedDeploymentKind kind)
{
    const int32_t height{params.DeploymentHeight(kind)};
    // Leaves the name out of the result altogether, so clients see a missing key and not a
    // meaningless huge height.
    if (height == NOT_CONFIGURED_HEIGHT) return;
    UniValue rv(UniValue::VOBJ);
    rv.pushKV("type", "buried");
    // The answer speaks of the block after this one, so a rule shows active one block early.
    rv.pushKV("active", int64_t{block.nHeight} + 1 >= height);
    rv.pushKV("height", height);
    deployments.pushKV(BuriedDeploymentName(kind), std::move(rv));
}

// Combines two views of one deployment: the state that governs `block` itself and the state that
// will govern its successor. The nested `bip9` object describes the first and adds the second as
// `status_next`, while the outer `active` and `height` follow the second.
void PushVersionBits(UniValue& deployments, const CBlockIndex& block, const Consensus::Params& params,
                     VersionBitsStateCache& cache, Consensus::DeploymentPosition pos)
{
    const Consensus::VersionBitsDeployment& dep{params.deployments[pos]};
    if (dep.nStartTime == Consensus::VersionBitsDeployment::NEVER_ACTIVE) return;

    // State is looked up by the parent of the block it applies to. Passing `&block` therefore
    // gives the next block's state, and passing `block.pprev` gives this block's own. Swapping the
    // two would shift the report by one block, which shows at period boundaries.
    const DeploymentThresholdState next{cache.GetDeploymentState(&block, params, pos)};
    const DeploymentThresholdState current{cache.GetDeploymentState(block.pprev, params, pos)};
    // Judged by this block's own state, since the bit and the statistics describe the signalling
    // period that contains it. In the last block of a period the next state may already differ,
    // yet the finished period is still shown.
    const bool signalling{current == DeploymentThresholdState::STARTED ||
                          current == DeploymentThresholdState::LOCKED_IN};

    UniValue bip9(UniValue::VOBJ);
    if (signalling) bip9.pushKV("bit", dep.bit);
    bip9.pushKV("start_time", dep.nStartTime);
    bip9.pushKV("timeout", dep.nTimeout);
    bip9.pushKV("min_activation_height", dep.min_activation_height);
    // The sentinel means that there is no height of forced activation, so the field is omitted.
    if (dep.max_activation_height != NOT_CONFIGURED_HEIGHT) {
        bip9.pushKV("max_activation_height", dep.max_activation_height);
    }
    bip9.pushKV("status", StateName(current));
    // Uses the parent, as `status` does, so that the height belongs to the state it is printed
    // beside.
    bip9.pushKV("since", cache.GetStateSinceHeight(block.pprev, params, pos));
    bip9.pushKV("status_next", StateName(next));

    if (signalling) {
        // Filled through the pointer by the call below and later turned into the `signalling`
        // string, one character per flag: `#` for set, `-` for clear. Flags of true, false, true
        // become `#-#`.
        std::vector<bool> flags;
        const DeploymentSignalStats stats{VersionBitsStateCache::GetSignalStats(&block, params, pos, &flags)};
        UniValue statistics(UniValue::VOBJ);
        statistics.pushKV("period", stats.period);
        // `elapsed` includes this block, hence the plus one. For block 2020 with 5 blocks elapsed,
        // the period starts at 2020 - 5 + 1 = 2016, and blocks 2016 to 2020 are the five counted.
        statistics.pushKV("period_start", block.nHeight - stats.elapsed + 1);
        statistics.pushKV("elapsed", stats.elapsed);
        statistics.pushKV("count", stats.count);
        // Once locked in, the threshold has been decided, so it and the question of whether it can
        // still be reached are left out. The period counts remain in both states.
        if (current == DeploymentThresholdState::STARTED) {
            statistics.pushKV("threshold", stats.threshold);
            statistics.pushKV("possible", stats.possible);
        }
        bip9.pushKV("statistics", std::move(statistics));
        std::string marks;
        marks.reserve(flags.size());
        for (const bool flag : flags) marks.push_back(flag ? '#' : '-');
        bip9.pushKV("signalling", std::move(marks));
    }

    UniValue rv(UniValue::VOBJ);
    rv.pushKV("type", "bip9");
    // Taken from the next block's state to agree with the buried rules. At the last block before
    // activation, `status` is still "locked_in" while `active` is already true and `status_next`
    // says "active".
    const bool active{next == DeploymentThresholdState::ACTIVE};
    if (active) {
        // Asked with `&block`, unlike the `since` above, because it must give the start of the
        // active state, which may be the very next block. The parent's answer there would be the
        // start of the locked-in state.
        const int32_t since{cache.GetStateSinceHeight(&block, params, pos)};
        rv.pushKV("height", since);
        // A duration other than the sentinel marks a temporary deployment. The first enforcing
        // block counts towards it, so a start of 1000 and a duration of 50 end at 1000 + 50 - 1 =
        // 1049. The sum is widened to 64 bits before adding.
        if (dep.active_duration != NOT_CONFIGURED_HEIGHT) {
            rv.pushKV("height_end", int64_t{since} + dep.active_duration - 1);
        }
    }
    rv.pushKV("active", active);
    rv.pushKV("bip9", std::move(bip9));
    deployments.pushKV(VersionBitsDeploymentNames[pos].name, std::move(rv));
}

// Covers a rule with two limits of different kinds: it begins at a height and ends by time. The
// end is exclusive: with an expiry of 5000, a median time past of 4999 in `block` leaves the next
// block bound, and 5000 frees it. Both limits must hold for `active` to be true.
void PushReducedData(UniValue& deployments, const CBlockIndex& block, const Consensus::Params& params)
{
    if (params.nBlake2bHeight == NOT_CONFIGURED_HEIGHT) return;
    // The lowest 64-bit value means that no expiring rule set is configured, even though the
    // hardfork height is. The entry is then dropped, while the separate `blake2b` object is still
    // reported.
    if (params.nRdtsExpiryTime == std::numeric_limits<int64_t>::min()) return;
    UniValue rv(UniValue::VOBJ);
    rv.pushKV("type", "flagday");
    rv.pushKV("height", params.nBlake2bHeight);
    rv.pushKV("expiry_time", params.nRdtsExpiryTime);
    // A block is past expiry when its parent's median time past reached it; `block` is that parent.
    rv.pushKV("active", int64_t{block.nHeight} + 1 >= params.nBlake2bHeight &&
                            block.MedianTimePast() < params.nRdtsExpiryTime);
    deployments.pushKV("reduced_data", std::move(rv));
}

// One description serves all three kinds of entry, so a field that some kinds lack is marked
// optional. It has to be kept in step with the three helpers above: a key pushed there without a
// counterpart here would leave the documented result incomplete.
std::vector<RPCResult> DeploymentDoc()
{
    return {
        {RPCResult::Type::STR, "type", "one of \"buried\", \"bip9\", \"flagday\""},
        {RPCResult::Type::NUM, "height", /*optional=*/true,
         "height of the first block which enforces the rules (only for \"buried\" and \"flagday\" types, or \"bip9\" "
         "type with \"active\" status; for \"flagday\" this is the BLAKE2b hardfork height)"},
        {RPCResult::Type::NUM, "height_end", /*optional=*/true,
         "height of the last block which enforces the rules (only for \"bip9\" type with \"active\" status and "
         "temporary deployments)"},
        {RPCResult::Type::BOOL, "active",
         "true if the rules are enforced for the mempool and the next block (the mempool applies the RDTS rules "
         "regardless of this flag)"},
        {RPCResult::Type::TIMESTAMP, "expiry_time", /*optional=*/true,
         "median time past at and after which the rules are no longer enforced (only for \"flagday\" type; a block "
         "is past expiry when its parent's median time past has reached this value)"},
        {RPCResult::Type::OBJ, "bip9", /*optional=*/true, "status of bip9 softforks (only for \"bip9\" type)",
         {
             {RPCResult::Type::NUM, "bit", /*optional=*/true,
              "the bit (0-28) in the block version field used to signal this softfork (only for \"started\" and "
              "\"locked_in\" status)"},
             {RPCResult::Type::TIMESTAMP, "start_time", "the minimum median time past of a block at which the bit gains its meaning"},
             {RPCResult::Type::TIMESTAMP, "timeout",
              "the median time past of a block at which the deployment is considered failed if not yet locked in"},
             {RPCResult::Type::NUM, "min_activation_height", "minimum height of blocks for which the rules may be enforced"},
             {RPCResult::Type::NUM, "max_activation_height", /*optional=*/true,
              "height at which the deployment will unconditionally activate (absent for miner-vetoable deployments)"},
             {RPCResult::Type::STR, "status",
              "status of deployment at specified block (one of \"defined\", \"started\", \"locked_in\", \"active\", "
              "\"failed\", \"expired\")"},
             {RPCResult::Type::NUM, "since", "height of the first block to which the status applies"},
             {RPCResult::Type::STR, "status_next", "status of deployment at the next block"},
             {RPCResult::Type::OBJ, "statistics", /*optional=*/true,
              "numeric statistics about signalling for a softfork (only for \"started\" and \"locked_in\" status)",
              {
                  {RPCResult::Type::NUM, "period", "the length in blocks of the signalling period"},
                  {RPCResult::Type::NUM, "period_start", "height of the first block of this signalling period"},
                  {RPCResult::Type::NUM, "threshold", /*optional=*/true,
                   "the number of blocks with the version bit set required to activate the feature (only for "
                   "\"started\" status)"},
                  {RPCResult::Type::NUM, "elapsed", "the number of blocks elapsed since the beginning of the current period"},
                  {RPCResult::Type::NUM, "count", "the number of blocks with the version bit set in the current period"},
                  {RPCResult::Type::BOOL, "possible", /*optional=*/true,
                   "returns false if there are not enough blocks left in this period to pass activation threshold "
                   "(only for \"started\" status)"},
              }},
             {RPCResult::Type::STR, "signalling", /*optional=*/true,
              "indicates blocks that signalled with a # and blocks that did not with a -"},
         }},
    };
}

} // namespace

// The caller must hold cs_main for the entire call, because the version-bits helper consults the
// shared `cache` and walks the index. `blockindex` need not be the tip; states are worked out from
// that block and its ancestors.
UniValue DeploymentInfoJSON(const CBlockIndex& blockindex, const Consensus::Params& params, VersionBitsStateCache& cache)
{
    AssertLockHeld(cs_main);
    UniValue result(UniValue::VOBJ);
    result.pushKV("hash", blockindex.GetBlockHash().GetHex());
    result.pushKV("height", blockindex.nHeight);

    UniValue deployments(UniValue::VOBJ);
    // The kinds are listed by hand, here and in the version-bits calls below, and the order of the
    // calls sets the order of keys in the output. A new deployment stays out of the report until
    // it is added.
    for (const auto kind : {Consensus::BURIED_BIP34, Consensus::BURIED_BIP66, Consensus::BURIED_BIP65,
                            Consensus::BURIED_CSV, Consensus::BURIED_SEGWIT}) {
        PushBuried(deployments, blockindex, params, kind);
    }
    PushVersionBits(deployments, blockindex, params, cache, Consensus::DEPLOYMENT_TESTDUMMY);
    PushVersionBits(deployments, blockindex, params, cache, Consensus::DEPLOYMENT_TAPROOT);
    PushReducedData(deployments, blockindex, params);
    result.pushKV("deployments", std::move(deployments));

    // Reported apart from `reduced_data`, which shares its start height but can expire. After that
    // expiry, `reduced_data` shows inactive while this object still shows active, as it has no
    // upper limit.
    if (params.nBlake2bHeight != NOT_CONFIGURED_HEIGHT) {
        UniValue blake2b(UniValue::VOBJ);
        blake2b.pushKV("height", params.nBlake2bHeight);
        blake2b.pushKV("active", int64_t{blockindex.nHeight} + 1 >= params.nBlake2bHeight);
        result.pushKV("blake2b", std::move(blake2b));
    }
    return result;
}

// Chooses the block and leaves the report itself to `DeploymentInfoJSON`.
RPCHelpMan getdeploymentinfo()
{
    return RPCHelpMan{
        "getdeploymentinfo",
        "Returns an object containing various state info regarding deployments of consensus changes.",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Default{"hash of current chain tip"},
             "The block hash at which to query deployment state"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "hash", "requested block hash (or tip)"},
                      {RPCResult::Type::NUM, "height", "requested block height (or tip)"},
                      {RPCResult::Type::OBJ_DYNAMIC, "deployments", "",
                       {{RPCResult::Type::OBJ, "xxxx", "name of the deployment", DeploymentDoc()}}},
                      {RPCResult::Type::OBJ, "blake2b", /*optional=*/true,
                       "hardfork schedule, present only when one is configured",
                       {
                           {RPCResult::Type::NUM, "height", "the height the hardfork activates at"},
                           {RPCResult::Type::BOOL, "active", "whether the hardfork rules apply to the block after this one"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getdeploymentinfo", "") + RpcHelpExample("getdeploymentinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            // Held from the choice of block to the finished report, so the tip cannot move in
            // between, and the builder's locking requirement is met.
            LOCK(cs_main);
            const Chainstate& active_chainstate{chainman.GetActiveChainstate()};
            const CBlockIndex* blockindex;
            if (request.params[0].isNull()) {
                // A chain without a tip raises an error for this call here, before the pointer is
                // dereferenced below.
                blockindex = CHECK_NONFATAL(active_chainstate.m_chain.Tip());
            } else {
                const uint256 hash{ParseHashValue(request.params[0], "blockhash")};
                // Searches the whole block index without testing for the active chain, so a stale
                // block is accepted and reported by its own ancestry.
                blockindex = chainman.m_blockman.LookupBlockIndex(hash);
                if (!blockindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
            }
            return DeploymentInfoJSON(*blockindex, chainman.GetConsensus(), chainman.m_versionbits_cache);
        },
    };
}
