// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/utxo_snapshot.h>

#include <logging.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <validation.h>

#include <cstdio>
#include <ios>
#include <system_error>

namespace node {

// Writes and checks the header of a UTXO snapshot file, and keeps next to a snapshot chain state's
// database a small file naming the block that state is based on. Serialize and Unserialize must
// agree on one field order: magic, version, network, base hash, coin count.
// WriteSnapshotBaseBlockhash and ReadSnapshotBaseBlockhash meet at a fixed file name inside the
// chain-state directory, which FindSnapshotChainstateDir can supply. A bad header throws, while
// the base-hash reader logs a warning and returns nothing.
void SnapshotMetadata::Serialize(AutoFile& file) const
{
    file << SNAPSHOT_MAGIC_BYTES << SNAPSHOT_VERSION << m_network_magic << m_base_blockhash << m_coins_count;
}

void SnapshotMetadata::Unserialize(AutoFile& file)
{
    std::array<uint8_t, SNAPSHOT_MAGIC_BYTES.size()> magic;
    file >> magic;
    // Checked before anything else is read, so that bytes of an unrelated file are not taken for a
    // version or a network.
    if (magic != SNAPSHOT_MAGIC_BYTES) {
        throw StreamFailure("Invalid UTXO set snapshot magic bytes. Please check if this is indeed a snapshot "
                                     "file or if you are using an outdated snapshot format.");
    }
    uint16_t version;
    file >> version;
    // The set comes from the constructor. With the default {2}, a file of version 1 is refused
    // here, before the fields after the version are read.
    if (!m_supported_versions.contains(version)) {
        throw StreamFailure(
            tinyformat::formatString("Version of snapshot %s does not match any of the supported versions.", version));
    }
    MessageStartBytes message;
    file >> message;
    // m_network_magic is the value this node expects; the file's value stays in a local and never
    // replaces it.
    if (message != m_network_magic) {
        // The lookup only chooses the error text; both outcomes throw.
        const std::optional<ChainKind> theirs{ChainKindForMessageStart(message)};
        if (!theirs) {
            throw StreamFailure("This snapshot has been created for an unrecognized network. This could be a "
                                         "custom signet, a new testnet or possibly caused by data corruption.");
        }
        const std::optional<ChainKind> ours{ChainKindForMessageStart(m_network_magic)};
        // A node on a chain of its own has no name for it; the mismatch is refused all the same.
        throw StreamFailure(
            tinyformat::formatString("The network of the snapshot (%s) does not match the network of this node (%s).",
                                     ChainKindToName(*theirs), ours ? ChainKindToName(*ours) : "unknown"));
    }
    // Reached only after all three checks, so a header refused by them leaves the hash and count
    // as they were.
    file >> m_base_blockhash >> m_coins_count;
}

bool WriteSnapshotBaseBlockhash(Chainstate& snapshot_chainstate)
{
    AssertLockHeld(::cs_main);
    // Precondition for the dereference below: the chain state must have been created from a
    // snapshot.
    assert(snapshot_chainstate.m_from_snapshot_blockhash);
    const fs::path chaindir{snapshot_chainstate.CoinsDB().GetParams().path};
    // A database held in memory has no directory to put the file in.
    assert(!snapshot_chainstate.CoinsDB().GetParams().memory_only);
    const fs::path target{chaindir / SNAPSHOT_BLOCKHASH_FILENAME.data()};
    // "base_blockhash.new" lies in the same directory as its target, which keeps the rename within
    // one file system.
    const fs::path temp{chaindir / (std::string{SNAPSHOT_BLOCKHASH_FILENAME} + ".new").c_str()};

    // Written aside, committed and renamed over (the rename syncs the directory), so that a
    // crash leaves either no file or the whole hash.
    AutoFile file{fsbridge::fopen(temp, "wb")};
    if (file.IsNull()) {
        LogError("[snapshot] failed to open base blockhash file for writing: %s", PathToUtf8String(target));
        return false;
    }
    // A failed write leaves nothing of its own: the caller's clean-up deletes the directory, which
    // any file it does not know keeps in place.
    const auto discard{[&] {
        // The error_code overload reports a failed removal without throwing, so the caller still
        // gets the plain false.
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
    }};
    file << *snapshot_chainstate.m_from_snapshot_blockhash;
    // Has to come before the rename; otherwise the final name could point to contents that a crash
    // would lose.
    if (!file.Commit()) {
        LogError("[snapshot] failed to flush base blockhash file %s", PathToUtf8String(target));
        (void)file.fclose();
        return discard();
    }
    // Closing can still report a write error, so its result is checked while the old target is
    // untouched.
    if (file.fclose() != 0) {
        LogError("[snapshot] failed to close base blockhash file %s after writing", PathToUtf8String(target));
        return discard();
    }
    if (!ReplaceFileByRename(temp, target)) {
        LogError("[snapshot] failed to move base blockhash file into place: %s", PathToUtf8String(target));
        return discard();
    }
    return true;
}

std::optional<uint256> ReadSnapshotBaseBlockhash(fs::path chaindir)
{
    if (!fs::exists(chaindir)) {
        LogWarning("[snapshot] cannot read base blockhash: no chainstate dir exists at path %s",
                   PathToUtf8String(chaindir));
        return std::nullopt;
    }
    const fs::path path{chaindir / SNAPSHOT_BLOCKHASH_FILENAME.data()};
    const std::string path_text{PathToUtf8String(path)};
    if (!fs::exists(path)) {
        LogWarning("[snapshot] snapshot chainstate dir is malformed! no base blockhash file exists at path %s. Try "
                   "deleting %s and calling loadtxoutset again?",
                   PathToUtf8String(chaindir), path_text);
        return std::nullopt;
    }
    AutoFile file{fsbridge::fopen(path, "rb")};
    if (file.IsNull()) {
        LogWarning("[snapshot] failed to open base blockhash file for reading: %s", path_text);
        return std::nullopt;
    }
    uint256 hash;
    try {
        file >> hash;
    } catch (const std::ios_base::failure&) {
        // A short file would otherwise stop every later start; it is as unusable as a missing one.
        LogWarning("[snapshot] base blockhash file %s is shorter than a block hash", path_text);
        return std::nullopt;
    }
    const int64_t after_hash{file.tell()};
    file.seek(0, SEEK_END);
    // A file of 33 bytes gives 32 after the hash and 33 at the end: it is warned about, but the
    // hash is still used.
    if (file.tell() != after_hash) LogWarning("[snapshot] unexpected trailing data in %s", path_text);
    return hash;
}

fs::path SnapshotChainstateDir(const fs::path& data_dir)
{
    // Gives "chainstate_snapshot" under the data directory.
    return data_dir / PathFromUtf8String(tinyformat::formatString("chainstate%s", SNAPSHOT_CHAINSTATE_SUFFIX));
}

std::optional<fs::path> FindSnapshotChainstateDir(const fs::path& data_dir)
{
    const fs::path candidate{SnapshotChainstateDir(data_dir)};
    // Only existence is tested; whether a usable base hash is inside shows in
    // ReadSnapshotBaseBlockhash.
    if (fs::exists(candidate)) return candidate;
    return std::nullopt;
}

} // namespace node
