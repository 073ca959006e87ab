// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCK_TEMPLATE_H
#define VESSARO_RPC_BLOCK_TEMPLATE_H

#include <node/miner.h>
#include <uint256.h>

#include <univalue.h>

#include <cstdint>
#include <set>
#include <string>

class CBlockIndex;
class CChainParams;
class ChainstateManager;
class RPCHelpMan;
namespace interfaces {
class BlockTemplate;
} // namespace interfaces

/** What a getblocktemplate request asks for, read before the node is consulted. */
struct TemplateRequest {
    std::string mode{"template"};
    UniValue longpollid;
    std::set<std::string> rules;
    node::BlockAssembler::Options options;
    /** The options differ from the node's defaults: the template is built for this request alone. */
    bool bypass_cache{false};
    /** The proposal's block data (mode "proposal" only). */
    UniValue data;
};

/**
 * Reads a request object over the node's assembler settings as the arguments give them (not yet
 * clamped); the result is clamped once, and bypasses the cache when it differs from the clamped
 * settings. Out-of-range reserved values are refused with error -8 naming the field, so that a
 * client never reaches the internal limits check of the options.
 */
TemplateRequest ParseTemplateRequest(const UniValue& request, const node::BlockAssembler::Options& settings);

/** Whether two option records would build the same templates. */
bool SameAssemblerOptions(const node::BlockAssembler::Options& a, const node::BlockAssembler::Options& b);

/** The tip and the pool update count a long poll watches: from a "<hash><count>" text. */
struct LongPollWatch {
    uint256 tip;
    uint32_t update_count{0};
};
LongPollWatch ParseLongPollId(const std::string& id);

/** Where a template request's reply comes from. */
enum class TemplateSource {
    ONE_OFF, //!< built for this request, cache untouched
    REBUILD, //!< the shared cache is rebuilt, then used
    REUSE,   //!< the shared cache as it is
};

/**
 * The source for a request: `cache_on_tip` says the cache was built on the current tip, `stale`
 * that the pool changed and more than five seconds passed since it was built.
 */
TemplateSource ChooseTemplateSource(bool cache_on_tip, bool stale, bool bypass_cache, bool test_block_validity);

/** The template-mode reply for a template built on `pindex_prev`. */
void TemplateToJSON(UniValue& reply, const CChainParams& chainparams, ChainstateManager& chainman,
                    interfaces::BlockTemplate* block_template, const CBlockIndex* pindex_prev,
                    const std::set<std::string>& client_rules, uint32_t update_count);

/** Drops the shared template of getblocktemplate, which points into the chain state it was built on:
 *  a process that runs more than one node in turn calls it before a node's chain state goes. */
void ForgetSharedTemplate();

RPCHelpMan getblocktemplate();

#endif // VESSARO_RPC_BLOCK_TEMPLATE_H
