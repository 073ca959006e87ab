// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_MEMPOOL_PERSIST_H
#define VESSARO_NODE_MEMPOOL_PERSIST_H

#include <primitives/transaction.h>
#include <util/fs.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class ArgsManager;
class Chainstate;
class CTxMemPool;
class MempoolChainContext;
namespace util {
class SignalInterrupt;
} // namespace util

namespace node {

/** The options of one load of a pool file. */
struct ImportMempoolOptions {
    fsbridge::FopenFn open_file{fsbridge::fopen};
    bool use_current_time{false};
    bool apply_fee_delta_priority{true};
    bool apply_unbroadcast_set{true};
    bool apply_priority_deltas{false};
};

/** "mempool.dat" in the network's data directory. */
fs::path MempoolFilePath(const ArgsManager& args);
/** Whether the pool is kept across restarts (-persistmempool, on by default). */
bool IsMempoolPersistenceEnabled(const ArgsManager& args);

/** Writes the pool, its fee deltas and its unbroadcast set to the file (and the priority deltas
 *  to "mempool-tolvy.dat" beside it) through temporary files that replace the old ones only
 *  when complete. */
bool DumpMempool(const CTxMemPool& pool, const fs::path& dump_path, fsbridge::FopenFn mockable_fopen_function = fsbridge::fopen,
                 bool skip_file_commit = false);

/** Re-submits the transactions of a pool file and restores its deltas and unbroadcast set. True
 *  when the whole file was read. */
bool LoadMempool(CTxMemPool& pool, const fs::path& load_path, Chainstate& active_chainstate, ImportMempoolOptions&& opts);
/** The same against any chain view, stopping when the interrupt is triggered. */
bool LoadMempool(CTxMemPool& pool, const fs::path& load_path, MempoolChainContext& chain,
                 const util::SignalInterrupt& interrupt, ImportMempoolOptions&& opts);

class FileRecordLoader;

/** Offers the transaction records of a pool file to the pool one by one, as a load does, and
 *  counts their outcomes. A record refused for a reason that other records of the file may mend
 *  (a parent paid for by its child, a child whose parent comes later) is kept back for them, in at
 *  most `Budget()` bytes between two offers. */
class PoolFileRecords
{
public:
    /** Reads the transaction of the record at an offset of the file again; null when it cannot. */
    using Reader = std::function<CTransactionRef(int64_t offset)>;

    /** Without a reader, a parent let go for room is not read again for its children. */
    PoolFileRecords(CTxMemPool& pool, MempoolChainContext& chain, const util::SignalInterrupt& interrupt, Reader reader = {});
    ~PoolFileRecords();
    PoolFileRecords(const PoolFileRecords&) = delete;
    PoolFileRecords& operator=(const PoolFileRecords&) = delete;

    /** Offers one record (lying at `offset` of the file, when known), then whatever its outcome
     *  lets in. */
    void Offer(const CTransactionRef& tx, int64_t time, std::optional<int64_t> offset = std::nullopt);
    /** Settles what is still kept back once every record was offered; false when interrupted. */
    bool Finish();

    int64_t Succeeded() const;
    int64_t Failed() const;
    int64_t AlreadyThere() const;
    /** Memory the records kept back take now, and the most they may take. */
    size_t KeptBytes() const;
    size_t Budget() const;
    /** Parents let go for room of which only the txid and the place in the file are kept. */
    size_t SetAside() const;
    /** Parents kept back whole for their fee, waiting for a child to pay for them. */
    size_t KeptForFee() const;

private:
    std::unique_ptr<FileRecordLoader> m_loader;
};

/** Applies the priority deltas of "mempool-tolvy.dat"; true when the whole file was read. */
bool LoadMempoolTolvy(CTxMemPool& pool, const fs::path& path, fsbridge::FopenFn open_file);

/** The edition file beside a pool file. */
fs::path MempoolTolvyPath(const fs::path& mempool_path);

} // namespace node

#endif // VESSARO_NODE_MEMPOOL_PERSIST_H
