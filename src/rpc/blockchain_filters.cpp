// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_filters.h>

#include <blockfilter.h>
#include <chain.h>
#include <crypto/hex_base.h>
#include <index/blockfilterindex.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <rpc/blockchain.h>
#include <rpc/blockchain_utxo.h>
#include <rpc/protocol.h>
#include <rpc/scan_reservation.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/signingprovider.h>
#include <sync.h>
#include <undo.h>
#include <util/check.h>
#include <validation.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

BlockFilterType ParseFilterType(const UniValue& value, std::string& name)
{
    name = value.isNull() ? "basic" : uv::GetStr(value);
    BlockFilterType filtertype;
    if (!BlockFilterTypeFromName(name, filtertype)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Unknown filtertype");
    return filtertype;
}

BlockFilterIndex& EnsureFilterIndex(BlockFilterType filtertype, const std::string& name)
{
    BlockFilterIndex* index{FindBlockFilterIndex(filtertype)};
    if (!index) throw MakeJSONRPCError(GENERAL_FAILURE, "Index is not enabled for filtertype " + name);
    return *index;
}

/** Whether the block really pays to or spends from one of the scripts, read from its data. */
bool CheckBlockFilterMatches(node::BlockManager& blockman, const CBlockIndex& blockindex, const FilterElementSet& needles)
{
    const CBlock block{ReadBlockOrThrow(blockman, blockindex)};
    const CBlockUndo block_undo{ReadBlockUndoOrThrow(blockman, blockindex)};
    const auto in_set{[&](const CScript& script) { return needles.count(FilterElement(script.begin(), script.end())) > 0; }};
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxOut& out : tx->vout) {
            if (in_set(out.scriptPubKey)) return true;
        }
    }
    for (const TxUndo& tx_undo : block_undo.vtxundo) {
        for (const Coin& coin : tx_undo.vprevout) {
            if (in_set(coin.out.scriptPubKey)) return true;
        }
    }
    return false;
}

std::atomic<bool> g_block_filter_scan_in_progress{false};
std::atomic<bool> g_block_filter_scan_abort{false};
std::atomic<int> g_block_filter_scan_progress{0};
std::atomic<int> g_block_filter_scan_progress_height{0};

Mutex scan_relevant_blocks_mutex;
UniValue scan_relevant_blocks GUARDED_BY(scan_relevant_blocks_mutex);

} // namespace

BlockFiltersScanReserver::BlockFiltersScanReserver()
    : ScanReserver{{g_block_filter_scan_in_progress, g_block_filter_scan_abort, g_block_filter_scan_progress,
                    &g_block_filter_scan_progress_height}}
{
}

void BlockFiltersScanReserver::release()
{
    if (!ScanReserver::release()) throw std::runtime_error("Attempt to release unreserved BlockFiltersScanReserver");
}

const CBlockIndex& ScanChunkEnd(const IndexedChain& active_chain, int first_height, const CBlockIndex& stop_block)
{
    AssertLockHeld(cs_main);
    if (first_height + SCAN_CHUNK_HEIGHTS >= stop_block.nHeight) return stop_block;
    // A reorganisation may have shortened the chain since the scan began; the chunk then ends at
    // the stop block, whose ancestry holds the filters.
    const CBlockIndex* at{active_chain.At(first_height + SCAN_CHUNK_HEIGHTS)};
    return at ? *at : stop_block;
}

int ScanProgress(int total, int done)
{
    if (total <= 0) return 100;
    return static_cast<int>((100.0 / total) * done);
}

RPCHelpMan getblockfilter()
{
    return RPCHelpMan{
        "getblockfilter",
        "\nRetrieve a BIP 157 content filter for a particular block.\n",
        {
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The hash of the block"},
            {"filtertype", RPCArg::Type::STR, RPCArg::Default{NameOfBlockFilterType(BlockFilterType::BASIC)},
             "The type name of the filter, values: " + ListBlockFilterTypeNames()},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR_HEX, "filter", "the hex-encoded filter data"},
                      {RPCResult::Type::STR_HEX, "header", "the hex-encoded filter header"},
                  }},
        RPCHelpExamples{CliHelpExample("getblockfilter", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\" \"basic\"") +
                        RpcHelpExample("getblockfilter", "\"000000000000000474b4633a89a2846e3cc07b9a0cd9c582eaa703257321b153\", \"basic\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint256 block_hash{ParseHashValue(request.params[0], "blockhash")};
            std::string filtertype_name;
            const BlockFilterType filtertype{ParseFilterType(request.params[1], filtertype_name)};
            BlockFilterIndex& index{EnsureFilterIndex(filtertype, filtertype_name)};

            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            const CBlockIndex* block_index;
            bool block_was_connected;
            {
                LOCK(cs_main);
                block_index = chainman.m_blockman.LookupBlockIndex(block_hash);
                if (!block_index) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
                block_was_connected = !(block_index->nStatus & BLOCK_FAILED_MASK) &&
                                      (block_index->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_SCRIPTS;
            }
            const bool index_ready{index.BlockUntilSyncedToCurrentChain()};

            BlockFilter filter;
            uint256 filter_header;
            if (!index.GetFilter(block_index, filter) || !index.GetFilterHeader(block_index, filter_header)) {
                int err_code;
                std::string err_msg{"Filter not found."};
                if (!block_was_connected) {
                    err_code = BAD_ADDRESS_OR_KEY;
                    err_msg += " Block was not connected to active chain.";
                } else if (!index_ready) {
                    err_code = GENERAL_FAILURE;
                    err_msg += " Block filters are still in the process of being indexed.";
                } else {
                    err_code = INTERNAL_ERROR;
                    err_msg += " This error is unexpected and indicates index corruption.";
                }
                throw MakeJSONRPCError(err_code, err_msg);
            }
            UniValue ret(UniValue::VOBJ);
            ret.pushKV("filter", HexStrOf(filter.GetEncodedFilter()));
            ret.pushKV("header", filter_header.GetHex());
            return ret;
        },
    };
}

RPCHelpMan scanblocks()
{
    using T = RPCResult::Type;
    return RPCHelpMan{
        "scanblocks",
        "\nReturn relevant blockhashes for given descriptors (requires blockfilterindex).\n"
        "This call may take several minutes. Make sure to use no RPC timeout (vessaro-cli -rpcclienttimeout=0)",
        {
            {"action", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The action to execute\n\"start\" for starting a scan\n\"abort\" for aborting the current scan (returns true "
             "when abort was successful)\n\"status\" for progress report (in %) of the current scan"},
            ScanObjectsArg(),
            {"start_height", RPCArg::Type::NUM, RPCArg::Default{0}, "Height to start to scan from"},
            {"stop_height", RPCArg::Type::NUM, RPCArg::DefaultText{"chain tip"}, "Height to stop to scan"},
            {"filtertype", RPCArg::Type::STR, RPCArg::Default{NameOfBlockFilterType(BlockFilterType::BASIC)},
             "The type name of the filter"},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"filter_false_positives", RPCArg::Type::BOOL, RPCArg::Default{false},
                  "Filter false positives (slower and may fail on pruned nodes). Otherwise they may occur at a rate of 1/M"},
             },
             RPCArgDisplayOptions{.oneline_description = "options"}},
        },
        {
            RPCResult{"when action=='status' and no scan is in progress - possibly already completed", T::NONE, "", ""},
            RPCResult{"When action=='start'; only returns after scan completes", T::OBJ, "", "",
                      {
                          {T::NUM, "from_height", "The height we started the scan from"},
                          {T::NUM, "to_height", "The height we ended the scan at"},
                          {T::ARR, "relevant_blocks", "Blocks that may have matched a scanobject.",
                           {{T::STR_HEX, "blockhash", "A relevant blockhash"}}},
                          {T::BOOL, "completed", "true if the scan process was not aborted"},
                      }},
            RPCResult{"when action=='status' and a scan is currently in progress", T::OBJ, "", "",
                      {
                          {T::NUM, "progress", "Approximate percent complete"},
                          {T::NUM, "current_height", "Height of the block currently being scanned"},
                          {T::ARR, "relevant_blocks", "Blocks that may have matched a scanobject.",
                           {{T::STR_HEX, "blockhash", "A relevant blockhash"}}},
                      }},
            RPCResult{"when action=='abort'", T::BOOL, "success",
                      "True if scan will be aborted (not necessarily before this RPC returns), or false if there is no scan to abort"},
        },
        RPCHelpExamples{CliHelpExample("scanblocks", "start '[\"addr(kv1qs8rmeauhg650x3t45evdgmcejzklvea9v9jap5)\"]' 300000") +
                        CliHelpExample("scanblocks", "start '[\"addr(kv1qs8rmeauhg650x3t45evdgmcejzklvea9v9jap5)\"]' 100 150 basic") +
                        CliHelpExample("scanblocks", "status") +
                        RpcHelpExample("scanblocks", "\"start\", [\"addr(kv1qs8rmeauhg650x3t45evdgmcejzklvea9v9jap5)\"], 300000") +
                        RpcHelpExample("scanblocks", "\"status\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string& action{uv::GetStr(request.params[0])};
            if (action == "status") {
                // Only looked at, so that a status call never makes a concurrent start fail.
                LOCK(scan_relevant_blocks_mutex);
                if (!g_block_filter_scan_in_progress) return UniValue::VNULL;
                UniValue ret(UniValue::VOBJ);
                ret.pushKV("progress", g_block_filter_scan_progress.load());
                ret.pushKV("current_height", g_block_filter_scan_progress_height.load());
                ret.pushKV("relevant_blocks", scan_relevant_blocks);
                return ret;
            }
            if (action == "abort") {
                if (!g_block_filter_scan_in_progress) return false;
                g_block_filter_scan_abort = true;
                return true;
            }
            if (action != "start") {
                throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Invalid action '%s'", action));
            }

            BlockFiltersScanReserver reserver;
            if (!reserver.reserve()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Scan already in progress, use action \"abort\" or \"status\"");
            }
            WITH_LOCK(scan_relevant_blocks_mutex, scan_relevant_blocks = UniValue{UniValue::VARR});

            std::string filtertype_name;
            const BlockFilterType filtertype{ParseFilterType(request.params[4], filtertype_name)};
            const UniValue options{request.params[5].isNull() ? UniValue{UniValue::VOBJ} : request.params[5]};
            bool filter_false_positives{false};
            if (options.exists("filter_false_positives")) filter_false_positives = uv::GetBool(find_value(options, "filter_false_positives"));
            BlockFilterIndex& index{EnsureFilterIndex(filtertype, filtertype_name)};

            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            const CBlockIndex* start_index;
            const CBlockIndex* stop_block;
            {
                LOCK(cs_main);
                const IndexedChain& active_chain{chainman.ActiveChain()};
                start_index = active_chain.Genesis();
                stop_block = active_chain.Tip();
                if (!request.params[2].isNull()) {
                    start_index = active_chain.At(uv::GetInt32(request.params[2]));
                    if (!start_index) throw MakeJSONRPCError(GENERAL_FAILURE, "Invalid start_height");
                }
                if (!request.params[3].isNull()) {
                    stop_block = active_chain.At(uv::GetInt32(request.params[3]));
                    if (!stop_block || stop_block->nHeight < start_index->nHeight) {
                        throw MakeJSONRPCError(GENERAL_FAILURE, "Invalid stop_height");
                    }
                }
            }
            CHECK_NONFATAL(start_index);
            CHECK_NONFATAL(stop_block);

            FilterElementSet needle_set;
            for (const UniValue& scanobject : uv::GetValues(uv::GetArray(request.params[1]))) {
                FlatSigningProvider provider;
                for (const CScript& script : ExpandScanObject(scanobject, provider)) {
                    needle_set.emplace(script.begin(), script.end());
                }
            }

            const int total_blocks_to_process{stop_block->nHeight - start_index->nHeight};
            const int start_height{start_index->nHeight};
            g_block_filter_scan_progress = 0;
            g_block_filter_scan_progress_height = start_height;
            bool completed{false};
            bool have_previous_chunk{false};
            const CBlockIndex* block{start_index};
            std::vector<BlockFilter> filters;

            while (true) {
                node.rpc_interruption_point();
                // An abort answered since this scan took the reservation belongs to it.
                if (g_block_filter_scan_abort) break;
                const int first_height{block->nHeight + (have_previous_chunk ? 1 : 0)};
                const CBlockIndex* next{WITH_LOCK(cs_main, return &ScanChunkEnd(chainman.ActiveChain(), first_height, *stop_block))};
                filters.clear();
                if (index.GetFilterRange(first_height, next, filters)) {
                    for (const BlockFilter& filter : filters) {
                        if (!filter.GetFilter().MatchesAny(needle_set)) continue;
                        if (filter_false_positives) {
                            const CBlockIndex& blockindex{*CHECK_NONFATAL(
                                WITH_LOCK(cs_main, return chainman.m_blockman.LookupBlockIndex(filter.GetBlockHash())))};
                            if (!CheckBlockFilterMatches(chainman.m_blockman, blockindex, needle_set)) continue;
                        }
                        LOCK(scan_relevant_blocks_mutex);
                        scan_relevant_blocks.push_back(filter.GetBlockHash().GetHex());
                    }
                }
                block = next;
                have_previous_chunk = true;
                g_block_filter_scan_progress = ScanProgress(total_blocks_to_process, block->nHeight - start_height);
                g_block_filter_scan_progress_height = block->nHeight;
                if (block == stop_block) {
                    completed = true;
                    break;
                }
            }

            UniValue ret(UniValue::VOBJ);
            ret.pushKV("from_height", start_height);
            ret.pushKV("to_height", block->nHeight);
            LOCK(scan_relevant_blocks_mutex);
            ret.pushKV("relevant_blocks", scan_relevant_blocks);
            ret.pushKV("completed", completed);
            // Given back while the list is held, so a status call sees the finished scan's list or none.
            reserver.release();
            return ret;
        },
    };
}
