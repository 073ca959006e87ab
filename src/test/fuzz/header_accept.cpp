// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/validation.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <pow.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

// Header chains from peers: any sequence of headers on any known entry, of either version, with
// the work check claimed or not, goes through header acceptance with the block-index self-check
// after every header. Nothing may crash and no internal check may fail.
namespace {
class IgnoreNotifications : public kernel::Notifications
{
};

// Draws big-endian numbers from the front of the input. When the input runs short the missing
// bytes are simply left out, so with 0x12 0x34 left Next(4) gives 0x1234, and with nothing left it
// gives 0.
struct Reader {
    const uint8_t* data;
    size_t size;
    uint32_t Next(int bytes)
    {
        uint32_t v{0};
        for (int i{0}; i < bytes && size > 0; ++i, ++data, --size) v = (v << 8) | *data;
        return v;
    }
};

const std::filesystem::path& ScratchDir()
{
    static const std::filesystem::path dir{FuzzScratch::MakeDir("headers_")};
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    CChainParams::RegTestOptions opts;
    // A height from 0 to 7, low enough for a handful of headers to cross it.
    opts.activation_heights[Consensus::BURIED_BLAKE2B] = static_cast<int32_t>(in.Next(1) % 8);
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest(opts)};
    IgnoreNotifications notifications;
    util::SignalInterrupt interrupt;
    ChainstateManager chainman{
        interrupt,
        ChainstateManager::Options{.chainparams = *params, .datadir = ScratchDir(), .check_block_index = 1,
                                   .notifications = notifications, .script_execution_cache_bytes = 1 << 12,
                                   .signature_cache_bytes = 1 << 12},
        node::BlockManager::Options{.chainparams = *params, .blocks_xor = false, .blocks_dir = ScratchDir(),
                                    .notifications = notifications,
                                    .block_tree_db_params = DBParams{.path = ScratchDir() / "index", .memory_only = true}}};
    std::vector<CBlockIndex*> known;
    {
        LOCK(::cs_main);
        Chainstate& cs{chainman.InitializeChainstate(nullptr)};
        CBlockIndex* genesis{chainman.m_blockman.AddHeaderToIndex(params->GenesisBlock(), chainman.m_best_header)};
        chainman.ReceivedBlockTransactions(params->GenesisBlock(), genesis, FlatFilePos{0, 8});
        cs.m_chain.SetTip(*genesis);
        // Genesis keeps the list non-empty, which the modulo that picks a parent below relies on.
        known.push_back(genesis);
    }
    while (in.size > 0) {
        const CBlockIndex& prev{*known[in.Next(1) % known.size()]};
        CBlockHeader h;
        h.is_v2 = in.Next(1) & 1;
        h.nVersion = static_cast<int32_t>(in.Next(4) & 0x7fffffff);
        h.hashPrevBlock = prev.GetBlockHash();
        // From 256 seconds before the parent's time to 65,279 after it: a draw of 0 gives -256,
        // and 0xffff gives 65,535 - 256.
        h.nTime = prev.nTime + in.Next(2) - 0x100;
        // The target calculation is handed the header as filled so far, so the fields set further
        // down are not yet visible to it.
        h.nBits = (in.Next(1) & 1) ? in.Next(4) : NextWorkRequired(&prev, h, params->GetConsensus());
        h.header_flags = static_cast<uint8_t>(in.Next(1));
        // The parent's height, one more or two more: on a parent at height 5 the draws give 5, 6
        // and 7, of which only 6 follows on.
        if (h.is_v2) h.height = static_cast<uint32_t>(prev.nHeight + 1 + static_cast<int>(in.Next(1) % 3) - 1);
        h.hashMerkleRoot.begin()[0] = static_cast<unsigned char>(in.Next(1));
        // Comes after the other fields, since changing one of them would change the hash. After 32
        // failed tries the header goes on anyway, perhaps without valid work, so that refusal is
        // tried too.
        for (int tries{0}; tries < 32 && !CheckProofOfWork(h.GetHash(), h.nBits, params->GetConsensus()); ++tries) ++h.nNonce;
        // False for one draw value in four, and whenever the input has run out.
        const bool min_pow_checked{(in.Next(1) & 3) != 0};
        BlockValidationState state;
        const CBlockIndex* last{nullptr};
        const bool ok{chainman.ProcessNewBlockHeaders({&h, 1}, min_pow_checked, state, &last)};
        assert(ok == state.IsValid());
        if (ok) {
            assert(last && last->GetBlockHash() == h.GetHash());
            // Accepted headers become possible parents, so later ones can extend or fork from
            // them.
            known.push_back(const_cast<CBlockIndex*>(last));
        }
    }
    return 0;
}
