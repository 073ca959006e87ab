// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/validation.h>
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
namespace {
class IgnoreNotifications : public kernel::Notifications
{
};

const std::filesystem::path& ScratchDir()
{
    static const std::filesystem::path dir{[] {
        std::string tmpl{(std::filesystem::temp_directory_path() / "fuzz_import_XXXXXX").native()};
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        return std::filesystem::path{tmpl};
    }()};
    return dir;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::filesystem::path blocks{ScratchDir() / "blocks"};
    std::filesystem::remove_all(blocks);
    std::filesystem::create_directories(blocks);
    const std::filesystem::path input{ScratchDir() / "input.dat"};
    {
        AutoFile file{fsbridge::fopen(input, "wb")};
        file.write(std::as_bytes(std::span{data, size}));
        if (file.fclose() != 0) std::abort();
    }

    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    IgnoreNotifications notifications;
    util::SignalInterrupt interrupt;
    ChainstateManager chainman{
        interrupt,
        ChainstateManager::Options{.chainparams = *params, .datadir = ScratchDir(), .check_block_index = 1,
                                   .notifications = notifications, .script_execution_cache_bytes = 1 << 12,
                                   .signature_cache_bytes = 1 << 12},
        node::BlockManager::Options{.chainparams = *params, .blocks_xor = false, .blocks_dir = blocks,
                                    .notifications = notifications,
                                    .block_tree_db_params = DBParams{.path = blocks / "index", .memory_only = true}}};
    Chainstate* active;
    {
        LOCK(::cs_main);
        active = &chainman.InitializeChainstate(nullptr);
        active->InitCoinsDB(1 << 16, /*in_memory=*/true, /*should_wipe=*/false);
        active->InitCoinsCache(1 << 20);
    }
    if (!active->LoadGenesisBlock()) std::abort();
    BlockValidationState state;
    if (!active->ActivateBestChain(state, nullptr)) std::abort();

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
