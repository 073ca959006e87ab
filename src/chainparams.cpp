// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>

#include <chainparamsbase.h>
#include <common/args.h>
#include <common/init.h>
#include <consensus/params.h>
#include <deploymentinfo.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

/** Regression-test genesis time: an RDTS expiry must lie after it. */
constexpr int64_t REGTEST_GENESIS_TIME{1758009600};

std::vector<std::string> SplitAtColons(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

void ReadActivationHeights(const ArgsManager& args, CChainParams::RegTestOptions& options)
{
    for (const std::string& arg : args.GetAllValues("-testactivationheight")) {
        const auto at = arg.find('@');
        if (at == std::string::npos) {
            throw std::runtime_error(
                tinyformat::formatString("Invalid format (%s) for -testactivationheight=name@height.", arg));
        }
        int32_t height;
        if (!ParseSignedInt32(std::string_view{arg}.substr(at + 1), &height) || height < 0 ||
            height >= std::numeric_limits<int32_t>::max()) {
            throw std::runtime_error(
                tinyformat::formatString("Invalid height value (%s) for -testactivationheight=name@height.", arg));
        }
        const auto dep = ParseBuriedDeploymentName(std::string_view{arg}.substr(0, at));
        if (!dep) {
            throw std::runtime_error(
                tinyformat::formatString("Invalid name (%s) for -testactivationheight=name@height.", arg));
        }
        options.activation_heights[*dep] = height;
    }
}

void ReadVersionBitsParameters(const ArgsManager& args, CChainParams::RegTestOptions& options)
{
    for (const std::string& arg : args.GetAllValues("-vbparams")) {
        const std::vector<std::string> parts = SplitAtColons(arg);
        if (parts.size() < 3 || parts.size() > 7) {
            throw std::runtime_error("Version bits parameters malformed, expecting "
                                     "deployment:start:end[:min_activation_height[:max_activation_height[:active_duration[:threshold]]]]");
        }
        CChainParams::VersionBitsParameters vbparams{};
        if (!ParseSignedInt64(parts[1], &vbparams.start_time)) {
            throw std::runtime_error(tinyformat::formatString("Invalid nStartTime (%s)", parts[1]));
        }
        if (!ParseSignedInt64(parts[2], &vbparams.timeout)) {
            throw std::runtime_error(tinyformat::formatString("Invalid nTimeout (%s)", parts[2]));
        }
        struct OptionalPart {
            int32_t* field;
            const char* name;
        };
        const OptionalPart optional_parts[]{
            {&vbparams.min_activation_height, "min_activation_height"},
            {&vbparams.max_activation_height, "max_activation_height"},
            {&vbparams.active_duration, "active_duration"},
            {&vbparams.threshold, "threshold"},
        };
        for (size_t i = 3; i < parts.size(); ++i) {
            const OptionalPart& part = optional_parts[i - 3];
            if (!ParseSignedInt32(parts[i], part.field)) {
                throw std::runtime_error(tinyformat::formatString("Invalid %s (%s)", part.name, parts[i]));
            }
        }
        if (vbparams.timeout != Consensus::VersionBitsDeployment::NO_TIMEOUT &&
            vbparams.max_activation_height != Consensus::VersionBitsDeployment::NO_HEIGHT_LIMIT) {
            throw std::runtime_error(tinyformat::formatString(
                "Cannot specify both timeout (%ld) and max_activation_height (%d) for deployment %s. Use timeout for "
                "BIP9 or max_activation_height for mandatory activation deadline, not both.",
                vbparams.timeout, vbparams.max_activation_height, parts[0]));
        }
        bool found = false;
        for (size_t j = 0; j < Consensus::MAX_VERSION_BITS_DEPLOYMENTS; ++j) {
            if (parts[0] == VersionBitsDeploymentNames[j].name) {
                options.version_bits_parameters[Consensus::DeploymentPosition(j)] = vbparams;
                found = true;
                LogInfo("Setting version bits activation parameters for %s to start=%ld, timeout=%ld, "
                        "min_activation_height=%d, max_activation_height=%d, active_duration=%d, threshold=%d\n",
                        parts[0], vbparams.start_time, vbparams.timeout, vbparams.min_activation_height,
                        vbparams.max_activation_height, vbparams.active_duration, vbparams.threshold);
                break;
            }
        }
        if (!found) throw std::runtime_error(tinyformat::formatString("Invalid deployment (%s)", parts[0]));
    }
}

std::unique_ptr<const CChainParams> globalChainParams;

} // namespace

void ReadSigNetOptions(const ArgsManager& args, CChainParams::SigNetOptions& options)
{
    if (auto seeds = args.GetAllValues("-signetseednode"); !seeds.empty()) {
        options.seeds = std::move(seeds);
    }
    if (const auto signet_challenge = args.GetAllValues("-signetchallenge"); !signet_challenge.empty()) {
        if (signet_challenge.size() != 1) {
            throw std::runtime_error("-signetchallenge cannot be multiple values.");
        }
        auto bytes = TryParseHexBytes(signet_challenge[0]);
        if (!bytes) {
            throw std::runtime_error(
                tinyformat::formatString("-signetchallenge must be hex, not '%s'.", signet_challenge[0]));
        }
        options.challenge = std::move(*bytes);
    }
    if (const auto block_time = args.GetOptionalInt("-signetblocktime")) {
        if (!args.IsOptionSet("-signetchallenge")) {
            throw std::runtime_error("-signetblocktime cannot be set without -signetchallenge");
        }
        if (*block_time <= 0) {
            throw std::runtime_error("-signetblocktime must be greater than 0");
        }
        // Longer block times would overflow the difficulty arithmetic.
        if (*block_time > MAX_SIGNET_BLOCK_TIME) {
            throw std::runtime_error(tinyformat::formatString(
                "-signetblocktime must be at most %d (longer block times overflow the difficulty arithmetic)",
                MAX_SIGNET_BLOCK_TIME));
        }
        options.block_time = *block_time;
    }
}

void ReadRegTestArgs(const ArgsManager& args, CChainParams::RegTestOptions& options)
{
    if (auto value = args.GetOptionalBool("-fastprune")) options.fastprune = *value;
    if (TestOptionEnabled(args, "bip94")) options.enforce_bip94 = true;

    ReadActivationHeights(args, options);

    const bool blake2b_scheduled = options.activation_heights.contains(Consensus::BURIED_BLAKE2B);
    if (const std::string expiry = args.GetStringOption("-rdtsexpiry", ""); !expiry.empty()) {
        if (!blake2b_scheduled) {
            throw std::runtime_error(
                "-rdtsexpiry requires -testactivationheight=blake2b@<height> (RDTS activates at the hardfork).");
        }
        int64_t time;
        if (!ParseSignedInt64(expiry, &time) || time <= REGTEST_GENESIS_TIME) {
            throw std::runtime_error(tinyformat::formatString(
                "Invalid -rdtsexpiry (%s): must be a time after the genesis block's %d.", expiry, REGTEST_GENESIS_TIME));
        }
        options.rdts_expiry = time;
    }
    if (const auto headline = args.GetOptionalString("-blake2b_headline")) {
        if (!blake2b_scheduled) {
            throw std::runtime_error("-blake2b_headline requires -testactivationheight=blake2b@<height>");
        }
        options.blake2b_headline = std::vector<unsigned char>(headline->begin(), headline->end());
    }

    ReadVersionBitsParameters(args, options);
}

std::unique_ptr<const CChainParams> MakeChainParams(const ArgsManager& args, ChainKind chain)
{
    switch (chain) {
    case ChainKind::MAIN: return CChainParams::MakeMain();
    case ChainKind::TESTNET: return CChainParams::MakeTestNet3();
    case ChainKind::TESTNET4: return CChainParams::MakeTestNet4();
    case ChainKind::SIGNET: {
        CChainParams::SigNetOptions options{};
        ReadSigNetOptions(args, options);
        return CChainParams::MakeSigNet(options);
    }
    case ChainKind::REGTEST: {
        CChainParams::RegTestOptions options{};
        ReadRegTestArgs(args, options);
        return CChainParams::MakeRegTest(options);
    }
    }
    ASSERT_UNREACHABLE();
}

void SelectChainParams(ChainKind chain)
{
    SelectBaseChainParams(chain);
    // Build first: a failure leaves the previous parameters selected.
    auto params = MakeChainParams(g_process_args, chain);
    globalChainParams = std::move(params);
}

const CChainParams& CurrentChainParams()
{
    return *Assert(globalChainParams);
}

std::unique_ptr<const CChainParams> ExchangeChainParams(std::unique_ptr<const CChainParams> params)
{
    std::swap(globalChainParams, params);
    return params;
}

bool IsSighashForkScheduled()
{
    return IsSighashForkScheduled(CurrentChainParams().GetConsensus().nBlake2bHeight);
}

bool UseUnifiedSighashForSigning()
{
    return UnifiedSighashApplies(g_process_args, CurrentChainParams().GetConsensus().nBlake2bHeight);
}
