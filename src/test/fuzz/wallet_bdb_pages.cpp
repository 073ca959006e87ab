// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A Berkeley DB file as a disk may hand it over (any bytes behind a metadata page the input may make
// plausible: its magic, byte order and page size), read by the load's page readers: the highest log
// position of its pages, the clearing of its unused page bytes, and the search for the rewrite
// records' keys. The clearing only ever turns bytes into zeros, never changes the file's length or a
// page's log position or a byte a record uses, leaves a file it calls damaged or protected as it
// was, and has nothing left to clear when run again; the key search finds a key exactly where the bytes hold it.

#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>
#include <wallet/bdb_pages.h>
#include <wallet/bdb_rewrite.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace wallet;

constexpr uint32_t BTREE_MAGIC{0x053162};
/** Larger files add reads, not paths: the readers' own span is far beyond what this reaches. */
constexpr size_t MAX_FILE{1 << 18};

std::string ReadAll(const fs::path& path)
{
    std::ifstream file{path, std::ios::binary};
    return std::string{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

void Put32(std::string& bytes, size_t at, uint32_t value, bool big_endian)
{
    for (size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * (big_endian ? 3 - i : i)));
    }
}

uint32_t Get32(const std::string& bytes, size_t at, bool big_endian)
{
    uint32_t value{0};
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * (big_endian ? 3 - i : i));
    return value;
}

size_t Get16(const std::string& bytes, size_t at, bool big_endian)
{
    const size_t a{static_cast<uint8_t>(bytes[at])}, b{static_cast<uint8_t>(bytes[at + 1])};
    return big_endian ? (a << 8 | b) : (a | b << 8);
}

/** Whether the clearing left every byte that a record uses as it was, by the library's page layout:
 *  the 26-byte header of every page; a btree page's index (two bytes an entry) and its items, from
 *  the offset its header gives to the page's end; an overflow page's data; the metadata page's 512
 *  bytes; all of a page of any other type. */
bool UsedBytesKept(const std::string& before, const std::string& after)
{
    if (before.size() < 512) return before == after;
    const bool big_endian{Get32(before, 12, false) != BTREE_MAGIC};
    const uint32_t page_size{Get32(before, 20, big_endian)};
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return before == after;
    for (size_t page = 0; page < before.size(); page += page_size) {
        const size_t size{std::min<size_t>(page_size, before.size() - page)};
        const auto kept{[&](size_t from, size_t to) {
            to = std::min(to, size);
            return from >= to || before.compare(page + from, to - from, after, page + from, to - from) == 0;
        }};
        if (size < 26) {
            if (!kept(0, size)) return false;
            continue;
        }
        const size_t entries{Get16(before, page + 20, big_endian)};
        const size_t high{Get16(before, page + 22, big_endian)};
        bool ok;
        switch (static_cast<uint8_t>(before[page + 25])) {
        case 0: ok = kept(0, 26); break;
        case 3: case 5: case 12: ok = kept(0, 26 + 2 * entries) && kept(high, page_size); break;
        case 7: ok = kept(0, 26 + high); break;
        case 9: ok = kept(0, 512); break;
        default: ok = kept(0, page_size);
        }
        if (!ok) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path dir{FuzzScratch::MakeDir("bdb_pages_")};
    static const fs::path file{dir / "wallet.dat"};
    // The shape, the two keys (a length byte and the key's bytes each), and the file: the rest.
    std::string_view input{reinterpret_cast<const char*>(data), size};
    const auto take{[&](size_t n) {
        const std::string_view part{input.substr(0, std::min(n, input.size()))};
        input.remove_prefix(part.size());
        return std::string{part};
    }};
    const std::string head{take(1)};
    const uint8_t shape{head.empty() ? uint8_t{0} : static_cast<uint8_t>(head[0])};
    const std::string first_size{take(1)};
    const std::string first{take(first_size.empty() ? 0 : static_cast<uint8_t>(first_size[0]) % 13)};
    const std::string second_size{take(1)};
    const std::string second{take(second_size.empty() ? 0 : static_cast<uint8_t>(second_size[0]) % 13)};
    std::string bytes{take(MAX_FILE)};
    if ((shape & 1) && bytes.size() >= 512) {
        // A metadata page the readers take as a btree's, so that the pages behind it are read.
        const bool big_endian{(shape & 2) != 0};
        const uint32_t page_size{512u << ((shape >> 2) % 8)};
        Put32(bytes, 12, BTREE_MAGIC, big_endian);
        Put32(bytes, 20, page_size, big_endian);
        if (shape & 0x20) {
            // No checksums and no encryption: the pages may be cleared.
            bytes[24] = 0;
            bytes[26] = bytes[27] = 0;
        }
    }
    FuzzScratch::WriteBytes(file, bytes);

    // The key search against the plain answer, on the bytes as they are.
    if (!first.empty() && !second.empty()) {
        const auto found{MayHoldKeys(file, first, second)};
        if (found[0] != (bytes.find(first) != std::string::npos)) __builtin_trap();
        if (found[1] != (bytes.find(second) != std::string::npos)) __builtin_trap();
    }

    const auto position{HighestPageLogPosition(file)};
    const ScrubResult result{ScrubUnusedPageBytes(file)};
    const std::string after{ReadAll(file)};
    if (after.size() != bytes.size()) __builtin_trap();
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (after[i] != bytes[i] && after[i] != 0) __builtin_trap();
    }
    if ((result == ScrubResult::DAMAGED || result == ScrubResult::PROTECTED) && after != bytes) __builtin_trap();
    // Only bytes that no record uses were cleared: every page still tells the same log position.
    if (HighestPageLogPosition(file) != position) __builtin_trap();
    if (!UsedBytesKept(bytes, after)) __builtin_trap();
    if (result == ScrubResult::DONE) {
        if (ScrubUnusedPageBytes(file) != ScrubResult::DONE) __builtin_trap();
        if (ReadAll(file) != after) __builtin_trap();
    }
    return 0;
}
