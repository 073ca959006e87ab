// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Import of raw block files: the node's own during a reindex, or files given to load.

#include <validation.h>

#include <logging.h>
#include <streams.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/translation.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <utility>

namespace {
//! Largest serialized block the import accepts.
constexpr uint64_t MAX_IMPORT_BLOCK_BYTES{4'000'000};
//! Smallest: a version-1 header alone.
constexpr uint64_t MIN_IMPORT_BLOCK_BYTES{80};
//! Marker and size field before each block.
constexpr uint64_t RECORD_HEADER_BYTES{8};

/**
 * The read buffer of an import: `rewind` bytes kept behind the read position for stepping back
 * over a whole block, and room for as much again ahead. A file shorter than a largest block holds
 * no longer block and needs no more than its own length either way; a file whose length cannot be
 * told (a pipe) gets the full buffer.
 */
std::pair<uint64_t, uint64_t> ImportBufferBytes(AutoFile& file)
{
    // The full figure is 4,000,008 bytes: a largest block plus its marker and size field. It stays
    // in force when a seek or tell below throws.
    uint64_t rewind{MAX_IMPORT_BLOCK_BYTES + RECORD_HEADER_BYTES};
    try {
        const int64_t start{file.tell()};
        file.seek(0, SEEK_END);
        const int64_t end{file.tell()};
        file.seek(start, SEEK_SET);
        // The remaining length is counted from the current position, not from the start of the
        // file. With 1,000 bytes left the result is a rewind of 1,000 and a buffer of 2,001.
        if (end >= start) rewind = std::min(rewind, static_cast<uint64_t>(end - start));
    } catch (const std::exception&) {
    }
    // The extra byte keeps the buffer larger than the rewind even for an empty remainder, where
    // the pair is {1, 0}. At the full rewind, 2 * 4,000,008 + 1 is cut to 8,000,000, which is
    // still larger.
    return {std::min(2 * MAX_IMPORT_BLOCK_BYTES, 2 * rewind + 1), rewind};
}
} // namespace

// Searches for the network's marker, reads a size and a block behind it, and resumes from
// `nRewind` after a bad record. Blocks whose parent is unknown are remembered by position when a
// map is given, and accepted once the parent turns up. The main lock must not be held on entry,
// since it is taken and released for each block. Both ways out close `file_in`.
void ChainstateManager::LoadExternalBlockFile(AutoFile& file_in, FlatFilePos* dbp,
                                              std::multimap<uint256, FlatFilePos>* blocks_with_unknown_parent)
{
    AssertLockNotHeld(::cs_main);
    // The position and the map come together or not at all: a waiting block can be read again only
    // from a known position.
    assert(!dbp == !blocks_with_unknown_parent);
    const auto start{SteadyClock::now()};
    const CChainParams& params{GetParams()};
    const uint256& genesis_hash{params.GetConsensus().hashGenesisBlock};

    int nLoaded{0};
    try {
        (void)file_in.LowerIoPriority();
        const auto [buffer_bytes, rewind_bytes]{ImportBufferBytes(file_in)};
        BufferedFile blkdat{file_in, buffer_bytes, rewind_bytes};
        uint64_t nRewind{blkdat.GetPosition()};
        while (!blkdat.AtEnd()) {
            if (m_interrupt.IsTriggered()) {
                file_in.fclose();
                return;
            }
            (void)blkdat.SetPosition(nRewind);
            (void)blkdat.SetReadLimit();
            unsigned int nSize{0};
            try {
                MessageStartBytes buf;
                blkdat.SeekToByte(static_cast<uint8_t>(params.MessageStart()[0]));
                // A false candidate costs one byte: the next search starts right after it.
                nRewind = blkdat.GetPosition() + 1;
                blkdat >> buf;
                if (buf != params.MessageStart()) continue;
                blkdat >> nSize;
                // A size outside 80 to 4,000,000 means the marker was chance data. `nRewind` still
                // lies one byte past the marker's start, so after a marker at offset 500 the
                // search resumes at 501 and a real block within the supposed one is not missed.
                if (nSize < MIN_IMPORT_BLOCK_BYTES || nSize > MAX_IMPORT_BLOCK_BYTES) continue;
            } catch (const std::exception&) {
                // No complete marker before the end of the file.
                break;
            }
            try {
                const uint64_t nBlockPos{blkdat.GetPosition()};
                // This is the position of the block itself, behind the 8 bytes of marker and size:
                // a marker at 500 gives 508.
                if (dbp) dbp->nPos = static_cast<uint32_t>(nBlockPos);
                // From here a failure skips the whole record. The read limit set to the same
                // offset keeps a malformed block from consuming bytes of the record after it.
                nRewind = nBlockPos + nSize;
                (void)blkdat.SetReadLimit(nRewind);
                CBlockHeader header;
                blkdat >> header;
                const uint256 hash{header.GetHash()};
                // Passing over the whole block brings it into the buffer before the main lock is
                // taken. The step back to `nBlockPos` further down relies on the buffer keeping a
                // block's length behind the read position.
                blkdat.SkipForward(nRewind);

                std::shared_ptr<CBlock> read_block;
                {
                    LOCK(::cs_main);
                    if (hash != genesis_hash && !m_blockman.LookupBlockIndex(header.hashPrevBlock)) {
                        LogDebug(VXLog::LogFlags::REINDEX, "%s: Out of order block %s, parent %s not known\n",
                                 "LoadExternalBlockFile", hash.ToString(), header.hashPrevBlock.ToString());
                        // The key is the missing parent, not the block's own hash, and several
                        // blocks may wait for the same parent, hence a multimap.
                        if (dbp && blocks_with_unknown_parent) blocks_with_unknown_parent->emplace(header.hashPrevBlock, *dbp);
                        continue;
                    }
                    const CBlockIndex* index{m_blockman.LookupBlockIndex(hash)};
                    // A block whose data is already stored is not decoded or checked again, and
                    // `read_block` stays null for it.
                    if (!index || !(index->nStatus & BLOCK_HAVE_DATA)) {
                        (void)blkdat.SetPosition(nBlockPos);
                        read_block = std::make_shared<CBlock>();
                        blkdat >> TX_WITH_WITNESS(*read_block);
                        nRewind = blkdat.GetPosition();
                        BlockValidationState state;
                        if (AcceptBlock(read_block, state, nullptr, true, dbp, nullptr, true)) ++nLoaded;
                        // An error of the node, as opposed to an invalid block, ends the scan; the
                        // file is still closed and the count logged.
                        if (state.IsError()) break;
                    } else if (hash != genesis_hash && index->nHeight % 1000 == 0) {
                        LogDebug(VXLog::LogFlags::REINDEX, "Block Import: already had block %s at height %d\n",
                                 hash.ToString(), index->nHeight);
                    }
                }

                if (hash == genesis_hash && WITH_LOCK(::cs_main, return ActiveHeight()) == -1) {
                    BlockValidationState state;
                    if (!GetActiveChainstate().ActivateBestChain(state, nullptr)) break;
                }

                if (m_blockman.IsPruneMode() && m_blockman.m_files_indexed && read_block) {
                    bool activated{true};
                    // The lock is held just long enough to copy the list, as the activation runs
                    // without it. Connecting blocks as they come lets pruning free space during
                    // the import and not only after it.
                    for (Chainstate* chainstate : WITH_LOCK(::cs_main, return GetAll())) {
                        BlockValidationState state;
                        if (!chainstate->ActivateBestChain(state, read_block)) {
                            LogDebug(VXLog::LogFlags::REINDEX, "failed to activate chain (%s)\n", state.ToString());
                            activated = false;
                            break;
                        }
                    }
                    if (!activated) break;
                }

                ReportHeaderTip(*this);
                if (!blocks_with_unknown_parent) continue;
                // Children are resolved breadth first. If the file holds C, B, A, each the parent
                // of the one before, C waits under B and B under A; reading A accepts B, which
                // joins the queue and then releases C.
                std::deque<uint256> queue{hash};
                while (!queue.empty()) {
                    const uint256 head{queue.front()};
                    queue.pop_front();
                    auto range{blocks_with_unknown_parent->equal_range(head)};
                    while (range.first != range.second) {
                        // AcceptBlock gets a pointer into this entry, so it is erased only
                        // afterwards, and the range moves on first because erasing invalidates the
                        // iterator. The entry goes even if the block could not be read or was
                        // refused, so it is not tried twice.
                        auto it{range.first};
                        auto child{std::make_shared<CBlock>()};
                        if (m_blockman.ReadBlock(*child, it->second)) {
                            LogDebug(VXLog::LogFlags::REINDEX, "%s: Processing out of order child %s of %s\n",
                                     "LoadExternalBlockFile", child->GetHash().ToString(), head.ToString());
                            LOCK(::cs_main);
                            BlockValidationState state;
                            if (AcceptBlock(child, state, nullptr, true, &it->second, nullptr, true)) {
                                ++nLoaded;
                                queue.push_back(child->GetHash());
                            }
                        }
                        ++range.first;
                        blocks_with_unknown_parent->erase(it);
                        ReportHeaderTip(*this);
                    }
                }
            } catch (const std::exception& e) {
                LogDebug(VXLog::LogFlags::REINDEX, "%s: unexpected data at file offset 0x%x - %s. continuing\n",
                         "LoadExternalBlockFile", nRewind - 1, e.what());
            }
        }
    } catch (const std::runtime_error& e) {
        GetNotifications().fatalError(
            tinyformat::formatBilingual("System error while loading external block file: %s", e.what()));
    }
    file_in.fclose();
    LogInfo("Loaded %i blocks from external file in %dms\n", nLoaded,
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}
