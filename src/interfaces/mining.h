// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_MINING_H
#define VESSARO_INTERFACES_MINING_H

#include <consensus/amount.h>
#include <interfaces/chain.h>
#include <node/miner.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace node {
struct NodeContext;
} // namespace node

namespace interfaces {

/** One assembled block template, kept alive while this object lives. */
class BlockTemplate
{
public:
    virtual ~BlockTemplate() = default;

    virtual CBlockHeader getBlockHeader() = 0;
    virtual const CBlock& getBlock() = 0;
    virtual const std::vector<CAmount>& getTxFees() = 0;
    virtual const std::vector<int64_t>& getTxSigops() = 0;
    virtual const std::vector<double>& getTxPriorities() = 0;
    virtual CTransactionRef getCoinbaseTx() = 0;
    virtual const std::vector<unsigned char>& getCoinbaseCommitment() = 0;
    /** Position of the coinbase output carrying the witness commitment (the last one), or -1. */
    virtual int getWitnessCommitmentIndex() = 0;
    virtual std::vector<uint256> getCoinbaseMerklePath() = 0;
    /** Hands the template's block with this header data and coinbase to validation. */
    virtual bool submitSolution(uint32_t version, uint32_t timestamp, uint32_t nonce, CTransactionRef coinbase) = 0;
};

/** What block-template consumers may ask of the node. */
class Mining
{
public:
    virtual ~Mining() = default;

    virtual bool isTestChain() = 0;
    virtual bool isInitialBlockDownload() = 0;
    /** The active tip; empty while the chain has no block. */
    virtual std::optional<BlockRef> getTip() = 0;
    /** Waits until a tip is known and differs from `current_tip` or the timeout passes; empty on shutdown. */
    virtual std::optional<BlockRef> waitTipChanged(uint256 current_tip,
                                                   double timeout_ms = std::numeric_limits<double>::max()) = 0;
    /** A template with the node's command-line settings laid over `options`; empty on shutdown. */
    virtual std::unique_ptr<BlockTemplate> createNewBlock(const node::BlockAssembler::Options& options = {}) = 0;
    virtual std::unique_ptr<BlockTemplate> createNewBlockWithAssemblerOptions(const node::BlockAssembler::Options& options) = 0;
    /** The node context the interface works on; null for one built over bare components. */
    virtual node::NodeContext* context() = 0;
};

} // namespace interfaces

#endif // VESSARO_INTERFACES_MINING_H
