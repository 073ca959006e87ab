// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_prune.h>

#include <chain.h>
#include <kernel/chainparams.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <validation.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Lets an RPC client delete old block data and manage the named height ranges shielded from
// pruning. The prune call turns a height or a timestamp into a height, bounds it by the active
// chain and hands it to PruneBlockFilesManual. The lock calls share the block manager's
// m_prune_locks and work on it with cs_main held. A last height equal to the largest uint64_t
// stands for a range without an end, which the listing recognises through this constant.
constexpr uint64_t UNBOUNDED{std::numeric_limits<uint64_t>::max()};

} // namespace

// Returns the height that GetPruneHeight reports after the deletion, which need not equal the
// request: the request is an upper bound and may be lowered first. A timestamp is resolved to a
// height before the range checks, so both kinds of argument pass through them.
RPCHelpMan pruneblockchain()
{
    return RPCHelpMan{
        "pruneblockchain",
        "Attempts to delete block and undo data up to a specified height or timestamp, if eligible for pruning.\n"
        "Requires `-prune` to be enabled at startup. While pruned data may be re-fetched in some cases (e.g., via "
        "`getblockfrompeer`), local deletion is irreversible.\n",
        {
            {"height", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
             "The block height to prune up to. May be set to a discrete height, or to a " + UNIX_EPOCH_TIME_TEXT +
                 "\n                  to prune blocks whose block time is at least 2 hours older than the provided timestamp."},
        },
        RPCResult{RPCResult::Type::NUM, "", "Height of the last block pruned"},
        RPCHelpExamples{CliHelpExample("pruneblockchain", "1000") + RpcHelpExample("pruneblockchain", "1000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            if (!chainman.m_blockman.IsPruneMode()) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Cannot prune blocks because node is not in prune mode.");
            }
            // Held from here to the return, so the height checks, the deletion and the reported
            // height refer to the same active chain.
            LOCK(cs_main);
            Chainstate& active_chainstate{chainman.GetActiveChainstate()};
            const IndexedChain& active_chain{active_chainstate.m_chain};

            int height{uv::GetInt32(request.params[0])};
            if (height < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Negative block height.");
            // Zero ends the call before the length checks, so it succeeds even on a chain too
            // short to prune.
            if (height == 0) return 0;
            // 1'000'000'000 itself still counts as a height. An argument of 1'700'000'000 is a
            // time: less 7200 seconds it asks for the first block at or after 1'699'992'800, and
            // that block's height takes its place.
            if (height > 1'000'000'000) {
                // Above this value the argument is a time: prune what is two hours older than it.
                const CBlockIndex* pindex{active_chain.FirstBlockAtOrAfter(int64_t{height} - 7200, 0)};
                // A time beyond the newest block finds nothing, and the null has to be caught
                // before a height is read from it.
                if (!pindex) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Could not find block with at least the specified timestamp.");
                }
                height = pindex->nHeight;
            }
            const uint32_t chain_height{static_cast<uint32_t>(active_chain.Height())};
            if (chain_height < chainman.GetParams().PruneAfterHeight()) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Blockchain is too short for pruning.");
            }
            if (static_cast<uint32_t>(height) > chain_height) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Blockchain is shorter than the attempted prune height.");
            }
            // The first half of the condition protects the unsigned subtraction, which would wrap
            // to a huge number on a chain shorter than the minimum. If the minimum were 300 and
            // the chain 1000 high, a request of 900 would be lowered to 700, while 700 itself
            // would pass unchanged.
            if (chain_height >= MIN_BLOCKS_TO_KEEP && static_cast<uint32_t>(height) > chain_height - MIN_BLOCKS_TO_KEEP) {
                LogDebug(VXLog::LogFlags::RPC, "Attempt to prune blocks close to the tip.  Retaining the minimum number of blocks.\n");
                height = static_cast<int>(chain_height - MIN_BLOCKS_TO_KEEP);
            }
            PruneBlockFilesManual(active_chainstate, height);
            const std::optional<int> prune_height{GetPruneHeight(chainman.m_blockman, active_chain)};
            // -1 tells the client that there is no prune height, as distinct from 0, which is a
            // valid block height.
            return prune_height ? *prune_height : -1;
        },
    };
}

RPCHelpMan listprunelocks()
{
    using T = RPCResult::Type;
    return RPCHelpMan{
        "listprunelocks",
        "\nReturns a list of pruning locks.\n",
        {},
        RPCResult{T::OBJ, "", "",
                  {
                      {T::ARR, "prune_locks", "",
                       {{T::OBJ, "", "",
                         {
                             {T::STR, "id", "A unique identifier for the lock"},
                             {T::STR, "desc", "A description of the lock's purpose"},
                             {T::ARR_TUPLE, "height", "Range of blocks prevented from being pruned",
                              {
                                  {T::NUM, "height_first", "Height of first block that may not be pruned"},
                                  {T::NUM, "height_last", /*optional=*/true,
                                   "Height of last block that may not be pruned (omitted if unbounded)"},
                              }},
                             {T::BOOL, "temporary", "Indicates the lock will not remain after a restart of the node"},
                         }}}},
                  }},
        RPCHelpExamples{CliHelpExample("listprunelocks", "") + RpcHelpExample("listprunelocks", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            node::BlockManager& blockman{EnsureAnyNodeChainman(request.context).m_blockman};
            UniValue locks(UniValue::VARR);
            {
                LOCK(cs_main);
                for (const auto& [id, lock] : blockman.m_prune_locks) {
                    UniValue entry(UniValue::VOBJ);
                    entry.pushKV("id", id);
                    entry.pushKV("desc", lock.desc);
                    UniValue heights(UniValue::VARR);
                    heights.push_back(lock.height_first);
                    // A lock on blocks 0 to 100 is listed as [0,100], one from 100 onwards as
                    // [100]; a client tells them apart by the length of the array.
                    if (lock.height_last != UNBOUNDED) heights.push_back(lock.height_last);
                    entry.pushKV("height", std::move(heights));
                    entry.pushKV("temporary", lock.temporary);
                    locks.push_back(std::move(entry));
                }
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("prune_locks", std::move(locks));
            return result;
        },
    };
}

// One call serves creation and deletion, and the height field decides which. The arguments of a
// new lock are parsed before cs_main is taken and before the block manager is changed, so a
// malformed request leaves the existing locks as they were.
RPCHelpMan setprunelock()
{
    return RPCHelpMan{
        "setprunelock",
        "\nManipulate pruning locks.\n",
        {
            {"id", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The unique id of the manipulated prune lock (or \"*\" if deleting all)"},
            {"lock_info", RPCArg::Type::OBJ, RPCArg::Presence::REQUIRED, "An object describing the desired lock",
             {
                 {"desc", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "Description of the lock"},
                 {"height", RPCArg::Type::RANGE, RPCArg::DefaultText{"deletes the lock"}, "The range of block heights to prevent pruning"},
                 {"sync", RPCArg::Type::BOOL, RPCArg::Default{false},
                  "If true, success indicates the lock change was stored to disk (if non-temporary). If false, it is possible "
                  "for a subsequent node crash to lose the lock."},
                 {"temporary", RPCArg::Type::BOOL, RPCArg::Default{false}, "If true, the lock will not persist across node restart."},
             }},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", {{RPCResult::Type::BOOL, "success", "Whether the change was successful"}}},
        RPCHelpExamples{CliHelpExample("setprunelock", "\"test\" \"{\\\"desc\\\":\\\"Just a test\\\",\\\"height\\\":[0,100]}\"") +
                        CliHelpExample("setprunelock", "\"test-2\" \"{\\\"desc\\\":\\\"Second RPC-created prunelock test\\\",\\\"height\\\":[100]}\"") +
                        RpcHelpExample("setprunelock", "\"test\", {\"desc\":\"Just another test\",\"height\":[0,100]}")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            node::BlockManager& blockman{EnsureAnyNodeChainman(request.context).m_blockman};
            const UniValue& lock_info{request.params[1]};
            // The type of height is left open because it may be a number or an array; its elements
            // are checked by hand further down. Absent fields pass, since a deletion comes without
            // a height.
            CheckObjectFieldTypes(lock_info,
                                  {
                                      {"desc", {.type = UniValue::VSTR}},
                                      {"height", {.any_type = true}},
                                      {"sync", {.type = UniValue::VBOOL}},
                                      {"temporary", {.type = UniValue::VBOOL}},
                                  },
                                  /*allow_null=*/true, /*strict=*/true);
            const std::string& id{uv::GetStr(request.params[0])};

            UniValue height{find_value(lock_info, "height")};
            // Brings the accepted forms to an array: 100 becomes [100], an absent height becomes
            // [null], and [0,100] stays as it is. An empty array is kept and reads like an absent
            // height below.
            if (!height.isArray()) {
                UniValue wrapped(UniValue::VARR);
                wrapped.push_back(height);
                height = std::move(wrapped);
            }
            // A named object, so that the two references below have something to bind to when an
            // element is missing. Neither it nor height may change while they are in use.
            const UniValue null;
            const UniValue& first{height.size() > 0 ? height[0] : null};
            const UniValue& last{height.size() > 1 ? height[1] : null};

            UniValue result(UniValue::VOBJ);
            // With [null,5] the second element alone leads into this branch, where the missing
            // start is refused instead of being mistaken for a deletion.
            if (!first.isNull() || !last.isNull()) {
                if (id == "*") throw MakeJSONRPCError(BAD_PARAMETER, "id \"*\" only makes sense when deleting");
                if (!first.isNum()) throw MakeJSONRPCError(WRONG_TYPE, "Invalid start height");
                node::PruneLockInfo lock;
                lock.height_first = uv::GetUInt64(first);
                if (!last.isNull()) {
                    if (!last.isNum()) throw MakeJSONRPCError(WRONG_TYPE, "Invalid end height");
                    lock.height_last = uv::GetUInt64(last);
                }
                lock.desc = uv::GetStr(find_value(lock_info, "desc"));
                const UniValue& temporary{find_value(lock_info, "temporary")};
                const UniValue& sync{find_value(lock_info, "sync")};
                lock.temporary = !temporary.isNull() && uv::GetBool(temporary);
                const bool do_sync{!sync.isNull() && uv::GetBool(sync)};
                LOCK(cs_main);
                result.pushKV("success", blockman.UpdatePruneLock(id, lock, do_sync));
                return result;
            }
            LOCK(cs_main);
            if (id == "*") {
                // The ids are copied first: deleting while walking the same map could invalidate
                // the iterator of the loop.
                std::vector<std::string> ids;
                ids.reserve(blockman.m_prune_locks.size());
                for (const auto& [lock_id, _] : blockman.m_prune_locks) ids.push_back(lock_id);
                // The individual results are dropped, so deleting all reports success even when
                // there was nothing to delete.
                for (const std::string& lock_id : ids) (void)blockman.DeletePruneLock(lock_id);
                result.pushKV("success", true);
            } else {
                // An unknown id gives false rather than an error, and DeletePruneLock isn't called
                // for it.
                result.pushKV("success", blockman.HasPruneLock(id) && blockman.DeletePruneLock(id));
            }
            return result;
        },
    };
}
