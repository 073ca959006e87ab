#include <crypto/hex_base.h>
#include <crypto/sha512.h>
#include <crypto/sha512_impl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Sha512Hex(const unsigned char* data, size_t len)
{
    unsigned char out[CSHA512::OUTPUT_SIZE];
    CSHA512().Write(data, len).Finalize(out);
    return HexStrOf(std::span{out});
}

std::string Sha512Hex(const std::string& s)
{
    return Sha512Hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

/** Deterministic test message: byte i is (31 i + 7) mod 256. */
std::vector<unsigned char> Pattern(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + 7);
    return v;
}

const char* const PATTERN_1000 =
    "b41d42e106eca6bf57123566b7ed1550c37d33af23afbfa8e302dfd44c988b3003a26b4140ef42f535e66ea424e7c4a3"
    "1616307269e6d520a6508f726da23d0a";

} // namespace

// The example messages of FIPS 180-4.
TEST(Sha512Test, StandardExamples)
{
    EXPECT_EQ(Sha512Hex(""),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
              "63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(Sha512Hex("abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
    EXPECT_EQ(Sha512Hex("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
                        "lmnopqrsmnopqrstnopqrstu"),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
              "c7d329eeb6dd26545e96e55b874be909");
    EXPECT_EQ(Sha512Hex(std::string(1000000, 'a')),
              "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
              "eb009c5c2c49aa2e4eadb217ad8cc09b");
}

// Lengths around the padding boundary: 111 bytes still fit length and padding into their block,
// 112 need another one.
TEST(Sha512Test, PaddingBoundaries)
{
    struct Case {
        size_t len;
        const char* digest;
    };
    const Case cases[] = {
        {111, "da780d8338a8a920ceb6892cb4ecbb0cc0c66956269aadd5dd0f48790a00857bd975890f3b2955a317738cc7a770820c29f922ffbc22020f1909d594cc987d1b"},
        {112, "053182f7fa4e59f8636e415a77ed4fdc650f0a43834c9d35adf899599c3ab9c4153f02ff50bd01888060cd36a6fa12d9db242fc35164c80135613514186d5843"},
        {127, "a7a75593826fd37d4e60f6101eabb9f8ab1cf4d5319ebc805266d5da8deb5097de1a235fc5d9d3d73c50ac100ffc75089fb454674ab61232091bd19cbdc67396"},
        {128, "df007a08f3aaae47e0c92ef840ecd43645ae6098c819f2a4a66174ef1cd49e5c6dfccf0616895e570b7564af641de5863dff9f89c752913d30cf0ecf678e1635"},
        {129, "a10ea769b79831bca33e9efb29fc501ded6e9c88885d079acb76eecaa8ac58d68bdc7e00103053e1519352c0d064c87accc3d553a6039decc2c4f1e7667eef79"},
        {239, "38980139aa28f1ccec548e21fd73d927488c4aa749a4b304fe0c5f7797fb80a03bc0557584ef42f47e0d3ff4eee0011084ac8421cf08dd2cea6a132bcd075c90"},
        {240, "eb5690f4b1753298de6626f031576ca2b93cec042d597a7a1f9e47534af610f409acb608d88fdaeade8b36fd09a6cd81f2ff8ec10962e79cd791eebc26d569f5"},
        {256, "7629794792236644c8c5792257d9a64320b887aae34806f9bc3713c494ea7f17602e0a9a9009b1e69b31d189d89a4f599dd30891fa04a1668ff31e30d0719df4"},
        {1000, PATTERN_1000},
    };
    const auto msg = Pattern(1000);
    for (const auto& c : cases) {
        EXPECT_EQ(Sha512Hex(msg.data(), c.len), c.digest) << "length " << c.len;
    }
}

// However the message is cut into writes, the digest is the same.
TEST(Sha512Test, SplitWrites)
{
    const auto msg = Pattern(1000);
    const std::vector<std::vector<size_t>> splits = {
        {1},                 // byte by byte
        {127, 1},            // completes a block through the buffer
        {128, 129},          // whole block straight from the input, then a block and a byte
        {5, 250, 3, 400},    // partial, several blocks, partial
        {0, 1000},           // empty write first
    };
    for (const auto& pieces : splits) {
        CSHA512 hasher;
        size_t pos = 0;
        size_t k = 0;
        while (pos < msg.size()) {
            size_t n = std::min(pieces[k % pieces.size()], msg.size() - pos);
            hasher.Write(msg.data() + pos, n);
            pos += n;
            ++k;
        }
        unsigned char out[CSHA512::OUTPUT_SIZE];
        hasher.Finalize(out);
        EXPECT_EQ(HexStrOf(std::span{out}), PATTERN_1000);
    }
}

TEST(Sha512Test, ResetAfterFinalize)
{
    CSHA512 hasher;
    unsigned char out[CSHA512::OUTPUT_SIZE];
    hasher.Write(reinterpret_cast<const unsigned char*>("something else"), 14).Finalize(out);
    hasher.Reset().Write(reinterpret_cast<const unsigned char*>("abc"), 3).Finalize(out);
    EXPECT_EQ(HexStrOf(std::span{out}),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
}

// A copy taken after a common prefix continues independently.
TEST(Sha512Test, CopyContinuesIndependently)
{
    const auto msg = Pattern(1000);
    CSHA512 prefix;
    prefix.Write(msg.data(), 300);
    CSHA512 copy = prefix;
    prefix.Write(msg.data() + 300, 700);
    unsigned char a[CSHA512::OUTPUT_SIZE], b[CSHA512::OUTPUT_SIZE];
    prefix.Finalize(a);
    copy.Write(msg.data() + 300, 700).Finalize(b);
    EXPECT_EQ(HexStrOf(std::span{a}), PATTERN_1000);
    EXPECT_EQ(HexStrOf(std::span{b}), PATTERN_1000);
}

namespace {
/** Every compression routine this processor can run, the portable one first. */
std::vector<std::pair<const char*, sha512_detail::TransformFn>> RunnableTransforms()
{
    std::vector<std::pair<const char*, sha512_detail::TransformFn>> transforms = {
        {"portable", sha512_detail::Sha512Transform}};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
        transforms.emplace_back("avx2", sha512_detail::TransformAvx2);
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
            transforms.emplace_back("avx512", sha512_detail::TransformAvx512);
        }
    }
#endif
    return transforms;
}
} // namespace

// Every compression routine this processor can run, fed the padded 1000-byte message directly.
TEST(Sha512Test, EveryTransformAgrees)
{
    // The message, the 0x80 byte, zeros and the 128-bit length: 1024 bytes, eight blocks.
    auto padded = Pattern(1000);
    padded.push_back(0x80);
    padded.resize(1024 - 2, 0);
    padded.push_back(static_cast<unsigned char>((1000 * 8) >> 8));
    padded.push_back(static_cast<unsigned char>(1000 * 8));

    for (const auto& [name, transform] : RunnableTransforms()) {
        // FIPS 180-4 initial hash value.
        uint64_t state[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                             0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                             0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
        // Two calls, so that both a multi-block run and a single block are covered.
        transform(state, padded.data(), 7);
        transform(state, padded.data() + 7 * 128, 1);
        unsigned char digest[64];
        for (int i = 0; i < 8; ++i) {
            for (int b = 0; b < 8; ++b) digest[8 * i + b] = static_cast<unsigned char>(state[i] >> (56 - 8 * b));
        }
        EXPECT_EQ(HexStrOf(std::span{digest}), PATTERN_1000) << name;
    }
}

TEST(Sha512Test, TransformsMatchPortableOnRandomStates)
{
    // Block counts 0 to 9 from random chaining values, at an aligned and an odd address.
    std::mt19937_64 rng(512);
    std::vector<unsigned char> data(128 * 9 + 1);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    for (const auto& [name, transform] : RunnableTransforms()) {
        for (size_t blocks = 0; blocks <= 9; ++blocks) {
            for (size_t offset : {0, 1}) {
                uint64_t expected[8], got[8];
                for (auto& w : expected) w = rng();
                std::memcpy(got, expected, sizeof(got));
                sha512_detail::Sha512Transform(expected, data.data() + offset, blocks);
                transform(got, data.data() + offset, blocks);
                EXPECT_EQ(0, std::memcmp(expected, got, sizeof(got))) << name << " blocks " << blocks << " offset " << offset;
            }
        }
    }
}
