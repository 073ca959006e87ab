// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_DEPLOYMENTS_H
#define VESSARO_RPC_BLOCKCHAIN_DEPLOYMENTS_H

#include <kernel/cs_main.h>
#include <sync.h>

#include <univalue.h>

class CBlockIndex;
class RPCHelpMan;
class VersionBitsStateCache;
namespace Consensus {
struct Params;
} // namespace Consensus

/** The getdeploymentinfo answer for one block of the tree (its own ancestry decides). */
UniValue DeploymentInfoJSON(const CBlockIndex& blockindex, const Consensus::Params& params,
                            VersionBitsStateCache& cache) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

RPCHelpMan getdeploymentinfo();

#endif // VESSARO_RPC_BLOCKCHAIN_DEPLOYMENTS_H
