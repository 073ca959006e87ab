// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/validation.h>
#include <kernel/chainparams.h>
#include <primitives/block.h>
#include <streams.h>
#include <validation.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>

// Blocks from peers go through the context-free checks and the mutation test. Neither may crash,
// a check may only fail with a reason, and a block the mutation test calls intact must still be
// judged the same way when checked twice (the cached flags must not change the verdict).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    DataStream ss{std::span<const unsigned char>{data, size}};
    CBlock block;
    try {
        ss >> TX_WITH_WITNESS(block);
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const bool mutated{IsBlockMutated(block, /*check_witness_root=*/true)};
    (void)IsBlockMutated(block, false);

    for (const bool pow : {false, true}) {
        CBlock copy{block};
        BlockValidationState state;
        const bool ok{CheckBlock(copy, state, params->GetConsensus(), pow, true)};
        assert(ok == state.IsValid());
        if (!ok) assert(!state.GetRejectReason().empty());
        BlockValidationState again;
        assert(CheckBlock(copy, again, params->GetConsensus(), pow, true) == ok);
        if (ok && !pow) assert(!copy.fChecked);
    }
    if (mutated) {
        BlockValidationState state;
        CBlock copy{block};
        assert(!CheckBlockMerkleRoot(copy, state) || copy.vtx.empty() || !copy.vtx[0]->IsCoinBase() ||
               !CheckWitnessMalleation(copy, true, state) || !CheckWitnessMalleation(copy, false, state));
    }
    return 0;
}
