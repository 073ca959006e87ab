// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The look for a rewrite's records in a Berkeley DB file's bytes, before the library reads it:
// every place of a key in a file of several reads is found, and nothing but the key counts.

#ifdef USE_BDB

#include <wallet/bdb_rewrite.h>

#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <wallet/db.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wallet {
namespace {

/** A file of `size` bytes of filler with each text put at its offset. */
std::vector<unsigned char> FileWith(size_t size, const std::vector<std::pair<size_t, std::string_view>>& texts)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i{0}; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 31 + i / 1000 * 7);
    for (const auto& [at, text] : texts) std::copy(text.begin(), text.end(), bytes.begin() + at);
    return bytes;
}

TEST(BerkeleyRewriteRecords, EachKeyIsFoundWhereverItLiesAndNothingElseCounts)
{
    const ScratchDir dir;
    constexpr size_t MB{1 << 20};
    const std::string_view pending{PENDING_REWRITE_KEY}, copy{REWRITE_COPY_KEY};
    // The keys without their length byte, with another one, and cut short at either end.
    const std::string pending_body{pending.substr(1)};
    std::string copy_wrong_length{copy};
    copy_wrong_length[0] = '\x0c';
    const std::string pending_short{pending.substr(0, pending.size() - 1)}, copy_tail{copy.substr(2)};
    std::string swapped{pending};
    swapped[0] = copy[0];
    struct Case {
        const char* name;
        size_t size;
        std::vector<std::pair<size_t, std::string_view>> texts;
        std::array<bool, 2> expected; // copy record, pending record
    };
    const std::vector<Case> cases{
        {"neither", 3 * MB, {}, {false, false}},
        {"near misses", 3 * MB,
         {{100, pending_body}, {MB + 100, copy_wrong_length}, {2 * MB - 7, pending_short}, {2 * MB + 50, copy_tail}, {5000, "rewrite"}},
         {false, false}},
        {"both at the start", 3 * MB, {{0, copy}, {40, pending}}, {true, true}},
        {"the copy record across the first read's end", 3 * MB, {{MB - 5, copy}}, {true, false}},
        {"the pending record across a later read's end", 3 * MB + 10, {{2 * MB - 14, pending}}, {false, true}},
        {"the pending record at the file's end", 2 * MB + 15, {{2 * MB, pending}}, {false, true}},
        {"both after near misses", 3 * MB,
         {{10, pending_body}, {20, copy_wrong_length}, {3 * MB - 100, copy}, {3 * MB - 40, pending}},
         {true, true}},
        {"one key's length byte before the other's body", 3 * MB, {{MB - 3, swapped}}, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path{dir / "wallet.dat"};
        WriteFileBytes(path, FileWith(c.size, c.texts));
        EXPECT_EQ(MayHoldKeys(path, REWRITE_COPY_KEY, PENDING_REWRITE_KEY), c.expected);
    }
    // Keys that share nothing are each looked for whole.
    WriteFileBytes(dir / "other.dat", FileWith(2 * MB, {{MB - 2, "\x03" "abc"}}));
    EXPECT_EQ(MayHoldKeys(dir / "other.dat", "\x03" "abc", "\x03" "xyz"), (std::array<bool, 2>{true, false}));
    // A file that cannot be read may hold either.
    EXPECT_EQ(MayHoldKeys(dir / "missing.dat", REWRITE_COPY_KEY, PENDING_REWRITE_KEY), (std::array<bool, 2>{true, true}));
}

} // namespace
} // namespace wallet

#endif // USE_BDB
