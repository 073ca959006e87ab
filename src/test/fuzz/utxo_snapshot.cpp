// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/merkle.h>
#include <test/fuzz/chainman_fixture.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <node/utxo_snapshot.h>
#include <pow.h>
#include <streams.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <memory>

// A snapshot file is outside input: its header is read with the checks of the loading command,
// then its body is loaded against a node that knows the header of the base block. Any bytes must
// end in a clean refusal or a loaded snapshot, never in a crash or a failed internal check.
namespace {
/** Block 1 of the regression-test chain: a coinbase paying to OP_TRUE. */
CBlock BlockOne(const CChainParams& params)
{
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vin[0].scriptSig = CScript{} << 1 << OP_0;
    coinbase.vout.emplace_back(50 * COIN, CScript{} << OP_1);
    CBlock block;
    block.nVersion = 0x20000000;
    block.hashPrevBlock = params.GenesisBlock().GetHash();
    block.nTime = params.GenesisBlock().nTime + 600;
    block.nBits = params.GenesisBlock().nBits;
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    while (!CheckProofOfWork(block.GetHash(), block.nBits, params.GetConsensus())) ++block.nNonce;
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path& dir{FuzzScratchDir("fuzz_snapshot_")};
    const std::filesystem::path input{WriteFuzzInput(dir, data, size)};
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    static const CBlock block_one{BlockOne(*params)};

    AutoFile file{fsbridge::fopen(input, "rb")};
    node::SnapshotMetadata metadata{params->MessageStart(), {node::SNAPSHOT_VERSION}};
    try {
        metadata.Unserialize(file);
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    // Half of the headers are pointed at the known base so that their bodies are loaded.
    if (size > 0 && (data[size - 1] & 1)) metadata.m_base_blockhash = block_one.GetHash();
    auto& snapshots{const_cast<std::vector<SnapshotData>&>(params->Snapshots())};
    snapshots = {SnapshotData{1, uint256::ONE, 2, block_one.GetHash()}};

    ChainmanFixture node{*params, dir};
    ChainstateManager& chainman{node.chainman};
    BlockValidationState state;
    const std::vector<CBlockHeader> headers{block_one};
    if (!chainman.ProcessNewBlockHeaders(headers, true, state)) std::abort();

    const auto result{chainman.ActivateSnapshot(file, metadata, /*in_memory=*/true)};
    // The pinned hash matches no real set, so a body that parses is refused at the hash check.
    assert(!result);
    chainman.CheckBlockIndex();
    return 0;
}
