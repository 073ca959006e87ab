/*
 * Checks Ripemd160Hasher against published digests and hashlib values. Messages are hashed in one
 * write, in many writes and split at chosen offsets, so both the compression and the buffering of
 * partial blocks are covered, and a used hasher is reset and used again.
 */
#include <crypto/hex_base.h>
#include <crypto/ripemd160.h>
#include <test/crypto/hash_test_helpers.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hash_test;

TEST(Ripemd160Test, AuthorsVectors)
{
    // The test vectors published with RIPEMD-160 by its designers.
    struct {
        std::string msg;
        const char* hex;
    } cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
    };
    for (const auto& c : cases) EXPECT_EQ(DigestHex<Ripemd160Hasher>(Bytes(c.msg)), c.hex) << c.msg;

    // A thousand writes of 1000 bytes make one million letters. As 1000 = 15 * 64 + 40, the writes
    // do not line up with the blocks and leave bytes pending.
    const std::vector<unsigned char> chunk(1000, 'a');
    Ripemd160Hasher h;
    for (int i = 0; i < 1000; ++i) h.Write(chunk.data(), chunk.size());
    unsigned char out[20];
    h.Finalize(out);
    EXPECT_EQ(HexStrOf(out), "52783243c1697bdbe16d37f97f68f08325dc1528");
}

TEST(Ripemd160Test, PaddingBoundariesAndSplits)
{
    // Python's hashlib.new("ripemd160") over the pattern inputs.
    struct {
        // Padding takes at least nine bytes, a marker and an 8-byte length: 55 + 9 = 64 just fills
        // a block, 56 + 9 = 65 does not.
        size_t len;
        const char* hex;
    } cases[] = {
        {55, "935e7a232c4dabed6254286ea05ca31d175b3d22"}, // padding fits in the block
        {56, "b477fcc86e8e347f9fe07e97b554b43ff788a8fb"}, // padding needs another block
        {63, "e5b52637105552336a223326f57a3baade551518"},
        {64, "ef2bd6be0a9314c13666c5316793d7af7552a852"},
        {65, "2df6250e1b0b6360b52d01b033a671a2c9e2219b"},
        {1000, "8cac7c5edba28c4f089b5fc1e443b70a548a2b7c"},
    };
    for (const auto& c : cases) {
        const auto data = Pattern(c.len);
        EXPECT_EQ(DigestHex<Ripemd160Hasher>(data), c.hex) << c.len;
        for (size_t a = 0; a <= c.len; a += 7) {
            // The repeated cut a gives an empty write. With length 1000 and a = 7 the cuts 7, 7,
            // 72 make pieces of 7, 0, 65 and 928 bytes; min keeps the last cut within the message.
            EXPECT_EQ(DigestHexSplit<Ripemd160Hasher>(data, {a, a, std::min(c.len, a + 65)}), c.hex) << c.len << " at " << a;
        }
    }
}

TEST(Ripemd160Test, ResetAndHash160)
{
    Ripemd160Hasher h;
    unsigned char out[20];
    // This digest is thrown away; the call only leaves a finished state behind for Reset to clear.
    h.Write(reinterpret_cast<const unsigned char*>("junk"), 4).Finalize(out);
    h.Reset().Write(reinterpret_cast<const unsigned char*>("abc"), 3).Finalize(out);
    EXPECT_EQ(HexStrOf(out), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}
