// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pubkey.h>
#include <script/keyorigin.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

KeyOrigin Origin(std::array<unsigned char, 4> fingerprint, std::vector<uint32_t> path)
{
    KeyOrigin origin;
    origin.master_fingerprint = fingerprint;
    origin.path = std::move(path);
    return origin;
}

/** A key of the given header byte; the rest filled with `fill`, the last byte set to `last`. */
CPubKey KeyWithHeader(unsigned char header, size_t size, unsigned char fill, unsigned char last)
{
    std::vector<unsigned char> bytes(size, fill);
    bytes[0] = header;
    bytes.back() = last;
    return CPubKey{bytes};
}

} // namespace

TEST(KeyOriginTest, Ordering)
{
    const std::array<unsigned char, 4> fp{0xd3, 0x4d, 0xb3, 0x3f};
    // Shorter paths first, whatever their elements.
    EXPECT_LT(Origin(fp, {5}), Origin(fp, {1, 1}));
    EXPECT_FALSE(Origin(fp, {1, 1}) < Origin(fp, {5}));
    // Equal lengths: the first differing index, as unsigned numbers.
    EXPECT_LT(Origin(fp, {1, 2}), Origin(fp, {1, 3}));
    EXPECT_LT(Origin(fp, {5}), Origin(fp, {0x80000000}));
    // The fingerprint decides before the path, bytewise.
    EXPECT_LT(Origin({0x00, 0xff, 0xff, 0xff}, {1, 2, 3}), Origin({0x01, 0x00, 0x00, 0x00}, {}));
    EXPECT_LT(Origin({0x7f, 0, 0, 0}, {}), Origin({0x80, 0, 0, 0}, {}));
    // Identical origins are equivalent.
    EXPECT_FALSE(Origin(fp, {1, 2}) < Origin(fp, {1, 2}));
    EXPECT_EQ(Origin(fp, {1, 2}), Origin(fp, {1, 2}));
    EXPECT_NE(Origin(fp, {1, 2}), Origin(fp, {2, 1}));

    const std::set<KeyOrigin> sorted{Origin(fp, {1, 1}), Origin(fp, {}), Origin(fp, {0x80000000}), Origin(fp, {5})};
    const std::vector<KeyOrigin> listed(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, (std::vector<KeyOrigin>{Origin(fp, {}), Origin(fp, {5}), Origin(fp, {0x80000000}), Origin(fp, {1, 1})}));
}

TEST(PublicKeyOrderTest, HeaderFirstThenBytes)
{
    // Header 0x02 sorts before 0x03 and before uncompressed keys, whatever follows.
    const CPubKey even_high = KeyWithHeader(0x02, 33, 0xff, 0xff);
    const CPubKey odd_low = KeyWithHeader(0x03, 33, 0x00, 0x00);
    const CPubKey full_low = KeyWithHeader(0x04, 65, 0x00, 0x00);
    EXPECT_LT(even_high, odd_low);
    EXPECT_LT(even_high, full_low);
    EXPECT_LT(odd_low, full_low);
    EXPECT_FALSE(full_low < even_high);

    // Two 65-byte keys that differ only in their last byte.
    EXPECT_LT(KeyWithHeader(0x04, 65, 0x11, 0x01), KeyWithHeader(0x04, 65, 0x11, 0x02));
    EXPECT_FALSE(KeyWithHeader(0x04, 65, 0x11, 0x02) < KeyWithHeader(0x04, 65, 0x11, 0x01));

    // Invalid keys are all equivalent.
    const CPubKey invalid_a{std::vector<unsigned char>{0x00, 0x01}};
    const CPubKey invalid_b{std::vector<unsigned char>{0x00, 0x02}};
    EXPECT_FALSE(invalid_a < invalid_b);
    EXPECT_FALSE(invalid_b < invalid_a);
}
