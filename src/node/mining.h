// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_MINING_H
#define VESSARO_NODE_MINING_H

#include <interfaces/mining.h>
#include <sync.h>
#include <uint256.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>

class ArgsManager;
class ChainstateManager;
class CTxMemPool;
class ValidationSignals;

namespace node {
struct CBlockTemplate;
struct NodeContext;

/**
 * Where the mining interface learns of new tips: the lock and condition that the node's tip
 * notifications signal on every new tip and on shutdown, and the last tip they recorded (read
 * with the lock held; empty before the first tip).
 */
struct TipSignal {
    Mutex& mutex;
    std::condition_variable_any& changed;
    std::function<std::optional<uint256>()> tip_hash;
};

/** What the mining interface works on; none of it is owned. */
struct MiningContext {
    ChainstateManager& chainman;
    //! The node's pool; null when the node has none.
    const CTxMemPool* mempool{nullptr};
    //! Null makes template requests an internal error, as they need the node's settings.
    const ArgsManager* args{nullptr};
    ValidationSignals* signals{nullptr};
    TipSignal tip;
    //! What `context` answers; null when the components belong to no node context.
    NodeContext* node{nullptr};
};

std::unique_ptr<interfaces::Mining> MakeMining(MiningContext context);

/** The template object the mining interface hands out for an assembled template (never null);
 *  solutions submitted through it go to `chainman`. */
std::unique_ptr<interfaces::BlockTemplate> MakeBlockTemplate(std::shared_ptr<CBlockTemplate> block_template,
                                                             ChainstateManager& chainman);

/** The node's mining interface: each call works on the components the node context holds then
 *  (the chain-state manager is rebuilt by some start-up paths). */
std::unique_ptr<interfaces::Mining> MakeMining(NodeContext& node);

} // namespace node

#endif // VESSARO_NODE_MINING_H
