// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <deploymentinfo.h>

#include <util/check.h>

// Gives deployments their text names: a table covers the version-bits ones, and two functions turn
// buried ones into display names and option names back into buried ones. Table rows must keep the
// order of the enum that indexes them; a missing row would compile and leave a null name.
const std::array<VBDeploymentInfo, Consensus::MAX_VERSION_BITS_DEPLOYMENTS> VersionBitsDeploymentNames{{
    {/*name=*/"testdummy", /*client_may_ignore=*/true},
    {/*name=*/"taproot", /*client_may_ignore=*/true},
}};

std::string BuriedDeploymentName(Consensus::BuriedDeploymentKind dep)
{
    using namespace Consensus;
    // Without a default case, compilers that check enum switches can warn about an enumerator that
    // has no name here.
    switch (dep) {
    case BURIED_BIP34: return "bip34";
    case BURIED_BIP65: return "bip65";
    case BURIED_BIP66: return "bip66";
    case BURIED_CSV: return "csv";
    case BURIED_SEGWIT: return "segwit";
    case BURIED_BLAKE2B: return "blake2b";
    }
    ASSERT_UNREACHABLE("ValidDeployment(dep)");
}

std::optional<Consensus::BuriedDeploymentKind> ParseBuriedDeploymentName(std::string_view name)
{
    using namespace Consensus;
    if (name == "bip34") return BURIED_BIP34;
    // Not the inverse of BuriedDeploymentName: BURIED_BIP65 displays as "bip65", but parsing
    // "bip65" gives nullopt; "bip66" behaves likewise.
    if (name == "cltv") return BURIED_BIP65;
    if (name == "dersig") return BURIED_BIP66;
    if (name == "csv") return BURIED_CSV;
    if (name == "segwit") return BURIED_SEGWIT;
    if (name == "blake2b") return BURIED_BLAKE2B;
    return std::nullopt;
}
