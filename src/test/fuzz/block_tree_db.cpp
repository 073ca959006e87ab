// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A whole block tree database made of records from outside: block index entries (well formed
// and not), block file statistics, the last file number, prune locks, flags and the reindex
// marker. Loading it either refuses cleanly or builds an index whose derived
// fields agree with the parent links: heights, chain work, time maxima and skip links.

#include <chain.h>
#include <dbwrapper.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <serialize.h>
#include <sync.h>
#include <test/fuzz/fuzz_scratch.h>
#include <txdb.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>
#include <validation.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class IgnoreNotifications : public kernel::Notifications
{
public:
    void flushError(const bilingual_str&) override {}
    void fatalError(const bilingual_str&) override {}
};

/** A value written as its bytes alone, to store what no reader would write. */
struct RawValue {
    std::vector<unsigned char> bytes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(std::as_bytes(std::span{bytes}));
    }
};

uint256 RandomHash(FuzzedDataProvider& fdp)
{
    std::vector<unsigned char> bytes = fdp.ConsumeBytes<unsigned char>(32);
    bytes.resize(32);
    return uint256{std::span<const unsigned char, 32>{bytes.data(), 32}};
}

RawValue RandomValue(FuzzedDataProvider& fdp) { return RawValue{fdp.ConsumeBytes<unsigned char>(fdp.ConsumeIntegralInRange<size_t>(0, 64))}; }

/** Writes one record of the kind the input picks. */
void WriteRecord(FuzzedDataProvider& fdp, CDBBatch& batch, const Consensus::Params& consensus,
                 std::vector<std::pair<uint256, int>>& entries)
{
    switch (fdp.ConsumeIntegralInRange(0, 7)) {
    case 0: {
        // A block index entry on top of an earlier one (or none). Zero bytes choose the sound
        // form (on top of the latest entry, at the height that follows), so that a run of zeros
        // makes a chain and the fuzzer breaks it from there.
        CDiskBlockIndex record;
        const bool has_parent = !entries.empty() && !fdp.ConsumeBool();
        const auto parent = has_parent ? entries[entries.size() - 1 - fdp.ConsumeIntegralInRange<size_t>(0, entries.size() - 1)]
                                       : std::pair<uint256, int>{uint256{}, -1};
        record.header.hashPrevBlock = parent.first;
        record.nHeight = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(0, 20) : parent.second + 1;
        record.nStatus = fdp.ConsumeIntegral<uint32_t>() & 0x7f;
        record.nTx = fdp.ConsumeIntegralInRange<uint32_t>(0, 3);
        if (record.nStatus & BLOCK_HAVE_MASK) record.nFile = fdp.ConsumeIntegralInRange(0, 4);
        if (record.nStatus & BLOCK_HAVE_DATA) record.nDataPos = fdp.ConsumeIntegralInRange<uint32_t>(0, 1000);
        if (record.nStatus & BLOCK_HAVE_UNDO) record.nUndoPos = fdp.ConsumeIntegralInRange<uint32_t>(0, 1000);
        record.header.nVersion = fdp.ConsumeIntegralInRange<int32_t>(0, 0x7fffffff);
        record.header.hashMerkleRoot = RandomHash(fdp);
        record.header.nTime = fdp.ConsumeIntegral<uint32_t>();
        record.header.nBits = fdp.ConsumeBool() ? fdp.ConsumeIntegral<uint32_t>() : 0x207fffff;
        // Half of all hashes meet the test chain's target; a few tries find one.
        for (int i = 0; i < 16 && !CheckProofOfWork(record.header.GetHash(), record.header.nBits, consensus); ++i) {
            ++record.header.nNonce;
        }
        const uint256 hash = record.header.GetHash();
        batch.Put(std::make_pair(uint8_t{'b'}, fdp.ConsumeBool() ? RandomHash(fdp) : hash), record);
        entries.emplace_back(hash, record.nHeight);
        break;
    }
    case 1:
        batch.Put(std::make_pair(uint8_t{'b'}, RandomHash(fdp)), RandomValue(fdp));
        break;
    case 2: {
        CBlockFileInfo info;
        info.nBlockCount = fdp.ConsumeIntegral<uint32_t>();
        info.nDataBytes = fdp.ConsumeIntegral<uint32_t>();
        info.nUndoBytes = fdp.ConsumeIntegral<uint32_t>();
        info.nLowestHeight = fdp.ConsumeIntegral<uint32_t>();
        info.nHighestHeight = fdp.ConsumeIntegral<uint32_t>();
        info.nEarliestTime = fdp.ConsumeIntegral<uint64_t>();
        info.nLatestTime = fdp.ConsumeIntegral<uint64_t>();
        const int file = fdp.ConsumeIntegralInRange(-1, 6);
        if (fdp.ConsumeBool()) {
            batch.Put(std::make_pair(uint8_t{'f'}, file), info);
        } else {
            batch.Put(std::make_pair(uint8_t{'f'}, file), RandomValue(fdp));
        }
        break;
    }
    case 3:
        if (fdp.ConsumeBool()) {
            batch.Put(uint8_t{'l'}, fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange(-2, 8) : fdp.ConsumeIntegral<int>());
        } else {
            batch.Put(uint8_t{'l'}, RandomValue(fdp));
        }
        break;
    case 4:
        batch.Put(std::make_pair(uint8_t{'L'}, fdp.ConsumeRandomLengthString(16)), RandomValue(fdp));
        break;
    case 5:
        batch.Put(std::make_pair(uint8_t{'F'}, fdp.ConsumeBool() ? std::string{"prunedblockfiles"} : fdp.ConsumeRandomLengthString(16)),
                  RandomValue(fdp));
        break;
    case 6:
        batch.Put(uint8_t{'R'}, RandomValue(fdp));
        break;
    default:
        batch.Put(RawValue{fdp.ConsumeBytes<unsigned char>(fdp.ConsumeIntegralInRange<size_t>(1, 40))}, RandomValue(fdp));
        break;
    }
}

/** The ancestor of `index` at `height`, found by walking the parent links. */
const CBlockIndex* WalkBack(const CBlockIndex* index, int height)
{
    while (index && index->nHeight > height) index = index->pprev;
    return index;
}

/** A blocks directory made once per process: with three empty block files, or with none. */
const fs::path& BlocksDir(bool with_files)
{
    static const fs::path dir = FuzzScratch::MakeDir("block_tree_db_");
    static const fs::path dirs[2]{dir / "bare", dir / "files"};
    const fs::path& blocks = dirs[with_files];
    // Something outside this process may tidy the temp directory away during a long run.
    if (std::filesystem::exists(blocks)) return blocks;
    std::filesystem::create_directories(blocks);
    for (int file = 0; with_files && file < 3; ++file) {
        char name[16];
        std::snprintf(name, sizeof(name), "blk%05d.dat", file);
        FILE* f = std::fopen((blocks / fs::path{name}).c_str(), "wb");
        assert(f != nullptr);
        assert(std::fclose(f) == 0);
    }
    return blocks;
}

} // namespace

// Input: a byte choosing whether the block files exist, then records until the input runs out.
// The store is kept in memory and its records go in through the manager's own handle: a store on
// disk, made and opened anew for every input, left the fuzzer measuring the file system.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    static IgnoreNotifications notifications;

    FuzzedDataProvider fdp{data, size};
    const uint8_t setup = fdp.ConsumeIntegral<uint8_t>();
    const fs::path& blocks = BlocksDir(setup & 4);

    util::SignalInterrupt interrupt;
    node::BlockManager blockman{interrupt, node::BlockManager::Options{.chainparams = *params,
                                                                       .blocks_xor = false,
                                                                       .blocks_dir = blocks,
                                                                       .notifications = notifications,
                                                                       .block_tree_db_params = DBParams{.path = blocks / "index",
                                                                                                        .cache_bytes = 1 << 20,
                                                                                                        .memory_only = true}}};
    CDBWrapper& store = *blockman.GetBlockTreeDB();
    CDBBatch batch{store};
    std::vector<std::pair<uint256, int>> entries;
    for (int i = 0; i < 200 && fdp.remaining_bytes() > 0; ++i) WriteRecord(fdp, batch, params->GetConsensus(), entries);
    (void)store.WriteBatch(batch);

    LOCK(cs_main);
    if (!blockman.LoadBlockIndexDB(std::nullopt)) return 0;

    for (const CBlockIndex* entry : blockman.ListIndexEntries()) {
        assert(entry->nHeight >= 0);
        if (entry->pprev == nullptr) {
            assert(entry->nChainWork == BlockWork(*entry));
            continue;
        }
        assert(entry->nHeight == entry->pprev->nHeight + 1);
        assert(entry->nChainWork == entry->pprev->nChainWork + BlockWork(*entry));
        assert(entry->chain_time_max == std::max(entry->pprev->chain_time_max, entry->nTime));
        // A chain whose first entry is not at height 0 has no ancestor to skip to below it.
        if (entry->pskip) {
            assert(entry->pskip->nHeight < entry->nHeight);
            assert(entry->pskip == WalkBack(entry, entry->pskip->nHeight));
        }
    }
    return 0;
}
