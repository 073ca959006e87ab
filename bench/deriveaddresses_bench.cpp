// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include "bench_compare.h"

#include <addresstype.h>
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <util/chaintype.h>

#include <univalue.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int POSITIONS{1000};
const std::string DESCRIPTOR{
    "wpkh(xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8/0/*)"};

/** Expands the descriptor and encodes the addresses directly: the floor the command is held to. */
size_t DeriveDirectly()
{
    FlatSigningProvider keys;
    std::string error;
    const auto descs{ParseDescriptor(DESCRIPTOR, keys, error)};
    std::vector<std::string> addresses;
    for (int i{0}; i < POSITIONS; ++i) {
        FlatSigningProvider out;
        std::vector<CScript> scripts;
        descs.at(0)->ExpandScripts(i, keys, scripts, out);
        OutputDestination dest;
        ScriptToDestination(scripts.at(0), dest);
        addresses.push_back(DestinationToAddress(dest));
    }
    return addresses.size();
}

} // namespace

// The command over 1,000 positions of a ranged wpkh() descriptor against expanding and encoding the
// same positions directly; "ratio" is the direct time over the command's time.
static void DeriveAddressesCommand(benchmark::State& state)
{
    const EllipticCurveContext ecc;
    SelectChainParams(ChainKind::MAIN);
    CRPCCommandTable table;
    RegisterOutputScriptRPCs(table);
    if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    JSONRPCRequest request;
    request.method = "deriveaddresses";
    request.params = UniValue{UniValue::VARR};
    request.params.push_back(DESCRIPTOR);
    request.params.push_back(POSITIONS - 1);
    UniValue options{UniValue::VOBJ};
    options.pushKV("require_checksum", false);
    request.params.push_back(options);
    bench::CompareWithReference(
        state, POSITIONS, [&] { benchmark::DoNotOptimize(table.RunMethod("deriveaddresses", request)); },
        [] { benchmark::DoNotOptimize(DeriveDirectly()); });
}
BENCHMARK(DeriveAddressesCommand)->Unit(benchmark::kMillisecond);
