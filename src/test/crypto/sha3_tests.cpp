/*
 * Checks the SHA3-256 hasher by comparing hex digests with fixed known answers. One helper drives
 * a fresh hasher through a chosen series of writes, so the same message can be hashed whole or in
 * pieces and must give one digest. Reuse after a reset and the size check on the output are tested
 * on hashers used directly, since the helper covers neither.
 */
#include <crypto/hex_base.h>
#include <crypto/sha3.h>
#include <test/crypto/hash_test_helpers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hash_test;

namespace {

// The cuts are absolute end offsets into data, not piece lengths. They must not decrease or exceed
// data.size(), or the unsigned subtraction wraps and the span runs out of bounds. A repeated
// offset gives an empty write; for 9 bytes, cuts {7, 8} give pieces of 7, 1 and 1.
std::string Sha3Hex(const std::vector<unsigned char>& data, const std::vector<size_t>& cuts = {})
{
    Sha3_256Hasher h;
    size_t pos = 0;
    for (size_t cut : cuts) {
        h.Write(std::span<const unsigned char>(data.data() + pos, cut - pos));
        pos = cut;
    }
    // The tail after the last cut; with no cuts this is the whole message, even when empty.
    h.Write(std::span<const unsigned char>(data.data() + pos, data.size() - pos));
    unsigned char out[Sha3_256Hasher::OUTPUT_SIZE];
    h.Finalize(out);
    return HexStrOf(out);
}

} // namespace

TEST(Sha3Test, Fips202Examples)
{
    EXPECT_EQ(Sha3Hex({}), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    EXPECT_EQ(Sha3Hex(Bytes("abc")), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
    // NIST's 1600-bit example message: 200 bytes of 0xa3.
    EXPECT_EQ(Sha3Hex(std::vector<unsigned char>(200, 0xa3)), "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787");
}

TEST(Sha3Test, RateBoundariesAndSplits)
{
    // Python's hashlib.sha3_256 over the pattern inputs. 135 bytes put both padding marks into the
    // last byte of the rate; 136 bytes permute during Write and again over a padding-only block.
    struct {
        size_t len;
        const char* hex;
    } cases[] = {
        {1, "5223f7670b3b9ba04f57d477478ae77a58190d89f21da0b0be774735e23f9c96"},
        {7, "8ed0d0002a2fc1d3ea9864e18f937f1afa4cd246a9cf3f3e8b5fa83615a85171"},
        {8, "fbabd49e5246ca5f68899dd2f98021027000c8d00165a9bc5e924f2f46e128d0"},
        {9, "87d3279670c4cb2f2005379a4b812f976a0f1f87c77707a1f5ba21b9ec5ae0af"},
        {135, "6e597311c12ac97e3bc987ebc8512daf6a15cfd9e5bf1d93a8c49c21cecad953"},
        {136, "a93aef500e9b0bef8b9013aec4abd208d68c478d312e9ca40e6eee2da2d9180d"},
        {137, "6b90e5d362aa88436a13a40a7304dd173e8f159b59187cd545230d59c966397b"},
        {271, "d3e54da3bd71abcfc92d0f0d56dee35715715355cd681bb5d7fbfd5254a60f0d"},
        {272, "f9a04525561efeea97e35f9dd6ce424d52bb4e75c906845ba3a69fa577b55f4c"},
        {1000, "72d3a8b8d1779a762e7ac7564adc874804ce06ef207db1913e76fb214b92d099"},
    };
    for (const auto& c : cases) {
        const auto data = Pattern(c.len);
        EXPECT_EQ(Sha3Hex(data), c.hex) << c.len;
        // One byte at a time, 7 + 1, and 63 + 65 style pieces.
        std::vector<size_t> bytewise;
        for (size_t i = 1; i < c.len; ++i) bytewise.push_back(i);
        EXPECT_EQ(Sha3Hex(data, bytewise), c.hex) << c.len << " bytewise";
        std::vector<size_t> sevens;
        // Length 9 gives cuts 7 and 8; length 8 gives only 7, and the last byte goes in as the
        // tail.
        for (size_t i = 7; i < c.len; i += 8) {
            sevens.push_back(i);
            if (i + 1 < c.len) sevens.push_back(i + 1);
        }
        EXPECT_EQ(Sha3Hex(data, sevens), c.hex) << c.len << " 7+1";
        std::vector<size_t> odd;
        for (size_t i = 63; i < c.len; i += 128) {
            odd.push_back(i);
            odd.push_back(i); // zero-length piece
            // The bound keeps the cut inside the message: at length 1000 the last i is 959, and
            // 1024 would read past the end.
            if (i + 65 < c.len) odd.push_back(i + 65);
        }
        EXPECT_EQ(Sha3Hex(data, odd), c.hex) << c.len << " 63+65";
    }
}

TEST(Sha3Test, ResetStartsOver)
{
    Sha3_256Hasher h;
    unsigned char out[32];
    // 150 bytes are one full 136-byte block plus 14 buffered bytes, so Reset has to clear both the
    // permuted state and the partial block.
    const auto junk = Pattern(150);
    h.Write(junk).Finalize(out);
    const auto abc = Bytes("abc");
    h.Reset().Write(abc).Finalize(out);
    EXPECT_EQ(HexStrOf(out), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
}

TEST(Sha3DeathTest, FinalizeNeedsExactlyThirtyTwoBytes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Large enough for both spans below, so each is a valid range and only its size is wrong, once
    // too short and once too long.
    unsigned char out[64];
    EXPECT_DEATH(Sha3_256Hasher().Finalize(std::span<unsigned char>(out, 20)), "output.size\\(\\) == OUTPUT_SIZE");
    EXPECT_DEATH(Sha3_256Hasher().Finalize(std::span<unsigned char>(out, 64)), "output.size\\(\\) == OUTPUT_SIZE");
}
