// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <hash.h>

#include <crypto/hex_base.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

// Expected digests come from Python's hashlib and hmac modules; the MurmurHash3 values from
// test/models/murmur3.py, a short model of the published algorithm that reproduces its published
// test values.

namespace {

// With nothing written the result is SHA-256 applied twice to the empty message. GetHex prints the
// last stored byte first, so the expected text is the reversed digest.
TEST(HashWriterTest, DoubleHashOfNothing)
{
    HashWriter w;
    EXPECT_EQ(w.DoubleHash().GetHex(), "56944c5d3f98413ef45cf54545538103cc9f298e0575820ad3591376e2e0f65d");
}

TEST(HashWriterTest, HashesTheSerializedBytes)
{
    // 01000000 03 616263 feffffffffffffff
    HashWriter w;
    w << uint32_t{1} << std::string{"abc"} << int64_t{-2};
    // Four bytes for the integer, one for the string length, three letters and eight bytes for the
    // 64-bit value: 16 in all.
    EXPECT_EQ(w.BytesWritten(), 4U + 1U + 3U + 8U);
    // The copy has to be taken before DoubleHash, which finishes the state of the writer it is
    // called on.
    HashWriter copy = w; // a copy continues from the same state
    EXPECT_EQ(w.DoubleHash().GetHex(), "eba413943d5c29bc3cff08446bb175106d463ada07854267474ec6cbfff39d76");
    EXPECT_EQ(copy.DoubleHash().GetHex(), "eba413943d5c29bc3cff08446bb175106d463ada07854267474ec6cbfff39d76");
}

TEST(HashWriterTest, TaggedHashes)
{
    const struct {
        std::string tag;
        std::string message_hex;
        const char* tagged; //!< SHA-256(SHA-256(tag) || SHA-256(tag) || message), shown reversed
    } cases[] = {
        {"TapLeaf", "", "cbfa0621df37662ca57697e5847b6abaf92934a1a5624916f8d177a388c21252"},
        {"Vessaro block hash PoW XOR key", "000102030405060708090a0b0c0d0e0f", "b809d657ff8a95776126edffbd20cdf0bd363e393ccb315df8108f6f1e1714a6"},
        {"", "616263", "16086acee125677017bd1589b3d2d31cd901cf6c4a4514fc7755eea2e026f5d7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        HashWriter w = MakeTaggedHashWriter(c.tag);
        // The two 32-byte tag digests are already in the writer and count as written bytes, before
        // any message is added.
        EXPECT_EQ(w.BytesWritten(), 64U);
        const std::vector<unsigned char> message = HexToBytes(c.message_hex);
        // A span goes in as raw bytes with no length in front. A length prefix would become part
        // of the message and change the digest.
        w << std::span<const unsigned char>{message};
        EXPECT_EQ(w.SingleHash().GetHex(), c.tagged);
    }
    // Finished at once it is the SHA-256 of the two tag digests alone.
    EXPECT_EQ(MakeTaggedHashWriter("Vessaro block hash PoW XOR key").SingleHash().GetHex(),
              "e6e2f2a77a9abf53e9adf7cf66d4bc6eb646cfad94e48a3190d70726fd388268");
}

TEST(HashHelpersTest, Sha256Of256)
{
    uint256 in;
    // Thirty-two different byte values, so a swapped or reversed input cannot give the expected
    // digest, which is that of one SHA-256 pass.
    for (int i = 0; i < 32; ++i) in.data()[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(Sha256Of256(in).GetHex(), "dd10d71b58b8c1abc8b22d739ca412f44f5bb2bb485412916633c46629cd0d63");
}

TEST(HashHelpersTest, Hash160)
{
    std::array<unsigned char, 20> out;
    Hash160Hasher h;
    h.Finalize(out);
    // HexStrOf prints the bytes in stored order, unlike GetHex on a 256-bit value.
    EXPECT_EQ(HexStrOf(out), "b472a266d0bd89c13706a4132ccfb16f7c3b9fcb");

    // The compressed generator point, written in two pieces.
    const auto pub = HexToBytes("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    // The hasher was finished above, so it needs Reset before it takes new input. The pieces of 10
    // and 23 bytes must hash like the 33 bytes in one write.
    h.Reset().Write(std::span{pub}.first(10)).Write(std::span{pub}.subspan(10));
    h.Finalize(out);
    EXPECT_EQ(HexStrOf(out), "751e76e8199196d454941c45d1b3a323f1433bd6");
}

TEST(HashHelpersTest, Bip32ChildHash)
{
    std::array<unsigned char, 32> chain_code;
    std::array<unsigned char, 32> data;
    // The offsets 100 and 200 keep the two inputs distinct and still fit a byte (the largest value
    // is 231), so mixing up key and data would show.
    for (int i = 0; i < 32; ++i) {
        chain_code[i] = static_cast<unsigned char>(100 + i);
        data[i] = static_cast<unsigned char>(200 + i);
    }
    std::array<unsigned char, 64> out;
    // BIP32 uses the chain code as the HMAC-SHA512 key over header byte, data and big-endian
    // index, 1 + 32 + 4 = 37 bytes. The index has its top bit set, so all four index bytes are
    // checked for order.
    Bip32ChildHash(chain_code, 0x80000001, 0x02, data, out);
    EXPECT_EQ(HexStrOf(out), "268827e9cec34888cf0751c9ca2fd2d29f5a8792d8823d1d015b622a479baccd"
                             "353ce19eb1ee132ef5b6a8a35b590efaddfbc6addb6eed8c5db1c088a2be25b1");
}

TEST(HashHelpersTest, Murmur3Hash32)
{
    // The algorithm takes four bytes at a time and handles the rest apart. The inputs leave rests
    // of 0, 1, 2 and 3 bytes: 13 bytes are three blocks and one byte, 43 are ten blocks and three.
    // The empty inputs show the seed going through the final mixing alone.
    const struct {
        uint32_t seed;
        const char* data_hex;
        uint32_t hash;
    } cases[] = {
        {0x00000000U, "", 0x00000000U},
        {0x00000001U, "", 0x514e28b7U},
        {0xffffffffU, "", 0x81f16f39U},
        {0x00000000U, "00000000", 0x2362f9deU},
        {0x9747b28cU, "61616161", 0x5a97808aU},
        {0x9747b28cU, "61", 0x7fa09ea6U},
        {0x9747b28cU, "6162", 0x74875592U},
        {0x9747b28cU, "616263", 0xc84a62ddU},
        {0x9747b28cU, "61626364", 0xf0478627U},
        {0x9747b28cU, "48656c6c6f2c20776f726c6421", 0x24884cbaU},
        {0x9747b28cU, "54686520717569636b2062726f776e20666f78206a756d7073206f76657220746865206c617a7920646f67", 0x2fa826cdU},
        {0xfba4c795U, "00", 0xea3f0b17U},
        {0x00000000U, "ffffff", 0xbf12a026U},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_hex);
        EXPECT_EQ(Murmur3Hash32(c.seed, HexToBytes(c.data_hex)), c.hash);
    }
}

// 01000000 03616263 feffffffffffffff, double SHA-256 shown reversed (Python hashlib).
constexpr const char* MESSAGE_HEX = "0100000003616263feffffffffffffff";
constexpr const char* MESSAGE_HASH = "eba413943d5c29bc3cff08446bb175106d463ada07854267474ec6cbfff39d76";

TEST(ChecksumWriterTest, WritesThroughAndHashes)
{
    DataStream dest;
    ChecksumWriter cw{dest};
    cw << uint32_t{1} << std::string{"abc"} << int64_t{-2};
    // The destination must hold exactly the serialized bytes, so hashing neither adds to nor holds
    // back what is written.
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{dest.data(), dest.size()}), MESSAGE_HEX);
    EXPECT_EQ(cw.DoubleHash().GetHex(), MESSAGE_HASH);

    // Parameters of the destination stream are visible through the writer.
    StreamWithParams with_params{dest, TX_NO_WITNESS};
    ChecksumWriter over_params{with_params};
    EXPECT_FALSE(over_params.GetParams<TransactionFormat>().with_witness);
}

TEST(HashVerifierTest, HashesWhatItReadsSkipsAndIsFed)
{
    // The same message as in the writer tests, now hashed while it is being read, so both
    // directions have to agree on one digest.
    DataStream source{HexToBytes(MESSAGE_HEX)};
    HashVerifier verifier{source};
    uint32_t a;
    std::string b;
    int64_t c;
    verifier >> a >> b >> c;
    EXPECT_EQ(a, 1U);
    EXPECT_EQ(b, "abc");
    EXPECT_EQ(c, -2);
    EXPECT_EQ(verifier.DoubleHash().GetHex(), MESSAGE_HASH);

    // The first four bytes fed directly, the next four skipped, the rest read.
    DataStream rest{HexToBytes(std::string{MESSAGE_HEX}.substr(8))};
    HashVerifier partial{rest};
    // Writing into the verifier feeds the hash and takes nothing from the source.
    partial << uint32_t{1};
    // Skips 03 61 62 63, the string with its length byte. Skipped bytes still enter the hash, or
    // the digest would differ from that of the full message.
    partial.ignore(4);
    partial >> c;
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(partial.DoubleHash().GetHex(), MESSAGE_HASH);
}

TEST(HashVerifierTest, OverABufferedFile)
{
    std::FILE* handle = std::tmpfile();
    ASSERT_NE(handle, nullptr);
    AutoFile file{handle};
    const auto bytes = HexToBytes(MESSAGE_HEX);
    file << std::span<const unsigned char>{bytes};
    // After the write the file position is at the end, so reading has to start with a seek back.
    file.seek(0, SEEK_SET);
    BufferedReader reader{file};
    HashVerifier verifier{reader};
    uint32_t a;
    std::string b;
    int64_t c;
    verifier >> a >> b >> c;
    EXPECT_EQ(verifier.DoubleHash().GetHex(), MESSAGE_HASH);
    uint8_t more;
    // All 16 bytes have been read, so one more must fail and not return a made-up value.
    EXPECT_THROW(verifier >> more, std::ios_base::failure);
}

} // namespace
