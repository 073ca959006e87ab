// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_blockfiles.h>

#include <chain.h>
#include <net_processing.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <validation.h>

#include <optional>
#include <string>

// Serves three commands about stored blocks: asking one peer for a block whose data is absent,
// listing where a block and its ancestors lie on disk, and summarising one block file. They share
// no state of their own; each reaches the chainstate manager through the request context and reads
// from its block manager. Index fields that can change are read under cs_main, which is held
// briefly and not for the length of a command.
RPCHelpMan getblockfrompeer()
{
    return RPCHelpMan{
        "getblockfrompeer",
        "Attempt to fetch block from a given peer.\n\n"
        "The block will not have any undo data which can limit the usage of the block data in a context where the undo data is needed.\n"
        "Subsequent calls for the same block may cause the response from the previous peer to be ignored.\n"
        "Peers generally ignore requests for a stale block that they never fully verified, or one that is more than a month old.\n"
        "When a peer does not respond with a block, we will disconnect.\n"
        "Note: The block could be re-pruned as soon as it is received.\n\n"
        "Returns an empty JSON object if the request was successfully scheduled.",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The block hash to try to fetch"},
            {"peer_id|nodeid", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The peer to fetch it from (see getpeerinfo for peer IDs)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", /*optional=*/false, "", {}},
        RPCHelpExamples{CliHelpExample("getblockfrompeer", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\" 0") +
                        RpcHelpExample("getblockfrompeer", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\" 0")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            PeerManager& peerman{EnsureNodePeerman(node)};

            const uint256 block_hash{ParseHashValue(request.params[0], "blockhash")};
            const NodeId peer_id{uv::GetInt64(request.params[1])};
            // The result may be null when the hash has no index entry. That is not rejected here:
            // the pointer is handed on as it is, and `FetchBlock` decides whether the request can
            // go ahead.
            const CBlockIndex* const index{WITH_LOCK(cs_main, return chainman.m_blockman.LookupBlockIndex(block_hash))};
            // `nStatus` is read under cs_main because it changes as block data is stored or
            // pruned. An entry with its header known but its data absent passes this test, which
            // is the case the command exists for. The lock is released again before the peer
            // manager is called.
            if (index && WITH_LOCK(cs_main, return index->nStatus & BLOCK_HAVE_DATA)) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Block already downloaded");
            }
            // A filled optional carries the reason for refusal, which becomes the RPC error text.
            // An empty one means the request was scheduled, not that the block has arrived, so
            // callers have to look for the block later.
            if (const std::optional<std::string> err{peerman.FetchBlock(peer_id, block_hash, index)}) {
                throw MakeJSONRPCError(GENERAL_FAILURE, *err);
            }
            // The type tag converts to an empty object, so success is told by the absence of an
            // error.
            return UniValue::VOBJ;
        },
    };
}

// Walks from the requested block towards genesis through `pprev`, adding one entry per block,
// newest first. The walk follows the block's own ancestry, so a block off the active chain can be
// queried too.
RPCHelpMan getblocklocations()
{
    return RPCHelpMan{
        "getblocklocations",
        "\nEXPERIMENTAL warning: this call may be removed or changed in future releases.\n"
        "\nReturns the file-system location (block-file number, data offset, undo offset) of a block and, when "
        "'nblocks' > 1, of its ancestors.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The block hash"},
            {"nblocks", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The maximum number of locations to return"},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::OBJ, "", "",
                    {
                        {RPCResult::Type::NUM, "file", "blk*.dat/rev*.dat file index"},
                        {RPCResult::Type::NUM, "data", "block data file offset"},
                        {RPCResult::Type::NUM, "undo", /*optional=*/true, "undo data file offset (if exists)"},
                        {RPCResult::Type::STR_HEX, "prev", "previous block hash"},
                    }}}},
        RPCHelpExamples{CliHelpExample("getblocklocations", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\" 10")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            // Refused before the arguments are parsed, so in prune mode even a malformed hash gets
            // this error.
            if (chainman.m_blockman.IsPruneMode()) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Block locations are not available in prune mode");
            }
            const uint256 block_hash{ParseHashValue(request.params[0], "blockhash")};
            const uint64_t limit{uv::GetUInt64(request.params[1])};
            const CBlockIndex* index{WITH_LOCK(cs_main, return chainman.m_blockman.LookupBlockIndex(block_hash))};
            if (!index) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");

            UniValue result(UniValue::VARR);
            // Ends at the requested count or after genesis, whichever comes first. Starting at
            // height 100 with a limit of 3 returns heights 100, 99 and 98; starting at height 2
            // with a limit of 10 returns three entries, for heights 2, 1 and 0.
            while (index) {
                UniValue location(UniValue::VOBJ);
                {
                    // Taken anew for each entry, so a long walk does not keep other threads
                    // waiting on cs_main throughout. File number and both offsets of one block are
                    // read under a single hold and therefore belong together.
                    LOCK(cs_main);
                    location.pushKV("file", index->nFile);
                    location.pushKV("data", static_cast<uint64_t>(index->nDataPos));
                    // An undo position of zero stands for no undo data. The key is then left out,
                    // so that a client cannot mistake zero for a real offset.
                    if (index->nUndoPos != 0) location.pushKV("undo", static_cast<uint64_t>(index->nUndoPos));
                }
                // Genesis has no predecessor, and a default-constructed hash is written in its
                // place. This keeps `prev` present in every entry, as the result description
                // promises by not marking it optional.
                location.pushKV("prev", index->pprev ? index->pprev->GetBlockHash().GetHex() : uint256{}.GetHex());
                result.push_back(std::move(location));
                if (result.size() >= limit) break;
                // Stepping past genesis makes `index` null, which ends the loop.
                index = index->pprev;
            }
            return result;
        },
    };
}

// Reports the block manager's bookkeeping for one file. The figures are taken from a single
// optional record, so they are either all returned or replaced by an error.
RPCHelpMan getblockfileinfo()
{
    return RPCHelpMan{
        "getblockfileinfo",
        "\nRetrieves information about a certain block file.\n",
        {
            {"file_number", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "block file number"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "blocks_num", "the number of blocks stored in the file"},
                      {RPCResult::Type::NUM, "lowest_block", "the height of the lowest block in the file"},
                      {RPCResult::Type::NUM, "highest_block", "the height of the highest block in the file"},
                      {RPCResult::Type::NUM, "data_size", "the number of used bytes in the block file"},
                      {RPCResult::Type::NUM, "undo_size", "the number of used bytes in the undo file"},
                  }},
        RPCHelpExamples{CliHelpExample("getblockfileinfo", "0") + RpcHelpExample("getblockfileinfo", "0")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            // Read as a signed number so that a negative argument can be told apart and refused.
            // Without the test, the cast to `size_t` below would turn -1 into the largest possible
            // index.
            const int file_number{uv::GetInt32(request.params[0])};
            if (file_number < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid block number");
            const std::optional<CBlockFileInfo> info{chainman.m_blockman.GetFileInfo(static_cast<size_t>(file_number))};
            // An empty optional means that the block manager has no record under this number, for
            // example one beyond the last file. It gets a different message from a negative
            // number.
            if (!info) throw MakeJSONRPCError(BAD_PARAMETER, "block file not found");
            UniValue ret(UniValue::VOBJ);
            // The fields go out as unsigned 64-bit numbers. The two heights are the extremes
            // within the file and promise no unbroken range: a file with lowest 10 and highest 20
            // may hold fewer than eleven blocks.
            ret.pushKV("blocks_num", static_cast<uint64_t>(info->nBlockCount));
            ret.pushKV("lowest_block", static_cast<uint64_t>(info->nLowestHeight));
            ret.pushKV("highest_block", static_cast<uint64_t>(info->nHighestHeight));
            ret.pushKV("data_size", static_cast<uint64_t>(info->nDataBytes));
            ret.pushKV("undo_size", static_cast<uint64_t>(info->nUndoBytes));
            return ret;
        },
    };
}
