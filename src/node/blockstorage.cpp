// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/blockstorage.h>

#include <common/args.h>
#include <consensus/validation.h>
#include <crypto/hex_base.h>
#include <hash.h>
#include <kernel/notifications_interface.h>
#include <logging.h>
#include <node/database_args.h>
#include <pow.h>
#include <random.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/signalinterrupt.h>
#include <util/strencodings.h>
#include <util/syserror.h>
#include <util/translation.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

// Stores blocks and their undo data in numbered flat files, keeps the index of known headers in
// memory and parses the related options. WriteBlock reserves a range through FindNextBlockPos and
// then writes the record; WriteBlockUndo does the same through FindUndoPos once the index entry
// names the block's file. Reading goes from an index entry to a file position and checks what it
// finds there. The per-file totals are guarded by cs_LastBlockFile, the open write handles by
// m_record_files_mutex and the index by cs_main.
std::ostream& operator<<(std::ostream& os, ChainstateRole role)
{
    switch (role) {
    case ChainstateRole::NORMAL: os << "normal"; break;
    case ChainstateRole::BACKGROUND: os << "background"; break;
    case ChainstateRole::ASSUMEDVALID: os << "assumedvalid"; break;
    // An unknown value prints nothing and marks the stream as failed, so later output to it is
    // dropped as well until the state is cleared.
    default: os.setstate(std::ios_base::failbit);
    }
    return os;
}

namespace node {

std::ostream& BlockfileTypeName(std::ostream& os, BlockfileType type)
{
    switch (type) {
    case BlockfileType::NORMAL: os << "normal"; break;
    case BlockfileType::ASSUMED: os << "assumed"; break;
    default: os.setstate(std::ios_base::failbit);
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, BlockfileType type) { return BlockfileTypeName(os, type); }

std::string FormatBlockfileCursor(const BlockfileCursor& cursor)
{
    return tinyformat::formatString("BlockfileCursor(file_num=%d, undo_height=%d)", cursor.file_num, cursor.undo_height);
}

// Orders blocks from least to most preferred. More work ranks higher; at equal work the smaller
// sequence id does, hence the reversed comparison. Of two blocks with equal work and ids 3 and 7,
// the one with 7 sorts first, so the last element of a set in this order is the best one.
bool CBlockIndexWorkComparator::operator()(const CBlockIndex* pa, const CBlockIndex* pb) const
{
    if (pa->nChainWork != pb->nChainWork) return pa->nChainWork < pb->nChainWork;
    if (pa->nSequenceId != pb->nSequenceId) return pa->nSequenceId > pb->nSequenceId;
    // Entries loaded from disk share a sequence id; the address keeps the order strict.
    return std::less<const CBlockIndex*>{}(pb, pa);
}

bool CompareBlockIndexByWork(const CBlockIndex* pa, const CBlockIndex* pb) { return CBlockIndexWorkComparator{}(pa, pb); }

bool CompareBlockIndexByHeight(const CBlockIndex* pa, const CBlockIndex* pb) { return pa->nHeight < pb->nHeight; }

// A block hash is already evenly spread, so eight of its bytes serve as the table hash without
// further mixing.
size_t BlockHasher::operator()(const uint256& hash) const { return static_cast<size_t>(ReadLE64(hash.begin())); }

// Passes on what state.Error returns, so that a caller can report and fail in one statement. The
// state keeps only the original text of the message.
bool ReportFatalError(kernel::Notifications& notifications, BlockValidationState& state, const bilingual_str& message)
{
    notifications.fatalError(message);
    return state.Error(message.original);
}

// Turns a count of MiB into bytes. 0 passes through, 1 selects the manual-only value, and any
// other number is held against the minimum: 1000 becomes 1000 << 20 = 1048576000 bytes before that
// check.
util::Result<uint64_t> ParsePruneSize(int64_t prune_mib, const std::string& opt_name)
{
    if (prune_mib < 0) {
        return util::Error{tinyformat::formatBilingual("%s cannot be configured with a negative value.", opt_name)};
    }
    if (prune_mib == 0) return uint64_t{0};
    if (prune_mib == 1) return PRUNE_TARGET_MANUAL;
    // A value whose byte count does not fit 64 bits must not wrap around into a small target;
    // it saturates just below the manual-only value, which no disk reaches.
    const uint64_t mib{static_cast<uint64_t>(prune_mib)};
    // The limit is shifted down instead of the input up, so the comparison itself cannot overflow.
    const uint64_t target = mib > (PRUNE_TARGET_MANUAL >> 20) ? PRUNE_TARGET_MANUAL - 1 : mib << 20;
    if (target < MIN_PRUNE_TARGET_BYTES) {
        return util::Error{tinyformat::formatBilingual("%s configured below the minimum of %d MiB.  Please use a higher number.",
                                                       opt_name, MIN_PRUNE_TARGET_BYTES / 1024 / 1024)};
    }
    return target;
}

// An error returns at once, with the options handled before it already changed in opts, so a
// caller has to treat opts as half applied after a failure.
util::Result<void> ApplyArgsManOptions(const ArgsManager& args, BlockManager::Options& opts)
{
    if (auto value = args.GetOptionalBool("-blocksxor")) opts.blocks_xor = *value;

    const auto prune = ParsePruneSize(args.GetIntOption("-prune", static_cast<int64_t>(opts.prune_target_bytes)), "Prune");
    if (!prune) return util::Error{util::ErrorString(prune)};
    opts.prune_target_bytes = *prune;

    if (auto value = args.GetOptionalInt("-pruneduringinit")) {
        // -1 is caught here because ParsePruneSize rejects negative numbers. Both -1 and 0 end as
        // the largest 64-bit value, 1 gives the manual-only value, and other numbers must pass the
        // same minimum as -prune.
        if (*value == -1) {
            opts.prune_during_init_bytes = std::numeric_limits<uint64_t>::max();
        } else {
            const auto during = ParsePruneSize(*value, "-pruneduringinit");
            if (!during) return util::Error{util::ErrorString(during)};
            opts.prune_during_init_bytes = *during == 0 ? std::numeric_limits<uint64_t>::max() : *during;
        }
    }

    if (auto value = args.GetOptionalBool("-fastprune")) opts.fast_prune = *value;

    ReadDatabaseOptions(args, opts.block_tree_db_params.options);
    return {};
}

// Picks the key for the block and undo files; a key already stored on disk takes precedence. A
// random one is drawn only for a directory that has held no blocks, because files written earlier
// could not be read back under a new key. Failures to commit, close or rename the key file are
// thrown.
Obfuscation InitBlocksdirXorKey(const BlockManager::Options& opts)
{
    std::array<std::byte, Obfuscation::KEY_SIZE> key{};

    // A directory holding nothing but dot files (such as ".lock") has never held blocks.
    bool fresh = true;
    for (const auto& entry : fs::directory_iterator(opts.blocks_dir)) {
        const std::string name = PathToUtf8String(entry.path().filename());
        // A subdirectory counts as use even when its name starts with a dot.
        if (!entry.is_regular_file() || name.empty() || name[0] != '.') {
            fresh = false;
            break;
        }
    }
    if (opts.blocks_xor && fresh) FastRandomContext{}.FillRandom(key);

    const fs::path xor_key_path{opts.blocks_dir / "xor.dat"};
    // A stored xor.dat also made the directory count as used, so no random key was drawn above and
    // the read fills the array.
    if (fs::exists(xor_key_path)) {
        AutoFile xor_key_file{fsbridge::fopen(xor_key_path, "rb")};
        xor_key_file.read(key);
    } else {
        // A crash must never leave a short or empty key file behind: that would make the node
        // read its block files with the wrong key. Write a temporary file, commit it, rename it.
        // Its name starts with a dot, so a leftover does not make the directory look used.
        const fs::path tmp_path{opts.blocks_dir / ".xor.dat.tmp"};
        // The error code keeps remove from throwing. A leftover that could not be removed makes
        // the exclusive "x" open below fail instead of being written over.
        std::error_code ec;
        fs::remove(tmp_path, ec);
        AutoFile xor_key_file{fsbridge::fopen(tmp_path, "wbx")};
        xor_key_file.write(key);
        if (!xor_key_file.Commit()) {
            // Copied first, because building the message may call functions that change errno.
            const int err = errno;
            throw std::runtime_error(tinyformat::formatString("Error writing XOR key file %s: %s", PathToUtf8String(tmp_path),
                                                              SystemErrorText(err)));
        }
        if (xor_key_file.fclose() != 0) {
            const int err = errno;
            throw std::runtime_error(tinyformat::formatString("Error closing XOR key file %s: %s", PathToUtf8String(tmp_path),
                                                              SystemErrorText(err)));
        }
        if (!ReplaceFileByRename(tmp_path, xor_key_path)) {
            const int err = errno;
            throw std::runtime_error(tinyformat::formatString("Error renaming XOR key file %s: %s", PathToUtf8String(tmp_path),
                                                              SystemErrorText(err)));
        }
    }

    const Obfuscation obfuscation{key};
    const std::string key_hex = HexStrOf(std::span<const std::byte>{key});
    // The files on disk are already encoded with the stored key, so going on without it would make
    // them unreadable. Startup stops instead.
    if (!opts.blocks_xor && obfuscation) {
        throw std::runtime_error(tinyformat::formatString(
            "The blocksdir XOR-key can not be disabled when a random key was already stored! Stored key: '%s', stored path: '%s'.",
            key_hex, PathToUtf8String(xor_key_path)));
    }
    LogInfo("Using obfuscation key for blocksdir *.dat files (%s): '%s'\n", PathToUtf8String(opts.blocks_dir), key_hex);
    return obfuscation;
}


// ---------------------------------------------------------------------------------------------
// Files and positions

BlockfileType BlockManager::FileTypeForHeight(int height) const
{
    // The snapshot height itself belongs to the assumed range: with a snapshot at height 800,
    // block 799 uses the normal cursor and block 800 the assumed one.
    if (m_snapshot_height && height >= *m_snapshot_height) return BlockfileType::ASSUMED;
    return BlockfileType::NORMAL;
}

// Unset cursors are skipped, and the result is 0 if none is set. Callers add one to get a number
// above the files of all cursors.
int BlockManager::MaxCursorFile() const
{
    int max_file{0};
    for (const auto& cursor : m_blockfile_cursors) {
        if (cursor) max_file = std::max(max_file, cursor->file_num);
    }
    return max_file;
}

AutoFile BlockManager::OpenBlockFile(const FlatFilePos& pos, bool read_only) const
{
    return AutoFile{m_block_files.Open(pos, read_only), m_file_obfuscation};
}

AutoFile BlockManager::OpenUndoFile(const FlatFilePos& pos, bool read_only) const
{
    return AutoFile{m_undo_files.Open(pos, read_only), m_file_obfuscation};
}

// Returns the slot's handle placed at pos, opening a file only if the slot holds a different one
// or the seek failed. The slot keeps ownership, and the pointer is good only until the slot is
// closed or refilled, so callers hold m_record_files_mutex until their record is written. Null
// means the open failed, which leaves the slot empty.
AutoFile* BlockManager::RecordFileAt(OpenRecordFile& slot, const FlatFileSeq& files, const FlatFilePos& pos) const
{
    if (slot.file && slot.file_num == pos.nFile) {
        try {
            // A record mostly starts where the last one ended. Seeking there anyway would make the
            // C library read back the part of the file it lands in.
            if (slot.file->tell() != static_cast<int64_t>(pos.nPos)) slot.file->seek(pos.nPos, SEEK_SET);
            return &*slot.file;
        } catch (const std::ios_base::failure& e) {
            LogError("Unable to seek to position %u of %s: %s", pos.nPos, PathToUtf8String(files.FileName(pos)), e.what());
        }
    }
    // Also reached after a failed seek: the slot then holds the right file, but its position can
    // no longer be relied on.
    slot.Close();
    std::FILE* opened{files.Open(pos, /*read_only=*/false)};
    if (opened == nullptr) return nullptr;
    slot.file.emplace(opened, m_file_obfuscation);
    slot.file_num = pos.nFile;
    return &*slot.file;
}

// Drops the cached write handles for one file number, block and undo alike, so that the next
// record for it opens the file anew.
void BlockManager::CloseRecordFiles(int file_num) const
{
    LOCK(m_record_files_mutex);
    for (OpenRecordFile* slot : {&m_open_block_file, &m_open_undo_file}) {
        if (slot->file_num == file_num) slot->Close();
    }
}

fs::path BlockManager::BlockFilePath(const FlatFilePos& pos) const { return m_block_files.FileName(pos); }

uint64_t BlockManager::GetTotalFileUsage() const
{
    LOCK(cs_LastBlockFile);
    uint64_t total{0};
    // Widening the first operand makes the addition 64 bits wide, so two large 32-bit counters
    // cannot wrap.
    for (const CBlockFileInfo& info : m_blockfile_info) total += uint64_t{info.nDataBytes} + info.nUndoBytes;
    return total;
}

std::optional<CBlockFileInfo> BlockManager::GetFileInfo(size_t n) const
{
    LOCK(cs_LastBlockFile);
    if (n >= m_blockfile_info.size()) return std::nullopt;
    // A copy made under the lock: consistent in itself, but possibly out of date once the caller
    // looks at it.
    return m_blockfile_info[n];
}

// Reserves size bytes, record header included, at the end of the cursor's file, or in a new file
// if they do not fit. The counters grow before anything is written, so no later call gets the same
// range, even if the caller's write fails. A null position means that the disk is full.
FlatFilePos BlockManager::FindNextBlockPos(uint32_t size, uint32_t height, uint64_t time)
{
    LOCK(cs_LastBlockFile);

    const BlockfileType chain_type = FileTypeForHeight(static_cast<int>(height));
    auto& cursor = m_blockfile_cursors[static_cast<size_t>(chain_type)];
    if (!cursor) {
        // A snapshot was loaded while running: its blocks start a file of their own.
        Assert(chain_type == BlockfileType::ASSUMED);
        // With the normal cursor on file 4, the snapshot's blocks start in file 5, so the two
        // ranges do not share a file.
        const BlockfileCursor new_cursor{MaxCursorFile() + 1, 0};
        cursor = new_cursor;
        LogDebug(VXLog::BLOCKSTORAGE, "[%s] initializing blockfile cursor to %s\n", tinyformat::formatString("%s", chain_type),
                 FormatBlockfileCursor(new_cursor));
    }
    // Kept because the loop below moves the cursor, while the file being left must still be
    // flushed under its old number.
    const int last_blockfile = cursor->file_num;
    int file_num = last_blockfile;
    if (m_blockfile_info.size() <= static_cast<size_t>(file_num)) m_blockfile_info.resize(static_cast<size_t>(file_num) + 1);

    uint32_t max_blockfile_size{MAX_BLOCK_FILE_BYTES};
    if (m_opts.fast_prune) {
        max_blockfile_size = FAST_PRUNE_MAX_BLOCK_FILE_BYTES;
        // A record too big for the small limit raises it just enough to fit an empty file: 70000
        // bytes would raise it to 70001.
        if (size > max_blockfile_size - 1) max_blockfile_size = size + 1;
    }
    // A record as large as the limit would not fit even an empty file, and the loop below would
    // never end.
    Assert(size < max_blockfile_size);

    bool finalize_undo{false};
    // A file filled here stays below the limit. With a limit of 1000 and 900 bytes used, 99 more
    // fit, while 100 open a new file.
    while (uint64_t{m_blockfile_info[static_cast<size_t>(file_num)].nDataBytes} + size >= max_blockfile_size) {
        // The undo file is complete only if the undo data of the file's highest block has been
        // written, which undo_height tells. It has to be compared before the cursor is replaced
        // below.
        finalize_undo = m_blockfile_info[static_cast<size_t>(file_num)].nHighestHeight ==
                        static_cast<uint32_t>(cursor->undo_height);
        // Always onto a number above every file in use: never back into an older file.
        file_num = MaxCursorFile() + 1;
        cursor = BlockfileCursor{file_num, 0};
        if (m_blockfile_info.size() <= static_cast<size_t>(file_num)) m_blockfile_info.resize(static_cast<size_t>(file_num) + 1);
    }
    FlatFilePos pos{file_num, m_blockfile_info[static_cast<size_t>(file_num)].nDataBytes};

    if (file_num != last_blockfile) {
        LogDebug(VXLog::BLOCKSTORAGE, "Leaving block file %i: %s (onto %i) (height %i)\n", last_blockfile,
                 m_blockfile_info[static_cast<size_t>(last_blockfile)].ToString(), file_num, height);
        // A failed flush does not hold up the new block. SyncBlockFile has already passed the
        // error to the notifications, so only a log line is added.
        if (!SyncBlockFile(last_blockfile, /*finalize=*/true, finalize_undo)) {
            LogPrintLevel(VXLog::BLOCKSTORAGE, VXLog::Level::Warning,
                          "Failed to flush previous block file %05i (finalize=1, finalize_undo=%i) before opening new block file %05i\n",
                          last_blockfile, finalize_undo ? 1 : 0, file_num);
        }
        cursor = BlockfileCursor{file_num, 0};
    }

    CBlockFileInfo& info = m_blockfile_info[static_cast<size_t>(file_num)];
    info.RecordBlock(height, time);
    info.nDataBytes += size;

    bool out_of_space;
    const size_t bytes_allocated = m_block_files.Allocate(pos, size, out_of_space);
    if (out_of_space) {
        m_opts.notifications.fatalError(TranslateLiteral("Disk space is too low!"));
        return {};
    }
    // Zero means that the record fits into space the file already had. Disk use did not grow, so
    // there is no new reason to prune.
    if (bytes_allocated != 0 && m_prune_mode) m_prune_pending = true;

    m_dirty_file_numbers.insert(file_num);
    return pos;
}

// Undo data goes into the undo file with the same number as the block file, so one file number in
// the index entry finds both. The offset is the byte count before it is raised: with 500 bytes
// stored and 120 to add, nPos is 500 and the count becomes 620. The file must already have an
// entry, since at() throws otherwise.
bool BlockManager::FindUndoPos(BlockValidationState& state, int file, FlatFilePos& pos, uint32_t add_size)
{
    pos.nFile = file;
    {
        LOCK(cs_LastBlockFile);
        CBlockFileInfo& info = m_blockfile_info.at(static_cast<size_t>(file));
        pos.nPos = info.nUndoBytes;
        info.nUndoBytes += add_size;
        m_dirty_file_numbers.insert(file);
    }
    bool out_of_space;
    const size_t bytes_allocated = m_undo_files.Allocate(pos, add_size, out_of_space);
    if (out_of_space) return ReportFatalError(m_opts.notifications, state, TranslateLiteral("Disk space is too low!"));
    if (bytes_allocated != 0 && m_prune_mode) m_prune_pending = true;
    return true;
}

bool BlockManager::SyncUndoFile(int file, bool finalize)
{
    uint32_t undo_bytes;
    {
        // SyncBlockFile calls this with cs_LastBlockFile already held, so the mutex has to allow
        // the same thread to lock it again.
        LOCK(cs_LastBlockFile);
        undo_bytes = m_blockfile_info.at(static_cast<size_t>(file)).nUndoBytes;
    }
    if (!m_undo_files.Flush(FlatFilePos{file, undo_bytes}, finalize)) {
        m_opts.notifications.flushError(
            TranslateLiteral("Flushing undo file to disk failed. This is likely the result of an I/O error."));
        return false;
    }
    return true;
}

// Commits the block data and, where due, the undo data. A failure in the first does not skip the
// second, and the result is false if either failed.
bool BlockManager::SyncBlockFile(int file, bool finalize, bool finalize_undo)
{
    AssertLockHeld(cs_LastBlockFile);
    // Before anything is stored file 0 has no entry, and the assertion below would stop the node
    // over a flush with nothing to do.
    if (m_blockfile_info.empty()) return true;
    Assert(static_cast<size_t>(file) < m_blockfile_info.size());

    bool success = true;
    const FlatFilePos block_pos{file, m_blockfile_info[static_cast<size_t>(file)].nDataBytes};
    if (!m_block_files.Flush(block_pos, finalize)) {
        m_opts.notifications.flushError(
            TranslateLiteral("Flushing block file to disk failed. This is likely the result of an I/O error."));
        success = false;
    }
    // A full block file keeps its undo file open until the undo data of its highest block is in.
    if (!finalize || finalize_undo) {
        // A routine flush passes false for both flags: the undo data is committed, but the file is
        // not cut off, as more may follow.
        if (!SyncUndoFile(file, finalize_undo)) success = false;
    }
    return success;
}

// Commits the undo files that WriteBlockUndo set aside, then the current file of the type that
// tip_height falls into. Index and chain state may refer to this data, so it has to reach the disk
// before they do.
bool BlockManager::FlushCurrentBlockFile(int tip_height)
{
    LOCK(cs_LastBlockFile);
    bool success{true};
    // A failure is reported to the node, which stops: the files are not retried.
    for (const int file : std::exchange(m_unsynced_undo_files, {})) {
        // The loop goes on after a failure, so each listed file gets its one attempt; the exchange
        // has already emptied the set.
        if (!SyncUndoFile(file, /*finalize=*/false)) success = false;
    }
    const auto& cursor = m_blockfile_cursors[static_cast<size_t>(FileTypeForHeight(tip_height))];
    // No block at or above a loaded snapshot's height was stored yet: nothing more to flush.
    if (!cursor) return success;
    // The call stands before the && so that it runs even if an undo file failed above.
    return SyncBlockFile(cursor->file_num, /*finalize=*/false, /*finalize_undo=*/false) && success;
}

// Rebuilds the totals for a block that already lies in a file, without touching the file. pos
// points at the block data behind its record header. Blocks may come in any order, so the byte
// count is a maximum: 200 bytes at offset 308 give 508, and a block ending at 300 recorded later
// leaves it there.
void BlockManager::RecordBlockPosition(const CBlock& block, uint32_t height, const FlatFilePos& pos)
{
    LOCK(cs_LastBlockFile);
    auto& cursor = m_blockfile_cursors[static_cast<size_t>(FileTypeForHeight(static_cast<int>(height)))];
    // The cursor only moves forward here; a block found in an older file does not pull it back.
    if (!cursor || cursor->file_num < pos.nFile) cursor = BlockfileCursor{pos.nFile, 0};

    const uint64_t size = GetSerializeSize(TX_WITH_WITNESS(block));
    if (m_blockfile_info.size() < static_cast<size_t>(pos.nFile) + 1) m_blockfile_info.resize(static_cast<size_t>(pos.nFile) + 1);
    CBlockFileInfo& info = m_blockfile_info[static_cast<size_t>(pos.nFile)];
    info.RecordBlock(height, block.nTime);
    info.nDataBytes = static_cast<uint32_t>(std::max<uint64_t>(info.nDataBytes, pos.nPos + size));
    m_dirty_file_numbers.insert(pos.nFile);
}

// ---------------------------------------------------------------------------------------------
// Records

namespace {
/**
 * Write-behind buffer for one record of a known size: a record that fits needs no more than its
 * own size, so the usual small block or undo record neither allocates nor clears the full buffer
 * for every write; the file still sees the same single write.
 */
size_t RecordWriteBuffer(uint64_t record_bytes)
{
    // The lower bound of 1 keeps an empty record from asking for a buffer without room.
    return static_cast<size_t>(std::clamp<uint64_t>(record_bytes, 1, FILE_IO_BUFFER_BYTES));
}
} // namespace

// Writes the network's magic bytes, the size and the block. The position returned points behind
// that header, at the block itself, which is the form ReadRawBlock expects. A null position means
// failure, and the node has then been told; an exception during the write is passed on to the
// caller.
FlatFilePos BlockManager::WriteBlock(const CBlock& block, int height)
{
    const uint64_t block_size = GetSerializeSize(TX_WITH_WITNESS(block));
    FlatFilePos pos = FindNextBlockPos(static_cast<uint32_t>(block_size + BLOCK_RECORD_HEADER_BYTES), static_cast<uint32_t>(height),
                                       block.nTime);
    if (pos.IsNull()) {
        LogError("FindNextBlockPos failed for %s while writing block", pos.ToString());
        return FlatFilePos();
    }
    // The range was reserved under another lock, so writers cannot overlap. This one keeps them
    // from moving the shared handle under each other.
    LOCK(m_record_files_mutex);
    AutoFile* file{RecordFileAt(m_open_block_file, m_block_files, pos)};
    if (file == nullptr) {
        LogError("OpenBlockFile failed for %s while writing block", pos.ToString());
        m_opts.notifications.fatalError(TranslateLiteral("Failed to write block."));
        return FlatFilePos();
    }
    try {
        BufferedWriter fileout{*file, RecordWriteBuffer(block_size + BLOCK_RECORD_HEADER_BYTES)};
        fileout << m_opts.chainparams.MessageStart() << static_cast<uint32_t>(block_size);
        pos.nPos += BLOCK_RECORD_HEADER_BYTES;
        fileout << TX_WITH_WITNESS(block);
        // Flushed inside the try block, so that a failure of the last write reaches the handler
        // below.
        fileout.flush();
    } catch (...) {
        // Whatever the C library still holds of a failed record is not written later.
        m_open_block_file.Close();
        throw;
    }
    // Readers open the file on their own: the record must be with the system before it is announced.
    if (!file->Flush()) {
        // Saved before Close, which may change errno.
        const int err = errno;
        m_open_block_file.Close();
        LogError("Failed to close block file %s: %s", pos.ToString(), SystemErrorText(err));
        m_opts.notifications.fatalError(TranslateLiteral("Failed to close file when writing block."));
        return FlatFilePos();
    }
    return pos;
}

// Writes the undo record of a block and then marks its index entry; a block that already has one
// returns true with nothing written. Position and status are set last, so after a failure the
// entry does not claim undo data that is not there. The block's file number must be set, and it
// needs a parent, so the genesis block cannot be passed.
bool BlockManager::WriteBlockUndo(const CBlockUndo& blockundo, BlockValidationState& state, CBlockIndex& block)
{
    AssertLockHeld(::cs_main);
    BlockfileCursor* cursor;
    {
        LOCK(cs_LastBlockFile);
        auto& slot = m_blockfile_cursors[static_cast<size_t>(FileTypeForHeight(block.nHeight))];
        cursor = &Assert(slot).value();
    }

    if ((block.nStatus & BLOCK_HAVE_UNDO) && block.nFile != -1) return true;

    const uint64_t undo_size = GetSerializeSize(blockundo);
    FlatFilePos pos;
    // The overhead covers what surrounds the undo data: magic and size in front, the checksum
    // behind.
    if (!FindUndoPos(state, block.nFile, pos, static_cast<uint32_t>(undo_size + UNDO_RECORD_OVERHEAD_BYTES))) {
        LogError("FindUndoPos failed for %s while writing block undo", pos.ToString());
        return false;
    }
    {
        LOCK(m_record_files_mutex);
        AutoFile* file{RecordFileAt(m_open_undo_file, m_undo_files, pos)};
        if (file == nullptr) {
            LogError("OpenUndoFile failed for %s while writing block undo", pos.ToString());
            return ReportFatalError(m_opts.notifications, state, TranslateLiteral("Failed to write undo data."));
        }
        try {
            BufferedWriter fileout{*file, RecordWriteBuffer(undo_size + UNDO_RECORD_OVERHEAD_BYTES)};
            fileout << m_opts.chainparams.MessageStart() << static_cast<uint32_t>(undo_size);
            pos.nPos += BLOCK_RECORD_HEADER_BYTES;
            {
                // The checksum ties the undo data to its block's parent.
                HashWriter hasher{};
                // ReadBlockUndo hashes in the same order, parent hash first. A change on one side
                // alone would make stored records fail their check.
                hasher << Assert(block.pprev)->GetBlockHash() << blockundo;
                fileout << blockundo << hasher.DoubleHash();
            }
            fileout.flush();
        } catch (...) {
            m_open_undo_file.Close();
            throw;
        }
        if (!file->Flush()) {
            const int err = errno;
            m_open_undo_file.Close();
            LogError("Failed to close block undo file %s: %s", pos.ToString(), SystemErrorText(err));
            return ReportFatalError(m_opts.notifications, state, TranslateLiteral("Failed to close block undo file."));
        }
    }

    // The undo data of an older file's last block completes that undo file: cut off its
    // pre-allocated tail. The current file is flushed with the chain state instead.
    uint32_t highest_height;
    {
        LOCK(cs_LastBlockFile);
        highest_height = m_blockfile_info.at(static_cast<size_t>(pos.nFile)).nHighestHeight;
    }
    // With the cursor on file 7 and block 900 the highest in file 5, undo data for block 900
    // finalizes undo file 5, while that for block 899 only lists the file for the next flush.
    if (pos.nFile < cursor->file_num && static_cast<uint32_t>(block.nHeight) == highest_height) {
        if (!SyncUndoFile(pos.nFile, /*finalize=*/true)) {
            LogPrintLevel(VXLog::BLOCKSTORAGE, VXLog::Level::Warning, "Failed to flush undo file %05i\n", pos.nFile);
        }
    } else if (pos.nFile < cursor->file_num) {
        // Not its file's last block: the next flush commits it, before the chain state relies on it.
        LOCK(cs_LastBlockFile);
        m_unsynced_undo_files.insert(pos.nFile);
    } else if (pos.nFile == cursor->file_num && block.nHeight > cursor->undo_height) {
        // FindNextBlockPos compares this height with the file's highest block to decide whether
        // the undo file can be finalized along with it.
        cursor->undo_height = block.nHeight;
    }

    block.nUndoPos = pos.nPos;
    block.nStatus |= BLOCK_HAVE_UNDO;
    m_dirty_index_entries.insert(&block);
    return true;
}

// Fills block with the bytes as stored, without parsing them. pos points at the data, so the
// header is read from just before it. On false, block may hold part of a record and must be
// ignored.
bool BlockManager::ReadRawBlock(std::vector<std::byte>& block, const FlatFilePos& pos, bool low_priority) const
{
    // This also keeps the unsigned subtraction below from wrapping around to a huge offset.
    if (pos.nPos < BLOCK_RECORD_HEADER_BYTES) {
        // No room for a record header: a null or pruned position.
        LogError("%s: OpenBlockFile failed for %s\n", "ReadRawBlock", pos.ToString());
        return false;
    }
    AutoFile filein{OpenBlockFile({pos.nFile, pos.nPos - BLOCK_RECORD_HEADER_BYTES}, /*read_only=*/true)};
    if (filein.IsNull()) {
        LogError("%s: OpenBlockFile failed for %s\n", "ReadRawBlock", pos.ToString());
        return false;
    }
    if (low_priority) filein.LowerIoPriority();
    try {
        MessageStartBytes blk_start;
        uint32_t blk_size;
        filein >> blk_start >> blk_size;
        if (blk_start != m_opts.chainparams.MessageStart()) {
            LogError("%s: Block magic mismatch for %s: %s versus expected %s\n", "ReadRawBlock", pos.ToString(),
                     HexStrOf(std::span<const unsigned char>{blk_start}),
                     HexStrOf(std::span<const unsigned char>{m_opts.chainparams.MessageStart()}));
            return false;
        }
        // The size comes from the disk, so it is bounded before it decides how much memory is
        // allocated.
        if (blk_size > MAX_BLOCK_READ_BYTES) {
            LogError("%s: Block data is larger than maximum deserialization size for %s: %s versus %s\n", "ReadRawBlock",
                     pos.ToString(), blk_size, MAX_BLOCK_READ_BYTES);
            return false;
        }
        block.resize(blk_size);
        filein.read(block);
    } catch (const std::exception& e) {
        LogError("%s: Read from block file failed: %s for %s\n", "ReadRawBlock", e.what(), pos.ToString());
        return false;
    }
    return true;
}

// Parses the stored bytes and then checks the block: its hash must meet the target in its own
// header, a signet block must pass the solution check, and the hash must equal expected_hash if
// one is given. Without it, a valid block other than the one wanted would be accepted. On false,
// block may still hold parsed data.
bool BlockManager::ReadBlock(CBlock& block, const FlatFilePos& pos, const std::optional<uint256>& expected_hash,
                             bool low_priority) const
{
    block.SetNull();

    std::vector<std::byte> block_data;
    if (!ReadRawBlock(block_data, pos, low_priority)) return false;

    try {
        SpanReader{block_data} >> TX_WITH_WITNESS(block);
    } catch (const std::exception& e) {
        LogError("%s: Deserialize or I/O error - %s at %s\n", "ReadBlock", e.what(), pos.ToString());
        return false;
    }

    const uint256 hash{block.GetHash()};
    if (!CheckProofOfWork(hash, block.nBits, m_opts.chainparams.GetConsensus())) {
        LogError("%s: Errors in block header at %s\n", "ReadBlock", pos.ToString());
        return false;
    }
    // On a signet, a missing checker makes the read fail instead of skipping the check.
    if (m_opts.chainparams.GetConsensus().fSignetBlocks && !(m_signet_checker && m_signet_checker(block))) {
        LogError("%s: Errors in block solution at %s\n", "ReadBlock", pos.ToString());
        return false;
    }
    if (expected_hash && hash != *expected_hash) {
        LogError("GetHash() doesn't match index at %s while reading block (%s != %s)", pos.ToString(), hash.ToString(),
                 expected_hash->ToString());
        return false;
    }
    return true;
}

namespace {
FlatFilePos BlockPosOf(const CBlockIndex& index) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // Without the flag the stored file and offset mean nothing. The null position makes
    // ReadRawBlock refuse the read.
    if (!(index.nStatus & BLOCK_HAVE_DATA)) return {};
    return {index.nFile, index.nDataPos};
}
FlatFilePos UndoPosOf(const CBlockIndex& index) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (!(index.nStatus & BLOCK_HAVE_UNDO)) return {};
    return {index.nFile, index.nUndoPos};
}
} // namespace

bool BlockManager::ReadBlockForIndex(CBlock& block, const CBlockIndex& index, bool low_priority) const
{
    // cs_main is held only while the position is copied, so that the slow disk read does not keep
    // other threads waiting for it.
    const FlatFilePos block_pos{WITH_LOCK(cs_main, return BlockPosOf(index))};
    return ReadBlock(block, block_pos, index.GetBlockHash(), low_priority);
}

// Reads straight from the undo data and does not look at the record header before it, so the
// checksum alone tells whether position and bytes are right. On false, blockundo may already hold
// data that failed this check.
bool BlockManager::ReadBlockUndo(CBlockUndo& blockundo, const CBlockIndex& index) const
{
    const FlatFilePos pos{WITH_LOCK(cs_main, return UndoPosOf(index))};

    AutoFile file{OpenUndoFile(pos, /*read_only=*/true)};
    if (file.IsNull()) {
        LogError("OpenUndoFile failed for %s while reading block undo", pos.ToString());
        return false;
    }
    try {
        BufferedReader filein{file, FILE_IO_BUFFER_BYTES};
        HashVerifier verifier{filein};
        verifier << Assert(index.pprev)->GetBlockHash();
        verifier >> blockundo;

        uint256 checksum;
        // Read from filein and not through the verifier, because the checksum is not part of the
        // data it covers.
        filein >> checksum;
        if (checksum != verifier.DoubleHash()) {
            LogError("%s: Checksum mismatch at %s\n", "ReadBlockUndo", pos.ToString());
            return false;
        }
    } catch (const std::exception& e) {
        LogError("Deserialize or I/O error - %s at %s while reading block undo", e.what(), pos.ToString());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Block index map helpers

CBlockIndex* BlockManager::LookupBlockIndex(const uint256& hash)
{
    AssertLockHeld(::cs_main);
    const auto it = m_block_index.find(hash);
    return it == m_block_index.end() ? nullptr : &it->second;
}

const CBlockIndex* BlockManager::LookupBlockIndex(const uint256& hash) const
{
    AssertLockHeld(::cs_main);
    const auto it = m_block_index.find(hash);
    return it == m_block_index.end() ? nullptr : &it->second;
}

// Gives a hash its entry even before the header is known, so that entries can be linked in any
// order. phashBlock points at the map's own key, which stays in place until the entry is erased;
// erasing one would leave this pointer and the children's pprev dangling. A null hash, which the
// genesis block names as its parent, gives nullptr.
CBlockIndex* BlockManager::GetOrCreateIndexEntry(const uint256& hash)
{
    AssertLockHeld(::cs_main);
    if (hash.IsNull()) return nullptr;
    const auto [it, inserted] = m_block_index.try_emplace(hash);
    CBlockIndex& index = it->second;
    if (inserted) index.phashBlock = &it->first;
    return &index;
}

CBlockIndex* BlockManager::AddHeaderToIndex(const CBlockHeader& block, CBlockIndex*& best_header)
{
    return AddHeaderToIndex(block, block.GetHash(), best_header);
}

// Adds a header once: a known hash returns the existing entry and leaves best_header alone. Time
// maximum and work build on the parent, so parents have to be added first; an entry without one
// counts only its own. The caller vouches that hash belongs to block, as it is not computed again.
CBlockIndex* BlockManager::AddHeaderToIndex(const CBlockHeader& block, const uint256& hash, CBlockIndex*& best_header)
{
    AssertLockHeld(::cs_main);
    if (const auto it = m_block_index.find(hash); it != m_block_index.end()) return &it->second;

    const auto [it, inserted] = m_block_index.try_emplace(hash, block);
    CBlockIndex& index = it->second;
    index.nSequenceId = 1;
    index.phashBlock = &it->first;
    if (const auto prev = m_block_index.find(block.hashPrevBlock); prev != m_block_index.end()) {
        index.pprev = &prev->second;
        index.nHeight = index.pprev->nHeight + 1;
        // Works from the parent and the height, so both must be set before this call.
        index.BuildSkipPointer();
    }
    // The maximum never falls along a chain: a parent maximum of 100 and an own time of 90 give
    // 100.
    index.chain_time_max = index.pprev ? std::max(index.pprev->chain_time_max, index.nTime) : index.nTime;
    index.nChainWork = (index.pprev ? index.pprev->nChainWork : arith_uint256{}) + BlockWork(index);
    // Only raises the level, and not for a failed block. The old level is cleared first because it
    // is a number inside the mask and not a set of flags; the other status bits stay.
    if (!(index.nStatus & BLOCK_FAILED_MASK) && (index.nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_TREE) {
        index.nStatus = (index.nStatus & ~uint32_t{BLOCK_VALID_MASK}) | BLOCK_VALID_TREE;
    }
    // At equal work the header added earlier remains the best one.
    if (best_header == nullptr || best_header->nChainWork < index.nChainWork) best_header = &index;
    m_dirty_index_entries.insert(&index);
    return &index;
}

CBlockIndex* BlockManager::FindLastKnownCheckpoint(const std::map<int, uint256>& checkpoints)
{
    AssertLockHeld(::cs_main);
    // Walks from the greatest height down, so the first hash found in the index is the highest
    // known checkpoint.
    for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
        if (CBlockIndex* index = LookupBlockIndex(it->second)) return index;
    }
    return nullptr;
}

std::vector<CBlockIndex*> BlockManager::ListIndexEntries()
{
    AssertLockHeld(::cs_main);
    std::vector<CBlockIndex*> entries;
    entries.reserve(m_block_index.size());
    // The order is that of the map, so a caller that needs parents before children has to sort by
    // height.
    for (auto& [hash, index] : m_block_index) entries.push_back(&index);
    return entries;
}

// Files a block under its parent, so that the waiting children can be found from it. Several
// blocks may share a parent, so the whole range is searched to keep the same block from being
// added twice.
void BlockManager::AddUnlinkedBlock(CBlockIndex* pindex)
{
    AssertLockHeld(::cs_main);
    auto range = m_unlinked_blocks.equal_range(pindex->pprev);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == pindex) return;
    }
    m_unlinked_blocks.emplace(pindex->pprev, pindex);
}

// Walks back while the parent has all bits of status_mask and returns the last block that does.
// With data for blocks 100 to 200, a walk from 200 ends at 100, or at 150 if that is lower_block.
// The upper block itself must have the bits.
const CBlockIndex& BlockManager::GetFirstBlock(const CBlockIndex& upper_block, uint32_t status_mask,
                                               const CBlockIndex* lower_block) const
{
    AssertLockHeld(::cs_main);
    const CBlockIndex* last_block = &upper_block;
    Assert((last_block->nStatus & status_mask) == status_mask);
    while (last_block->pprev && (last_block->pprev->nStatus & status_mask) == status_mask) {
        if (lower_block) {
            if (last_block == lower_block) return *lower_block;
            // The lower block must lie on the upper block's chain.
            Assert(last_block->nHeight >= lower_block->nHeight);
        }
        last_block = last_block->pprev;
    }
    return *last_block;
}

bool BlockManager::HasBlockDataDownTo(const CBlockIndex& upper_block, const CBlockIndex& lower_block) const
{
    AssertLockHeld(::cs_main);
    // Tested first, because GetFirstBlock asserts it.
    if (!(upper_block.nStatus & BLOCK_HAVE_DATA)) return false;
    // Compares addresses: the walk reaches lower_block only if there is no gap. From 200 down to
    // 150 with block 170 missing, it ends at 171 and the answer is false.
    return &GetFirstBlock(upper_block, BLOCK_HAVE_DATA, &lower_block) == &lower_block;
}

void BlockManager::CleanupBlockRevFiles() const
{
    // Keyed by the five characters of the number, whose text order is also their numeric order.
    std::map<std::string, fs::path> block_files;
    LogInfo("Removing unusable blk?????.dat and rev?????.dat files for -reindex with -prune\n");
    for (const auto& entry : fs::directory_iterator(m_opts.blocks_dir)) {
        const std::string name = PathToUtf8String(entry.path().filename());
        // 12 is the length of a name such as blk00000.dat: 3 for the prefix, 5 for the number and
        // 4 for the suffix.
        if (!fs::is_regular_file(entry.path()) || name.size() != 12 || !name.ends_with(".dat")) continue;
        if (name.starts_with("blk")) {
            block_files[name.substr(3, 5)] = entry.path();
        } else if (name.starts_with("rev")) {
            // Undo files go at once, whatever their number. Block files are collected first, since
            // a directory is listed in no set order.
            fs::remove(entry.path());
        }
    }
    // Only the unbroken run of block files from number 0 can be reindexed.
    int contiguous_counter{0};
    for (const auto& [number, path] : block_files) {
        // With files 0, 1 and 3, the counter stops at 2, so file 3 and all after it are removed.
        if (ParseIntLenient<int>(number) == contiguous_counter) {
            contiguous_counter++;
            continue;
        }
        fs::remove(path);
    }
}

} // namespace node
