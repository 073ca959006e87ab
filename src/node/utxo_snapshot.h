// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_UTXO_SNAPSHOT_H
#define VESSARO_NODE_UTXO_SNAPSHOT_H

#include <kernel/chainparams.h>
#include <uint256.h>
#include <util/fs.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

class AutoFile;
class Chainstate;

namespace node {

//! Opens every snapshot file: "utxo" and 0xff.
inline constexpr std::array<uint8_t, 5> SNAPSHOT_MAGIC_BYTES{'u', 't', 'x', 'o', 0xff};
//! The snapshot format version this node writes and reads.
inline constexpr uint16_t SNAPSHOT_VERSION{2};
//! Name of the file in a snapshot chain-state directory that holds the base block hash.
inline constexpr std::string_view SNAPSHOT_BLOCKHASH_FILENAME{"base_blockhash"};
//! Suffix of the snapshot chain-state directory.
inline constexpr std::string_view SNAPSHOT_CHAINSTATE_SUFFIX{"_snapshot"};

/** The header of a snapshot file: the block it was taken at and the number of coins it holds. */
class SnapshotMetadata
{
public:
    SnapshotMetadata(const MessageStartBytes& network_magic, std::set<uint16_t> supported_versions = {SNAPSHOT_VERSION})
        : m_network_magic{network_magic}, m_supported_versions{std::move(supported_versions)}
    {
    }
    SnapshotMetadata(const MessageStartBytes& network_magic, const uint256& base_blockhash, uint64_t coins_count)
        : m_network_magic{network_magic}, m_base_blockhash{base_blockhash}, m_coins_count{coins_count}
    {
    }

    void Serialize(AutoFile& file) const;
    /** Reads and checks the header; throws std::ios_base::failure on a wrong magic, version or network. */
    void Unserialize(AutoFile& file);

    MessageStartBytes m_network_magic;
    uint256 m_base_blockhash{};
    uint64_t m_coins_count{0};

private:
    std::set<uint16_t> m_supported_versions{SNAPSHOT_VERSION};
};

/** Writes the base-hash file of a snapshot chain state so that it survives a crash. */
bool WriteSnapshotBaseBlockhash(Chainstate& snapshot_chainstate);

/** The base block hash of a snapshot chain-state directory; nothing (with a warning) when the
 *  directory or the file is missing, unreadable or shorter than a hash. */
std::optional<uint256> ReadSnapshotBaseBlockhash(fs::path chaindir);

/** Where the snapshot chain state's database lives in the data directory, whether or not it exists. */
fs::path SnapshotChainstateDir(const fs::path& data_dir);

/** The snapshot chain-state directory of a data directory, when something exists there. */
std::optional<fs::path> FindSnapshotChainstateDir(const fs::path& data_dir);

} // namespace node

#endif // VESSARO_NODE_UTXO_SNAPSHOT_H
