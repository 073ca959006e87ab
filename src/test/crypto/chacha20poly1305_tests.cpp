/*
 * Checks the ChaCha20-Poly1305 cipher against published vectors, and the rekeying packet cipher
 * against a model. Several tests share the constants of one RFC vector and pass its nonce on each
 * call. The rekeying tests pass no nonce: a sender and a receiver start from equal keys and stay
 * in step because both process the same packets in the same order. Plaintext goes in and comes out
 * as two spans, either of which may be empty, and the cipher buffer must be exactly 16 bytes
 * longer than the two together.
 */
#include <crypto/chacha20poly1305.h>
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// std::byte has no implicit conversion from char, so the characters are cast one by one. A
// literal's terminating zero is not part of the view and is not copied.
std::vector<std::byte> TextBytes(std::string_view text)
{
    std::vector<std::byte> out(text.size());
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::byte>(text[i]);
    return out;
}

// RFC 8439 section 2.8.2.
const std::vector<std::byte> KEY_282 = HexStdBytes("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
const ChaCha20Nonce NONCE_282{0x00000007, 0x4746454443424140ULL}; // bytes 07 00 00 00 40 41 .. 47
const std::vector<std::byte> AAD_282 = HexStdBytes("50515253c0c1c2c3c4c5c6c7");
const std::string PLAIN_282 =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
// The second literal is the 16-byte tag. It follows directly after the 114 bytes of ciphertext,
// which is the layout Encrypt writes and Decrypt expects.
const std::string CIPHER_282 =
    "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
    "1ae10b594f09e26a7e902ecbd0600691";

} // namespace

// The RFC vector with the plaintext split between the two parts at every position.
TEST(ChaCha20Poly1305AeadTest, Rfc8439EncryptAtEverySplit)
{
    const auto plain = TextBytes(PLAIN_282);
    ChaCha20Poly1305Aead aead(KEY_282);
    // The bound is inclusive: split 0 leaves the first part empty, split 114 the second. Unless
    // the split is a multiple of 64, the join falls inside a ChaCha20 block, so the second part
    // must go on in mid-block where the first one stopped.
    for (size_t split = 0; split <= plain.size(); ++split) {
        std::vector<std::byte> cipher(plain.size() + ChaCha20Poly1305Aead::EXPANSION);
        aead.Encrypt(std::span{plain}.first(split), std::span{plain}.subspan(split), AAD_282, NONCE_282, cipher);
        ASSERT_EQ(HexOf(cipher), CIPHER_282) << "split " << split;

        // The two output sizes must add up to the cipher size less the tag: 130 - 16 = 114 at
        // every split.
        std::vector<std::byte> out1(split), out2(plain.size() - split);
        ASSERT_TRUE(aead.Decrypt(cipher, AAD_282, NONCE_282, out1, out2));
        out1.insert(out1.end(), out2.begin(), out2.end());
        EXPECT_EQ(out1, plain);
    }
}

// RFC 8439 appendix A.5: decryption of a given ciphertext and tag.
TEST(ChaCha20Poly1305AeadTest, Rfc8439Decryption)
{
    const auto key = HexStdBytes("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0");
    const ChaCha20Nonce nonce{0, 0x0807060504030201ULL}; // bytes 00 00 00 00 01 02 .. 08
    const auto aad = HexStdBytes("f33388860000000000004e91");
    const auto cipher = HexStdBytes(
        "64a0861575861af460f062c79be643bd5e805cfd345cf389f108670ac76c8cb24c6cfc18755d43eea09ee94e382d26b0bdb7b73c321b0100d4f03b7f355894cf332f830e710b97ce98c8a84abd0b948114ad176e008d33bd60f982b1ff37c8559797a06ef4f0ef61c186324e2b3506383606907b6a7c02b0f9f6157b53c867e4b9166c767b804d46a59b5216cde7a4e99040c5a40433225ee282a1b0a06c523eaf4534d7f83fa1155b0047718cbc546a0d072b04b3564eea1b422273f548271a0bb2316053fa76991955ebd63159434ecebb4e466dae5a1073a6727627097a1049e617d91d361094fa68f0ff77987130305beaba2eda04df997b714d6c6f2c29a6ad5cb4022b02709b"
        "eead9d67890cbb22392336fea1851f38");
    // The last 16 bytes are the tag and yield no plaintext.
    std::vector<std::byte> plain(cipher.size() - 16);
    ChaCha20Poly1305Aead aead(key);
    ASSERT_TRUE(aead.Decrypt(cipher, aad, nonce, plain, {}));
    EXPECT_EQ(HexOf(plain),
              "496e7465726e65742d4472616674732061726520647261667420646f63756d656e74732076616c696420666f722061206d6178696d756d206f6620736978206d6f6e74687320616e64206d617920626520757064617465642c207265706c616365642c206f72206f62736f6c65746564206279206f7468657220646f63756d656e747320617420616e792074696d652e20497420697320696e617070726f70726961746520746f2075736520496e7465726e65742d447261667473206173207265666572656e6365206d6174657269616c206f7220746f2063697465207468656d206f74686572207468616e206173202fe2809c776f726b20696e2070726f67726573732e2fe2809d");
}

// Empty plaintext: the output is the tag alone, over the padded aad and two length fields. An aad
// of 16 bytes gets no padding, one of 17 gets 15 zero bytes. Values from python3-cryptography.
TEST(ChaCha20Poly1305AeadTest, EmptyPlaintextAndAadPadding)
{
    // The bytes that Poly1305 covers in each case, the two length fields taking 16: 0 + 16 = 16,
    // then 16 + 16 = 32, then 17 + 15 + 16 = 48.
    const std::pair<size_t, const char*> cases[] = {
        {0, "a0784d7a4716f3feb4f64e7f4b39bf04"},
        {16, "036ad39dd4425642bfa17e071bded9fb"},
        {17, "6631cbf18dc05cb0e3ef9e03aadb35fd"},
    };
    ChaCha20Poly1305Aead aead(KEY_282);
    for (const auto& [aad_len, tag] : cases) {
        std::vector<std::byte> aad(aad_len);
        for (size_t i = 0; i < aad_len; ++i) aad[i] = static_cast<std::byte>(i * 5);
        std::byte cipher[16];
        aead.Encrypt({}, {}, aad, NONCE_282, cipher);
        EXPECT_EQ(HexOf(cipher), tag) << "aad length " << aad_len;
        EXPECT_TRUE(aead.Decrypt(cipher, aad, NONCE_282, {}, {}));
    }
}

// Any changed bit of ciphertext, tag or aad is rejected and the plaintext buffers stay as they were.
TEST(ChaCha20Poly1305AeadTest, TamperingIsRejected)
{
    const auto good = HexStdBytes(CIPHER_282);
    ChaCha20Poly1305Aead aead(KEY_282);
    // As long as the plaintext. Decrypt has to check the tag before it writes any output, or this
    // fill pattern would be overwritten.
    const std::vector<std::byte> sentinel(good.size() - 16, std::byte{0xA5});
    // Positions 0 to 113 hit the ciphertext and 114 to 129 the tag. The masks are 0x01 and 0x80,
    // the lowest and highest bit of the byte.
    for (size_t pos = 0; pos < good.size(); ++pos) {
        for (int bit : {0, 7}) {
            auto cipher = good;
            cipher[pos] ^= static_cast<std::byte>(1 << bit);
            auto plain1 = sentinel;
            std::vector<std::byte> plain2;
            EXPECT_FALSE(aead.Decrypt(cipher, AAD_282, NONCE_282, plain1, plain2)) << "byte " << pos;
            EXPECT_EQ(plain1, sentinel);
        }
    }
    for (size_t pos = 0; pos < AAD_282.size(); ++pos) {
        auto aad = AAD_282;
        aad[pos] ^= std::byte{0x01};
        auto plain = sentinel;
        EXPECT_FALSE(aead.Decrypt(good, aad, NONCE_282, plain, {}));
        EXPECT_EQ(plain, sentinel);
    }
    // A different nonce fails too.
    auto plain = sentinel;
    // Poly1305's one-time key is derived from the nonce, so with another nonce the same cipher and
    // aad no longer match the tag.
    EXPECT_FALSE(aead.Decrypt(good, AAD_282, {NONCE_282.first + 1, NONCE_282.second}, plain, {}));
}

// Keystream(nonce) is exactly what Encrypt XORs onto the plaintext.
TEST(ChaCha20Poly1305AeadTest, KeystreamMatchesEncryption)
{
    const auto plain = TextBytes(PLAIN_282);
    ChaCha20Poly1305Aead aead(KEY_282);
    std::vector<std::byte> ks(plain.size());
    // In RFC 8439 block 0 supplies the Poly1305 key and the message starts at block 1, so
    // Keystream has to begin at block 1 as well.
    aead.Keystream(NONCE_282, ks);
    const auto cipher = HexStdBytes(CIPHER_282);
    // Runs over the plaintext length only, as the tag is not an XOR with this keystream. First
    // byte: 'L' is 0x4c and the cipher byte 0xd3, so ks[0] must be 0x9f.
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i] ^ ks[i], cipher[i]);
}

// Packets with a one-byte header, varying contents and aad, across two rekeys. Expected values from
// an independent model built on python3-cryptography's AEAD, and again from
// test/models/rekeying_ciphers.py: nonce (packet counter, rekey counter), new key = the first 32
// bytes of block 1 of nonce (0xFFFFFFFF, rekey counter).
TEST(RekeyingChaCha20Poly1305Test, MatchesModelAcrossRekeys)
{
    std::vector<std::byte> key(32);
    for (size_t i = 0; i < 32; ++i) key[i] = static_cast<std::byte>(i * 11 + 2);
    // Both ends need the same key and the same interval, since nothing in a packet tells the
    // receiver when to rekey.
    RekeyingChaCha20Poly1305 sender(key, 224), receiver(key, 224);
    Sha256Hasher all;
    // Packets 0 to 223 use the first key, 224 to 447 the second and 448 to 459 the third.
    for (int i = 0; i < 460; ++i) {
        const std::byte header[1] = {std::byte(i % 5 == 0 ? 0x80 : 0)};
        // 13 and 41 share no factor, so any 41 packets in a row take each length from 0 to 40
        // once. The aad length cycles through 0, 8 and 16.
        std::vector<std::byte> contents((i * 13) % 41);
        for (size_t j = 0; j < contents.size(); ++j) contents[j] = static_cast<std::byte>((i + j) * 7);
        std::vector<std::byte> aad(i % 3 * 8);
        for (size_t j = 0; j < aad.size(); ++j) aad[j] = static_cast<std::byte>(i + j);

        std::vector<std::byte> cipher(1 + contents.size() + RekeyingChaCha20Poly1305::EXPANSION);
        sender.Encrypt(header, contents, aad, cipher);
        // The first packet under the second key, compared on its own so that a wrong rekey shows
        // up here and not just in the final digest. Its contents are 224 * 13 % 41 = 1 byte, which
        // gives 1 + 1 + 16 = 18 bytes.
        if (i == 224) {
            EXPECT_EQ(HexOf(cipher), "91c96f7b4b87d35bf8e556c64635e013e828");
        }
        // One digest over all the packets stands in for 460 expected strings; a change in any
        // packet or in their order changes it.
        all.Write(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());

        std::byte header_out[1];
        std::vector<std::byte> contents_out(contents.size());
        ASSERT_TRUE(receiver.Decrypt(cipher, aad, header_out, contents_out)) << "packet " << i;
        EXPECT_EQ(header_out[0], header[0]);
        EXPECT_EQ(contents_out, contents);
    }
    unsigned char digest[32];
    all.Finalize(digest);
    EXPECT_EQ(HexStrOf(std::span{digest}), "091fdfb3e6aa0e53f2c9c5b867995f163aeadf5b620b0761b60306fc5f5aa285");
}

// A packet that fails to authenticate still uses up its nonce, so the receiver switches key together
// with the sender after the 224th packet.
TEST(RekeyingChaCha20Poly1305Test, FailedPacketStillAdvances)
{
    std::vector<std::byte> key(32, std::byte{7});
    RekeyingChaCha20Poly1305 sender(key, 224), receiver(key, 224);
    // 300 packets run well past the switch at 224, so a receiver that was one packet behind would
    // be caught.
    for (int i = 0; i < 300; ++i) {
        const std::byte contents[5] = {std::byte(i), std::byte(1), std::byte(2), std::byte(3), std::byte(4)};
        std::byte cipher[5 + RekeyingChaCha20Poly1305::EXPANSION];
        sender.Encrypt({}, contents, {}, cipher);
        // Changed after Encrypt, so only the receiver is affected. If it did not count this
        // packet, it would try packet 10 with the nonce of packet 9, and that one would fail too.
        if (i == 9) cipher[0] ^= std::byte{1};
        std::byte out[5] = {};
        const bool ok = receiver.Decrypt(cipher, {}, {}, out);
        EXPECT_EQ(ok, i != 9) << "packet " << i;
        if (ok) {
            EXPECT_TRUE(std::equal(out, out + 5, contents));
        }
    }
}

// EXPECT_DEATH runs its statement in a child process, so the same object can be used again
// afterwards. The patterns match the text of the failed check, so rewording a check means changing
// them too.
TEST(ChaCha20Poly1305AeadDeathTest, WrongSizesStop)
{
    ChaCha20Poly1305Aead aead(KEY_282);
    std::byte plain[10] = {};
    // One byte short: 10 bytes of plaintext need 26.
    std::byte cipher[25];
    EXPECT_DEATH(aead.Encrypt(plain, {}, {}, NONCE_282, cipher),
                 "cipher.size\\(\\) == plain1.size\\(\\) \\+ plain2.size\\(\\) \\+ EXPANSION");
    EXPECT_DEATH(aead.Decrypt(cipher, {}, NONCE_282, plain, {}),
                 "cipher.size\\(\\) == plain1.size\\(\\) \\+ plain2.size\\(\\) \\+ EXPANSION");
    std::byte short_key[16] = {};
    EXPECT_DEATH(aead.SetKey(short_key), "key.size\\(\\) == KEYLEN");
}
