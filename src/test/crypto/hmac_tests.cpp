/*
 * Checks HMAC-SHA256 and HMAC-SHA512 side by side, running the same keys and data through both.
 * MacHex does a whole computation in one expression for the table-driven tests, while the last
 * test feeds the data byte by byte to show that the division into writes does not matter. The
 * expected values come from RFC 4231 and from Python.
 */
#include <crypto/hex_base.h>
#include <crypto/hmac_sha256.h>
#include <crypto/hmac_sha512.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Works for any class with OUTPUT_SIZE, a (key, length) constructor and a Write that returns the
// object, so that Finalize can be chained. The object is a temporary and serves for one message
// only.
template <typename Hmac>
std::string MacHex(const std::vector<unsigned char>& key, const std::vector<unsigned char>& data)
{
    unsigned char out[Hmac::OUTPUT_SIZE];
    Hmac(key.data(), key.size()).Write(data.data(), data.size()).Finalize(out);
    return HexStrOf(std::span{out});
}

// The expected MACs are lower-case hex and may be shorter than the full output, in which case they
// are a prefix of it.
struct Rfc4231Case {
    std::vector<unsigned char> key;
    std::vector<unsigned char> data;
    std::string sha256;
    std::string sha512;
};

// RFC 4231 test cases 1-7; the RFC gives case 5 truncated to 128 bits, so only that prefix is compared.
std::vector<Rfc4231Case> Rfc4231Cases()
{
    return {
        {std::vector<unsigned char>(20, 0x0b), Bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {std::vector<unsigned char>(20, 0xaa), std::vector<unsigned char>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {HexToBytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<unsigned char>(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {std::vector<unsigned char>(20, 0x0c), Bytes("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b",
         "415fad6271580a531d4179bc891d87a6"},
        {std::vector<unsigned char>(131, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {std::vector<unsigned char>(131, 0xaa),
         Bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
               "be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
}

} // namespace

// Each MAC is cut to the length of its expected string. That leaves the usual 64 or 128 digits
// whole, and takes the first 32 digits, or 128 bits, in case 5. A string shortened by mistake
// would therefore weaken the check without failing it.
TEST(HmacTest, Rfc4231)
{
    int number = 1;
    // The loop keeps the returned vector alive until it ends, so c stays valid throughout.
    for (const auto& c : Rfc4231Cases()) {
        EXPECT_EQ(MacHex<HmacSha256>(c.key, c.data).substr(0, c.sha256.size()), c.sha256) << "case " << number;
        EXPECT_EQ(MacHex<HmacSha512>(c.key, c.data).substr(0, c.sha512.size()), c.sha512) << "case " << number;
        ++number;
    }
}

// Keys up to the block size are padded, longer ones hashed first: check both sides of each block
// size and the empty key (a key block of zeros). Expected values from Python's hmac module.
TEST(HmacTest, KeyLengthsAroundBlockSize)
{
    struct Case {
        size_t key_len;
        const char* sha256;
        const char* sha512;
    };
    // The block is 64 bytes for SHA-256 and 128 for SHA-512, so a row can take different paths in
    // the two: a 65-byte key is hashed first for SHA-256 but only padded for SHA-512. At 64 both
    // pad, and at 129 both hash.
    const Case cases[] = {
        {0, "eb08c1f56d5ddee07f7bdf80468083da06b64cf4fac64fe3a90883df5feacae4",
         "08fce52f6395d59c2a3fb8abb281d74ad6f112b9a9c787bcea290d94dadbc82b2ca3e5e12bf2277c7fedbb0154d5493e41bb7459f63c8e39554ea3651b812492"},
        {63, "d287673fe80f5053c0ffbaa110e77bcdef610de52e8364b50a8023ac2d64fa30",
         "b99ca62278b2b14400c6e1ab31215f003d6f4eccd2d3cbb63e16eef30153ad5dd82c86beb1962d3b170e3852ea5249f3d3e62459e0cc347053592aabb3ae633c"},
        {64, "ff215193e73e2fd7435c728d69588ee4c9b4317564f1b35082ee9d7e3a6bbc2a",
         "fe69e4f8ea984e5a0d9ea4de67feb5ee9f9c5b4589ae2ec91874d67ecfaf1abdac6e1d087cabdca72051da330a77906648ba59a414f2cb305c22783b15f9e265"},
        {65, "c3d8ccbd04ee65e7bb7d4ba407bc1c23976e6db7cd5fe3339c2e77c53005b7d3",
         "cad2d36678b8d2ae71757831b95af73789023ce276a845bb78e577214121fb7b3d1f8b327ea255b69700dd256d84a9c296d1eb26008c44655caa19ed0d7d8c9c"},
        {127, "8d8ddfea157139df6187b783549269e22622d97fd8a3072521405057e597c712",
         "9f705f895a40dc91588a93954fc1b12729a7099d142c2fe7108f4b54939673e2435a5ae7f98ec00219ee1842c48b8d565129884f1a088167b8741bdd04dea411"},
        {128, "1512f4065086168fa042ee6569efcf57f4f38f9bd29604417c7e290ebf2a4e8d",
         "f11e9476b3a4aac0cb1007ae8fd325c2e743f49b5a916bf8a37ab9054696ba720278580187af6c03776d1626483b61c98857cb693e0041fa7ee51df9156d83d3"},
        {129, "2d2b03097ce3e3e557d0e36143e2efb18fc3b698db69fb3543ccd9b9cca9329b",
         "75a758b2ff1efe721225ed368ee70e1c3d43b0e86d4a481bb66fe5300ac4f147bf00bc8e47cf2406bae9743fef8127df3506d62dbf5cfbac7e6249b6d1f9631b"},
    };
    std::vector<unsigned char> key_material(200);
    // The cast keeps the low 8 bits: i = 36 gives 255, i = 37 gives 262, stored as 6. The expected
    // values depend on this formula, so changing it means computing the table again.
    for (size_t i = 0; i < key_material.size(); ++i) key_material[i] = static_cast<unsigned char>(i * 7 + 3);
    for (const auto& c : cases) {
        // Each key is a prefix of the same material, so neighbouring rows differ only in length.
        // For length 0 the vector is empty and its data() may be null, which the constructors must
        // accept together with a zero length.
        std::vector<unsigned char> key(key_material.begin(), key_material.begin() + c.key_len);
        EXPECT_EQ(MacHex<HmacSha256>(key, Bytes("message")), c.sha256) << "key length " << c.key_len;
        EXPECT_EQ(MacHex<HmacSha512>(key, Bytes("message")), c.sha512) << "key length " << c.key_len;
    }
}

TEST(HmacTest, SplitWritesMatchOneWrite)
{
    // Index 6 is RFC case 7, with both key and data longer than a block and the MACs given in
    // full, so they can be compared without cutting. The element is copied because the vector is a
    // temporary; a reference into it would dangle after this line.
    const auto c = Rfc4231Cases()[6];
    unsigned char out256[HmacSha256::OUTPUT_SIZE];
    unsigned char out512[HmacSha512::OUTPUT_SIZE];
    HmacSha256 mac256(c.key.data(), c.key.size());
    HmacSha512 mac512(c.key.data(), c.key.size());
    // The 152 data bytes exceed both block sizes, so single-byte writes must fill a block and
    // carry on into the next for SHA-256 and SHA-512 alike.
    for (unsigned char byte : c.data) {
        mac256.Write(&byte, 1);
        mac512.Write(&byte, 1);
    }
    mac256.Finalize(out256);
    mac512.Finalize(out512);
    EXPECT_EQ(HexStrOf(std::span{out256}), c.sha256);
    EXPECT_EQ(HexStrOf(std::span{out512}), c.sha512);
}
