// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_BDB_PAGES_H
#define VESSARO_WALLET_BDB_PAGES_H

#include <util/fs.h>
#include <util/translation.h>
#include <wallet/bdb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace wallet {

/** Zeroes the bytes of every page of a detached data file that no record uses. The library
 *  clears only the header of a page it makes anew, in a cache buffer that held another page
 *  before, of any file of the environment: a wallet file would otherwise carry another wallet's
 *  records (private keys among them) in its free space, and hand them on to its backups. The
 *  bytes between a btree page's index and its first item, those past an overflow page's data, a
 *  free page's header or a metadata page's 512 bytes are never read by the library. */
enum class ScrubResult { DONE, FAILED, PROTECTED, DAMAGED };
ScrubResult ScrubUnusedPageBytes(const fs::path& file);

/** Whether the file is done with: cleared, or one whose pages no scrub may change (checksums,
 *  encryption). One that could not be cleared, or was left whole as damaged, is tried again at
 *  the next open. Touches that file alone: its caller holds its environment's lock, with the file
 *  closed. */
bool ScrubFile(const fs::path& file);

/** The highest log position that a page of the file records (its last change's place in the log
 *  of the environment it was used in); none for a file that is not a Berkeley DB btree, cannot be
 *  read, or was detached from its log (every position reset). */
std::optional<std::pair<uint32_t, uint32_t>> HighestPageLogPosition(const fs::path& file);

/** Refuses a file whose pages record changes past the end of the environment's log: one that was
 *  moved out of the folder it was used in while it was loaded, before its detach from that folder's
 *  log. `highest` is the file's HighestPageLogPosition. */
std::optional<bilingual_str> DetachedFromItsLog(BerkeleyEnvironment& env, const fs::path& file,
                                               const std::optional<std::pair<uint32_t, uint32_t>>& highest) EXCLUSIVE_LOCKS_REQUIRED(env.m_mutex);

/** Marks each page of a copy of a Berkeley DB file as written outside any log, as the library's LSN
 *  reset marks a detached file: the copy of a file that could not be detached from its environment's
 *  log (it has no path left to detach it by) then opens in any environment. The page size and byte
 *  order come from the metadata page at the start of the file; a file of another layout is left as
 *  it is. */
class CopiedPageLsnReset
{
public:
    void operator()(std::span<std::byte> chunk, uint64_t offset)
    {
        if (offset == 0 && chunk.size() >= 24) {
            const auto u8{[&](size_t i) { return std::to_integer<uint32_t>(chunk[i]); }};
            // The B-tree magic 0x053162 read in this host's (little-endian) order tells the file's.
            m_big_endian = (u8(12) | u8(13) << 8 | u8(14) << 16 | u8(15) << 24) != BTREE_MAGIC;
            m_page_size = m_big_endian ? (u8(20) << 24 | u8(21) << 16 | u8(22) << 8 | u8(23))
                                       : (u8(20) | u8(21) << 8 | u8(22) << 16 | u8(23) << 24);
        }
        if (m_page_size < 512 || m_page_size > 65536 || (m_page_size & (m_page_size - 1)) != 0) return;
        const uint64_t end{offset + chunk.size()};
        for (uint64_t page{(offset + m_page_size - 1) / m_page_size * m_page_size}; page + 8 <= end; page += m_page_size) {
            // The page's log sequence number: file 0, offset 1.
            std::byte* lsn{chunk.data() + (page - offset)};
            std::fill(lsn, lsn + 8, std::byte{0});
            lsn[m_big_endian ? 7 : 4] = std::byte{1};
        }
    }

private:
    static constexpr uint32_t BTREE_MAGIC{0x053162};
    uint32_t m_page_size{0};
    bool m_big_endian{false};
};

} // namespace wallet

#endif // VESSARO_WALLET_BDB_PAGES_H
