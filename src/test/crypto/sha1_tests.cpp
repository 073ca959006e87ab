/*
 * Checks Sha1Hasher against the FIPS 180 examples and hashlib values, with messages written whole,
 * in pieces and after a Reset, so that compression, padding and partial-block buffering are all
 * exercised.
 */
#include <crypto/hex_base.h>
#include <crypto/sha1.h>
#include <test/crypto/hash_test_helpers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hash_test;

TEST(Sha1Test, Fips180Examples)
{
    struct {
        std::string msg;
        const char* hex;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto& c : cases) EXPECT_EQ(DigestHex<Sha1Hasher>(Bytes(c.msg)), c.hex) << c.msg;

    const std::vector<unsigned char> chunk(1000, 'a');
    Sha1Hasher h;
    // Each write adds 40 bytes beyond whole blocks, so the pending count runs 0, 40, 16, 56, 32,
    // 8, 48, 24 and then repeats.
    for (int i = 0; i < 1000; ++i) h.Write(chunk.data(), chunk.size());
    unsigned char out[20];
    h.Finalize(out);
    EXPECT_EQ(HexStrOf(out), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1Test, PaddingBoundariesAndSplits)
{
    // Python's hashlib.sha1 over the pattern inputs.
    struct {
        size_t len;
        const char* hex;
    } cases[] = {
        {55, "7e13ff779ad74d553aaba8ee5f6f0d679a93f854"},
        {56, "dc0efd0c3c66fc2d18d2deebba743bfc8c94602a"},
        {63, "be39895413cfe35998486b50ee1484029b881172"},
        {64, "1f0b5568285a44d0ae6d6b7a8c80f87336c6d82c"},
        {65, "c1e8da50d32123cc52c837ed86e26ece790730db"},
        {1000, "ee4df469eb21587fb231e3a353b8e429ef7d10fb"},
    };
    for (const auto& c : cases) {
        const auto data = Pattern(c.len);
        EXPECT_EQ(DigestHex<Sha1Hasher>(data), c.hex) << c.len;
        for (size_t a = 0; a <= c.len; a += 7) {
            // The middle piece is up to 65 bytes, one more than a block, so it can complete a
            // pending block and still leave bytes over.
            EXPECT_EQ(DigestHexSplit<Sha1Hasher>(data, {a, a, std::min(c.len, a + 65)}), c.hex) << c.len << " at " << a;
        }
    }
    Sha1Hasher h;
    unsigned char out[20];
    // Ten bytes are less than a block; Reset has to drop them together with the finished state.
    h.Write(Pattern(10).data(), 10).Finalize(out);
    const auto abc = Bytes("abc");
    h.Reset().Write(abc.data(), abc.size()).Finalize(out);
    EXPECT_EQ(HexStrOf(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
