// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/hasher.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

// Expected hashes come from test/models/siphash.py, a short independent model of SipHash-2-4; the
// cases under the key 00..0f are entries of the reference implementation's published test list.

namespace {

constexpr uint64_t REF_K0 = 0x0706050403020100;
constexpr uint64_t REF_K1 = 0x0f0e0d0c0b0a0908;

std::vector<unsigned char> Counting(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
    return v;
}

TEST(SaltedHasherTest, FixedKeysGiveSipHash24)
{
    struct Case {
        uint64_t k0, k1;
        std::vector<unsigned char> message;
        uint64_t expected;
    };
    const std::string_view name{"Vessaro"};
    const std::vector<Case> cases{
        {REF_K0, REF_K1, Counting(0), 0x726fdb47dd0e0e31},
        {REF_K0, REF_K1, Counting(1), 0x74f839c593dc67fd},
        {REF_K0, REF_K1, Counting(7), 0xab0200f58b01d137},
        {REF_K0, REF_K1, Counting(8), 0x93f5f5799a932462},
        {REF_K0, REF_K1, Counting(15), 0xa129ca6149be45e5},
        {REF_K0, REF_K1, Counting(32), 0x7127512f72f27cce},
        {REF_K0, REF_K1, Counting(63), 0x958a324ceb064572},
        {0x0123456789abcdef, 0xfedcba9876543210, {name.begin(), name.end()}, 0xec044513623f666e},
        // Longer than 255 bytes: only the length modulo 256 enters the final block.
        {0x0123456789abcdef, 0xfedcba9876543210, Counting(300), 0xd6c373200e5e9c91},
        {0, 0, {}, 0x1e924b9d737700d7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteVectorSaltedHasher(c.k0, c.k1)(c.message), c.expected) << "length " << c.message.size();
        EXPECT_EQ(SipSaltedHasher(c.k0, c.k1)(c.message), c.expected) << "length " << c.message.size();
    }
}

TEST(SaltedHasherTest, SipSaltedHasherHashesAnyByteContainer)
{
    std::array<unsigned char, 15> id{};
    std::iota(id.begin(), id.end(), 0);
    EXPECT_EQ(SipSaltedHasher(REF_K0, REF_K1)(id), 0xa129ca6149be45e5u);
}

TEST(SaltedHasherTest, RandomKeysDifferPerInstance)
{
    const std::vector<unsigned char> message = Counting(40);
    const ByteVectorSaltedHasher a, b;
    EXPECT_EQ(a(message), a(message));
    EXPECT_NE(a(message), b(message));
    // Not the fixed key pairs a careless default would produce.
    EXPECT_NE(a(message), ByteVectorSaltedHasher(0, 0)(message));

    const SipSaltedHasher c, d;
    EXPECT_EQ(c(message), c(message));
    EXPECT_NE(c(message), d(message));
}

} // namespace
