// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_DEPLOYMENTINFO_H
#define VESSARO_DEPLOYMENTINFO_H

#include <consensus/params.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

/** Name and template behaviour of a version-bits deployment. */
struct VBDeploymentInfo {
    const char* name;
    /** Whether a block-template client that does not list the rule may still be served. */
    bool client_may_ignore;
};

/** Indexed by Consensus::DeploymentPosition. */
extern const std::array<VBDeploymentInfo, Consensus::MAX_VERSION_BITS_DEPLOYMENTS> VersionBitsDeploymentNames;

/** Display name of a buried deployment ("bip34", "bip65", "bip66", "csv", "segwit", "blake2b");
 *  any other value is a fatal internal error. */
std::string BuriedDeploymentName(Consensus::BuriedDeploymentKind dep);

/** The buried deployment of an option name ("bip34", "cltv", "dersig", "csv", "segwit",
 *  "blake2b"; exact and case-sensitive), or nothing. */
[[nodiscard]] std::optional<Consensus::BuriedDeploymentKind> ParseBuriedDeploymentName(std::string_view name);

#endif // VESSARO_DEPLOYMENTINFO_H
