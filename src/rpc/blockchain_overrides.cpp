// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_overrides.h>

#include <chain.h>
#include <consensus/validation.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/string.h>
#include <validation.h>

#include <string>

namespace {

constexpr int DEFAULT_CHECKLEVEL{3};
constexpr int DEFAULT_CHECKBLOCKS{6};

CBlockIndex* LookupOrThrow(ChainstateManager& chainman, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CBlockIndex* pindex{chainman.m_blockman.LookupBlockIndex(hash)};
    if (!pindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
    return pindex;
}

void ThrowIfInvalid(const BlockValidationState& state)
{
    if (!state.IsValid()) throw MakeJSONRPCError(DATABASE_FAILURE, state.ToString());
}

RPCHelpMan BlockHashCommand(const std::string& name, const std::string& description, const std::string& arg_help,
                            RPCMethodFunction fun)
{
    return RPCHelpMan{
        name,
        description,
        {{"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, arg_help}},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample(name, "\"blockhash\"") + RpcHelpExample(name, "\"blockhash\"")},
        std::move(fun),
    };
}

} // namespace

void InvalidateBlockByHash(ChainstateManager& chainman, const uint256& block_hash)
{
    BlockValidationState state;
    CBlockIndex* pindex{WITH_LOCK(cs_main, return LookupOrThrow(chainman, block_hash))};
    Chainstate& chainstate{chainman.GetActiveChainstate()};
    (void)chainstate.InvalidateBlock(state, pindex);
    if (state.IsValid()) (void)chainstate.ActivateBestChain(state, nullptr);
    ThrowIfInvalid(state);
}

void ReconsiderBlockByHash(ChainstateManager& chainman, const uint256& block_hash)
{
    {
        // An invalidation gives up the main lock between blocks while the tip goes down; flags cleared
        // then would make candidates of entries it already passed, so clearing waits for it.
        Chainstate& chainstate{chainman.GetActiveChainstate()};
        LOCK2(chainstate.m_chainstate_mutex, cs_main);
        CBlockIndex* pindex{LookupOrThrow(chainman, block_hash)};
        chainstate.ClearBlockFailureFlags(pindex);
        chainman.RecomputeBestHeader();
    }
    BlockValidationState state;
    (void)chainman.GetActiveChainstate().ActivateBestChain(state, nullptr);
    ThrowIfInvalid(state);
}

RPCHelpMan verifychain()
{
    std::string levels;
    for (const std::string& text : CheckLevelDescriptions) {
        if (!levels.empty()) levels += "\n";
        levels += "- " + text;
    }
    return RPCHelpMan{
        "verifychain",
        "\nVerifies blockchain database.\n",
        {
            {"checklevel", RPCArg::Type::NUM, RPCArg::DefaultText{tinyformat::formatString("%d, range=0-4", DEFAULT_CHECKLEVEL)},
             tinyformat::formatString("How thorough the block verification is:\n%s", levels)},
            {"nblocks", RPCArg::Type::NUM, RPCArg::DefaultText{tinyformat::formatString("%d, 0=all", DEFAULT_CHECKBLOCKS)},
             "The number of blocks to check."},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Verification finished successfully. If false, check debug log for reason."},
        RPCHelpExamples{CliHelpExample("verifychain", "") + RpcHelpExample("verifychain", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const int check_level{request.params[0].isNull() ? DEFAULT_CHECKLEVEL : uv::GetInt32(request.params[0])};
            const int check_depth{request.params[1].isNull() ? DEFAULT_CHECKBLOCKS : uv::GetInt32(request.params[1])};
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(cs_main);
            Chainstate& active_chainstate{chainman.GetActiveChainstate()};
            return CVerifyDB(chainman.GetNotifications())
                       .VerifyDB(active_chainstate, chainman.GetParams().GetConsensus(), active_chainstate.CoinsTip(),
                                 check_level, check_depth) == VerifyDBResult::SUCCESS;
        },
    };
}

RPCHelpMan scriptthreadsinfo()
{
    return RPCHelpMan{
        "scriptthreadsinfo",
        "\nShows information about the script verification threads.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::BOOL, "enabled",
                       "true if script verification threads are enabled, see setscriptthreadsenabled"},
                      {RPCResult::Type::NUM, "num_script_check_threads",
                       "the total number of script verification threads when enabled"},
                  }},
        RPCHelpExamples{CliHelpExample("scriptthreadsinfo", "") + RpcHelpExample("scriptthreadsinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            const size_t workers{chainman.m_script_check_threads_enabled ? chainman.GetCheckQueue().WorkerCount() : 0};
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("enabled", workers > 0);
            ret.pushKV("num_script_check_threads", static_cast<uint64_t>(workers + 1));
            return ret;
        },
    };
}

RPCHelpMan setscriptthreadsenabled()
{
    return RPCHelpMan{
        "setscriptthreadsenabled",
        "\nDisable/enable script verification threads.\n"
        "Disabling them may slow down synchronisation considerably. Has no effect on single core machines or when\n"
        "the node was started with -par=<-<numcores>.\n",
        {
            {"state", RPCArg::Type::BOOL, RPCArg::Presence::REQUIRED,
             "false to disable the script verification threads, true to re-enable them"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("setscriptthreadsenabled", "false") + RpcHelpExample("setscriptthreadsenabled", "false")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(cs_main);
            const bool state{uv::GetBool(request.params[0])};
            if (state && !chainman.GetCheckQueue().HasWorkerThreads()) {
                throw MakeJSONRPCError(GENERAL_FAILURE,
                                       "Script verification threads are disabled (single core machine or -par=<-<numcores>)");
            }
            chainman.m_script_check_threads_enabled = state;
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan preciousblock()
{
    return BlockHashCommand(
        "preciousblock",
        "\nTreats a block as if it were received before others with the same work.\n"
        "\nA later preciousblock call can override the effect of an earlier one.\n"
        "\nThe effects of preciousblock are not retained across restarts.\n",
        "the hash of the block to mark as precious", [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 hash{ParseHashValue(request.params[0], "blockhash")};
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            CBlockIndex* pindex{WITH_LOCK(cs_main, return LookupOrThrow(chainman, hash))};
            BlockValidationState state;
            (void)chainman.GetActiveChainstate().MarkBlockPrecious(state, pindex);
            ThrowIfInvalid(state);
            return UniValue::VNULL;
        });
}

RPCHelpMan invalidateblock()
{
    return BlockHashCommand(
        "invalidateblock", "\nPermanently marks a block as invalid, as if it violated a consensus rule.\n",
        "the hash of the block to mark as invalid", [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            InvalidateBlockByHash(chainman, ParseHashValue(request.params[0], "blockhash"));
            return UniValue::VNULL;
        });
}

RPCHelpMan reconsiderblock()
{
    return BlockHashCommand(
        "reconsiderblock",
        "\nRemoves invalidity status of a block, its ancestors and its descendants, reconsider them for activation.\n"
        "This can be used to undo the effects of invalidateblock.\n",
        "the hash of the block to reconsider", [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            ReconsiderBlockByHash(chainman, ParseHashValue(request.params[0], "blockhash"));
            return UniValue::VNULL;
        });
}
