#include <crypto/siphash.h>
#include <crypto/siphash_lanes.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The reference key 00 01 .. 0f as two little-endian words.
constexpr uint64_t REF_K0 = 0x0706050403020100ULL;
constexpr uint64_t REF_K1 = 0x0f0e0d0c0b0a0908ULL;

// SipHash-2-4 of the messages 00, 00 01, ..., 00 .. 3e under the reference key (the 64 vectors
// published with the algorithm, read as little-endian words).
constexpr uint64_t REFERENCE_VECTORS[64] = {
    0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
    0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
    0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
    0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
    0x3f2acc7f57c29bdbULL, 0x699ae9f52cbe4794ULL, 0x4bc1b3f0968dd39cULL, 0xbb6dc91da77961bdULL,
    0xbed65cf21aa2ee98ULL, 0xd0f2cbb02e3b67c7ULL, 0x93536795e3a33e88ULL, 0xa80c038ccd5ccec8ULL,
    0xb8ad50c6f649af94ULL, 0xbce192de8a85b8eaULL, 0x17d835b85bbb15f3ULL, 0x2f2e6163076bcfadULL,
    0xde4daaaca71dc9a5ULL, 0xa6a2506687956571ULL, 0xad87a3535c49ef28ULL, 0x32d892fad841c342ULL,
    0x7127512f72f27cceULL, 0xa7f32346f95978e3ULL, 0x12e0b01abb051238ULL, 0x15e034d40fa197aeULL,
    0x314dffbe0815a3b4ULL, 0x027990f029623981ULL, 0xcadcd4e59ef40c4dULL, 0x9abfd8766a33735cULL,
    0x0e3ea96b5304a7d0ULL, 0xad0c42d6fc585992ULL, 0x187306c89bc215a9ULL, 0xd4a60abcf3792b95ULL,
    0xf935451de4f21df2ULL, 0xa9538f0419755787ULL, 0xdb9acddff56ca510ULL, 0xd06c98cd5c0975ebULL,
    0xe612a3cb9ecba951ULL, 0xc766e62cfcadaf96ULL, 0xee64435a9752fe72ULL, 0xa192d576b245165aULL,
    0x0a8787bf8ecb74b2ULL, 0x81b3e73d20b49b6fULL, 0x7fa8220ba3b2eceaULL, 0x245731c13ca42499ULL,
    0xb78dbfaf3a8d83bdULL, 0xea1ad565322a1a0bULL, 0x60e61c23a3795013ULL, 0x6606d7e446282b93ULL,
    0x6ca4ecb15c5f91e1ULL, 0x9f626da15c9625f3ULL, 0xe51b38608ef25f57ULL, 0x958a324ceb064572ULL,
};

std::array<unsigned char, 64> Counting()
{
    std::array<unsigned char, 64> m;
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i);
    return m;
}

/** A stand-in for the 256-bit hash blob: 32 bytes reachable through data(). */
struct Blob32 {
    std::array<unsigned char, 32> bytes;
    const unsigned char* data() const { return bytes.data(); }
};

// Keys and messages for the cases that the reference table does not cover; expected values from
// test/models/siphash.py, an independent model of SipHash-2-4.
constexpr uint64_t K0 = 0x1122334455667788ULL;
constexpr uint64_t K1 = 0x99aabbccddeeff00ULL;

std::vector<unsigned char> LongMessage()
{
    std::vector<unsigned char> m(600);
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i * 13 + 5);
    return m;
}

Blob32 TestBlob()
{
    Blob32 blob;
    for (size_t i = 0; i < 32; ++i) blob.bytes[i] = static_cast<unsigned char>(0xa0 + i);
    return blob;
}

} // namespace

TEST(SipHashTest, ReferenceVectors)
{
    const auto msg = Counting();
    for (size_t len = 0; len < 64; ++len) {
        SipHasher hasher(REF_K0, REF_K1);
        hasher.Write(std::span{msg}.first(len));
        EXPECT_EQ(hasher.Finalize(), REFERENCE_VECTORS[len]) << "length " << len;
    }
    // The 32-byte and 36-byte vectors through the one-shot functions.
    Blob32 blob;
    std::memcpy(blob.bytes.data(), msg.data(), 32);
    EXPECT_EQ(SipHash256(REF_K0, REF_K1, blob), REFERENCE_VECTORS[32]);
    EXPECT_EQ(SipHash256WithU32(REF_K0, REF_K1, blob, 0x23222120u), REFERENCE_VECTORS[36]);
}

// Any way of cutting the message into writes, including empty ones and whole words, gives the same hash.
TEST(SipHashTest, PiecesAndWordsMatchOneWrite)
{
    const auto msg = Counting();
    const std::vector<std::vector<size_t>> splits = {{1}, {1, 7, 9}, {3, 0, 5}, {7, 2}, {8}, {15, 16}};
    for (size_t len = 0; len < 64; ++len) {
        for (const auto& pieces : splits) {
            SipHasher hasher(REF_K0, REF_K1);
            size_t pos = 0, k = 0;
            while (pos < len) {
                size_t n = std::min(pieces[k++ % pieces.size()], len - pos);
                hasher.Write(std::span{msg}.subspan(pos, n));
                pos += n;
            }
            EXPECT_EQ(hasher.Finalize(), REFERENCE_VECTORS[len]) << "length " << len;
        }
    }
    // WriteU64 absorbs the same word as eight little-endian bytes, mixed with byte writes.
    SipHasher mixed(REF_K0, REF_K1);
    mixed.Write(std::span{msg}.first(8));
    mixed.WriteU64(0x0f0e0d0c0b0a0908ULL);
    mixed.Write(std::span{msg}.subspan(16, 8));
    mixed.WriteU64(0x1f1e1d1c1b1a1918ULL);
    mixed.Write(std::span{msg}.subspan(32, 5));
    EXPECT_EQ(mixed.Finalize(), REFERENCE_VECTORS[37]);
}

// Only the length modulo 256 enters the final block.
TEST(SipHashTest, LongMessages)
{
    const auto msg = LongMessage();
    const std::pair<size_t, uint64_t> cases[] = {
        {255, 0x38b698808f2b3789ULL}, {256, 0x6b1392949fcc5704ULL}, {257, 0x6c41e99b67fa0095ULL},
        {300, 0x44647742c337a186ULL}, {520, 0x193686515a83a91bULL},
    };
    for (const auto& [len, expected] : cases) {
        EXPECT_EQ(SipHasher(K0, K1).Write(std::span{msg}.first(len)).Finalize(), expected) << "length " << len;
    }
}

TEST(SipHashTest, OneShotBlobFunctions)
{
    const Blob32 blob = TestBlob();
    EXPECT_EQ(SipHash256(K0, K1, blob), 0xa9c973da61f07cc0ULL);
    EXPECT_EQ(SipHash256WithU32(K0, K1, blob, 0xdeadbeefu), 0x576cdd478fed24f0ULL);
    // The same results through the incremental hasher.
    EXPECT_EQ(SipHasher(K0, K1).Write(blob.bytes).Finalize(), 0xa9c973da61f07cc0ULL);
    const unsigned char extra[4] = {0xef, 0xbe, 0xad, 0xde};
    EXPECT_EQ(SipHasher(K0, K1).Write(blob.bytes).Write(extra).Finalize(), 0x576cdd478fed24f0ULL);
}

// Finalize leaves the hasher usable: calling it again repeats the value, writing more extends the message.
TEST(SipHashTest, FinalizeDoesNotEndTheMessage)
{
    const auto msg = Counting();
    SipHasher hasher(REF_K0, REF_K1);
    hasher.Write(std::span{msg}.first(10));
    EXPECT_EQ(hasher.Finalize(), REFERENCE_VECTORS[10]);
    EXPECT_EQ(hasher.Finalize(), REFERENCE_VECTORS[10]);
    hasher.Write(std::span{msg}.subspan(10, 13));
    EXPECT_EQ(hasher.Finalize(), REFERENCE_VECTORS[23]);
}

// Hashing many messages at once gives each message's own hash, through every lane routine the
// processor has and one message at a time: batches of one, two and three messages (left to the
// one-at-a-time hash), and a long batch with every length of the reference table five times over
// in a scrambled order, so that lanes of each block count fill, others stay partly idle, and long
// messages (beyond the lanes) are interleaved.
TEST(SipHashTest, ManyMessagesGiveEachMessagesHash)
{
    const auto counting = Counting();
    const auto long_message = LongMessage();
    struct Message {
        std::span<const unsigned char> bytes;
        uint64_t k0, k1, expected;
    };
    std::vector<Message> reference;
    for (size_t copy = 0; copy < 5; ++copy) {
        for (size_t i = 0; i < 64; ++i) {
            const size_t len = (i * 37 + copy * 11) % 64;
            reference.push_back({std::span{counting}.first(len), REF_K0, REF_K1, REFERENCE_VECTORS[len]});
        }
    }
    std::vector<Message> long_ones;
    for (const auto& [len, expected] : std::initializer_list<std::pair<size_t, uint64_t>>{
             {255, 0x38b698808f2b3789ULL}, {256, 0x6b1392949fcc5704ULL}, {520, 0x193686515a83a91bULL}}) {
        long_ones.push_back({std::span{long_message}.first(len), K0, K1, expected});
    }

    std::vector<std::pair<std::string, std::pair<siphash_detail::LanesFn, size_t>>> routines{{"one at a time", {nullptr, 0}}};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) routines.push_back({"avx2", {siphash_detail::HashLanesAvx2, siphash_detail::AVX2_LANES}});
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
        routines.push_back({"avx512", {siphash_detail::HashLanesAvx512, siphash_detail::AVX512_LANES}});
    }
#endif
    const auto check = [](const std::string& name, const std::vector<Message>& batch, auto&& hash_many) {
        // One key per call: the long messages go in a call of their own.
        std::vector<std::span<const unsigned char>> messages;
        for (const Message& m : batch) messages.push_back(m.bytes);
        std::vector<uint64_t> out(messages.size() + 1, 0x5a5a5a5a5a5a5a5aULL);
        hash_many(batch.front().k0, batch.front().k1, messages, std::span{out});
        for (size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(out[i], batch[i].expected) << name << ", message " << i << " of " << batch.size();
        }
        EXPECT_EQ(out.back(), 0x5a5a5a5a5a5a5a5aULL) << name << ": wrote past the messages";
    };
    for (const auto& [name, routine] : routines) {
        const auto hash_many = [&](uint64_t k0, uint64_t k1, auto messages, std::span<uint64_t> out) {
            siphash_detail::HashMany(routine.first, routine.second, k0, k1, messages, out);
        };
        for (const size_t size : {1, 2, 3}) check(name, {reference.begin(), reference.begin() + size}, hash_many);
        check(name, reference, hash_many);
        check(name, long_ones, hash_many);
    }
    check("selected", reference, [](uint64_t k0, uint64_t k1, auto messages, std::span<uint64_t> out) {
        SipHashMany(k0, k1, messages, out);
    });

    // Long and short messages in one call.
    const std::vector<std::span<const unsigned char>> mixed{std::span{counting}.first(20), std::span{long_message}.first(300),
                                                            std::span{counting}.first(3)};
    std::vector<uint64_t> out(3);
    SipHashMany(K0, K1, mixed, out);
    EXPECT_EQ(out[1], 0x44647742c337a186ULL);
}

TEST(SipHashDeathTest, WriteU64OffWordBoundaryStops)
{
    const unsigned char three[3] = {0, 1, 2};
    SipHasher hasher(REF_K0, REF_K1);
    hasher.Write(three);
    EXPECT_DEATH(hasher.WriteU64(0), "count % 8 == 0");
}
