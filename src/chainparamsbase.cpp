// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparamsbase.h>

#include <common/args.h>
#include <util/check.h>

namespace {
std::unique_ptr<const BaseChainParams> globalChainBaseParams;
std::optional<ChainKind> g_selected_base_chain;
} // namespace

std::unique_ptr<const BaseChainParams> MakeBaseChainParams(ChainKind chain)
{
    switch (chain) {
    case ChainKind::MAIN: return std::make_unique<const BaseChainParams>(BaseChainParams{8556, ""});
    case ChainKind::TESTNET: return std::make_unique<const BaseChainParams>(BaseChainParams{18556, "testnet3"});
    case ChainKind::SIGNET: return std::make_unique<const BaseChainParams>(BaseChainParams{38332, "signet"});
    case ChainKind::REGTEST: return std::make_unique<const BaseChainParams>(BaseChainParams{18557, "regtest"});
    case ChainKind::TESTNET4: return std::make_unique<const BaseChainParams>(BaseChainParams{48332, "testnet4"});
    }
    ASSERT_UNREACHABLE();
}

void SelectBaseChainParams(ChainKind chain)
{
    globalChainBaseParams = MakeBaseChainParams(chain);
    g_selected_base_chain = chain;
    g_process_args.SetSelectedNetwork(ChainKindToName(chain));
}

const BaseChainParams& CurrentBaseChainParams()
{
    return *Assert(globalChainBaseParams);
}

std::optional<ChainKind> SelectedBaseChain() { return g_selected_base_chain; }

void RestoreBaseChainSelection(std::optional<ChainKind> chain)
{
    if (chain) return SelectBaseChainParams(*chain);
    globalChainBaseParams.reset();
    g_selected_base_chain.reset();
    g_process_args.SetSelectedNetwork("");
}

void AddChainOptions(ArgsManager& args)
{
    constexpr auto CHAIN = OptionCategory::CHAIN_SELECTION;
    constexpr auto DEBUG = OptionCategory::DEBUGGING_TESTING;
    args.AddArg("-chain=<chain>",
                "Use the chain <chain> (default: main). Allowed values: main, test, testnet4, signet, regtest",
                ArgsManager::ANY_VALUE, CHAIN);
    args.AddArg("-regtest",
                "Enter regression test mode, which uses a special chain in which blocks can be solved instantly. "
                "This is intended for regression testing tools and app development. Equivalent to -chain=regtest.",
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, CHAIN);
    args.AddArg("-testactivationheight=name@height.",
                "Set the activation height of 'name' (segwit, bip34, dersig, cltv, csv, blake2b). (regtest-only)",
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, DEBUG);
    args.AddArg("-rdtsexpiry=<time>",
                "Schedule the RDTS expiry: RDTS rules apply to blocks from the blake2b activation height until the "
                "parent block's median-time-past reaches <time>. Requires -testactivationheight=blake2b@<height>. "
                "(regtest-only)",
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, DEBUG);
    args.AddArg("-blake2b_headline=<headline>",
                "Specify consensus-critical proof-of-time news headline. Requires "
                "-testactivationheight=blake2b@<height>. (regtest-only)",
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, DEBUG);
    args.AddArg("-testnet",
                "Use the testnet3 chain. Equivalent to -chain=test. Support for testnet3 is deprecated and will be "
                "removed in an upcoming release. Consider moving to testnet4 now by using -testnet4.",
                ArgsManager::ANY_VALUE, CHAIN);
    args.AddArg("-testnet4", "Use the testnet4 chain. Equivalent to -chain=testnet4.", ArgsManager::ANY_VALUE, CHAIN);
    args.AddArg("-vbparams=deployment:start:end[:min_activation_height]",
                "Use given start/end times and min_activation_height for specified version bits deployment "
                "(regtest-only)",
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, CHAIN);
    args.AddArg("-signet",
                "Use the signet chain. Equivalent to -chain=signet. Note that the network is defined by the "
                "-signetchallenge parameter",
                ArgsManager::ANY_VALUE, CHAIN);
    args.AddArg("-signetchallenge",
                "Blocks must satisfy the given script to be considered valid (only for signet networks; defaults to "
                "the global default signet test network challenge)",
                ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION, CHAIN);
    args.AddArg("-signetblocktime",
                "Difficulty adjustment will target a block time of the given amount in seconds (only for custom "
                "signet networks, must have -signetchallenge set; defaults to 10 minutes)",
                ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION, CHAIN);
    args.AddArg("-signetseednode",
                "Specify a seed node for the signet network, in the hostname[:port] format, e.g. "
                "seed.signet.example.org:38333 (may be used multiple times to specify multiple seed nodes; defaults "
                "to the global default signet test network seed node(s))",
                ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION, CHAIN);
}
