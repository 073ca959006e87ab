// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/migrate.h>

#include <crypto/cleanse.h>
#include <crypto/common.h>
#include <logging.h>
#include <util/fs_helpers.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <limits>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wallet {

namespace {

// Parses a Berkeley DB btree file straight from its bytes into an in-memory map, then answers
// lookups, prefix scans and backup requests without writing to the source. Open() or
// ParseBerkeleyFile() wraps the input in a FileBytes, and ParseBerkeleyRecords() checks the outer
// metadata, follows the outer root to the single subdatabase and walks that btree, with
// ReadItems() decoding one page at a time. A failed check throws std::runtime_error, which
// OpenBerkeleyReadOnlyDatabase() turns into a status and a message. Batches and cursors refer to
// the database's own map, so the database must outlive them and must not be reopened while a
// cursor is in use.
constexpr uint32_t BDB_BTREE_MAGIC{0x00053162};
constexpr uint32_t BDB_BTREE_MAGIC_SWAPPED{0x62310500};
// The same four bytes read in the opposite order: 00 05 31 62 becomes 62 31 05 00. Seeing this
// value is what tells the parser to swap the other multi-byte fields.
constexpr uint32_t BDB_VERSION{9};
constexpr uint32_t BTREE_FLAGS_SUBDB{0x20};
constexpr size_t META_PAGE_SIZE{512};
// The last header field is the type byte at offset 25, so the array of 16-bit item offsets starts
// at 26.
constexpr size_t PAGE_HEADER_SIZE{26};
// A 16-bit length followed by one type byte.
constexpr size_t ITEM_HEADER_SIZE{3};
constexpr const char* SUBDATABASE_NAME{"main"};

enum class PageType : uint8_t {
    BTREE_INTERNAL = 3,
    BTREE_LEAF = 5,
    OVERFLOW_DATA = 7,
    BTREE_META = 9,
};

// The low seven bits of an item's type byte; the high bit marks deletion, so 0x81 is a deleted
// KEYDATA item.
enum class ItemType : uint8_t {
    KEYDATA = 1,
    OVERFLOW_DATA = 3,
};

/** Reads of a file at absolute positions, from memory or from an open file through a cache of
 *  one page; a read past the end fails as a file read would. A returned span stays valid until
 *  the next read. Everything read is wiped when the object goes (pages hold private keys). */
class FileBytes
{
public:
    // m_fd stays -1 here, and that is how Read() recognises the in-memory mode.
    explicit FileBytes(std::span<const std::byte> bytes) : m_memory{bytes}, m_size{bytes.size()} {}
    // The descriptor is borrowed: the caller keeps it open for the life of this object and closes
    // it afterwards.
    FileBytes(int fd, uint64_t size) : m_fd{fd}, m_size{size} {}
    ~FileBytes()
    {
        WipeMemory(m_page.data(), m_page.size());
        WipeMemory(m_scratch.data(), m_scratch.size());
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    uint64_t size() const { return m_size; }
    uint32_t PageSize() const { return m_page_size; }
    // Call this once the metadata page has given the size; until then file reads go through the
    // scratch buffer. The page buffer is allocated for descriptors alone, since memory reads need
    // no copy.
    void SetPageSize(uint32_t page_size)
    {
        m_page_size = page_size;
        if (m_fd >= 0) m_page.resize(page_size);
    }

    std::span<const std::byte> Read(uint64_t pos, uint64_t len)
    {
        // Comparing len with the remainder, instead of pos + len with the size, keeps a huge len
        // from wrapping around and passing.
        if (pos > m_size || len > m_size - pos) throw std::runtime_error("AutoFile::read: end of file");
        if (m_fd < 0) return m_memory.subspan(pos, len);
        // Tests whether the first and last byte share a page. With 4096-byte pages, pos 4090 and
        // len 6 end at byte 4095 and use the cache, while len 7 ends at 4096 on the next page and
        // goes to scratch. The (len ? 1 : 0) keeps an empty read from stepping back a byte.
        if (m_page_size && pos / m_page_size == (pos + len - (len ? 1 : 0)) / m_page_size) {
            const uint64_t page{pos / m_page_size};
            if (page != m_cached_page) {
                const uint64_t start{page * m_page_size};
                // The last page may be cut short by the end of the file, so no more than the
                // remaining bytes are requested.
                PreadExactly(m_page.data(), std::min<uint64_t>(m_page_size, m_size - start), start);
                m_cached_page = page;
            }
            return std::span<const std::byte>{m_page}.subspan(pos - page * m_page_size, len);
        }
        // Before the page size is known, and for the rare item that runs past its page.
        WipeMemory(m_scratch.data(), m_scratch.size());
        // The wipe comes before the resize because growing may move the vector to a new buffer and
        // free the old one with its contents.
        m_scratch.resize(len);
        PreadExactly(m_scratch.data(), len, pos);
        return m_scratch;
    }
    uint8_t U8(uint64_t pos) { return std::to_integer<uint8_t>(Read(pos, 1)[0]); }
    uint16_t U16(uint64_t pos, bool swap)
    {
        uint16_t v;
        std::memcpy(&v, Read(pos, 2).data(), 2);
        return swap ? __builtin_bswap16(v) : v;
    }
    uint32_t U32(uint64_t pos, bool swap)
    {
        uint32_t v;
        std::memcpy(&v, Read(pos, 4).data(), 4);
        return swap ? __builtin_bswap32(v) : v;
    }

private:
    // Loops because pread may deliver less than requested: if 1000 of 4096 bytes arrive, the next
    // call asks for 3096 at pos + 1000. A return of 0 means that the file became shorter after its
    // size was taken.
    void PreadExactly(std::byte* out, uint64_t len, uint64_t pos)
    {
        while (len > 0) {
            const ssize_t n{::pread(m_fd, out, len, static_cast<off_t>(pos))};
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error("AutoFile::read: fread failed");
            if (n == 0) throw std::runtime_error("AutoFile::read: end of file");
            out += n;
            len -= static_cast<uint64_t>(n);
            pos += static_cast<uint64_t>(n);
        }
    }

    std::span<const std::byte> m_memory;
    int m_fd{-1};
    uint64_t m_size;
    uint32_t m_page_size{0};
    std::vector<std::byte> m_page;
    // The maximum value stands for "nothing cached", so the first page read always loads.
    uint64_t m_cached_page{std::numeric_limits<uint64_t>::max()};
    std::vector<std::byte> m_scratch;
};

/** The btree metadata page. */
struct BdbMetaPage {
    bool other_endian{false};
    uint32_t pgno;
    uint32_t magic;
    uint32_t version;
    uint32_t pagesize;
    uint8_t encrypt_algo;
    uint8_t type;
    uint32_t last_page;
    uint32_t flags;
    uint32_t root;

    BdbMetaPage(FileBytes& file, uint64_t start, uint32_t expected_page)
    {
        // The byte order is not known yet, so the magic is read raw first and again below with the
        // right order. A value that matches neither form leaves other_endian false and is refused
        // by the magic check.
        const uint32_t raw_magic{file.U32(start + 12, false)};
        other_endian = raw_magic == BDB_BTREE_MAGIC_SWAPPED;
        // All 512 bytes belong to the page: a file shorter than that fails here.
        file.Read(start, META_PAGE_SIZE);
        pgno = file.U32(start + 8, other_endian);
        magic = file.U32(start + 12, other_endian);
        version = file.U32(start + 16, other_endian);
        pagesize = file.U32(start + 20, other_endian);
        encrypt_algo = file.U8(start + 24);
        type = file.U8(start + 25);
        last_page = file.U32(start + 32, other_endian);
        flags = file.U32(start + 48, other_endian);
        root = file.U32(start + 88, other_endian);

        if (pgno != expected_page) throw std::runtime_error("Meta page number mismatch");
        if (magic != BDB_BTREE_MAGIC) throw std::runtime_error("Not a BDB file");
        if (version != BDB_VERSION) throw std::runtime_error("Unsupported BDB data file version number");
        // The subtraction is unsigned, so one comparison covers both ends of the range: 0 wraps to
        // 4294966784 and is refused, while 65536 gives 65024 and passes. Together with the
        // single-bit test this leaves the powers of two from 512 to 65536, which also rules out a
        // division by zero later.
        if (pagesize - 512 > 65024 || !std::has_single_bit(pagesize)) throw std::runtime_error("Bad page size");
        if (type != static_cast<uint8_t>(PageType::BTREE_META)) {
            throw std::runtime_error("Unexpected page type, should be 9 (BTree Metadata)");
        }
        if (flags != BTREE_FLAGS_SUBDB) {
            throw std::runtime_error("Unexpected database flags, should only be 0x20 (subdatabases)");
        }
    }
};

/** The header of a btree internal, leaf or overflow page. */
struct BdbPageHeader {
    uint32_t lsn_file;
    uint32_t lsn_offset;
    uint32_t pgno;
    uint32_t next_page;
    uint16_t entries;
    // On an overflow page this field is used as the number of data bytes that follow the header.
    uint16_t hf_offset;
    uint8_t level;
    uint8_t type;

    BdbPageHeader(FileBytes& file, uint64_t start, uint32_t expected_page, bool swap)
    {
        file.Read(start, PAGE_HEADER_SIZE);
        lsn_file = file.U32(start, swap);
        lsn_offset = file.U32(start + 4, swap);
        pgno = file.U32(start + 8, swap);
        next_page = file.U32(start + 16, swap);
        entries = file.U16(start + 20, swap);
        hf_offset = file.U16(start + 22, swap);
        level = file.U8(start + 24);
        type = file.U8(start + 25);
        if (pgno != expected_page) throw std::runtime_error("Page number mismatch");
        // Level 0 belongs to overflow pages and to no other type; the two conditions must agree,
        // so a leaf or internal page claiming level 0 is refused, and so is an overflow page with
        // a higher level.
        if ((type == static_cast<uint8_t>(PageType::OVERFLOW_DATA)) != (level == 0)) {
            throw std::runtime_error("Bad btree level");
        }
    }
};

/** One item of a leaf or internal page. */
struct Item {
    // The item's bytes come from the same memory resource as the record map, so they can later be
    // moved into the map without copying.
    explicit Item(std::pmr::memory_resource* resource) : data{resource} {}
    bool deleted{false};
    ItemType type{ItemType::KEYDATA};
    /** Data item: its bytes (copied out: the file's page cache moves on). */
    RecordBytes data;
    /** Internal item: the separator key's length. */
    size_t key_length{0};
    /** Overflow item: the chain's first page and the stated length; internal item: the child. */
    uint32_t page{0};
    uint32_t total_length{0};
};

/** The items of a page in offset-array order; the item headers are checked as they are read. */
std::vector<Item> ReadItems(FileBytes& file, uint64_t page_start, const BdbPageHeader& header, bool internal, bool swap,
                            std::pmr::memory_resource* resource)
{
    std::vector<Item> items;
    items.reserve(header.entries);
    // Items of a real page never overlap, so together they fit in it. Offsets that alias one large
    // item would otherwise multiply the file's bytes in memory.
    const uint64_t page_size{file.PageSize()};
    // Running total of what the items claim to occupy. With 512-byte pages, two offsets that point
    // to the same 300-byte value count 303 and then 606, and the second one throws.
    uint64_t item_bytes{0};

    // Reads within the page come from one view of it; the rare read beyond it goes through the
    // file (which may load another page) and the view is taken again afterwards.
    const auto page_view = [&] { return file.Read(page_start, std::min<uint64_t>(page_size, file.size() - page_start)); };
    std::span<const std::byte> page{page_view()};
    // Positions are relative to the page start. A null `out` checks that the range exists in the
    // file and copies nothing.
    const auto bytes_at = [&](uint64_t pos, uint64_t len, RecordBytes* out) {
        if (pos <= page.size() && len <= page.size() - pos) {
            if (out) out->assign(page.begin() + pos, page.begin() + pos + len);
            return;
        }
        const auto data{file.Read(page_start + pos, len)};
        if (out) out->assign(data.begin(), data.end());
        // A descriptor read may have loaded another page into the buffer that `page` points to;
        // without this renewal later items would be decoded from the wrong page.
        page = page_view();
    };
    const auto u16_at = [&](uint64_t pos) {
        uint16_t v{0};
        if (pos + 2 <= page.size()) {
            std::memcpy(&v, page.data() + pos, 2);
            return swap ? __builtin_bswap16(v) : v;
        }
        v = file.U16(page_start + pos, swap);
        page = page_view();
        return v;
    };
    const auto u32_at = [&](uint64_t pos) {
        uint32_t v{0};
        if (pos + 4 <= page.size()) {
            std::memcpy(&v, page.data() + pos, 4);
            return swap ? __builtin_bswap32(v) : v;
        }
        v = file.U32(page_start + pos, swap);
        page = page_view();
        return v;
    };

    for (uint32_t i = 0; i < header.entries; ++i) {
        const uint16_t offset{u16_at(PAGE_HEADER_SIZE + 2 * uint64_t{i})};
        const uint64_t position{PAGE_HEADER_SIZE + 2 * (uint64_t{i} + 1)};
        // An offset must point past its own slot in the offset array: slot 1 occupies bytes 28 and
        // 29, so its item cannot start before 30.
        if (offset < position) {
            throw std::runtime_error(internal ? "Internal record position not in page" : "Data record position not in page");
        }
        const uint16_t len{u16_at(offset)};
        uint8_t type_byte;
        if (uint64_t{offset} + 2 < page.size()) {
            type_byte = std::to_integer<uint8_t>(page[offset + 2]);
        } else {
            type_byte = file.U8(page_start + offset + 2);
            page = page_view();
        }
        Item item{resource};
        item.deleted = (type_byte & 0x80) != 0;
        // Values outside the enumeration survive the cast and are refused by the branches below.
        item.type = static_cast<ItemType>(type_byte & 0x7f);
        if (internal) {
            if (item.type != ItemType::KEYDATA) throw std::runtime_error("Unknown record type in internal page");
            // An internal item has one skipped byte after its 3-byte header, the child page at
            // offset 4, and the separator key at offset 12.
            item.page = u32_at(uint64_t{offset} + ITEM_HEADER_SIZE + 1);
            // The separator key is not needed, but it must be there.
            bytes_at(uint64_t{offset} + ITEM_HEADER_SIZE + 9, len, nullptr);
            item.key_length = len;
        } else if (item.type == ItemType::KEYDATA) {
            bytes_at(uint64_t{offset} + ITEM_HEADER_SIZE, len, &item.data);
        } else if (item.type == ItemType::OVERFLOW_DATA) {
            // An overflow item keeps the chain's first page at offset 4 and the full length at
            // offset 8; its 16-bit length field is not used.
            item.page = u32_at(uint64_t{offset} + ITEM_HEADER_SIZE + 1);
            item.total_length = u32_at(uint64_t{offset} + ITEM_HEADER_SIZE + 5);
        } else {
            throw std::runtime_error("Unknown record type in records page");
        }
        // Internal and overflow items carry 9 fixed bytes after the header. An overflow item
        // therefore counts 12, because its data lives on other pages.
        item_bytes += ITEM_HEADER_SIZE + (internal ? 9 : 0) + item.key_length + item.data.size() +
                      (item.type == ItemType::OVERFLOW_DATA ? 9 : 0);
        if (item_bytes > page_size) throw std::runtime_error("Page items do not fit in the page");
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

namespace {
// Declared ahead of its definition because Open() calls it.
RecordMap ParseBerkeleyRecords(FileBytes& file, std::pmr::memory_resource* resource);
} // namespace

// With `open` false the map stays empty and no file identity is recorded until Open() is called.
BerkeleyRODatabase::BerkeleyRODatabase(const fs::path& filepath, bool open) : m_file_path{filepath}
{
    if (open) Open();
}

void BerkeleyRODatabase::Open()
{
    const int fd{::open(m_file_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd < 0) throw std::runtime_error("BerkeleyRODatabase: Failed to open database file");
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw std::runtime_error("BerkeleyRODatabase: Failed to open database file");
    }
    // FileBytes does not own the descriptor, so each way out of this block has to close it,
    // including a failed parse.
    try {
        FileBytes file{fd, static_cast<uint64_t>(st.st_size)};
        // The result uses the same arena as the member map, so the assignment can take over the
        // nodes instead of copying each record.
        m_records_by_key = ParseBerkeleyRecords(file, &m_arena);
        // Taken from the open descriptor, so it describes the file that was read even if the path
        // has since come to name another one.
        m_read_file = util::FileIdentity::OfDescriptor(fd, m_file_path);
        if (!m_read_file) {
            // If the descriptor gives no identity, one is built from the path's canonical form and
            // the device and inode that fstat reported before parsing.
            const util::FileIdentity::Node node{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
            m_read_file = util::FileIdentity{util::FileIdentity::Of(m_file_path).CanonicalPath(), node};
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// The alignment passed to operator new must be repeated in do_deallocate(), as the aligned forms
// of new and delete have to match.
void* WipingMemoryResource::do_allocate(size_t bytes, size_t alignment)
{
    return ::operator new(bytes, std::align_val_t{alignment});
}

void WipingMemoryResource::do_deallocate(void* p, size_t bytes, size_t alignment)
{
    // Wiping has to precede the delete, after which the memory may no longer be touched. For the
    // database's arena this happens when the arena releases its blocks, since a monotonic resource
    // ignores the release of single records.
    WipeMemory(p, bytes);
    ::operator delete(p, bytes, std::align_val_t{alignment});
}

// Records are copied out, so `bytes` need to stay valid only during the call.
RecordMap ParseBerkeleyFile(std::span<const std::byte> bytes, std::pmr::memory_resource* resource)
{
    FileBytes file{bytes};
    return ParseBerkeleyRecords(file, resource);
}

namespace {
RecordMap ParseBerkeleyRecords(FileBytes& file, std::pmr::memory_resource* resource)
{
    RecordMap records{resource};

    // The outer database: its metadata, size and flush state.
    const BdbMetaPage outer_meta{file, 0, 0};
    const bool outer_swap{outer_meta.other_endian};
    const uint32_t page_size{outer_meta.pagesize};
    file.SetPageSize(page_size);
    // The page count must agree with the metadata: 40960 bytes in 4096-byte pages make 10 pages,
    // so last_page must be 9.
    if (static_cast<uint32_t>(file.size() / page_size) - 1 != outer_meta.last_page) {
        throw std::runtime_error("Last page number could not fit in file");
    }
    if (outer_meta.encrypt_algo != 0) throw std::runtime_error("BDB builtin encryption is not supported");
    // The counter is 64 bits wide so that it can pass a last_page of 0xffffffff; a 32-bit counter
    // would wrap to 0 and never end.
    for (uint64_t page = 0; page <= outer_meta.last_page; ++page) {
        const uint64_t start{page * page_size};
        // The first eight bytes of each page must read as the pair 0 and 1. This runs before the
        // walk, so an unflushed file is refused before any record is taken.
        if (file.U32(start, outer_swap) != 0 || file.U32(start + 4, outer_swap) != 1) {
            throw std::runtime_error(std::string{LSNS_NOT_RESET});
        }
    }

    // The outer root names the one subdatabase and its metadata page.
    const uint64_t outer_root_start{uint64_t{outer_meta.root} * page_size};
    const BdbPageHeader outer_root{file, outer_root_start, outer_meta.root, outer_swap};
    if (outer_root.type != static_cast<uint8_t>(PageType::BTREE_LEAF)) {
        throw std::runtime_error("Unexpected outer database root page type");
    }
    // One key and one value: the subdatabase's name and the number of its metadata page.
    if (outer_root.entries != 2) throw std::runtime_error("Unexpected number of entries in outer database root page");
    const std::vector<Item> outer_items{ReadItems(file, outer_root_start, outer_root, /*internal=*/false, outer_swap, resource)};
    const std::string_view name{SUBDATABASE_NAME};
    if (outer_items[0].type != ItemType::KEYDATA || outer_items[0].data.size() != name.size() ||
        !std::equal(name.begin(), name.end(), outer_items[0].data.begin(),
                    [](char c, std::byte b) { return static_cast<std::byte>(c) == b; })) {
        throw std::runtime_error("Subdatabase has an unexpected name");
    }
    if (outer_items[1].type != ItemType::KEYDATA || outer_items[1].data.size() != 4) {
        throw std::runtime_error("Subdatabase page number has unexpected length");
    }
    // Stored big-endian whatever the file's byte order.
    const uint32_t sub_meta_page{ReadBE32(reinterpret_cast<const unsigned char*>(outer_items[1].data.data()))};
    if (sub_meta_page > outer_meta.last_page) throw std::runtime_error("Page number is greater than database last page");

    const BdbMetaPage inner_meta{file, uint64_t{sub_meta_page} * page_size, sub_meta_page};
    // FileBytes caches by the outer page size and all page positions are computed with it, so the
    // two must be equal.
    if (inner_meta.pagesize != page_size) throw std::runtime_error("Unexpected page size");
    if (inner_meta.last_page > outer_meta.last_page) {
        throw std::runtime_error("Subdatabase last page is greater than database last page");
    }
    if (inner_meta.encrypt_algo != 0) throw std::runtime_error("BDB builtin encryption is not supported");
    const bool swap{inner_meta.other_endian};
    // Page 0 holds metadata and cannot carry record data. A 10-page file of 4096-byte pages
    // therefore allows at most 9 * 4096 = 36864 bytes for one overflow value.
    const uint64_t overflow_limit{uint64_t{outer_meta.last_page} * page_size};

    // The walk: every page is visited at most once, so damaged links (several items naming one
    // child, chains that loop) cannot make the work grow beyond the file's size.
    std::unordered_set<uint32_t> visited;
    // Btree and overflow pages share this set, so a page that serves as both is refused too.
    const auto visit = [&](uint32_t page, const char* error) {
        if (!visited.insert(page).second) throw std::runtime_error(error);
    };
    const BdbPageHeader inner_root{file, uint64_t{inner_meta.root} * page_size, inner_meta.root, swap};
    // Pairs each pending page with the level it must have. The root supplies its own, and children
    // are expected one lower, so a root at level 3 leads to pages at level 2 and then to leaves at
    // level 1.
    std::vector<std::pair<uint32_t, uint8_t>> stack{{inner_meta.root, inner_root.level}};
    while (!stack.empty()) {
        const auto [page, expected_level]{stack.back()};
        stack.pop_back();
        visit(page, "BTree page is reached more than once");
        const uint64_t page_start{uint64_t{page} * page_size};
        const BdbPageHeader header{file, page_start, page, swap};
        if (header.level != expected_level) throw std::runtime_error("BTree page has an unexpected level");

        if (header.type == static_cast<uint8_t>(PageType::BTREE_INTERNAL)) {
            for (const Item& item : ReadItems(file, page_start, header, /*internal=*/true, swap, resource)) {
                // The last child pushed is the first one popped, so leaves are reached from the
                // highest keys to the lowest. An internal page at level 1 would give its children
                // level 0, which neither btree page type may have.
                if (!item.deleted) stack.emplace_back(item.page, static_cast<uint8_t>(expected_level - 1));
            }
        } else if (header.type == static_cast<uint8_t>(PageType::BTREE_LEAF)) {
            if (header.level != 1) throw std::runtime_error("BTree Leaf page is not at level 1");
            std::vector<Item> items{ReadItems(file, page_start, header, /*internal=*/false, swap, resource)};
            // Items alternate between key and value, so a full page has an even number of them.
            if (items.size() % 2 != 0) throw std::runtime_error("Records page has odd number of records");
            bool is_key{true};
            RecordBytes key{resource};
            // Keys of a leaf come in ascending order: each insertion hints the next one's place.
            auto hint{records.end()};
            for (Item& item : items) {
                // Skipping does not flip is_key, so the pairing relies on a deleted record having
                // both its key and its value marked.
                if (item.deleted) continue;
                RecordBytes bytes{resource};
                if (item.type == ItemType::KEYDATA) {
                    bytes = std::move(item.data);
                } else {
                    // Checked before the chain is followed, so an absurd stated length fails
                    // without reading any overflow page.
                    if (item.total_length > overflow_limit) throw std::runtime_error("Overflow record has an impossible length");
                    // Page 0 ends the chain, as it is the outer metadata page and never holds
                    // data.
                    for (uint32_t next{item.page}; next != 0;) {
                        visit(next, "Overflow record page is reached more than once");
                        const uint64_t start{uint64_t{next} * page_size};
                        const BdbPageHeader overflow{file, start, next, swap};
                        if (overflow.type != static_cast<uint8_t>(PageType::OVERFLOW_DATA)) {
                            throw std::runtime_error("Bad overflow record page type");
                        }
                        const auto data{file.Read(start + PAGE_HEADER_SIZE, overflow.hf_offset)};
                        bytes.insert(bytes.end(), data.begin(), data.end());
                        // Tested after each page, so the buffer can exceed the stated length by no
                        // more than one page's piece before the parse stops.
                        if (bytes.size() > item.total_length) {
                            throw std::runtime_error("Overflow record data is larger than stated size");
                        }
                        next = overflow.next_page;
                    }
                }
                if (is_key) {
                    key = std::move(bytes);
                } else {
                    // The hint is the place just after the record inserted last, where the next
                    // larger key belongs. A key already in the map keeps its first value, because
                    // emplace_hint does not overwrite.
                    hint = std::next(records.emplace_hint(hint, std::move(key), std::move(bytes)));
                    key.clear();
                }
                is_key = !is_key;
            }
        } else {
            throw std::runtime_error("Unexpected page type");
        }
    }
    return records;
}
} // namespace

std::unique_ptr<DatabaseBatch> BerkeleyRODatabase::CreateBatch(bool)
{
    return std::make_unique<BerkeleyROBatch>(*this);
}

bool BerkeleyRODatabase::Backup(const std::string& dest) const
{
    fs::path target{PathFromUtf8String(dest)};
    try {
        // The directory case is resolved first so that the comparison with the source below looks
        // at the final target file.
        if (fs::is_directory(target)) target = BerkeleyDataFilePath(target);
        // Existence is tested first because equivalent() needs files that exist. The check also
        // catches links and other spellings of the source path, which comparing path text would
        // miss.
        if (fs::exists(target) && fs::equivalent(m_file_path, target)) {
            LogWarning("cannot backup to wallet source file %s", PathToUtf8String(target));
            return false;
        }
        std::string error;
        if (!CopyFileDurably(m_file_path, target, error)) {
            LogInfo("error copying %s to %s - %s\n", PathToUtf8String(m_file_path), PathToUtf8String(target), error);
            return false;
        }
        LogInfo("copied %s to %s\n", PathToUtf8String(m_file_path), PathToUtf8String(target));
        return true;
    } catch (const fs::filesystem_error& e) {
        LogInfo("error copying %s to %s - %s\n", PathToUtf8String(m_file_path), PathToUtf8String(target), FilesystemErrorText(e));
        return false;
    }
}

BerkeleyROCursor::BerkeleyROCursor(const BerkeleyRODatabase& database, std::span<const std::byte> prefix)
    : m_owner{database}
{
    const auto& records{m_owner.m_records_by_key};
    // The keys that begin with the prefix are exactly those from the prefix itself up to (not
    // including) its successor: the prefix with trailing 0xff bytes dropped and the last byte
    // raised by one. Both ends are found by the map's own search, so a cursor costs log n.
    const RecordBytes start(prefix.begin(), prefix.end());
    m_position = records.lower_bound(start);
    // For the prefix 01 ff the successor is 02, so the range runs from 01 ff up to but not
    // including 02. An empty prefix, or one made of 0xff bytes alone, has no successor and the
    // range extends to the end of the map.
    RecordBytes successor{start};
    while (!successor.empty() && successor.back() == std::byte{0xff}) successor.pop_back();
    if (successor.empty()) {
        m_end = records.end();
    } else {
        // Cannot overflow: trailing 0xff bytes have been dropped, so the last byte is at most
        // 0xfe.
        successor.back() = std::byte{static_cast<unsigned char>(std::to_integer<unsigned char>(successor.back()) + 1)};
        m_end = records.lower_bound(successor);
    }
}

DatabaseCursor::Status BerkeleyROCursor::Next(DataStream& key, DataStream& value)
{
    // At the end both streams keep what they held, and further calls return DONE again.
    if (m_position == m_end) return Status::DONE;
    key.clear();
    value.clear();
    key.write(m_position->first);
    value.write(m_position->second);
    ++m_position;
    return Status::MORE;
}

// Copies the key into the map's key type for the search. If it is not found, `value` is left
// unchanged; an empty stored value still returns true.
bool BerkeleyROBatch::ReadKey(DataStream&& key, DataStream& value)
{
    const RecordBytes k(key.begin(), key.end());
    const auto it{m_owner.m_records_by_key.find(k)};
    if (it == m_owner.m_records_by_key.end()) return false;
    value.clear();
    value.write(it->second);
    return true;
}

bool BerkeleyROBatch::HasRecordKey(DataStream&& key)
{
    const RecordBytes k(key.begin(), key.end());
    return m_owner.m_records_by_key.contains(k);
}

// The options are ignored. On success `error` is not touched, so callers decide by `status` or the
// returned pointer.
std::unique_ptr<BerkeleyRODatabase> OpenBerkeleyReadOnlyDatabase(const fs::path& path, const DatabaseOptions&,
                                                                 DatabaseStatus& status, bilingual_str& error)
{
    const fs::path data_file{BerkeleyDataFilePath(path)};
    try {
        auto db{std::make_unique<BerkeleyRODatabase>(data_file)};
        status = DatabaseStatus::STATUS_SUCCESS;
        return db;
    } catch (const std::runtime_error& e) {
        error.original = e.what();
        status = DatabaseStatus::STATUS_LOAD_FAILED;
        return nullptr;
    }
}

} // namespace wallet
