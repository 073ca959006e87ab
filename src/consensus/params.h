// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CONSENSUS_PARAMS_H
#define VESSARO_CONSENSUS_PARAMS_H

#include <uint256.h>

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace Consensus {

/** Soft forks activated at a fixed height. The values lie outside the range of DeploymentPosition
 *  so that both kinds can be passed through one integer without clashing. */
enum BuriedDeploymentKind : int16_t {
    BURIED_BIP34 = std::numeric_limits<int16_t>::min(),
    BURIED_BIP65,
    BURIED_BIP66,
    BURIED_CSV,
    BURIED_SEGWIT,
    BURIED_BLAKE2B,
};
constexpr bool ValidDeployment(BuriedDeploymentKind dep) { return dep >= BURIED_BIP34 && dep <= BURIED_BLAKE2B; }

/** Slots of the version-bits deployments. */
enum DeploymentPosition : uint16_t {
    DEPLOYMENT_TESTDUMMY = 0,
    DEPLOYMENT_TAPROOT = 1,
    MAX_VERSION_BITS_DEPLOYMENTS, //!< number of slots; not a deployment
};
constexpr bool ValidDeployment(DeploymentPosition dep) { return dep < MAX_VERSION_BITS_DEPLOYMENTS; }

/** One version-bits deployment; its window is the chain's nMinerConfirmationWindow. */
struct VersionBitsDeployment {
    /** Start time meaning the deployment is active from the start. */
    static constexpr int64_t ALWAYS_ACTIVE = -1;
    /** Start time meaning the deployment never activates. */
    static constexpr int64_t NEVER_ACTIVE = -2;
    /** Timeout meaning the deployment never times out. */
    static constexpr int64_t NO_TIMEOUT = std::numeric_limits<int64_t>::max();
    /** Height or duration meaning "none" / "forever". */
    static constexpr int32_t NO_HEIGHT_LIMIT = std::numeric_limits<int32_t>::max();

    int bit{28};                                           //!< version bit that signals it
    int64_t nStartTime{NEVER_ACTIVE};                      //!< median time from which signalling counts
    int64_t nTimeout{NEVER_ACTIVE};                        //!< median time after which it fails
    int32_t min_activation_height{0};                      //!< lowest height it may become active at
    int32_t max_activation_height{NO_HEIGHT_LIMIT};        //!< height by which signalling is mandatory
    int32_t active_duration{NO_HEIGHT_LIMIT};              //!< blocks it stays active
    int32_t threshold{0};                                  //!< signalling blocks per window; <= 0: the chain's
};

/** The consensus rules that differ between chains. */
struct Params {
    uint256 hashGenesisBlock;
    int32_t nHalvingInterval{0};
    /** Blocks that start script validation from other flags than the base flags. */
    std::map<uint256, uint32_t> scriptFlagExceptions;
    int32_t nBip34Height{0};
    uint256 hashBip34Block;
    int32_t nBip65Height{0};
    int32_t nBip66Height{0};
    int32_t nCsvHeight{0};
    int32_t nSegwitHeight{0};
    /** First height whose header must be a version-2 (BLAKE2b) header; INT32_MAX: never. */
    int32_t nBlake2bHeight{std::numeric_limits<int32_t>::max()};
    /** Bytes the coinbase input script at nBlake2bHeight must contain; empty: no such rule. */
    std::vector<unsigned char> blake2b_headline;
    /** Reduced-data rules stop once the parent's median-time-past reaches this; INT64_MIN: never scheduled. */
    int64_t nRdtsExpiryTime{std::numeric_limits<int64_t>::min()};
    uint32_t nActivationThreshold{0};
    uint32_t nMinerConfirmationWindow{0};
    /** Unknown version bits signalled below this height raise no warning. */
    int32_t nMinWarningHeight{0};
    std::array<VersionBitsDeployment, MAX_VERSION_BITS_DEPLOYMENTS> deployments{};
    uint256 nPowLimit;
    bool fAllowMinDifficultyBlocks{false};
    bool fEnforceBip94{false};
    bool fNoRetargeting{false};
    int64_t nTargetSpacing{0};
    int64_t nRetargetHalfLife{172800};
    int64_t nTargetTimespan{0};
    uint256 nMinimumChainWork;
    uint256 hashAssumeValid;
    bool fSignetBlocks{false};
    std::vector<unsigned char> signet_challenge;

    /** Blocks per adjustment interval (2016 on main). */
    int64_t DifficultyAdjustmentInterval() const { return nTargetTimespan / nTargetSpacing; }

    /** The activation height of a buried deployment. */
    int32_t DeploymentHeight(BuriedDeploymentKind dep) const
    {
        switch (dep) {
        case BURIED_BIP34: return nBip34Height;
        case BURIED_BIP65: return nBip65Height;
        case BURIED_BIP66: return nBip66Height;
        case BURIED_CSV: return nCsvHeight;
        case BURIED_SEGWIT: return nSegwitHeight;
        case BURIED_BLAKE2B: return nBlake2bHeight;
        }
        return std::numeric_limits<int32_t>::max();
    }

    /** Signalling blocks per window a deployment needs. */
    uint32_t DeploymentThreshold(DeploymentPosition pos) const
    {
        const int32_t t = deployments[pos].threshold;
        return t <= 0 ? nActivationThreshold : static_cast<uint32_t>(t);
    }
};

} // namespace Consensus

#endif // VESSARO_CONSENSUS_PARAMS_H
