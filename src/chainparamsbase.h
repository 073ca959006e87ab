// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CHAINPARAMSBASE_H
#define VESSARO_CHAINPARAMSBASE_H

#include <util/chaintype.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ArgsManager;

/** What some programs need of a chain before its full parameters exist. */
struct BaseChainParams {
    uint16_t rpcPort;    //!< default RPC port
    std::string dataDir; //!< subdirectory of the data directory; empty for main
};

/** The base parameters of the chain; any other kind is a fatal internal error. */
std::unique_ptr<const BaseChainParams> MakeBaseChainParams(ChainKind chain);

/** Makes the chain's base parameters the process-wide ones and records the chain's name as the
 *  selected network of g_process_args. */
void SelectBaseChainParams(ChainKind chain);

/** The selected base parameters; selecting none first is a fatal internal error. */
const BaseChainParams& CurrentBaseChainParams();

/** The chain whose base parameters are selected; none before the first selection. */
std::optional<ChainKind> SelectedBaseChain();

/** Brings back a selection that SelectedBaseChain() returned: that chain's base parameters, or
 *  none selected and no network recorded in g_process_args. */
void RestoreBaseChainSelection(std::optional<ChainKind> chain);

/** Registers the chain-selection options and the test-chain options. */
void AddChainOptions(ArgsManager& args);

#endif // VESSARO_CHAINPARAMSBASE_H
