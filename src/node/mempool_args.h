// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_MEMPOOL_ARGS_H
#define VESSARO_NODE_MEMPOOL_ARGS_H

#include <kernel/mempool_options.h>
#include <util/result.h>

#include <cstdint>
#include <string>
#include <utility>

class ArgsManager;
class CChainParams;

/** The deepest target a -dustdynamic fee estimate may ask for without a fee estimator. */
inline constexpr uint32_t DEFAULT_MAX_DUST_TARGET{1008};

/** -dustdynamic text to (target, multiplier in thousandths); `max_target` 0 means unbounded. */
util::Result<std::pair<int32_t, int32_t>> ParseDustDynamicOption(const std::string& optstr, uint32_t max_target);

/** Fills the three ephemeral switches of the record from the effective -permitephemeral setting. */
void ParseEphemeralPermissions(const ArgsManager& args, kernel::MemPoolOptions& opts);

namespace node {
/** Overlays the mempool and relay options of the command line and configuration on the record. */
[[nodiscard]] util::Result<void> ApplyArgsManOptions(const ArgsManager& args, const CChainParams& chainparams,
                                                     kernel::MemPoolOptions& mempool_opts);
} // namespace node

#endif // VESSARO_NODE_MEMPOOL_ARGS_H
