// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/stored_index.h>

#include <chain.h>
#include <util/signalinterrupt.h>

#include <stdexcept>

namespace test {

std::map<uint256, StoredEntry> ReadStoredIndex(kernel::BlockTreeDB& db, const Consensus::Params& params)
{
    std::map<uint256, CBlockIndex> entries;
    const util::SignalInterrupt interrupt;
    const bool loaded{db.LoadBlockIndexGuts(
        params,
        [&](const uint256& hash) {
            const auto entry{entries.try_emplace(hash).first};
            entry->second.phashBlock = &entry->first;
            return &entry->second;
        },
        interrupt)};
    if (!loaded) throw std::runtime_error("block index records do not load");
    std::map<uint256, StoredEntry> stored;
    // An entry made only as some record's parent has no status of its own.
    for (const auto& [hash, entry] : entries) {
        if (entry.nStatus != 0) stored.emplace(hash, StoredEntry{entry.nHeight, entry.nStatus});
    }
    return stored;
}

} // namespace test
