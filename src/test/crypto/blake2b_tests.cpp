#include <crypto/blake2b.h>
#include <crypto/blake2b_impl.h>
#include <crypto/hex_base.h>
#include <test/crypto/hash_test_helpers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace hash_test;

namespace {

std::string Blake2bHex(const std::vector<unsigned char>& data, size_t outlen, const void* in_ptr = nullptr)
{
    std::vector<unsigned char> out(outlen);
    const void* in = in_ptr ? in_ptr : (data.empty() ? nullptr : data.data());
    EXPECT_EQ(blake2b_nokey(out.data(), outlen, in, data.size()), 0);
    return HexStrOf(out);
}

// Expected values: RFC 7693 Appendix A (BLAKE2b-512 of "abc"), the rest from Python's hashlib
// (hashlib.blake2b with digest_size).
struct LengthVector {
    size_t len;
    const char* hex;
};
const LengthVector BLAKE2B_256_PATTERN[] = {
    {1, "873e4fe9e41e924911bba3ec53ff4782efc8c0f244fb75c879f8a4328d0142ca"},
    {127, "f1034cba919062e8876e48c253b57fc29e13e314386762550f9329df2c291156"},
    {128, "dc19628139b5242fa8c9d36873b7a1b03cf197e7bc2fc38aab8758b96d0fe550"},
    {129, "01d637a8135e29c83a1f2e9e176d805951553d9e5d29f295ece04845e13de689"},
    {255, "2e05b8da7a5564f3270d4da646413fa0d5fa50ef85738ad231fbfdda8145a584"},
    {256, "f01b711ec06815073bcb9a73d7734c5b8b443018ed368636c8dd3170fb0b43bb"},
    {257, "c60881735de8ba6be3f9f14397a8206063556262a0a975226df69209607fd0bb"},
    {1000, "d776edafec5f5bcaf664f3d40fc421304edee61f1bde855ee4f47670b4bd3d1f"},
};

} // namespace

TEST(Blake2bTest, StandardVectors)
{
    EXPECT_EQ(Blake2bHex(Bytes("abc"), 64),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    EXPECT_EQ(Blake2bHex({}, 64),
              "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
              "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
    EXPECT_EQ(Blake2bHex(Bytes("abc"), 32), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
    EXPECT_EQ(Blake2bHex({}, 32), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
    // The digest length is part of the parameter block, so a short digest is not a prefix.
    EXPECT_EQ(Blake2bHex(Pattern(200), 20), "3cf05ad0b26fc4d85bac0c9d0ab68a90a6b9f613");
    EXPECT_EQ(Blake2bHex(Bytes("abc"), 1), "6b");
}

TEST(Blake2bTest, EmptyInputWithNullPointer)
{
    unsigned char out[32];
    ASSERT_EQ(blake2b_nokey(out, 32, nullptr, 0), 0);
    EXPECT_EQ(HexStrOf(out), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
}

TEST(Blake2bTest, BlockBoundariesAndSplits)
{
    for (const auto& v : BLAKE2B_256_PATTERN) {
        const auto data = Pattern(v.len);
        EXPECT_EQ(Blake2bHex(data, 32), v.hex) << v.len;
        // Any split into two Update calls, and a three-way split around the block size: a full
        // last block must stay buffered until finalisation.
        for (size_t a = 0; a <= data.size(); a += (v.len > 300 ? 37 : 1)) {
            for (size_t b : {a, std::min(data.size(), a + 128), std::min(data.size(), a + 129)}) {
                Blake2bState st;
                ASSERT_EQ(st.Init(32), 0);
                st.Update(data.data(), a);
                st.Update(data.data() + a, b - a);
                st.Update(data.data() + b, data.size() - b);
                unsigned char out[32];
                ASSERT_EQ(st.Final(out, sizeof(out)), 0);
                EXPECT_EQ(HexStrOf(out), v.hex) << v.len << " split " << a << "," << b;
            }
        }
    }
}

TEST(Blake2bTest, OneShotRejectsBadArguments)
{
    const unsigned char in[3] = {'a', 'b', 'c'};
    unsigned char out[66];
    struct {
        void* out;
        size_t outlen;
        const void* in;
        size_t inlen;
    } bad[] = {
        {out, 0, in, 3},
        {out, 65, in, 3},
        {nullptr, 32, in, 3},
        {out, 32, nullptr, 1},
    };
    for (const auto& c : bad) {
        std::fill(std::begin(out), std::end(out), 0xee);
        EXPECT_EQ(blake2b_nokey(c.out, c.outlen, c.in, c.inlen), -1) << c.outlen;
        for (unsigned char b : out) EXPECT_EQ(b, 0xee);
    }
}

TEST(Blake2bTest, StateArgumentChecks)
{
    Blake2bState st;
    EXPECT_EQ(st.Init(0), -1);
    EXPECT_EQ(st.Init(65), -1);
    ASSERT_EQ(st.Init(32), 0);
    st.Update("abc", 3);
    unsigned char out[40];
    EXPECT_EQ(st.Final(out, 31), -1);
    EXPECT_EQ(st.Final(nullptr, 32), -1);
    // A larger buffer gets exactly the digest length.
    std::fill(std::begin(out), std::end(out), 0xee);
    ASSERT_EQ(st.Final(out, sizeof(out)), 0);
    EXPECT_EQ(HexStrOf(std::span<const unsigned char>(out, 32)), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
    for (size_t i = 32; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0xee);
    // Finalising twice fails.
    EXPECT_EQ(st.Final(out, sizeof(out)), -1);
}

TEST(Blake2bTest, InitFromParameters)
{
    // The parameter block Init builds: digest length, key length 0, fanout 1, depth 1, rest zero.
    unsigned char param[Blake2bState::PARAMETER_BLOCK_SIZE] = {32, 0, 1, 1};
    Blake2bState st;
    ASSERT_EQ(st.InitFromParameters(param), 0);
    st.Update("abc", 3);
    unsigned char out[32];
    ASSERT_EQ(st.Final(out, 32), 0);
    EXPECT_EQ(HexStrOf(out), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST(Blake2bTest, ProcessorVariantMatchesPortableCompression)
{
    // The digests above run whichever compression this processor selected; the portable one is the
    // reference for the others, on random chain words, counters (carry into the high word
    // included), final flags and blocks at odd addresses.
#if defined(__x86_64__) || defined(__amd64__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    EXPECT_EQ(blake2b_detail::SelectedCompress(), avx2 ? blake2b_detail::CompressAvx2 : blake2b_detail::CompressPortable);
    if (!avx2) GTEST_SKIP() << "no AVX2";
    std::mt19937_64 rng(35);
    std::vector<unsigned char> block(Blake2bState::BLOCK_SIZE + 7);
    for (int round = 0; round < 500; ++round) {
        uint64_t h_ref[8], h_avx2[8];
        for (auto& w : h_ref) w = rng();
        std::memcpy(h_avx2, h_ref, sizeof(h_ref));
        const uint64_t t[2] = {rng() >> (round % 64), round % 5 ? 0 : rng()};
        const uint64_t f[2] = {round % 2 ? ~uint64_t{0} : 0, round % 7 ? 0 : ~uint64_t{0}};
        for (auto& b : block) b = static_cast<unsigned char>(rng());
        const unsigned char* p = block.data() + round % 8;
        blake2b_detail::CompressPortable(h_ref, t, f, p);
        blake2b_detail::CompressAvx2(h_avx2, t, f, p);
        EXPECT_EQ(0, std::memcmp(h_ref, h_avx2, sizeof(h_ref))) << round;
    }
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}
