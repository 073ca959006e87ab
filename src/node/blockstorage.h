// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_BLOCKSTORAGE_H
#define VESSARO_NODE_BLOCKSTORAGE_H

#include <chain.h>
#include <dbwrapper.h>
#include <flatfile.h>
#include <kernel/chainparams.h>
#include <kernel/cs_main.h>
#include <primitives/block.h>
#include <streams.h>
#include <sync.h>
#include <uint256.h>
#include <util/fs.h>
#include <util/obfuscation.h>
#include <util/result.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ArgsManager;
class BlockValidationState;
class CBlockUndo;
namespace kernel {
class BlockTreeDB;
class Notifications;
} // namespace kernel
namespace util {
class SignalInterrupt;
} // namespace util


/** Role of a chain state: the only one, the background one validating up to a snapshot, or the
 *  active one built from a snapshot. */
enum class ChainstateRole {
    NORMAL = 0,
    BACKGROUND = 1,
    ASSUMEDVALID = 2,
};
/** Writes "normal", "background" or "assumedvalid"; any other value sets the stream's fail state. */
std::ostream& operator<<(std::ostream& os, ChainstateRole role);

namespace node {

//! Message start and length in front of every block or undo record.
static constexpr uint32_t BLOCK_RECORD_HEADER_BYTES{8};
//! Header plus the 32-byte checksum around an undo payload.
static constexpr uint32_t UNDO_RECORD_OVERHEAD_BYTES{BLOCK_RECORD_HEADER_BYTES + 32};
//! A block file never reaches this size.
static constexpr uint32_t MAX_BLOCK_FILE_BYTES{128 << 20};
//! Pre-allocation steps of block and undo files.
static constexpr uint32_t BLOCK_FILE_CHUNK_BYTES{16 << 20};
static constexpr uint32_t FAST_PRUNE_BLOCK_FILE_CHUNK_BYTES{16 << 10};
static constexpr uint32_t UNDO_FILE_CHUNK_BYTES{1 << 20};
//! Write buffer of record writes and read-ahead of undo reads.
static constexpr size_t FILE_IO_BUFFER_BYTES{1 << 16};
//! Block file size limit with fast pruning (raised for a single larger record).
static constexpr uint32_t FAST_PRUNE_MAX_BLOCK_FILE_BYTES{1 << 16};
//! Largest block record length accepted when reading.
static constexpr uint32_t MAX_BLOCK_READ_BYTES{32 << 20};

//! Smallest automatic prune target (550 MiB).
static constexpr uint64_t MIN_PRUNE_TARGET_BYTES{uint64_t{550} << 20};
//! Blocks kept on each side of a prune lock's range.
static constexpr uint64_t PRUNE_LOCK_MARGIN_BLOCKS{10};
//! One block-file chunk plus one undo-file chunk.
static constexpr uint64_t PRUNE_SPACE_BUFFER_BYTES{BLOCK_FILE_CHUNK_BYTES + UNDO_FILE_CHUNK_BYTES};
//! Assumed size of each block still to download.
static constexpr uint64_t IBD_BLOCK_SIZE_ESTIMATE{1'000'000};
//! The prune target that means "manual pruning only".
static constexpr uint64_t PRUNE_TARGET_MANUAL{std::numeric_limits<uint64_t>::max()};

//! Block files a node may have beyond one per known block: the fresh files the cursors start.
//! The stored last file number is refused when it exceeds the block count by more.
static constexpr uint64_t MAX_EXTRA_BLOCK_FILES{1024};

//! Default of -blocksxor.
static constexpr bool DEFAULT_XOR_BLOCKSDIR{true};

/** The kinds of block file: normal, and assumed (blocks at or above a loaded snapshot's base). */
enum class BlockfileType : uint8_t {
    NORMAL = 0,
    ASSUMED = 1,
    NUM_TYPES = 2,
};
/** Writes "normal" or "assumed"; any other value sets the stream's fail state. */
std::ostream& BlockfileTypeName(std::ostream& os, BlockfileType type);
std::ostream& operator<<(std::ostream& os, BlockfileType type);

/** The file currently written for one file type, and the highest height whose undo record is in
 *  that file's undo file. */
struct BlockfileCursor {
    int file_num{0};
    int undo_height{0};
};
std::string FormatBlockfileCursor(const BlockfileCursor& cursor);

/** A named request that pruning keep a range of heights. */
struct PruneLockInfo {
    std::string desc;
    //! First height that must not be pruned; all ones makes the lock inactive.
    uint64_t height_first{std::numeric_limits<uint64_t>::max()};
    //! Last height that must not be pruned; all ones means no upper bound.
    uint64_t height_last{std::numeric_limits<uint64_t>::max()};
    //! Not stored; disappears with the process.
    bool temporary{true};
};

/** Orders entries so that the most work sorts last, then the earliest received, then the lowest
 *  address. A strict weak order also for entries with equal work and sequence id. */
struct CBlockIndexWorkComparator {
    bool operator()(const CBlockIndex* pa, const CBlockIndex* pb) const;
};
bool CompareBlockIndexByWork(const CBlockIndex* pa, const CBlockIndex* pb);
/** Orders entries by height. */
bool CompareBlockIndexByHeight(const CBlockIndex* pa, const CBlockIndex* pb);

/** Bucket hash of a block hash: its first 8 bytes (the hash is already uniform). */
struct BlockHasher {
    size_t operator()(const uint256& hash) const;
};
using BlockMap = std::unordered_map<uint256, CBlockIndex, BlockHasher>;

/**
 * What block storage needs of one chain state. Validation's chain states implement it; block
 * storage must not depend on validation directly.
 */
class StorageChainstate
{
public:
    virtual ~StorageChainstate() = default;
    /** Height of the chain's tip; -1 for an empty chain. */
    virtual int ChainHeight() const = 0;
    virtual ChainstateRole CurrentRole() const = 0;
    /** Connects blocks until the tip is the best valid chain; false with the state set. */
    virtual bool ActivateBestChain(BlockValidationState& state) = 0;
    /** Stores the genesis block and adds it to the index when it is not there yet. */
    [[nodiscard]] virtual bool LoadGenesisBlock() = 0;
};

class BlockManager;

/** What block storage needs of the chain-state manager (implemented by validation). */
class StorageChainstateManager
{
public:
    virtual ~StorageChainstateManager() = default;
    virtual BlockManager& Blocks() = 0;
    virtual bool IsInInitialBlockDownload() const = 0;
    /** The usable chain states: background first, then snapshot; requires cs_main. */
    virtual std::vector<StorageChainstate*> GetAll() = 0;
    virtual StorageChainstate& GetActiveChainstate() = 0;
    /** (lowest, highest) prunable height of the chain state with the caller's limit. */
    virtual std::pair<int, int> GetPruneRange(const StorageChainstate& chainstate, int last_height_can_prune) const = 0;
    /** Height of the most-work header known; -1 when none. */
    virtual int BestHeaderHeight() const = 0;
    /** Reads raw blocks from a block file and processes them (see ImportBlocks). */
    virtual void LoadExternalBlockFile(AutoFile& file, FlatFilePos* pos,
                                       std::multimap<uint256, FlatFilePos>* blocks_with_unknown_parent) = 0;
};

/** Calls the fatal-error notification and marks the state as an error; returns false. */
bool ReportFatalError(kernel::Notifications& notifications, BlockValidationState& state, const bilingual_str& message);

class BlockManagerTestAccess;

/**
 * Keeps every stored block in numbered block files and the undo data of every connected block in
 * the undo file of the same number; owns the block index map, the file statistics, the prune
 * locks and the block tree database.
 *
 * Lock order: cs_main before cs_LastBlockFile.
 */
class BlockManager
{
    friend class BlockManagerTestAccess;

public:
    struct Options {
        const CChainParams& chainparams;
        bool blocks_xor{DEFAULT_XOR_BLOCKSDIR};
        uint64_t prune_target_bytes{0};
        uint64_t prune_during_init_bytes{std::numeric_limits<uint64_t>::max()};
        bool fast_prune{false};
        fs::path blocks_dir;
        kernel::Notifications& notifications;
        DBParams block_tree_db_params;
    };

    BlockManager(const util::SignalInterrupt& interrupt, Options opts);
    ~BlockManager();

    BlockManager(const BlockManager&) = delete;
    BlockManager& operator=(const BlockManager&) = delete;

    const Options& GetOptions() const { return m_opts; }
    const util::SignalInterrupt& GetInterrupt() const { return m_interrupt_signal; }
    kernel::BlockTreeDB* GetBlockTreeDB() { return m_block_tree_db.get(); }
    const Obfuscation& GetFileObfuscation() const { return m_file_obfuscation; }

    /** Whether a block carries a valid signet solution; validation installs it at start-up. On a
     *  chain that requires signet solutions, blocks are not read back while none is installed. */
    using SignetSolutionCheck = std::function<bool(const CBlock&)>;
    void SetSignetSolutionCheck(SignetSolutionCheck check) { m_signet_checker = std::move(check); }

    // --- block index map ---
    CBlockIndex* LookupBlockIndex(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    const CBlockIndex* LookupBlockIndex(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** Null for the all-zero hash, else the existing or a new default entry (never marked dirty). */
    CBlockIndex* GetOrCreateIndexEntry(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    CBlockIndex* AddHeaderToIndex(const CBlockHeader& block, CBlockIndex*& best_header) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** The same with the header's hash already computed by the caller. */
    CBlockIndex* AddHeaderToIndex(const CBlockHeader& block, const uint256& hash, CBlockIndex*& best_header)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    CBlockIndex* FindLastKnownCheckpoint(const std::map<int, uint256>& checkpoints) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    std::vector<CBlockIndex*> ListIndexEntries() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /** Writes every dirty entry and file statistics record and the prune locks in one batch. */
    [[nodiscard]] bool PersistBlockIndex() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    [[nodiscard]] bool LoadBlockIndexDB(const std::optional<uint256>& snapshot_blockhash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void AddUnlinkedBlock(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** The lowest ancestor of `upper_block` reached through entries whose status has all bits of
     *  `status_mask`, stopping at `lower_block` when given (which must lie on that chain). */
    const CBlockIndex& GetFirstBlock(const CBlockIndex& upper_block, uint32_t status_mask,
                                     const CBlockIndex* lower_block = nullptr) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool HasBlockDataDownTo(const CBlockIndex& upper_block, const CBlockIndex& lower_block) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // --- files ---
    BlockfileType FileTypeForHeight(int height) const;
    [[nodiscard]] AutoFile OpenBlockFile(const FlatFilePos& pos, bool read_only = false) const;
    [[nodiscard]] AutoFile OpenUndoFile(const FlatFilePos& pos, bool read_only = false) const;
    fs::path BlockFilePath(const FlatFilePos& pos) const;
    uint64_t GetTotalFileUsage() const;
    /** A copy of the statistics of file n, or nothing when there is no such file. A copy, so that
     *  it stays valid whatever the writers do after the lock is released. */
    std::optional<CBlockFileInfo> GetFileInfo(size_t n) const;
    [[nodiscard]] bool FlushCurrentBlockFile(int tip_height) EXCLUSIVE_LOCKS_REQUIRED(!cs_LastBlockFile);
    /** Highest file number of the two cursors (0 for a missing cursor). */
    int MaxCursorFile() const EXCLUSIVE_LOCKS_REQUIRED(cs_LastBlockFile);

    /** Accounts for a block found at a known position (reindex, import). */
    void RecordBlockPosition(const CBlock& block, uint32_t height, const FlatFilePos& pos) EXCLUSIVE_LOCKS_REQUIRED(!cs_LastBlockFile);

    // --- records ---
    /** Appends the block; its data position, or the null position on failure. */
    [[nodiscard]] FlatFilePos WriteBlock(const CBlock& block, int height)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !cs_LastBlockFile, !m_record_files_mutex);
    [[nodiscard]] bool WriteBlockUndo(const CBlockUndo& blockundo, BlockValidationState& state, CBlockIndex& block)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !cs_LastBlockFile, !m_record_files_mutex);
    [[nodiscard]] bool ReadRawBlock(std::vector<std::byte>& block, const FlatFilePos& pos, bool low_priority = false) const;
    [[nodiscard]] bool ReadBlock(CBlock& block, const FlatFilePos& pos, const std::optional<uint256>& expected_hash = {},
                   bool low_priority = false) const;
    [[nodiscard]] bool ReadBlockForIndex(CBlock& block, const CBlockIndex& index, bool low_priority = false) const;
    [[nodiscard]] bool ReadBlockUndo(CBlockUndo& blockundo, const CBlockIndex& index) const;

    // --- pruning ---
    bool IsPruneMode() const { return m_prune_mode; }
    uint64_t PruneTargetFor(const StorageChainstate& chainstate, StorageChainstateManager& chainman) const;
    /** The two selections only choose files: the caller marks them (MarkFilePruned) once nothing
     *  written before needs their blocks any more, and only then deletes them. */
    void FindFilesToPrune(std::set<int>& files_to_prune, int last_prune, const StorageChainstate& chainstate,
                          StorageChainstateManager& chainman) EXCLUSIVE_LOCKS_REQUIRED(!cs_LastBlockFile);
    void FindFilesToPruneManual(std::set<int>& files_to_prune, int manual_prune_height, const StorageChainstate& chainstate,
                                StorageChainstateManager& chainman) EXCLUSIVE_LOCKS_REQUIRED(!cs_LastBlockFile);
    bool DoPruneLocksForbidPruning(const CBlockFileInfo& block_file_info) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void MarkFilePruned(int file_number) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void UnlinkPrunedFiles(const std::set<int>& files_to_prune) const EXCLUSIVE_LOCKS_REQUIRED(!m_record_files_mutex);
    void RemoveEmptyPrunedFiles() EXCLUSIVE_LOCKS_REQUIRED(cs_main, !cs_LastBlockFile, !m_record_files_mutex);
    bool IsBlockDataPruned(const CBlockIndex& block) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // --- prune locks ---
    bool HasPruneLock(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    [[nodiscard]] bool UpdatePruneLock(const std::string& name, const PruneLockInfo& lock_info, bool sync = false) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    [[nodiscard]] bool DeletePruneLock(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // --- reindex ---
    /** Deletes every undo file and every block file after the first gap in the numbering. */
    void CleanupBlockRevFiles() const;

    //! Set while ImportBlocks runs.
    std::atomic<bool> m_importing{false};
    //! False while a reindex is pending or running.
    std::atomic<bool> m_files_indexed{true};

    /** Whether the node is still loading blocks from its own files (import or unfinished reindex). */
    bool BlockLoadInProgress() const { return m_importing || !m_files_indexed; }
    //! Set once any block file was pruned.
    bool m_have_pruned{false};
    //! Set when space was pre-allocated in prune mode; pruning reads and clears it.
    bool m_prune_pending{false};

    BlockMap m_block_index GUARDED_BY(cs_main);
    std::multimap<CBlockIndex*, CBlockIndex*> m_unlinked_blocks GUARDED_BY(cs_main);
    std::optional<int> m_snapshot_height;
    std::unique_ptr<kernel::BlockTreeDB> m_block_tree_db;
    //! Entries changed since the last write of the block index; validation adds the entries it changes.
    std::set<CBlockIndex*> m_dirty_index_entries GUARDED_BY(cs_main);
    //! Named prune locks; pruning consults them, the RPCs and indexes set them.
    std::unordered_map<std::string, PruneLockInfo> m_prune_locks GUARDED_BY(cs_main);

private:
    [[nodiscard]] bool LoadBlockIndex(const std::optional<uint256>& snapshot_blockhash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    [[nodiscard]] FlatFilePos FindNextBlockPos(uint32_t size, uint32_t height, uint64_t time) EXCLUSIVE_LOCKS_REQUIRED(!cs_LastBlockFile);
    [[nodiscard]] bool FindUndoPos(BlockValidationState& state, int file, FlatFilePos& pos, uint32_t add_size) EXCLUSIVE_LOCKS_REQUIRED(!cs_LastBlockFile);
    [[nodiscard]] bool SyncBlockFile(int file, bool finalize, bool finalize_undo) EXCLUSIVE_LOCKS_REQUIRED(cs_LastBlockFile);
    [[nodiscard]] bool SyncUndoFile(int file, bool finalize);
    static bool FilePresent(const FlatFileSeq& seq, int file);

    mutable RecursiveMutex cs_LastBlockFile;
    std::vector<CBlockFileInfo> m_blockfile_info GUARDED_BY(cs_LastBlockFile);
    std::array<std::optional<BlockfileCursor>, static_cast<size_t>(BlockfileType::NUM_TYPES)>
        m_blockfile_cursors GUARDED_BY(cs_LastBlockFile) = {BlockfileCursor{}, std::nullopt};
    const bool m_prune_mode;
    const Obfuscation m_file_obfuscation;
    std::set<int> m_dirty_file_numbers GUARDED_BY(cs_LastBlockFile);
    //! Undo files of files the cursor has left that got undo data since the last flush.
    std::set<int> m_unsynced_undo_files GUARDED_BY(cs_LastBlockFile);
    const Options m_opts;
    const FlatFileSeq m_block_files;
    const FlatFileSeq m_undo_files;

    /** The file records were last appended to, kept open between writes: opening it again (with
     *  the directory checks) for every block was a measurable share of connecting one. */
    struct OpenRecordFile {
        int file_num{-1};
        std::optional<AutoFile> file;
        void Close()
        {
            file.reset();
            file_num = -1;
        }
    };
    //! Taken after cs_main and never with cs_LastBlockFile.
    mutable Mutex m_record_files_mutex;
    mutable OpenRecordFile m_open_block_file GUARDED_BY(m_record_files_mutex);
    mutable OpenRecordFile m_open_undo_file GUARDED_BY(m_record_files_mutex);
    /** The open file of the slot positioned at pos, opened (or created) when the slot holds
     *  another file; null, with the slot emptied, when it cannot be opened or positioned. */
    AutoFile* RecordFileAt(OpenRecordFile& slot, const FlatFileSeq& files, const FlatFilePos& pos) const
        EXCLUSIVE_LOCKS_REQUIRED(m_record_files_mutex);
    /** Closes the kept files of a file number about to be deleted, so that no later record goes
     *  to the deleted file instead of the one created under its name. */
    void CloseRecordFiles(int file_num) const EXCLUSIVE_LOCKS_REQUIRED(!m_record_files_mutex);
    const util::SignalInterrupt& m_interrupt_signal;
    SignetSolutionCheck m_signet_checker;
};

/** The prune target in bytes for a value in MiB: 0 off, 1 manual only, else at least 550 MiB. */
util::Result<uint64_t> ParsePruneSize(int64_t prune_mib, const std::string& opt_name);
/** Applies -blocksxor, -prune, -pruneduringinit, -fastprune and the database options. */
util::Result<void> ApplyArgsManOptions(const ArgsManager& args, BlockManager::Options& opts);

/** Reads or creates the blocks directory's "xor.dat" and returns the key it holds. Throws
 *  std::runtime_error when the file cannot be written or a stored random key would be disabled. */
Obfuscation InitBlocksdirXorKey(const BlockManager::Options& opts);

/** Reindexes the block files when needed, imports the given files and activates the best chain
 *  of every chain state. Runs once, on its own thread. */
void ImportBlocks(StorageChainstateManager& chainman, const std::vector<fs::path>& import_paths);

} // namespace node

#endif // VESSARO_NODE_BLOCKSTORAGE_H
