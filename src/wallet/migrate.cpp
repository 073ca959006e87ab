// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/migrate.h>

#include <crypto/common.h>
#include <logging.h>
#include <util/fs_helpers.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

namespace wallet {

namespace {

constexpr uint32_t BDB_BTREE_MAGIC{0x00053162};
constexpr uint32_t BDB_BTREE_MAGIC_SWAPPED{0x62310500};
constexpr uint32_t BDB_VERSION{9};
constexpr uint32_t BTREE_FLAGS_SUBDB{0x20};
constexpr size_t META_PAGE_SIZE{512};
constexpr size_t PAGE_HEADER_SIZE{26};
constexpr size_t ITEM_HEADER_SIZE{3};
constexpr const char* SUBDATABASE_NAME{"main"};

enum class PageType : uint8_t {
    BTREE_INTERNAL = 3,
    BTREE_LEAF = 5,
    OVERFLOW_DATA = 7,
    BTREE_META = 9,
};

enum class ItemType : uint8_t {
    KEYDATA = 1,
    OVERFLOW_DATA = 3,
};

/** The file's bytes with reads at absolute positions; a read past the end fails as a file read would. */
class FileBytes
{
public:
    explicit FileBytes(SerializeBytes&& bytes) : m_bytes{std::move(bytes)} {}

    size_t size() const { return m_bytes.size(); }

    std::span<const std::byte> Read(uint64_t pos, uint64_t len) const
    {
        if (pos > m_bytes.size() || len > m_bytes.size() - pos) throw std::runtime_error("AutoFile::read: end of file");
        return std::span{m_bytes}.subspan(pos, len);
    }
    uint8_t U8(uint64_t pos) const { return std::to_integer<uint8_t>(Read(pos, 1)[0]); }
    uint16_t U16(uint64_t pos, bool swap) const
    {
        uint16_t v;
        std::memcpy(&v, Read(pos, 2).data(), 2);
        return swap ? __builtin_bswap16(v) : v;
    }
    uint32_t U32(uint64_t pos, bool swap) const
    {
        uint32_t v;
        std::memcpy(&v, Read(pos, 4).data(), 4);
        return swap ? __builtin_bswap32(v) : v;
    }

private:
    SerializeBytes m_bytes;
};

/** The btree metadata page. */
struct MetaPage {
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

    MetaPage(const FileBytes& file, uint64_t start, uint32_t expected_page)
    {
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
struct PageHeader {
    uint32_t lsn_file;
    uint32_t lsn_offset;
    uint32_t pgno;
    uint32_t next_page;
    uint16_t entries;
    uint16_t hf_offset;
    uint8_t level;
    uint8_t type;

    PageHeader(const FileBytes& file, uint64_t start, uint32_t expected_page, bool swap)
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
        if ((type == static_cast<uint8_t>(PageType::OVERFLOW_DATA)) != (level == 0)) {
            throw std::runtime_error("Bad btree level");
        }
    }
};

/** One item of a leaf or internal page. */
struct Item {
    bool deleted;
    ItemType type;
    /** Data item: its bytes; internal item: the separator key. */
    std::span<const std::byte> data;
    /** Overflow item: the chain's first page and the stated length; internal item: the child. */
    uint32_t page;
    uint32_t total_length;
};

/** The items of a page in offset-array order; the item headers are checked as they are read. */
std::vector<Item> ReadItems(const FileBytes& file, uint64_t page_start, const PageHeader& header, bool internal, bool swap)
{
    std::vector<Item> items;
    items.reserve(header.entries);
    for (uint32_t i = 0; i < header.entries; ++i) {
        const uint16_t offset{file.U16(page_start + PAGE_HEADER_SIZE + 2 * i, swap)};
        const uint64_t position{PAGE_HEADER_SIZE + 2 * (uint64_t{i} + 1)};
        if (offset < position) {
            throw std::runtime_error(internal ? "Internal record position not in page" : "Data record position not in page");
        }
        const uint64_t at{page_start + offset};
        const uint16_t len{file.U16(at, swap)};
        const uint8_t type_byte{file.U8(at + 2)};
        Item item{};
        item.deleted = (type_byte & 0x80) != 0;
        item.type = static_cast<ItemType>(type_byte & 0x7f);
        if (internal) {
            if (item.type != ItemType::KEYDATA) throw std::runtime_error("Unknown record type in internal page");
            item.page = file.U32(at + ITEM_HEADER_SIZE + 1, swap);
            item.data = file.Read(at + ITEM_HEADER_SIZE + 9, len);
        } else if (item.type == ItemType::KEYDATA) {
            item.data = file.Read(at + ITEM_HEADER_SIZE, len);
        } else if (item.type == ItemType::OVERFLOW_DATA) {
            item.page = file.U32(at + ITEM_HEADER_SIZE + 1, swap);
            item.total_length = file.U32(at + ITEM_HEADER_SIZE + 5, swap);
        } else {
            throw std::runtime_error("Unknown record type in records page");
        }
        items.push_back(item);
    }
    return items;
}

SerializeBytes ReadWholeFile(const fs::path& path)
{
    FILE* f{fsbridge::fopen(path, "rb")};
    if (!f) throw std::runtime_error("BerkeleyRODatabase: Failed to open database file");
    SerializeBytes bytes;
    std::array<std::byte, 65536> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
    const bool failed{std::ferror(f) != 0};
    std::fclose(f);
    std::fill(buf.begin(), buf.end(), std::byte{0});
    if (failed) throw std::runtime_error("AutoFile::read: fread failed");
    return bytes;
}

} // namespace

BerkeleyRODatabase::BerkeleyRODatabase(const fs::path& filepath, bool open) : m_filepath{filepath}
{
    if (open) Open();
}

void BerkeleyRODatabase::Open()
{
    const FileBytes file{ReadWholeFile(m_filepath)};

    // The outer database: its metadata, size and flush state.
    const MetaPage outer_meta{file, 0, 0};
    const bool outer_swap{outer_meta.other_endian};
    const uint32_t page_size{outer_meta.pagesize};
    if (static_cast<uint32_t>(file.size() / page_size) - 1 != outer_meta.last_page) {
        throw std::runtime_error("Last page number could not fit in file");
    }
    if (outer_meta.encrypt_algo != 0) throw std::runtime_error("BDB builtin encryption is not supported");
    for (uint64_t page = 0; page <= outer_meta.last_page; ++page) {
        const uint64_t start{page * page_size};
        if (file.U32(start, outer_swap) != 0 || file.U32(start + 4, outer_swap) != 1) {
            throw std::runtime_error("LSNs are not reset, this database is not completely flushed. Please reopen then close "
                                     "the database with a version that has BDB support");
        }
    }

    // The outer root names the one subdatabase and its metadata page.
    const uint64_t outer_root_start{uint64_t{outer_meta.root} * page_size};
    const PageHeader outer_root{file, outer_root_start, outer_meta.root, outer_swap};
    if (outer_root.type != static_cast<uint8_t>(PageType::BTREE_LEAF)) {
        throw std::runtime_error("Unexpected outer database root page type");
    }
    if (outer_root.entries != 2) throw std::runtime_error("Unexpected number of entries in outer database root page");
    const std::vector<Item> outer_items{ReadItems(file, outer_root_start, outer_root, /*internal=*/false, outer_swap)};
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

    const MetaPage inner_meta{file, uint64_t{sub_meta_page} * page_size, sub_meta_page};
    if (inner_meta.pagesize != page_size) throw std::runtime_error("Unexpected page size");
    if (inner_meta.last_page > outer_meta.last_page) {
        throw std::runtime_error("Subdatabase last page is greater than database last page");
    }
    if (inner_meta.encrypt_algo != 0) throw std::runtime_error("BDB builtin encryption is not supported");
    const bool swap{inner_meta.other_endian};
    const uint64_t overflow_limit{uint64_t{outer_meta.last_page} * page_size};

    // The walk: every page is visited at most once, so damaged links (several items naming one
    // child, chains that loop) cannot make the work grow beyond the file's size.
    std::unordered_set<uint32_t> visited;
    const auto visit = [&](uint32_t page, const char* error) {
        if (!visited.insert(page).second) throw std::runtime_error(error);
    };
    const PageHeader inner_root{file, uint64_t{inner_meta.root} * page_size, inner_meta.root, swap};
    std::vector<std::pair<uint32_t, uint8_t>> stack{{inner_meta.root, inner_root.level}};
    while (!stack.empty()) {
        const auto [page, expected_level]{stack.back()};
        stack.pop_back();
        visit(page, "BTree page is reached more than once");
        const uint64_t page_start{uint64_t{page} * page_size};
        const PageHeader header{file, page_start, page, swap};
        if (header.level != expected_level) throw std::runtime_error("BTree page has an unexpected level");

        if (header.type == static_cast<uint8_t>(PageType::BTREE_INTERNAL)) {
            for (const Item& item : ReadItems(file, page_start, header, /*internal=*/true, swap)) {
                if (!item.deleted) stack.emplace_back(item.page, static_cast<uint8_t>(expected_level - 1));
            }
        } else if (header.type == static_cast<uint8_t>(PageType::BTREE_LEAF)) {
            if (header.level != 1) throw std::runtime_error("BTree Leaf page is not at level 1");
            const std::vector<Item> items{ReadItems(file, page_start, header, /*internal=*/false, swap)};
            if (items.size() % 2 != 0) throw std::runtime_error("Records page has odd number of records");
            bool is_key{true};
            SerializeBytes key;
            for (const Item& item : items) {
                if (item.deleted) continue;
                SerializeBytes bytes;
                if (item.type == ItemType::KEYDATA) {
                    bytes.assign(item.data.begin(), item.data.end());
                } else {
                    if (item.total_length > overflow_limit) throw std::runtime_error("Overflow record has an impossible length");
                    for (uint32_t next{item.page}; next != 0;) {
                        visit(next, "Overflow record page is reached more than once");
                        const uint64_t start{uint64_t{next} * page_size};
                        const PageHeader overflow{file, start, next, swap};
                        if (overflow.type != static_cast<uint8_t>(PageType::OVERFLOW_DATA)) {
                            throw std::runtime_error("Bad overflow record page type");
                        }
                        const auto data{file.Read(start + PAGE_HEADER_SIZE, overflow.hf_offset)};
                        bytes.insert(bytes.end(), data.begin(), data.end());
                        if (bytes.size() > item.total_length) {
                            throw std::runtime_error("Overflow record data is larger than stated size");
                        }
                        next = overflow.next_page;
                    }
                }
                if (is_key) {
                    key = std::move(bytes);
                } else {
                    m_records_by_key.emplace(std::move(key), std::move(bytes));
                    key.clear();
                }
                is_key = !is_key;
            }
        } else {
            throw std::runtime_error("Unexpected page type");
        }
    }
}

std::unique_ptr<DatabaseBatch> BerkeleyRODatabase::CreateBatch(bool)
{
    return std::make_unique<BerkeleyROBatch>(*this);
}

bool BerkeleyRODatabase::Backup(const std::string& dest) const
{
    fs::path target{PathFromUtf8String(dest)};
    try {
        if (fs::is_directory(target)) target = BerkeleyDataFilePath(target);
        if (fs::exists(target) && fs::equivalent(m_filepath, target)) {
            LogWarning("cannot backup to wallet source file %s", PathToUtf8String(target));
            return false;
        }
        std::string error;
        if (!CopyFileDurably(m_filepath, target, error)) {
            LogInfo("error copying %s to %s - %s\n", PathToUtf8String(m_filepath), PathToUtf8String(target), error);
            return false;
        }
        LogInfo("copied %s to %s\n", PathToUtf8String(m_filepath), PathToUtf8String(target));
        return true;
    } catch (const fs::filesystem_error& e) {
        LogInfo("error copying %s to %s - %s\n", PathToUtf8String(m_filepath), PathToUtf8String(target), FilesystemErrorText(e));
        return false;
    }
}

BerkeleyROCursor::BerkeleyROCursor(const BerkeleyRODatabase& database, std::span<const std::byte> prefix)
    : m_database{database}
{
    const auto& records{m_database.m_records_by_key};
    const auto below = [&](const SerializeBytes& key) {
        const size_t n{std::min(key.size(), prefix.size())};
        return std::lexicographical_compare(key.begin(), key.begin() + n, prefix.begin(), prefix.begin() + n);
    };
    const auto above = [&](const SerializeBytes& key) {
        const size_t n{std::min(key.size(), prefix.size())};
        return std::lexicographical_compare(prefix.begin(), prefix.begin() + n, key.begin(), key.begin() + n);
    };
    // Keys shorter than the prefix that equal its start sit inside the range by these
    // comparisons; they do not begin with the prefix and are skipped when reached.
    m_cursor = std::partition_point(records.begin(), records.end(), [&](const auto& r) { return below(r.first); });
    m_cursor_end = std::partition_point(m_cursor, records.end(), [&](const auto& r) { return !above(r.first); });
    m_prefix.assign(prefix.begin(), prefix.end());
}

DatabaseCursor::Status BerkeleyROCursor::Next(DataStream& key, DataStream& value)
{
    while (m_cursor != m_cursor_end && m_cursor->first.size() < m_prefix.size()) ++m_cursor;
    if (m_cursor == m_cursor_end) return Status::DONE;
    key.write(m_cursor->first);
    value.write(m_cursor->second);
    ++m_cursor;
    return Status::MORE;
}

bool BerkeleyROBatch::ReadKey(DataStream&& key, DataStream& value)
{
    const SerializeBytes k(key.begin(), key.end());
    const auto it{m_database.m_records_by_key.find(k)};
    if (it == m_database.m_records_by_key.end()) return false;
    value.clear();
    value.write(it->second);
    return true;
}

bool BerkeleyROBatch::HasRecordKey(DataStream&& key)
{
    const SerializeBytes k(key.begin(), key.end());
    return m_database.m_records_by_key.contains(k);
}

std::unique_ptr<BerkeleyRODatabase> OpenBerkeleyReadOnlyDatabase(const fs::path& path, const DatabaseOptions&,
                                                                 DatabaseStatus& status, bilingual_str& error)
{
    const fs::path data_file{BerkeleyDataFilePath(path)};
    try {
        auto db{std::make_unique<BerkeleyRODatabase>(data_file)};
        status = DatabaseStatus::Success;
        return db;
    } catch (const std::runtime_error& e) {
        error.original = e.what();
        status = DatabaseStatus::LoadFailed;
        return nullptr;
    }
}

} // namespace wallet
