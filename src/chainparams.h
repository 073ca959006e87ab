// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CHAINPARAMS_H
#define VESSARO_CHAINPARAMS_H

#include <kernel/chainparams.h>
#include <util/chaintype.h>

#include <memory>

class ArgsManager;

/** Fills signet options from -signetseednode, -signetchallenge and -signetblocktime. Throws
 *  std::runtime_error with a message for the user on an invalid value. */
void ReadSigNetOptions(const ArgsManager& args, CChainParams::SigNetOptions& options);

/** Fills regression-test options from -fastprune, -test=bip94, -testactivationheight,
 *  -rdtsexpiry, -blake2b_headline and -vbparams. Throws std::runtime_error with a message for the
 *  user on an invalid value; the options are checked in that order and the first failure wins. */
void ReadRegTestArgs(const ArgsManager& args, CChainParams::RegTestOptions& options);

/** The parameters of a chain, with the test-chain options of `args` applied. Throws the option
 *  readers' and builders' std::runtime_error unchanged. */
std::unique_ptr<const CChainParams> MakeChainParams(const ArgsManager& args, ChainKind chain);

/**
 * Selects a chain for the process: its base parameters, then its full parameters built from the
 * options of g_process_args. When the options are invalid the std::runtime_error propagates and
 * the previously selected full parameters stay in place.
 */
void SelectChainParams(ChainKind chain);

/** The selected chain parameters; selecting none first is a fatal internal error. */
const CChainParams& CurrentChainParams();

/** Puts `params` in place of the selected full parameters (null: none selected) and returns the
 *  ones it replaces, leaving the base selection as it is: a scope that selects a chain keeps what
 *  it found alive, and brings it back, this way. */
std::unique_ptr<const CChainParams> ExchangeChainParams(std::unique_ptr<const CChainParams> params);

/** Whether the selected chain schedules the signature-hash hardfork. */
bool IsSighashForkScheduled();

/** Whether new signatures use the unified signature hash (hardfork scheduled on the selected
 *  chain and -walletoldsigs not set in g_process_args). */
bool UseUnifiedSighashForSigning();

#endif // VESSARO_CHAINPARAMS_H
