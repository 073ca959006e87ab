// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/bdb_pages.h>

#include <crypto/cleanse.h>
#include <logging.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace wallet {

namespace {

constexpr uint32_t BTREE_MAGIC{0x053162};
constexpr uint32_t LARGEST_PAGE{65536};
/** Pages are read this many bytes at a time: a call per page costs more in the system than the
 *  copy of the bytes a page header does not need. A multiple of every page size. */
constexpr size_t READ_SPAN{size_t{1} << 18};
static_assert(READ_SPAN % LARGEST_PAGE == 0);

const std::array<unsigned char, LARGEST_PAGE> ZEROS{};

bool AllZero(const unsigned char* bytes, size_t size)
{
    return std::memcmp(bytes, ZEROS.data(), size) == 0;
}

uint32_t Read32(const unsigned char* at, bool swapped)
{
    uint32_t v{0};
    for (size_t i{0}; i < 4; ++i) v |= uint32_t{at[i]} << (8 * (swapped ? 3 - i : i));
    return v;
}

size_t Read16(const unsigned char* at, bool swapped)
{
    return swapped ? size_t(at[0] << 8 | at[1]) : size_t(at[0] | at[1] << 8);
}

/** The byte order and page size that a file's metadata page tells, and whether its pages carry
 *  checksums or are encrypted. */
struct PageLayout {
    bool swapped;
    uint32_t page_size;
    bool sealed;
};

/** The layout in the first 512 bytes of a file; none for a file that is not a btree of a page
 *  size the library makes. */
std::optional<PageLayout> ReadLayout(const std::array<unsigned char, 512>& meta)
{
    // The metadata page's encryption algorithm and flags, and the flag of page checksums.
    constexpr size_t ENCRYPT_ALG_AT{24};
    constexpr size_t META_FLAGS_AT{26};
    constexpr unsigned char META_CHECKSUMS{0x01};
    const bool swapped{Read32(meta.data() + 12, true) == BTREE_MAGIC};
    if (!swapped && Read32(meta.data() + 12, false) != BTREE_MAGIC) return std::nullopt;
    const uint32_t page_size{Read32(meta.data() + 20, swapped)};
    if (page_size < 512 || page_size > LARGEST_PAGE || (page_size & (page_size - 1)) != 0) return std::nullopt;
    return PageLayout{swapped, page_size, meta[ENCRYPT_ALG_AT] != 0 || (meta[META_FLAGS_AT] & META_CHECKSUMS) != 0};
}

/** Reads up to `size` bytes at `at`, fewer only where the file ends; none when a read fails. */
std::optional<size_t> ReadAt(int fd, unsigned char* into, size_t size, off_t at)
{
    size_t got{0};
    while (got < size) {
        const ssize_t n{::pread(fd, into + got, size - got, at + static_cast<off_t>(got))};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool WriteAt(int fd, const unsigned char* from, size_t size, off_t at)
{
    size_t put{0};
    while (put < size) {
        const ssize_t n{::pwrite(fd, from + put, size - put, at + static_cast<off_t>(put))};
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<size_t>(n);
    }
    return true;
}

/** A file's descriptor, closed with it. */
class OpenFile
{
public:
    explicit OpenFile(const fs::path& file, int flags) : m_fd{::open(file.c_str(), flags | O_CLOEXEC)} {}
    ~OpenFile()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }
    /** Whether the close succeeded; the descriptor is gone either way. */
    bool Close()
    {
        const int fd{std::exchange(m_fd, -1)};
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

/** The file's layout from its metadata page; none for a file that is not a Berkeley DB btree, or
 *  that cannot be read. */
std::optional<PageLayout> LayoutOf(int fd)
{
    std::array<unsigned char, 512> meta{};
    const auto got{ReadAt(fd, meta.data(), meta.size(), 0)};
    if (!got || *got != meta.size()) return std::nullopt;
    return ReadLayout(meta);
}

/** Hands `visit` every page of the file in order (number, offset, bytes; the last one short where
 *  the file ends inside it) until it answers false, reading many pages at a time. What was read is
 *  wiped before the return: pages hold keys. False when a read failed. */
template <typename Visit>
bool ForEachPage(int fd, uint32_t page_size, Visit&& visit)
{
    // Not zeroed first: only the bytes a read put there are looked at, and wiped.
    const std::unique_ptr<unsigned char[]> buffer{new unsigned char[READ_SPAN]};
    size_t filled{0};
    bool read{true};
    uint32_t number{0};
    for (off_t at{0};; at += static_cast<off_t>(READ_SPAN)) {
        const auto got{ReadAt(fd, buffer.get(), READ_SPAN, at)};
        if (!got) {
            read = false;
            filled = READ_SPAN;
            break;
        }
        filled = std::max(filled, *got);
        bool more{true};
        for (size_t in{0}; more && in < *got; in += page_size, ++number) {
            more = visit(number, at + static_cast<off_t>(in), std::span<const unsigned char>{buffer.get() + in, std::min<size_t>(page_size, *got - in)});
        }
        if (!more || *got < READ_SPAN) break;
    }
    WipeMemory(buffer.get(), filled);
    return read;
}

/** The bytes of a whole page that no record uses, as its header tells them; none for a page of a
 *  type that keeps no such bytes, or whose header does not make sense. */
std::optional<std::pair<size_t, size_t>> UnusedBytes(std::span<const unsigned char> page, const PageLayout& layout)
{
    constexpr size_t HEADER{26};
    const size_t entries{Read16(page.data() + 20, layout.swapped)};
    const size_t high_offset{Read16(page.data() + 22, layout.swapped)};
    size_t begin, end;
    switch (page[25]) {
    case 0: // free
        begin = HEADER;
        end = layout.page_size;
        break;
    case 3: // btree internal
    case 5: // btree leaf
    case 12: // sorted duplicates
        begin = HEADER + 2 * entries;
        end = high_offset;
        break;
    case 7: // overflow: the second field is the data's length
        begin = HEADER + high_offset;
        end = layout.page_size;
        break;
    case 9: // btree metadata: 512 bytes, the smallest page size
        begin = 512;
        end = layout.page_size;
        break;
    default:
        return std::nullopt;
    }
    if (begin >= end || end > layout.page_size) return std::nullopt;
    return std::pair{begin, end};
}

} // namespace

/** A file whose pages carry checksums or are encrypted keeps more than the plain page header in
 *  front of the index, and every byte counts in its checksum: such a file is left as it is. */
ScrubResult ScrubUnusedPageBytes(const fs::path& file)
{
    OpenFile f{file, O_RDWR};
    if (f.fd() < 0) return ScrubResult::FAILED;
    const std::optional<PageLayout> layout{LayoutOf(f.fd())};
    if (!layout) {
        f.Close();
        return ScrubResult::FAILED;
    }
    if (layout->sealed) return ScrubResult::PROTECTED;
    // One read of the file checks every page's number and notes the bytes to clear; they are
    // written only once the whole file is known to be sound, and only where they are not zero
    // already. A short last page is no page the library wrote whole, and is left as it is.
    struct Span {
        off_t at;
        size_t size;
    };
    std::vector<Span> to_clear;
    bool damaged{false};
    const bool read{ForEachPage(f.fd(), layout->page_size, [&](uint32_t number, off_t at, std::span<const unsigned char> page) {
        if (page.size() < layout->page_size) return false;
        // A page that does not carry its own number (and is not blank) means a damaged file,
        // whose headers cannot tell what is unused: it is left whole for a salvage to read.
        if (Read32(page.data() + 8, layout->swapped) != number && !AllZero(page.data(), page.size())) {
            damaged = true;
            return false;
        }
        const auto range{UnusedBytes(page, *layout)};
        if (range && !AllZero(page.data() + range->first, range->second - range->first)) {
            to_clear.push_back({at + static_cast<off_t>(range->first), range->second - range->first});
        }
        return true;
    })};
    if (damaged) return ScrubResult::DAMAGED;
    bool ok{read};
    for (size_t i{0}; ok && i < to_clear.size(); ++i) ok = WriteAt(f.fd(), ZEROS.data(), to_clear[i].size, to_clear[i].at);
    if (ok && !to_clear.empty() && ::fdatasync(f.fd()) != 0) {
        LogError("FlushFileBuffers failed: %s", SystemErrorText(errno));
        ok = false;
    }
    return f.Close() && ok ? ScrubResult::DONE : ScrubResult::FAILED;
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
    OpenFile f{file, O_RDONLY};
    if (f.fd() < 0) return std::nullopt;
    const std::optional<PageLayout> layout{LayoutOf(f.fd())};
    if (!layout) return std::nullopt;
    std::optional<std::pair<uint32_t, uint32_t>> highest;
    bool ok{true};
    // Each page starts with its log position and its own number.
    const bool read{ForEachPage(f.fd(), layout->page_size, [&](uint32_t number, off_t, std::span<const unsigned char> page) {
        if (page.size() < 12) return false;
        const bool blank{AllZero(page.data(), 12)};
        // A page that does not carry its number is damage, which says nothing of where the file was.
        if (!blank && Read32(page.data() + 8, layout->swapped) != number) {
            ok = false;
            return false;
        }
        // The first log file is numbered 1: a file number of 0 is a position reset by a detach.
        const std::pair<uint32_t, uint32_t> position{Read32(page.data(), layout->swapped), Read32(page.data() + 4, layout->swapped)};
        if (position.first != 0 && (!highest || position > *highest)) highest = position;
        return true;
    })};
    if (!read || !ok) return std::nullopt;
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
