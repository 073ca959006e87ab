// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_BLOCKCHAIN_SNAPSHOT_H
#define VESSARO_RPC_BLOCKCHAIN_SNAPSHOT_H

#include <kernel/chainparams.h>
#include <kernel/coinstats.h>
#include <kernel/cs_main.h>
#include <sync.h>
#include <util/fs.h>

#include <univalue.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AutoFile;
class CBlockIndex;
class CCoinsViewCursor;
class Chainstate;
class Coin;
class COutPoint;
class RPCHelpMan;

/** One column of the text dump of the coin set. */
struct SnapshotColumn {
    std::string name;
    std::string (*value)(const COutPoint& outpoint, const Coin& coin);
};

/** "txid", "vout", "value", "coinbase", "height", "scriptPubKey", in this order. */
const std::vector<SnapshotColumn>& SnapshotColumns();

/** What a dump reads: a cursor over the flushed coins database, its statistics and its block. */
struct UTXOSnapshotSource {
    std::unique_ptr<CCoinsViewCursor> cursor;
    kernel::CCoinsStats stats;
    const CBlockIndex* base{nullptr};
};

UTXOSnapshotSource PrepareUTXOSnapshot(Chainstate& chainstate, const std::function<void()>& interruption_point)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** How the coins are written: the snapshot format, or text lines of chosen columns. */
struct SnapshotWriteOptions {
    bool text{false};
    bool show_header{true};
    std::string separator{","};
    std::vector<SnapshotColumn> columns;
};

/**
 * Streams the cursor's coins into `file` (closed here, after it reached the disk) and answers the
 * dumptxoutset result. `path` is the final name, `temppath` the one being written.
 */
UniValue WriteUTXOSnapshot(const MessageStartBytes& network, CCoinsViewCursor& cursor, const kernel::CCoinsStats& stats,
                           const CBlockIndex& base, AutoFile&& file, const fs::path& path, const fs::path& temppath,
                           const std::function<void()>& interruption_point, const SnapshotWriteOptions& options);

RPCHelpMan dumptxoutset();
RPCHelpMan loadtxoutset();

#endif // VESSARO_RPC_BLOCKCHAIN_SNAPSHOT_H
