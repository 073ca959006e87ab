// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/bdb_pages.h>

#include <crypto/cleanse.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace wallet {

/** A file whose pages carry checksums or are encrypted keeps more than the plain page header in
 *  front of the index, and every byte counts in its checksum: such a file is left as it is. */
ScrubResult ScrubUnusedPageBytes(const fs::path& file)
{
    constexpr size_t HEADER{26};
    constexpr uint32_t BTREE_MAGIC{0x053162};
    // The metadata page's encryption algorithm and flags, and the flag of page checksums.
    constexpr size_t ENCRYPT_ALG_AT{24};
    constexpr size_t META_FLAGS_AT{26};
    constexpr unsigned char META_CHECKSUMS{0x01};
    FILE* f{fsbridge::fopen(file, "rb+")};
    if (!f) return ScrubResult::FAILED;
    std::vector<unsigned char> page(512);
    bool ok{std::fread(page.data(), 1, page.size(), f) == page.size()};
    const auto read32{[&](size_t at, bool swapped) {
        uint32_t v{0};
        for (size_t i{0}; i < 4; ++i) v |= uint32_t{page[at + i]} << (8 * (swapped ? 3 - i : i));
        return v;
    }};
    const bool swapped{ok && read32(12, true) == BTREE_MAGIC};
    ok = ok && (swapped || read32(12, false) == BTREE_MAGIC);
    const uint32_t page_size{ok ? read32(20, swapped) : 0};
    ok = ok && page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
    if (ok && (page[ENCRYPT_ALG_AT] != 0 || (page[META_FLAGS_AT] & META_CHECKSUMS) != 0)) {
        std::fclose(f);
        return ScrubResult::PROTECTED;
    }
    // One read of the file checks every page's number and notes the pages with bytes to clear;
    // only those are read again and written, once the whole file is known to be sound.
    const auto read16{[&](size_t at) {
        return swapped ? size_t(page[at] << 8 | page[at + 1]) : size_t(page[at] | page[at + 1] << 8);
    }};
    const auto unused_bytes{[&]() -> std::optional<std::pair<size_t, size_t>> {
        const size_t entries{read16(20)};
        const size_t high_offset{read16(22)};
        size_t begin, end;
        switch (page[25]) {
        case 0: // free
            begin = HEADER;
            end = page_size;
            break;
        case 3: // btree internal
        case 5: // btree leaf
        case 12: // sorted duplicates
            begin = HEADER + 2 * entries;
            end = high_offset;
            break;
        case 7: // overflow: the second field is the data's length
            begin = HEADER + high_offset;
            end = page_size;
            break;
        case 9: // btree metadata: 512 bytes, the smallest page size
            begin = 512;
            end = page_size;
            break;
        default:
            return std::nullopt;
        }
        if (begin >= end || end > page_size) return std::nullopt;
        return std::pair{begin, end};
    }};
    const auto needs_clearing{[&]() {
        const auto range{unused_bytes()};
        return range && std::any_of(page.begin() + range->first, page.begin() + range->second, [](unsigned char b) { return b != 0; });
    }};
    bool changed{false};
    if (ok) {
        // A page that does not carry its own number (and is not blank) means a damaged file,
        // whose headers cannot tell what is unused: it is left whole for a salvage to read.
        std::vector<long> to_clear;
        page.assign(page_size, 0);
        ok = std::fseek(f, 0, SEEK_SET) == 0;
        long offset{0};
        for (uint32_t number{0}; ok && std::fread(page.data(), 1, page_size, f) == page_size; ++number, offset += page_size) {
            if (read32(8, swapped) != number && std::any_of(page.begin(), page.end(), [](unsigned char b) { return b != 0; })) {
                WipeMemory(page.data(), page.size());
                std::fclose(f);
                return ScrubResult::DAMAGED;
            }
            if (needs_clearing()) to_clear.push_back(offset);
        }
        ok = ok && !std::ferror(f);
        for (const long at : to_clear) {
            ok = std::fseek(f, at, SEEK_SET) == 0 && std::fread(page.data(), 1, page_size, f) == page_size;
            if (!ok) break;
            const auto range{unused_bytes()};
            if (!range) continue;
            std::fill(page.begin() + range->first, page.begin() + range->second, 0);
            ok = std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(page.data(), 1, page_size, f) == page_size;
            if (!ok) break;
            changed = true;
        }
        ok = ok && !std::ferror(f);
    }
    WipeMemory(page.data(), page.size());
    if (changed && !FileCommit(f)) ok = false;
    return std::fclose(f) == 0 && ok ? ScrubResult::DONE : ScrubResult::FAILED;
}

/** Whether the file is done with: cleared, or one whose pages no scrub may change (checksums,
 *  encryption). One that could not be cleared, or was left whole as damaged, is tried again at
 *  the next open. */
bool ScrubFile(const fs::path& file)
{
    switch (ScrubUnusedPageBytes(file)) {
    case ScrubResult::DONE: return true;
    case ScrubResult::FAILED:
        LogWarning("Unable to clear the unused bytes of the database file %s", ShownPath(file));
        return false;
    case ScrubResult::DAMAGED:
        LogWarning("The database file %s has pages that do not carry their own number: it is left as it is", ShownPath(file));
        return false;
    case ScrubResult::PROTECTED:
        LogWarning("The database file %s has page checksums or encryption: the unused bytes of its pages are left as they are, and may hold data of other files of its environment",
                   ShownPath(file));
        return true;
    }
    return false;
}

/** The highest log position that a page of the file records (its last change's place in the log
 *  of the environment it was used in); none for a file that is not a Berkeley DB btree, cannot be
 *  read, or was detached from its log (every position reset). */
std::optional<std::pair<uint32_t, uint32_t>> HighestPageLogPosition(const fs::path& file)
{
    constexpr uint32_t BTREE_MAGIC{0x053162};
    const int fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd < 0) return std::nullopt;
    // Only each page's first bytes are read, each by one call: a buffered reader would copy the
    // whole file to look at twelve bytes of every page.
    const auto read_at{[fd](unsigned char* into, size_t size, off_t at) {
        size_t got{0};
        while (got < size) {
            const ssize_t n{::pread(fd, into + got, size - got, at + static_cast<off_t>(got))};
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return got == size;
    }};
    std::array<unsigned char, 512> meta{};
    bool ok{read_at(meta.data(), meta.size(), 0)};
    const auto read32{[](const unsigned char* at, bool swapped) {
        uint32_t v{0};
        for (size_t i{0}; i < 4; ++i) v |= uint32_t{at[i]} << (8 * (swapped ? 3 - i : i));
        return v;
    }};
    const bool swapped{ok && read32(meta.data() + 12, true) == BTREE_MAGIC};
    ok = ok && (swapped || read32(meta.data() + 12, false) == BTREE_MAGIC);
    const uint32_t page_size{ok ? read32(meta.data() + 20, swapped) : 0};
    ok = ok && page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
    std::optional<std::pair<uint32_t, uint32_t>> highest;
    // Each page starts with its log position and its own number.
    std::array<unsigned char, 12> header{};
    uint32_t number{0};
    for (off_t at{0}; ok && read_at(header.data(), header.size(), at); at += page_size, ++number) {
        const bool blank{std::all_of(header.begin(), header.end(), [](unsigned char b) { return b == 0; })};
        // A page that does not carry its number is damage, which says nothing of where the file was.
        if (!blank && read32(header.data() + 8, swapped) != number) ok = false;
        // The first log file is numbered 1: a file number of 0 is a position reset by a detach.
        const std::pair<uint32_t, uint32_t> position{read32(header.data(), swapped), read32(header.data() + 4, swapped)};
        if (position.first != 0 && (!highest || position > *highest)) highest = position;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return highest;
}

/** Refuses a file whose pages record changes past the end of the environment's log: one that was
 *  moved out of the folder it was used in while it was loaded, before its detach from that folder's
 *  log. The library takes it for a damaged file; it is whole, and loads again beside that log. */
std::optional<bilingual_str> DetachedFromItsLog(BerkeleyEnvironment& env, const fs::path& file,
                                               const std::optional<std::pair<uint32_t, uint32_t>>& highest) EXCLUSIVE_LOCKS_REQUIRED(env.m_mutex)
{
    if (env.IsMock() || !env.IsInitialized()) return std::nullopt;
    if (!highest) return std::nullopt;
    DB_LOG_STAT* stat{nullptr};
    const int ret{env.Handle()->log_stat(&stat, 0)};
    if (!stat) return std::nullopt;
    const std::pair<uint32_t, uint32_t> end{stat->st_cur_file, stat->st_cur_offset};
    std::free(stat);
    if (ret != 0 || *highest <= end) return std::nullopt;
    return tinyformat::formatBilingual(
        "%s was moved out of the folder of the Berkeley DB environment it was used in while it was loaded, before it was "
        "detached from that environment's log: its pages still refer to records of that log, which this folder does not "
        "have. The file is whole. Put it back in the folder it was used in, beside that folder's \"database\" folder, and "
        "load it there; once it has been unloaded there, it can be moved.",
        QuotedPath(PathFromUtf8String(ShownPath(file))));
}

} // namespace wallet
