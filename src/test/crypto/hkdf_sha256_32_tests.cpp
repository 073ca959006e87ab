/*
 * Checks HKDF-SHA256 with a fixed 32-byte output. The constructor takes the key material and salt,
 * and Expand32 then derives one key for each info string, so one object can serve many labels.
 */
#include <crypto/hex_base.h>
#include <crypto/hkdf_sha256_32.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Salt and info are passed as std::string, which may hold any byte values, zeros included.
std::string AsText(const std::vector<unsigned char>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::string Derive(const std::vector<unsigned char>& ikm, const std::string& salt, const std::string& info)
{
    unsigned char out[HkdfSha256L32::OUTPUT_SIZE];
    HkdfSha256L32(ikm.data(), ikm.size(), salt).Expand32(info, out);
    return HexStrOf(std::span{out});
}

} // namespace

// RFC 5869 test cases 1-3 (SHA-256): the first 32 bytes of each expected output.
TEST(HkdfSha256L32Test, Rfc5869)
{
    // Parentheses make 0x50 a count: 80 zero bytes each, filled in below. The last info byte is
    // 0xb0 + 0x4f = 0xff, so nothing wraps. An 80-byte salt is longer than the 64-byte HMAC block
    // and so is hashed first.
    std::vector<unsigned char> ikm2(0x50), salt2(0x50), info2(0x50);
    for (int i = 0; i < 0x50; ++i) {
        ikm2[i] = static_cast<unsigned char>(i);
        salt2[i] = static_cast<unsigned char>(0x60 + i);
        info2[i] = static_cast<unsigned char>(0xb0 + i);
    }
    EXPECT_EQ(Derive(std::vector<unsigned char>(22, 0x0b), AsText(HexToBytes("000102030405060708090a0b0c")),
                     AsText(HexToBytes("f0f1f2f3f4f5f6f7f8f9"))),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
    EXPECT_EQ(Derive(ikm2, AsText(salt2), AsText(info2)),
              "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c");
    EXPECT_EQ(Derive(std::vector<unsigned char>(22, 0x0b), "", ""),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

// One extract serves several labels: each label gives its own key, a repeated label the same one,
// and a zero byte inside the salt is part of the salt. Values from Python's hmac module.
TEST(HkdfSha256L32Test, SeveralExpandsOnOneObject)
{
    const std::string ikm_text = "input key material";
    const std::vector<unsigned char> ikm(ikm_text.begin(), ikm_text.end());
    // The explicit length 14 keeps the bytes after the zero; without it the string would end at
    // "salt".
    const std::string salt("salt\0with zero", 14);
    const HkdfSha256L32 hkdf(ikm.data(), ikm.size(), salt);
    unsigned char a1[32], b[32], a2[32], longest[32];
    hkdf.Expand32("label A", a1);
    hkdf.Expand32("label B", b);
    // Repeats the first label after another one, to show that an expand leaves nothing behind in
    // the object.
    hkdf.Expand32("label A", a2);
    // 128 bytes is the longest info accepted; the death test below uses 129.
    hkdf.Expand32(std::string(128, 'x'), longest);
    EXPECT_EQ(HexStrOf(std::span{a1}), "d0d12cc535169b37a8f71fd3902511b48161132e2ea375305e9f81cbac7f8d58");
    EXPECT_EQ(HexStrOf(std::span{b}), "a9cf509bd1a8b8640825c372225f4b8726dcb97c8fc4b5734fbc977871538fee");
    EXPECT_EQ(HexStrOf(std::span{a2}), HexStrOf(std::span{a1}));
    EXPECT_EQ(HexStrOf(std::span{longest}), "a8d4e84c9ea1152624b8f6ad25ae97617803202e58d447497ca256adfc0a5507");
}

TEST(HkdfSha256L32DeathTest, InfoLongerThan128BytesStops)
{
    const unsigned char ikm[1] = {0};
    const HkdfSha256L32 hkdf(ikm, sizeof(ikm), "");
    unsigned char out[32];
    EXPECT_DEATH(hkdf.Expand32(std::string(129, 'x'), out), "info.size\\(\\) <= 128");
}
