// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_BACKUP_H
#define VESSARO_WALLET_RPC_BACKUP_H

#include <key.h>
#include <script/script.h>
#include <uint256.h>
#include <util/fs.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class RPCHelpMan;
class UniValue;

namespace wallet {

class CWallet;
class WalletRescanReserver;

/** A label as a dump file writes it: bytes 0x00-0x20, 0x80-0xff and "%" as "%" and two lower-case
 *  hex digits. */
std::string EncodeDumpLabel(std::string_view label);
/** The reader's decoding: "%" followed by at least two characters takes them as hex digits (by the
 *  reader's own digit formula, unchecked); everything else is copied. */
std::string DecodeDumpLabel(std::string_view text);

/** What the reader takes from a wallet dump text file, in file order. */
struct DumpFileEntries {
    struct Key {
        CKey key;
        int64_t time{0};
        bool has_label{true};
        std::string label;
    };
    struct Script {
        CScript script;
        int64_t time{0};
    };
    std::vector<Key> keys;
    std::vector<Script> scripts;
};
/** Applies the dump file's line grammar to one line (without its line feed); `rescan_start` only
 *  decreases. */
void ReadDumpLine(std::string_view line, DumpFileEntries& entries, int64_t& rescan_start);

enum class DumpFileStatus {
    OK,
    EXISTS,      //!< something is at the path already (a dangling link included)
    OPEN_FAILED, //!< the file could not be created
    WRITE_FAILED //!< a write or the sync failed; nothing was left at the path
};
/** Writes `size` bytes at `data` to the descriptor; false on failure. A test seam. */
using DumpWriteFn = std::function<bool(int fd, const char* data, size_t size)>;
/** Writes the text into a new file at `path` (mode 0600) that appears there only whole and on the
 *  disk (util::AnonymousFile), never replacing anything at the name, a link included; a failure or a
 *  kill leaves nothing there. On OPEN_FAILED and WRITE_FAILED `cause` (when given) says why, and
 *  what stands at the path where the folder's sync alone failed. */
DumpFileStatus WriteNewDumpFile(const fs::path& path, std::span<const char> text, const DumpWriteFn& write = nullptr,
                                std::string* cause = nullptr);

/** The rescan after an import: -1 "Rescan aborted by user." when aborted, -4 when it stopped
 *  short of `start_time`. */
void RescanAfterImport(CWallet& wallet, const WalletRescanReserver& reserver, int64_t start_time, bool update);

/** Within an import's database transaction: stores the range of its rescan, from `start_time`,
 *  with what it imports, so that a load finishes the scan should it not end. True when this import
 *  stored it (an earlier range held already stays); throws when the write failed. */
bool RecordRescanWithImport(CWallet& wallet, int64_t start_time);

/** The rescan (update on) of imports stored with their range (`recorded`: by this command), and then,
 *  with `resubmit`, the resubmission of unconfirmed transactions: what `CWallet::RescanFromTime`
 *  returned, or nothing when the scan stopped at a failed write, the imports stored and their range
 *  left for the next load. A scan that ended (aborted by the user included) clears the range; one a
 *  shutdown cut short leaves it. */
std::optional<int64_t> RescanStoredImports(CWallet& wallet, const WalletRescanReserver& reserver, int64_t start_time,
                                           bool recorded, bool resubmit);

/** The import results of `response` after a rescan stopped at a failed write: each success gets
 *  `warning`. */
UniValue WarnRescanStopped(const UniValue& response, const std::string& warning);

/** importmulti's import of one request into a legacy wallet: its import result object. The caller
 *  holds the wallet lock. The request lands wholly or not at all; with `rescan_recorded`, the range
 *  of its rescan (from `timestamp`) is stored with it and `*rescan_recorded` set when this request
 *  stored it. */
UniValue ProcessImportRequest(CWallet& wallet, const UniValue& request, int64_t timestamp,
                              bool* rescan_recorded = nullptr);

/** What a gettxoutproof proof shows: its block and the transactions it matches, with their
 *  positions. Throws the stream's end-of-data failure for short input and -5 "Something wrong with
 *  merkleblock" for a tree that does not give the header's merkle root; trailing bytes are ignored. */
struct TxOutProofMatches {
    uint256 block_hash;
    std::vector<uint256> matched;
    std::vector<uint32_t> positions;
};
TxOutProofMatches ReadTxOutProof(std::span<const unsigned char> proof);

RPCHelpMan backupwallet();
RPCHelpMan dumpwallet();
RPCHelpMan importwallet();
RPCHelpMan importprunedfunds();
RPCHelpMan removeprunedfunds();
RPCHelpMan restorewallet();
RPCHelpMan importdescriptors();
RPCHelpMan importmulti();
RPCHelpMan importprivkey();
RPCHelpMan importpubkey();
RPCHelpMan importaddress();
RPCHelpMan rescanblockchain();
RPCHelpMan abortrescan();

} // namespace wallet

#endif // VESSARO_WALLET_RPC_BACKUP_H
