// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ADDRDB_H
#define VESSARO_ADDRDB_H

#include <net_types.h>
#include <util/fs.h>
#include <util/result.h>

#include <exception>
#include <memory>
#include <vector>

class AddrMan;
class ArgsManager;
class CAddress;
class DataStream;
class NetGroupManager;

/** A data file could not be opened for reading. */
class DbNotFoundError : public std::exception
{
public:
    DbNotFoundError() = default;
};

/** The ban list file, banlist.json, beside the older banlist.dat that is only noticed. */
class CBanDB
{
public:
    /** Paths are the base with ".dat" and ".json" appended. */
    explicit CBanDB(fs::path ban_list_path);

    /**
     * Reads banlist.json into banSet. False when it is missing, unreadable or malformed; a file
     * that exists but cannot be used is first moved aside (see MovedAsidePath) so that no ban is
     * lost without a trace.
     */
    bool Read(banmap_t& banSet);

    /** Replaces banlist.json with the given bans (through a temporary file and a rename). */
    bool Write(const banmap_t& banSet);

    const fs::path& JsonPath() const { return m_banlist_json; }

private:
    const fs::path m_banlist_dat;
    const fs::path m_banlist_json;
};

/** Saves the address manager to "peers.dat" in the network data directory of args. */
bool SavePeerAddresses(const ArgsManager& args, const AddrMan& addr);

/** Fills the address manager from an in-memory "peers.dat" image (magic, payload, no checksum). */
void ReadAddrManFromStream(AddrMan& addr, DataStream& ssPeers);

/** Creates the address manager from "peers.dat": loaded, fresh (file missing or of a future
 *  format, moved to "peers.dat.bak"), or the error that stops start-up. */
util::Result<std::unique_ptr<AddrMan>> LoadAddrman(const NetGroupManager& netgroupman, const ArgsManager& args);

/** Writes the block-relay-only anchors to anchors_db_path. */
void DumpAnchors(const fs::path& anchors_db_path, const std::vector<CAddress>& anchors);

/** Reads the anchors and deletes the file whatever happened; an unreadable file gives none. */
std::vector<CAddress> ReadAnchors(const fs::path& anchors_db_path);

#endif // VESSARO_ADDRDB_H
