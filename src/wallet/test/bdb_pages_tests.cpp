// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The page reader of Berkeley DB files, on files laid out byte by byte as the library lays out
// btree pages: the clearing of the bytes no record uses, in every kind of page, of every page size
// and byte order, over files longer than one read; and the highest log position a page records.

#ifdef USE_BDB

#include <wallet/bdb_pages.h>

#include <sync.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <tinyformat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace wallet {
namespace {

// The library's page header: log position (8 bytes), page number (4), previous and next page (4
// each), entries (2), offset of the highest item (2), level (1), type (1).
constexpr size_t HEADER{26};
constexpr unsigned char FREE{0}, INTERNAL{3}, LEAF{5}, OVERFLOW_DATA{7}, META{9}, DUPLICATES{12}, HASH{13};
constexpr unsigned char USED{0xaa}, STALE{0xcc};

/** A file being laid out page by page, and the bytes that a scrub of it must leave. */
class LaidOutFile
{
public:
    LaidOutFile(uint32_t page_size, bool big_endian) : m_page_size{page_size}, m_big_endian{big_endian}
    {
        // The metadata page: the btree magic at 12, the page size at 20, no encryption (24) nor
        // checksums (26); its first 512 bytes are the library's, the rest of the page unused.
        std::vector<unsigned char>& page{NewPage(1, 1, META)};
        Put32(page, 12, 0x053162);
        Put32(page, 16, 9);
        Put32(page, 20, page_size);
        Put8(page, 24, 0);
        Put8(page, 26, 0);
        Stale(page, 512, page_size);
    }

    /** A btree page (internal, leaf or of sorted duplicates) of `entries` items whose highest one
     *  starts at `high`: the bytes between the index and it are unused. */
    void Indexed(unsigned char type, size_t entries, size_t high, bool stale = true)
    {
        std::vector<unsigned char>& page{NewPage(1, 100 + Pages(), type)};
        Put16(page, 20, entries);
        Put16(page, 22, high);
        if (stale) Stale(page, HEADER + 2 * entries, high);
        else Clean(page, HEADER + 2 * entries, high);
    }

    /** An overflow page carrying `length` bytes of a record; the rest of the page is unused. */
    void Overflow(size_t length, bool stale = true)
    {
        std::vector<unsigned char>& page{NewPage(2, 7, OVERFLOW_DATA)};
        Put16(page, 20, 1);
        Put16(page, 22, length);
        if (stale) Stale(page, HEADER + length, m_page_size);
        else Clean(page, HEADER + length, m_page_size);
    }

    /** A free page: all but its header is unused. */
    void Free()
    {
        std::vector<unsigned char>& page{NewPage(0, 0, FREE)};
        Stale(page, HEADER, m_page_size);
    }

    /** A page whose bytes a scrub cannot tell: of another type, or whose header makes no sense. */
    void Untold(unsigned char type, size_t entries, size_t high)
    {
        std::vector<unsigned char>& page{NewPage(1, 3, type)};
        Put16(page, 20, entries);
        Put16(page, 22, high);
        std::fill(page.begin() + HEADER, page.end(), STALE);
        m_scrubbed.back() = page;
    }

    /** A page the library allocated and never wrote: zero throughout, its number too. */
    void Blank()
    {
        m_file.emplace_back(m_page_size, 0);
        m_scrubbed.push_back(m_file.back());
    }

    /** A page that carries another number than its own. */
    void Misnumbered()
    {
        std::vector<unsigned char>& page{NewPage(1, 5, LEAF)};
        Put32(page, 8, Pages() + 1);
        Put16(page, 20, 1);
        Put16(page, 22, m_page_size - 10);
    }

    size_t Pages() const { return m_file.size(); }

    std::vector<unsigned char> Bytes(bool scrubbed) const
    {
        std::vector<unsigned char> bytes;
        for (size_t i{0}; i < m_file.size(); ++i) {
            const std::vector<unsigned char>& page{scrubbed ? m_scrubbed[i] : m_file[i]};
            bytes.insert(bytes.end(), page.begin(), page.end());
        }
        return bytes;
    }

    void Write(const fs::path& path) const { WriteFileBytes(path, Bytes(/*scrubbed=*/false)); }

    std::vector<unsigned char>& NewPage(uint32_t log_file, uint32_t log_offset, unsigned char type)
    {
        std::vector<unsigned char>& page{m_file.emplace_back(m_page_size, USED)};
        m_scrubbed.emplace_back();
        Put32(page, 0, log_file);
        Put32(page, 4, log_offset);
        Put32(page, 8, uint32_t(m_file.size() - 1));
        Put8(page, 25, type);
        return page;
    }

    void Put32(std::vector<unsigned char>& page, size_t at, uint32_t v)
    {
        for (size_t i{0}; i < 4; ++i) page[at + (m_big_endian ? 3 - i : i)] = static_cast<unsigned char>(v >> (8 * i));
        m_scrubbed.back() = page;
    }

private:
    void Put8(std::vector<unsigned char>& page, size_t at, unsigned char v)
    {
        page[at] = v;
        m_scrubbed.back() = page;
    }

    void Put16(std::vector<unsigned char>& page, size_t at, size_t v)
    {
        page[at + (m_big_endian ? 1 : 0)] = static_cast<unsigned char>(v);
        page[at + (m_big_endian ? 0 : 1)] = static_cast<unsigned char>(v >> 8);
        m_scrubbed.back() = page;
    }

    /** Fills the bytes with another file's leftovers, which the scrub must zero. */
    void Stale(std::vector<unsigned char>& page, size_t begin, size_t end)
    {
        std::fill(page.begin() + begin, page.begin() + end, STALE);
        m_scrubbed.back() = page;
        std::fill(m_scrubbed.back().begin() + begin, m_scrubbed.back().begin() + end, 0);
    }

    void Clean(std::vector<unsigned char>& page, size_t begin, size_t end)
    {
        std::fill(page.begin() + begin, page.begin() + end, 0);
        m_scrubbed.back() = page;
    }

    const uint32_t m_page_size;
    const bool m_big_endian;
    std::vector<std::vector<unsigned char>> m_file;
    std::vector<std::vector<unsigned char>> m_scrubbed;
};

/** Every kind of page, stale and clean, repeated until the file is longer than `bytes`. */
LaidOutFile EveryShape(uint32_t page_size, bool big_endian, size_t bytes)
{
    LaidOutFile file{page_size, big_endian};
    for (size_t round{0}; file.Pages() * page_size < bytes || round < 2; ++round) {
        const size_t entries{1 + round % 7};
        file.Indexed(LEAF, entries, page_size - 40 - round % 5);
        file.Indexed(INTERNAL, entries, HEADER + 2 * entries + 1);
        file.Indexed(DUPLICATES, entries, page_size / 2);
        file.Indexed(LEAF, entries, page_size - 30, /*stale=*/false);
        file.Overflow(page_size / 3);
        file.Overflow(page_size - HEADER - 1);
        file.Overflow(page_size / 4, /*stale=*/false);
        file.Free();
        file.Blank();
        file.Untold(HASH, 1, 100);
        // An index that reaches past its highest item, and an item past the page's end.
        file.Untold(LEAF, 300, HEADER + 10);
        file.Untold(LEAF, 1, page_size + 1);
    }
    return file;
}

std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    const std::string text{ReadTextFile(path)};
    return {text.begin(), text.end()};
}

/** Where the file's bytes first differ from the expected ones (its length where one is longer);
 *  none where they are the same. */
std::optional<size_t> FirstDifference(const fs::path& path, const std::vector<unsigned char>& expected)
{
    const std::vector<unsigned char> bytes{ReadBytes(path)};
    const auto [at, _]{std::mismatch(bytes.begin(), bytes.end(), expected.begin(), expected.end())};
    if (at == bytes.end() && bytes.size() == expected.size()) return std::nullopt;
    return static_cast<size_t>(at - bytes.begin());
}

ScrubResult Scrub(const fs::path& path)
{
    LOCK(g_berkeley_lock);
    return ScrubUnusedPageBytes(path);
}

class BerkeleyPagesTest : public testing::Test
{
protected:
    ScratchDir m_dir;
};

// Each page size the library makes, in both byte orders, in files of several reads' length: every
// unused byte of every kind of page is zero afterwards, and every other byte as it was.
TEST_F(BerkeleyPagesTest, TheScrubZeroesTheUnusedBytesOfEveryKindOfPage)
{
    for (const uint32_t page_size : {512u, 4096u, 65536u}) {
        for (const bool big_endian : {false, true}) {
            SCOPED_TRACE(tinyformat::formatString("page size %u, %s", page_size, big_endian ? "big-endian" : "little-endian"));
            const LaidOutFile laid_out{EveryShape(page_size, big_endian, 3 << 20)};
            const fs::path path{m_dir / "every.dat"};
            laid_out.Write(path);
            EXPECT_EQ(Scrub(path), ScrubResult::DONE);
            EXPECT_EQ(FirstDifference(path, laid_out.Bytes(/*scrubbed=*/true)), std::nullopt);
            // A second scrub finds nothing to clear.
            EXPECT_EQ(Scrub(path), ScrubResult::DONE);
            EXPECT_EQ(FirstDifference(path, laid_out.Bytes(/*scrubbed=*/true)), std::nullopt);
        }
    }
}

// A file whose unused bytes are zero already is not written to: its time of change stays.
TEST_F(BerkeleyPagesTest, AFileWithNothingToClearIsNotWritten)
{
    LaidOutFile laid_out{4096, false};
    for (int i{0}; i < 600; ++i) {
        laid_out.Indexed(LEAF, 3, 3000, /*stale=*/false);
        laid_out.Overflow(1000, /*stale=*/false);
        laid_out.Blank();
    }
    const fs::path path{m_dir / "clean.dat"};
    WriteFileBytes(path, laid_out.Bytes(/*scrubbed=*/true));
    const timespec past[2]{{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    EXPECT_EQ(Scrub(path), ScrubResult::DONE);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(FirstDifference(path, laid_out.Bytes(/*scrubbed=*/true)), std::nullopt);
}

// A page that carries another number, wherever it lies, leaves the whole file as it was, the stale bytes of the pages before it
// too; a file of checksummed or encrypted pages is left too, and one that is not a btree fails.
TEST_F(BerkeleyPagesTest, ADamagedOrProtectedFileIsLeftWhole)
{
    // The first pages, the last page of the first 2 MB (where a read of any power of two up to that
    // ends), the last page.
    for (const size_t damaged_at : {size_t{3}, size_t{511}, size_t{700}}) {
        SCOPED_TRACE(damaged_at);
        LaidOutFile laid_out{4096, false};
        while (laid_out.Pages() < 701) {
            if (laid_out.Pages() == damaged_at) {
                laid_out.Misnumbered();
            } else {
                laid_out.Indexed(LEAF, 2, 2000);
            }
        }
        const fs::path path{m_dir / "damaged.dat"};
        laid_out.Write(path);
        EXPECT_EQ(Scrub(path), ScrubResult::DAMAGED);
        EXPECT_EQ(FirstDifference(path, laid_out.Bytes(/*scrubbed=*/false)), std::nullopt);
    }
    for (const auto& [at, value] : {std::pair{24, 1}, std::pair{26, 1}}) {
        LaidOutFile laid_out{EveryShape(4096, false, 1 << 20)};
        std::vector<unsigned char> bytes{laid_out.Bytes(/*scrubbed=*/false)};
        bytes[at] = static_cast<unsigned char>(value);
        const fs::path path{m_dir / "sealed.dat"};
        WriteFileBytes(path, bytes);
        EXPECT_EQ(Scrub(path), ScrubResult::PROTECTED);
        EXPECT_EQ(FirstDifference(path, bytes), std::nullopt);
    }
    const fs::path other{m_dir / "other.dat"};
    const std::vector<unsigned char> text(8192, STALE);
    WriteFileBytes(other, text);
    EXPECT_EQ(Scrub(other), ScrubResult::FAILED);
    EXPECT_EQ(FirstDifference(other, text), std::nullopt);
    EXPECT_EQ(Scrub(m_dir / "missing.dat"), ScrubResult::FAILED);
}

// The highest position any page records, wherever that page lies in the file and whatever the byte
// order; positions reset by a detach (log file 0) count for nothing, and a misnumbered page or a file
// that is no btree gives none.
TEST_F(BerkeleyPagesTest, TheHighestLogPositionOfAnyPage)
{
    struct Case {
        uint32_t page_size;
        bool big_endian;
        size_t pages;
        size_t highest_at; // 0: every position reset
        std::optional<std::pair<uint32_t, uint32_t>> expected;
    };
    const std::vector<Case> cases{
        {4096, false, 600, 599, std::pair{3u, 0x100u}},
        {4096, true, 600, 256, std::pair{3u, 0x100u}},
        {512, false, 5000, 2048, std::pair{3u, 0x100u}},
        {512, true, 5000, 4999, std::pair{3u, 0x100u}},
        {65536, false, 40, 16, std::pair{3u, 0x100u}},
        {4096, false, 600, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tinyformat::formatString("page size %u, %u pages, highest at %u", c.page_size, c.pages, c.highest_at));
        LaidOutFile laid_out{c.page_size, c.big_endian};
        while (laid_out.Pages() < c.pages) {
            const size_t n{laid_out.Pages()};
            if (c.highest_at != 0 && n == c.highest_at) {
                laid_out.NewPage(3, 0x100, LEAF);
            } else if (c.highest_at == 0) {
                laid_out.NewPage(0, 1, LEAF);
            } else {
                // Lower positions: an earlier log file at a higher offset, and the same file lower.
                laid_out.NewPage(n % 2 ? 2 : 3, n % 2 ? 0xffffff : 0xff, LEAF);
            }
        }
        std::vector<unsigned char> bytes{laid_out.Bytes(/*scrubbed=*/false)};
        if (c.highest_at == 0) {
            // The metadata page's own position reset too.
            std::fill(bytes.begin(), bytes.begin() + 8, 0);
            bytes[c.big_endian ? 7 : 4] = 1;
        }
        const fs::path path{m_dir / "positions.dat"};
        WriteFileBytes(path, bytes);
        EXPECT_EQ(HighestPageLogPosition(path), c.expected);

        // The same file with one page numbered wrongly, past the first read.
        const size_t wrong{c.pages - 1};
        bytes[wrong * c.page_size + (c.big_endian ? 11 : 8)] ^= 0x40;
        WriteFileBytes(path, bytes);
        EXPECT_EQ(HighestPageLogPosition(path), std::nullopt);
    }
    const fs::path other{m_dir / "other.dat"};
    WriteFileBytes(other, std::vector<unsigned char>(8192, STALE));
    EXPECT_EQ(HighestPageLogPosition(other), std::nullopt);
    EXPECT_EQ(HighestPageLogPosition(m_dir / "missing.dat"), std::nullopt);
}

} // namespace
} // namespace wallet

#endif // USE_BDB
