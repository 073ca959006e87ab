#include <crypto/aes.h>
#include <crypto/hex_base.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Counting(size_t n)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
    return v;
}

std::string Hex(const std::vector<unsigned char>& v, size_t n)
{
    return HexStrOf(std::span{v}.first(n));
}

// NIST SP 800-38A F.2.5 / F.2.6 (CBC-AES256).
const std::vector<unsigned char> CBC_KEY = HexToBytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::vector<unsigned char> CBC_IV = Counting(16);
const std::vector<unsigned char> CBC_PLAIN = HexToBytes(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::string CBC_CIPHER =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

/** Ciphertext of exactly these plaintext blocks, so that the padding check can be fed any last block. */
std::vector<unsigned char> CipherOfRawBlocks(const std::vector<unsigned char>& plain)
{
    Aes256CbcEncryptor enc(CBC_KEY.data(), CBC_IV.data(), false);
    std::vector<unsigned char> out(plain.size());
    EXPECT_EQ(enc.Encrypt(plain.data(), static_cast<int>(plain.size()), out.data()), static_cast<int>(plain.size()));
    return out;
}

int DecryptPadded(const std::vector<unsigned char>& cipher, std::vector<unsigned char>& out)
{
    Aes256CbcDecryptor dec(CBC_KEY.data(), CBC_IV.data(), true);
    out.assign(cipher.size(), 0);
    return dec.Decrypt(cipher.data(), static_cast<int>(cipher.size()), out.data());
}

} // namespace

// FIPS 197 appendix C: the same plaintext under 128-, 192- and 256-bit keys 00 01 02 ...
TEST(AesTest, Fips197Examples)
{
    const auto plain = HexToBytes("00112233445566778899aabbccddeeff");
    std::vector<unsigned char> out(16), back(16);

    Aes128Context c128;
    Aes128Init(&c128, Counting(16).data());
    Aes128EncryptBlocks(&c128, 1, out.data(), plain.data());
    EXPECT_EQ(Hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    Aes128DecryptBlocks(&c128, 1, back.data(), out.data());
    EXPECT_EQ(back, plain);

    Aes192Context c192;
    Aes192Init(&c192, Counting(24).data());
    Aes192EncryptBlocks(&c192, 1, out.data(), plain.data());
    EXPECT_EQ(Hex(out, 16), "dda97ca4864cdfe06eaf70a0ec0d7191");
    Aes192DecryptBlocks(&c192, 1, back.data(), out.data());
    EXPECT_EQ(back, plain);

    const auto key256 = Counting(32);
    Aes256Encryptor enc(key256.data());
    enc.Encrypt(out.data(), plain.data());
    EXPECT_EQ(Hex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
    Aes256Decryptor dec(key256.data());
    dec.Decrypt(back.data(), out.data());
    EXPECT_EQ(back, plain);
}

// Several blocks in one call are independent (ECB), in place as well.
TEST(AesTest, MultipleBlocksInPlace)
{
    Aes256Context ctx;
    Aes256Init(&ctx, CBC_KEY.data());
    std::vector<unsigned char> data = CBC_PLAIN;
    Aes256EncryptBlocks(&ctx, 4, data.data(), data.data());
    for (size_t i = 0; i < 4; ++i) {
        std::vector<unsigned char> single(16);
        Aes256EncryptBlocks(&ctx, 1, single.data(), CBC_PLAIN.data() + 16 * i);
        EXPECT_TRUE(std::equal(single.begin(), single.end(), data.begin() + 16 * i));
    }
    Aes256DecryptBlocks(&ctx, 4, data.data(), data.data());
    EXPECT_EQ(data, CBC_PLAIN);
}

TEST(AesCbcTest, Sp800_38aWithoutPadding)
{
    Aes256CbcEncryptor enc(CBC_KEY.data(), CBC_IV.data(), false);
    std::vector<unsigned char> out(64);
    EXPECT_EQ(enc.Encrypt(CBC_PLAIN.data(), 64, out.data()), 64);
    EXPECT_EQ(Hex(out, 64), CBC_CIPHER);
    // The IV does not advance: a second call repeats the output.
    std::vector<unsigned char> again(64);
    EXPECT_EQ(enc.Encrypt(CBC_PLAIN.data(), 64, again.data()), 64);
    EXPECT_EQ(again, out);

    Aes256CbcDecryptor dec(CBC_KEY.data(), CBC_IV.data(), false);
    std::vector<unsigned char> back(64);
    EXPECT_EQ(dec.Decrypt(out.data(), 64, back.data()), 64);
    EXPECT_EQ(back, CBC_PLAIN);
    // In place.
    EXPECT_EQ(dec.Decrypt(out.data(), 64, out.data()), 64);
    EXPECT_EQ(out, CBC_PLAIN);
}

// Sizes and results with PKCS#7 padding; ciphertexts from python3-cryptography.
TEST(AesCbcTest, PaddedEncryptionAndRoundTrip)
{
    std::vector<unsigned char> msg(64);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<unsigned char>(i * 17 + 3);
    const std::pair<int, const char*> cases[] = {
        {1, "93606db43c3c82de8827b5d48df8507d"},
        {15, "88cf3aaaa90f4338079cc84aea560439"},
        {16, "42f7ecb3d46af27592b1d828e385dd00e989a9c5543580ebfde4ac75853debd6"},
        {20, "42f7ecb3d46af27592b1d828e385dd00368ebd857227dbe299eaa91e5e527eae"},
        {31, "42f7ecb3d46af27592b1d828e385dd00b102d20dd938f4e1fafcab803cef4831"},
        {32, "42f7ecb3d46af27592b1d828e385dd00cdc0559ee2a47330ed3f56a2ae9c3423b5d7f2a9a7f24dbfe6f03cb5c509d693"},
        {33, "42f7ecb3d46af27592b1d828e385dd00cdc0559ee2a47330ed3f56a2ae9c3423fdb979da574267300d539202d91e8d57"},
    };
    Aes256CbcEncryptor enc(CBC_KEY.data(), CBC_IV.data(), true);
    for (const auto& [size, expected] : cases) {
        std::vector<unsigned char> out(size + 16);
        const int written = enc.Encrypt(msg.data(), size, out.data());
        EXPECT_EQ(written, 16 * (size / 16 + 1)) << "size " << size;
        EXPECT_EQ(Hex(out, written), expected) << "size " << size;

        std::vector<unsigned char> back;
        out.resize(written);
        EXPECT_EQ(DecryptPadded(out, back), size);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + size, msg.begin()));
    }
}

TEST(AesCbcTest, RefusedInputs)
{
    std::vector<unsigned char> data(32, 1), out(48);
    Aes256CbcEncryptor padded(CBC_KEY.data(), CBC_IV.data(), true);
    Aes256CbcEncryptor raw(CBC_KEY.data(), CBC_IV.data(), false);
    EXPECT_EQ(padded.Encrypt(data.data(), 0, out.data()), 0);
    EXPECT_EQ(padded.Encrypt(nullptr, 16, out.data()), 0);
    EXPECT_EQ(padded.Encrypt(data.data(), 16, nullptr), 0);
    EXPECT_EQ(raw.Encrypt(data.data(), 20, out.data()), 0);
    EXPECT_EQ(raw.Encrypt(data.data(), 32, out.data()), 32);

    Aes256CbcDecryptor dec_raw(CBC_KEY.data(), CBC_IV.data(), false);
    Aes256CbcDecryptor dec_padded(CBC_KEY.data(), CBC_IV.data(), true);
    EXPECT_EQ(dec_raw.Decrypt(data.data(), 8, out.data()), 0);
    EXPECT_EQ(dec_raw.Decrypt(data.data(), 0, out.data()), 0);
    EXPECT_EQ(dec_raw.Decrypt(nullptr, 16, out.data()), 0);
    EXPECT_EQ(dec_padded.Decrypt(data.data(), 17, out.data()), 0);
    // Without padding any content decrypts.
    EXPECT_EQ(dec_raw.Decrypt(data.data(), 32, out.data()), 32);
}

// The padding check: valid endings give the length without padding, anything else 0.
TEST(AesCbcTest, PaddingCheck)
{
    const auto with_last_block = [](const std::vector<unsigned char>& tail) {
        std::vector<unsigned char> plain(32, 0x41);
        std::copy(tail.begin(), tail.end(), plain.begin() + 16);
        return plain;
    };
    struct Case {
        std::vector<unsigned char> last_block;
        int expected;
    };
    std::vector<unsigned char> ok3(16, 0x41), bad_last0(16, 0x41), bad_17(16, 0x41), bad3a(16, 0x41), bad3b(16, 0x41);
    ok3[13] = ok3[14] = ok3[15] = 3;
    bad_last0[15] = 0;
    bad_17[15] = 17;
    bad3a[13] = 2, bad3a[14] = 3, bad3a[15] = 3;  // first of the three is wrong
    bad3b[13] = 3, bad3b[14] = 4, bad3b[15] = 3;  // middle one is wrong
    std::vector<unsigned char> one(16, 0x41);
    one[15] = 1;
    const std::vector<Case> cases = {
        {ok3, 32 - 3},
        {one, 32 - 1},
        {std::vector<unsigned char>(16, 16), 16},
        {bad_last0, 0},
        {bad_17, 0},
        {bad3a, 0},
        {bad3b, 0},
        {std::vector<unsigned char>(16, 0xff), 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto plain = with_last_block(cases[i].last_block);
        std::vector<unsigned char> out;
        EXPECT_EQ(DecryptPadded(CipherOfRawBlocks(plain), out), cases[i].expected) << "case " << i;
        // Even with bad padding every decrypted byte is written.
        EXPECT_EQ(out, plain) << "case " << i;
    }

    // A lone block of sixteen 16s decrypts to nothing, which reads the same as a failure.
    std::vector<unsigned char> out;
    EXPECT_EQ(DecryptPadded(CipherOfRawBlocks(std::vector<unsigned char>(16, 16)), out), 0);
}
