// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/crypter.h>

#include <crypto/hex_base.h>
#include <key.h>
#include <pubkey.h>
#include <test/lib/hex.h>
#include <uint256.h>
#include <wallet/keypool.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace wallet {
namespace {

std::string Hex(std::span<const unsigned char> bytes) { return HexStrOf(bytes); }

} // namespace

/** Where a crypter keeps its key and IV: buffers of the locked pool, which stay mapped after they are given back. */
class PassphraseCrypterTestAccess
{
public:
    static std::span<const unsigned char> Key(const PassphraseCrypter& c) { return {c.m_key.data(), c.m_key.size()}; }
    static std::span<const unsigned char> Iv(const PassphraseCrypter& c) { return {c.m_iv.data(), c.m_iv.size()}; }
};

namespace {

class PassphraseCrypterTest : public testing::Test
{
protected:
    void SetUp() override { UseEllipticCurveContext(); }
};

CKeyingMaterial Material(const std::string& hex)
{
    const auto bytes{HexBytes(hex)};
    return CKeyingMaterial(bytes.begin(), bytes.end());
}

/** SHA-512 applied `count` times to passphrase || salt, by Python's hashlib: key || IV in hex. */
std::string PythonStretch(const std::string& pass_hex, const std::string& salt_hex, unsigned count)
{
    return RunPython(R"(
import hashlib, sys
h = hashlib.sha512(bytes.fromhex(sys.argv[1]) + bytes.fromhex(sys.argv[2])).digest()
for _ in range(int(sys.argv[3]) - 1):
    h = hashlib.sha512(h).digest()
print(h[:48].hex(), end="")
)",
                     {pass_hex, salt_hex, std::to_string(count)});
}

TEST_F(PassphraseCrypterTest, StretchMatchesIteratedSha512)
{
    const std::string salt{"0102030405060708"};
    // Both the first step alone and one further hash of the 64-byte digest; an empty passphrase
    // and one with an embedded zero byte, which is hashed whole.
    for (const std::string pass : {"", "736563726574", "7365630072657421"}) {
        for (const unsigned count : {1u, 2u, 7u}) {
            unsigned char key[32], iv[16];
            const auto pass_bytes{HexBytes(pass)};
            ASSERT_EQ(PassphraseCrypter::StretchPassphrase(HexBytes(salt), pass_bytes, count, key, iv), 32);
            EXPECT_EQ(Hex(key) + Hex(iv), PythonStretch(pass, salt, count)) << pass << " " << count;
        }
    }
    unsigned char key[32], iv[16];
    EXPECT_EQ(PassphraseCrypter::StretchPassphrase(HexBytes(salt), {}, 0, key, iv), 0);
    EXPECT_EQ(PassphraseCrypter::StretchPassphrase(HexBytes(salt), {}, 1, nullptr, iv), 0);
    EXPECT_EQ(PassphraseCrypter::StretchPassphrase(HexBytes(salt), {}, 1, key, nullptr), 0);
}

TEST_F(PassphraseCrypterTest, DerivationRefusals)
{
    const SecureString pass{"passphrase"};
    PassphraseCrypter crypter;
    EXPECT_TRUE(crypter.DeriveKeyFromPassphrase(pass, HexBytes("0102030405060708"), 25000, 0));
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(pass, HexBytes("0102030405060708"), 0, 0));
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(pass, HexBytes("01020304050607"), 1, 0));
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(pass, HexBytes("010203040506070809"), 1, 0));
    // A refused count or salt leaves the installed key in place.
    std::vector<unsigned char> out;
    EXPECT_TRUE(crypter.Encrypt(Material("00"), out));
    // An unknown method wipes it.
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(pass, HexBytes("0102030405060708"), 1, 1));
    EXPECT_FALSE(crypter.Encrypt(Material("00"), out));

    PassphraseCrypter fresh;
    EXPECT_FALSE(fresh.Encrypt(Material("00"), out));
    CKeyingMaterial plain;
    EXPECT_FALSE(fresh.Decrypt(std::vector<unsigned char>(16), plain));
    EXPECT_FALSE(fresh.SetKeyMaterial(std::vector<unsigned char>(31), std::vector<unsigned char>(16)));
    EXPECT_FALSE(fresh.SetKeyMaterial(std::vector<unsigned char>(32), std::vector<unsigned char>(15)));
}

// NIST SP 800-38A F.2.5 (CBC-AES256.Encrypt), with PKCS#7 padding appended: the padding block is
// the encryption of sixteen 0x10 bytes chained on the last ciphertext block (from openssl).
const std::string NIST_KEY{"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"};
const std::string NIST_IV{"000102030405060708090a0b0c0d0e0f"};
const std::string NIST_PLAIN{"6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"};
const std::string NIST_CIPHER{"f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                              "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"};

TEST_F(PassphraseCrypterTest, NistCbcVectorsWithPadding)
{
    PassphraseCrypter crypter;
    ASSERT_TRUE(crypter.SetKeyMaterial(HexBytes(NIST_KEY), HexBytes(NIST_IV)));
    std::vector<unsigned char> cipher;
    ASSERT_TRUE(crypter.Encrypt(Material(NIST_PLAIN), cipher));
    ASSERT_EQ(cipher.size(), 80u);
    EXPECT_EQ(Hex(std::span{cipher}.first(64)), NIST_CIPHER);
    const std::string padded_hex{RunPython(R"(
import subprocess, sys
out = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", sys.argv[1], "-iv", sys.argv[2]],
                     input=bytes.fromhex(sys.argv[3]), capture_output=True, check=True).stdout
print(out.hex(), end="")
)",
                                           {NIST_KEY, NIST_IV, NIST_PLAIN})};
    EXPECT_EQ(Hex(cipher), padded_hex);

    CKeyingMaterial plain;
    ASSERT_TRUE(crypter.Decrypt(cipher, plain));
    EXPECT_EQ(Hex(plain), NIST_PLAIN);
}

TEST_F(PassphraseCrypterTest, PaddingSizes)
{
    PassphraseCrypter crypter;
    ASSERT_TRUE(crypter.SetKeyMaterial(HexBytes(NIST_KEY), HexBytes(NIST_IV)));
    for (const auto& [in, out] : std::vector<std::pair<size_t, size_t>>{{16, 32}, {32, 48}, {1, 16}, {15, 16}}) {
        std::vector<unsigned char> cipher;
        const CKeyingMaterial plain(in, 0x5a);
        ASSERT_TRUE(crypter.Encrypt(plain, cipher)) << in;
        EXPECT_EQ(cipher.size(), out) << in;
        CKeyingMaterial back;
        ASSERT_TRUE(crypter.Decrypt(cipher, back));
        EXPECT_EQ(back, plain);
    }
    for (const size_t bad : {0u, 15u, 47u}) {
        CKeyingMaterial back;
        EXPECT_FALSE(crypter.Decrypt(std::vector<unsigned char>(bad, 0x11), back)) << bad;
    }
}

TEST_F(PassphraseCrypterTest, SecretIvIsDoubleSha256OfThePublicKey)
{
    const CKey key{CreateRandomPrivateKey(true)};
    CKey uncompressed;
    uncompressed.Set(std::span{key.begin(), key.end()}, false);
    for (const CPubKey& pubkey : {key.DerivePublicKey(), uncompressed.DerivePublicKey()}) {
        const std::string expected{RunPython(R"(
import hashlib, sys
b = bytes.fromhex(sys.argv[1])
print(hashlib.sha256(hashlib.sha256(b).digest()).digest().hex(), end="")
)",
                                             {Hex(pubkey.bytes())})};
        const uint256 iv{SecretIvSource(pubkey)};
        EXPECT_EQ(Hex(std::span{iv.begin(), 32}), expected);
    }
}

TEST_F(PassphraseCrypterTest, DecryptPrivateKeyChecksKeyIvAndForm)
{
    const CKeyingMaterial master(32, 0x42);
    const CKeyingMaterial other_master(32, 0x43);
    const CKey key{CreateRandomPrivateKey(true)};
    const CPubKey pubkey{key.DerivePublicKey()};
    CKey uncompressed;
    uncompressed.Set(std::span{key.begin(), key.end()}, false);
    const CPubKey long_pubkey{uncompressed.DerivePublicKey()};

    const CKeyingMaterial secret(key.begin(), key.end());
    std::vector<unsigned char> crypted;
    ASSERT_TRUE(EncryptWithMasterKey(master, secret, SecretIvSource(pubkey), crypted));
    EXPECT_EQ(crypted.size(), 48u);

    CKey out;
    ASSERT_TRUE(DecryptPrivateKey(master, crypted, pubkey, out));
    EXPECT_TRUE(out == key);
    EXPECT_FALSE(DecryptPrivateKey(other_master, crypted, pubkey, out));
    // The other form of the same key gives another IV, and the result's form must match.
    EXPECT_FALSE(DecryptPrivateKey(master, crypted, long_pubkey, out));
    // The right IV source under the wrong form still fails on the form.
    std::vector<unsigned char> crypted_long;
    ASSERT_TRUE(EncryptWithMasterKey(master, secret, SecretIvSource(long_pubkey), crypted_long));
    EXPECT_FALSE(DecryptPrivateKey(master, crypted_long, pubkey, out));
    ASSERT_TRUE(DecryptPrivateKey(master, crypted_long, long_pubkey, out));
    EXPECT_FALSE(out.IsCompressed());
    // A wrong IV: decrypt with the IV source of another key.
    EXPECT_FALSE(DecryptPrivateKey(master, crypted, CreateRandomPrivateKey(true).DerivePublicKey(), out));
    // A locked wallet's master key is empty.
    EXPECT_FALSE(EncryptWithMasterKey(CKeyingMaterial{}, secret, SecretIvSource(pubkey), crypted));
    CKeyingMaterial plain;
    EXPECT_FALSE(DecryptWithMasterKey(CKeyingMaterial{}, crypted, SecretIvSource(pubkey), plain));
}

TEST_F(PassphraseCrypterTest, MasterKeyRecordDefaults)
{
    const CMasterKey master_key;
    EXPECT_EQ(master_key.derivation_method, 0u);
    EXPECT_EQ(master_key.nDeriveIterations, 25000u);
    EXPECT_TRUE(master_key.other_derivation_params.empty());
}

TEST_F(PassphraseCrypterTest, KeyPoolEntryConstructors)
{
    const KeyPoolEntry blank;
    EXPECT_FALSE(blank.vchPubKey.IsValid());
    EXPECT_FALSE(blank.fInternal);
    EXPECT_FALSE(blank.m_pre_split);
    const CPubKey pubkey{CreateRandomPrivateKey(true).DerivePublicKey()};
    const KeyPoolEntry entry{pubkey, true};
    EXPECT_EQ(entry.vchPubKey, pubkey);
    EXPECT_TRUE(entry.fInternal);
    EXPECT_FALSE(entry.m_pre_split);
}

// The memory that held a crypter's key and IV reads as zeros once it is gone, before the pool hands
// it out again: for a key installed directly and for one derived from a passphrase.
TEST_F(PassphraseCrypterTest, KeyAndIvAreWipedWhenTheCrypterGoes)
{
    const std::vector<unsigned char> key(WALLET_CRYPTO_KEY_SIZE, 0xa5);
    const std::vector<unsigned char> iv(WALLET_CRYPTO_IV_SIZE, 0x5a);
    const std::vector<unsigned char> salt(WALLET_CRYPTO_SALT_SIZE, 0x01);
    SecureString passphrase;
    passphrase.reserve(32);
    passphrase = "a passphrase";
    const std::vector<std::function<bool(PassphraseCrypter&)>> fills{
        [&](PassphraseCrypter& c) { return c.SetKeyMaterial(key, iv); },
        [&](PassphraseCrypter& c) { return c.DeriveKeyFromPassphrase(passphrase, salt, 1, 0); },
    };
    const std::string zero_key(2 * WALLET_CRYPTO_KEY_SIZE, '0');
    const std::string zero_iv(2 * WALLET_CRYPTO_IV_SIZE, '0');
    for (size_t i = 0; i < fills.size(); ++i) {
        SCOPED_TRACE(i);
        std::span<const unsigned char> held_key, held_iv;
        {
            PassphraseCrypter crypter;
            ASSERT_TRUE(fills[i](crypter));
            held_key = PassphraseCrypterTestAccess::Key(crypter);
            held_iv = PassphraseCrypterTestAccess::Iv(crypter);
            ASSERT_EQ(held_key.size(), WALLET_CRYPTO_KEY_SIZE);
            ASSERT_EQ(held_iv.size(), WALLET_CRYPTO_IV_SIZE);
            ASSERT_NE(Hex(held_key), zero_key);
            ASSERT_NE(Hex(held_iv), zero_iv);
            if (i == 0) {
                ASSERT_EQ(Hex(held_key) + Hex(held_iv), Hex(key) + Hex(iv));
            }
        }
        EXPECT_EQ(Hex(held_key), zero_key);
        EXPECT_EQ(Hex(held_iv), zero_iv);
    }
}

} // namespace
} // namespace wallet
