// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/validation.h>
#include <test/fuzz/chainman_fixture.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <streams.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

// A block file given to load holds any bytes: the import must never crash, every block it stores
// must pass the block checks, and the chain it activates afterwards must pass the block-index
// self-check.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path input{WriteFuzzInput(FuzzScratchDir("fuzz_import_"), data, size)};
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    ChainmanFixture node{*params, FuzzScratchDir("fuzz_import_")};
    ChainstateManager& chainman{node.chainman};
    Chainstate* active{&node.Active()};
    BlockValidationState state;

    AutoFile file{fsbridge::fopen(input, "rb")};
    chainman.LoadExternalBlockFile(file);
    assert(file.IsNull());

    {
        LOCK(::cs_main);
        for (const auto& [hash, index] : chainman.m_blockman.m_block_index) {
            if (!(index.nStatus & BLOCK_HAVE_DATA)) continue;
            CBlock block;
            if (!chainman.m_blockman.ReadBlockForIndex(block, index)) std::abort();
            BlockValidationState check;
            assert(CheckBlock(block, check, params->GetConsensus()));
        }
    }
    (void)active->ActivateBestChain(state, nullptr);
    chainman.CheckBlockIndex();
    return 0;
}
