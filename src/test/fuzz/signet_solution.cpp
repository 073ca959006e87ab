// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/chainparams.h>
#include <primitives/block.h>
#include <signet.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>

// Signet solutions come from any block a peer sends on a signet: finding and parsing them must
// never crash, and a parsed solution always spends the virtual output of the block's own data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream ss{std::span<const unsigned char>{data, size}};
    CBlock block;
    CScript challenge;
    try {
        ss >> challenge;
        ss >> TX_WITH_WITNESS(block);
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const std::optional<SignetTxs> txs{SignetTxs::Create(block, challenge)};
    if (txs) {
        assert(txs->m_to_sign.vin.size() == 1);
        assert(txs->m_to_sign.vin[0].prevout.hash == txs->m_to_spend.GetHash());
        assert(txs->m_to_spend.vin[0].scriptSig.size() == 74);
    }
    static const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    Consensus::Params consensus{params->GetConsensus()};
    consensus.fSignetBlocks = true;
    consensus.signet_challenge.assign(challenge.begin(), challenge.end());
    (void)CheckSignetBlockSolution(block, consensus);
    return 0;
}
