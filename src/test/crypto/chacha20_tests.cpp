#include <crypto/chacha20.h>
#include <crypto/chacha20_impl.h>
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::byte> TextBytes(std::string_view text)
{
    std::vector<std::byte> out(text.size());
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::byte>(text[i]);
    return out;
}

std::vector<std::byte> KeyFromFormula(unsigned mul, unsigned add)
{
    std::vector<std::byte> key(32);
    for (unsigned i = 0; i < 32; ++i) key[i] = static_cast<std::byte>(i * mul + add);
    return key;
}

std::string Sha256Hex(std::span<const std::byte> data)
{
    unsigned char out[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher().Write(reinterpret_cast<const unsigned char*>(data.data()), data.size()).Finalize(out);
    return HexStrOf(std::span{out});
}

/** Nonce from its 12 bytes, as RFC 8439 writes it. */
ChaCha20Nonce NonceFromBytes(std::string_view hex)
{
    const auto b = HexToBytes(hex);
    uint32_t first = 0;
    uint64_t second = 0;
    for (int i = 0; i < 4; ++i) first |= uint32_t{b[i]} << (8 * i);
    for (int i = 0; i < 8; ++i) second |= uint64_t{b[4 + i]} << (8 * i);
    return {first, second};
}

const char* const IETF_TEXT =
    "Any submission to the IETF intended by the Contributor for publication as all or part of an IETF "
    "Internet-Draft or RFC and any statement made within the context of an IETF activity is considered an "
    "\"IETF Contribution\". Such statements include oral statements in IETF sessions, as well as written and "
    "electronic communications made at any time or place, which are addressed to";

const char* const JABBERWOCKY =
    "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the borogoves,\n"
    "And the mome raths outgrabe.";

} // namespace

// RFC 8439 section 2.3.2 and appendix A.1: the block function.
TEST(ChaCha20Test, BlockFunctionVectors)
{
    struct Case {
        std::vector<std::byte> key;
        const char* nonce;
        uint32_t counter;
        const char* block;
    };
    std::vector<std::byte> key_one(32);
    key_one[31] = std::byte{1};
    std::vector<std::byte> key_ff(32);
    key_ff[1] = std::byte{0xff};
    const Case cases[] = {
        {KeyFromFormula(1, 0), "000000090000004a00000000", 1,
         "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
        {std::vector<std::byte>(32), "000000000000000000000000", 0,
         "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
        {std::vector<std::byte>(32), "000000000000000000000000", 1,
         "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
        {key_one, "000000000000000000000000", 1,
         "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a8eca00bbb4a73bdad192b5c42f73f2fd4e273644c8b36125a64addeb006c13a0"},
        {key_ff, "000000000000000000000000", 2,
         "72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca13b25aa26cb4a648cb9b9d1be65b2c0924a66c54d545ec1b7374f4872e99f096"},
        {std::vector<std::byte>(32), "000000000000000000000002", 0,
         "c2c64d378cd536374ae204b9ef933fcd1a8b2288b3dfa49672ab765b54ee27c78a970e0e955c14f3a88e741b97c286f75f8fc299e8148362fa198a39531bed6d"},
    };
    for (const auto& c : cases) {
        ChaCha20Block block(c.key);
        block.Seek(NonceFromBytes(c.nonce), c.counter);
        std::byte out[64];
        block.Keystream(out);
        EXPECT_EQ(HexStrOf(std::span<const std::byte>{out}), c.block);
        // The byte-granular cipher gives the same bytes.
        ChaCha20Cipher cipher(c.key);
        cipher.Seek(NonceFromBytes(c.nonce), c.counter);
        std::byte out2[64];
        cipher.Keystream(out2);
        EXPECT_EQ(HexStrOf(std::span<const std::byte>{out2}), c.block);
    }
}

// RFC 8439 section 2.4.2 and appendix A.2: encryption of texts that end in a partial block.
TEST(ChaCha20Test, EncryptionVectors)
{
    struct Case {
        std::vector<std::byte> key;
        const char* nonce;
        uint32_t counter;
        std::string plain;
        const char* cipher;
    };
    std::vector<std::byte> key_one(32);
    key_one[31] = std::byte{1};
    const Case cases[] = {
        {KeyFromFormula(1, 0), "000000000000004a00000000", 1,
         "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.",
         "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d"},
        {key_one, "000000000000000000000002", 1, IETF_TEXT,
         "a3fbf07df3fa2fde4f376ca23e82737041605d9f4f4f57bd8cff2c1d4b7955ec2a97948bd3722915c8f3d337f7d370050e9e96d647b7c39f56e031ca5eb6250d4042e02785ececfa4b4bb5e8ead0440e20b6e8db09d881a7c6132f420e52795042bdfa7773d8a9051447b3291ce1411c680465552aa6c405b7764d5e87bea85ad00f8449ed8f72d0d662ab052691ca66424bc86d2df80ea41f43abf937d3259dc4b2d0dfb48a6c9139ddd7f76966e928e635553ba76c5c879d7b35d49eb2e62b0871cdac638939e25e8a1e0ef9d5280fa8ca328b351c3c765989cbcf3daa8b6ccc3aaf9f3979c92b3720fc88dc95ed84a1be059c6499b9fda236e7e818b04b0bc39c1e876b193bfe5569753f88128cc08aaa9b63d1a16f80ef2554d7189c411f5869ca52c5b83fa36ff216b9c1d30062bebcfd2dc5bce0911934fda79a86f6e698ced759c3ff9b6477338f3da4f9cd8514ea9982ccafb341b2384dd902f3d1ab7ac61dd29c6f21ba5b862f3730e37cfdc4fd806c22f221"},
        {HexStdBytes("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0"), "000000000000000000000002", 42,
         JABBERWOCKY,
         "62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf166d3df2d721caf9b21e5fb14c616871fd84c54f9d65b283196c7fe4f60553ebf39c6402c42234e32a356b3e764312a61a5532055716ead6962568f87d3f3f7704c6a8d1bcd1bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1"},
    };
    for (const auto& c : cases) {
        const auto plain = TextBytes(c.plain);
        ChaCha20Cipher cipher(c.key);
        cipher.Seek(NonceFromBytes(c.nonce), c.counter);
        std::vector<std::byte> out(plain.size());
        cipher.Crypt(plain, out);
        EXPECT_EQ(HexStrOf(std::span<const std::byte>{out}), c.cipher);
        // Decryption is the same operation, here in place.
        cipher.Seek(NonceFromBytes(c.nonce), c.counter);
        cipher.Crypt(out, out);
        EXPECT_EQ(out, plain);
    }
}

// When the block counter wraps it carries into the first nonce word.
TEST(ChaCha20Test, CounterCarriesIntoNonce)
{
    const auto key = KeyFromFormula(5, 1);
    const std::string block_last = "0d2b07bc883a6be718762a74e533eb0356a6b8b08c909b18809e8ca820647695f30a4aa3956fb99913f7cb61f75628a7333774ce381e139300704da884d15eaf";
    const std::string block_next0 = "9a29e8a219de98e235940d9546b5d8db5f88c1b9b18ce93bb504ca9577f11a7568dd84db85bbb0be6ce58426833fcd49edd4f00774120246afbc5c112c5ded6f";
    const std::string block_next1 = "df7548a9ac9c933ee44143b17ee4fc8bdfb749e711500df676d41593f548fc5fd048d1c0b051cd3f26d95820153f569c1e0ca6e316f8e72f95265c8c13c198f8";

    ChaCha20Block block(key);
    block.Seek({5, 7}, 0xFFFFFFFF);
    std::byte out[128];
    block.Keystream(out);
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{out}), block_last + block_next0);
    // The state now stands at counter 1 of nonce (6, 7).
    std::byte next[64];
    block.Keystream(next);
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{next}), block_next1);
}

// Keystream and Crypt requests of any sizes continue one stream; Seek drops buffered keystream.
TEST(ChaCha20Test, CipherRequestsOfAnySize)
{
    const auto key = KeyFromFormula(3, 8);
    ChaCha20Cipher whole(key);
    std::vector<std::byte> expected(1000);
    whole.Keystream(expected);

    const std::vector<std::vector<size_t>> splits = {{1, 70, 57}, {64}, {63, 1, 65}, {0, 5, 0, 200}, {129}};
    for (const auto& pieces : splits) {
        ChaCha20Cipher ks(key), crypt(key);
        std::vector<std::byte> got_ks(expected.size()), got_crypt(expected.size());
        std::vector<std::byte> zeros(expected.size());
        size_t pos = 0, k = 0;
        while (pos < expected.size()) {
            size_t n = std::min(pieces[k++ % pieces.size()], expected.size() - pos);
            ks.Keystream(std::span{got_ks}.subspan(pos, n));
            crypt.Crypt(std::span{zeros}.subspan(pos, n), std::span{got_crypt}.subspan(pos, n));
            pos += n;
        }
        EXPECT_EQ(got_ks, expected);
        EXPECT_EQ(got_crypt, expected);
    }

    // A partial request leaves keystream buffered; Seek must drop it.
    ChaCha20Cipher cipher(key);
    std::byte one[1];
    cipher.Keystream(one);
    cipher.Seek({0, 0}, 1);
    std::byte block1[64];
    cipher.Keystream(block1);
    EXPECT_TRUE(std::equal(block1, block1 + 64, expected.begin() + 64));

    // Zero-length requests change nothing.
    ChaCha20Block block(key);
    block.Keystream({});
    block.Crypt({}, {});
    std::byte first[64];
    block.Keystream(first);
    EXPECT_TRUE(std::equal(first, first + 64, expected.begin()));
}

// Long runs go through the vector code at every width this processor has; each must match the
// stream built block by block (from an independent ChaCha20), across a counter wrap, both as bare
// keystream and XORed onto data.
TEST(ChaCha20Test, MultiBlockPathsAgree)
{
    const auto key = KeyFromFormula(5, 1);
    const std::string keystream_digest = "13ab6cb6a51af531d1898fcf7aec6e8155981a6ed3d2abf0ba8e95748764fc70";
    const std::string xored_digest = "a9a3a1b05067fcba9a85dcc0591c3b4738b88ae0b457df1046b7a555f9e44f02";
    std::vector<std::byte> pattern(48 * 64);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::byte>(i * 3 + 11);

    // Through the public interface, with whatever the dispatcher picks.
    {
        ChaCha20Block block(key);
        block.Seek({1, 2}, 0xFFFFFFF0);
        std::vector<std::byte> out(pattern.size());
        block.Keystream(out);
        EXPECT_EQ(Sha256Hex(out), keystream_digest);
        block.Seek({1, 2}, 0xFFFFFFF0);
        block.Crypt(pattern, out);
        EXPECT_EQ(Sha256Hex(out), xored_digest);
    }

    // Each processor-specific routine directly; 48 blocks is a whole number of groups for all widths.
    std::vector<std::pair<const char*, chacha20_detail::MultiBlockFn>> variants;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) variants.emplace_back("avx2", chacha20_detail::MultiBlockAvx2);
#endif
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
        variants.emplace_back("avx512", chacha20_detail::MultiBlockAvx512);
    }
#endif
    for (const auto& [name, fn] : variants) {
        uint32_t input[12];
        for (int i = 0; i < 8; ++i) {
            input[i] = 0;
            for (int b = 0; b < 4; ++b) input[i] |= uint32_t{std::to_integer<uint8_t>(key[4 * i + b])} << (8 * b);
        }
        input[8] = 0xFFFFFFF0;
        input[9] = 1;
        input[10] = 2;
        input[11] = 0;
        uint32_t saved[12];
        std::copy(input, input + 12, saved);
        std::vector<unsigned char> out(pattern.size());
        ASSERT_EQ(fn(input, out.data(), nullptr, 48), 48u) << name;
        EXPECT_EQ(Sha256Hex(std::as_bytes(std::span{out})), keystream_digest) << name;
        EXPECT_EQ(input[8], 32u) << name;
        EXPECT_EQ(input[9], 2u) << name;
        std::copy(saved, saved + 12, input);
        ASSERT_EQ(fn(input, out.data(), reinterpret_cast<const unsigned char*>(pattern.data()), 48), 48u) << name;
        EXPECT_EQ(Sha256Hex(std::as_bytes(std::span{out})), xored_digest) << name;
    }
}

// Rekeying every 224 messages. Expected values from test/models/rekeying_ciphers.py, an independent
// model built on a reference ChaCha20: the 225th message runs under the key drawn from the 32
// keystream bytes after the 224th, with nonce (0, 1) and block counter 0.
TEST(RekeyingChaCha20Test, RekeysAfterInterval)
{
    const auto key = KeyFromFormula(9, 4);
    RekeyingChaCha20 cipher(key, 224);
    std::vector<std::string> outputs;
    for (int i = 0; i < 226; ++i) {
        std::byte msg[3] = {};
        std::byte out[3];
        cipher.Crypt(msg, out);
        outputs.push_back(HexStrOf(std::span<const std::byte>{out}));
    }
    EXPECT_EQ(outputs[223], "4bed3e"); // the 224th message, still under the first key
    EXPECT_EQ(outputs[224], "4e2b1c"); // the first under the second key
    EXPECT_EQ(outputs[225], "99fe32");
}

// Messages of varying lengths, zero included (which still count), across two rekeys.
TEST(RekeyingChaCha20Test, MixedLengthsAcrossRekeys)
{
    const auto key = KeyFromFormula(9, 4);
    RekeyingChaCha20 cipher(key, 224);
    std::vector<std::byte> all;
    std::vector<std::byte> out;
    for (int i = 0; i < 460; ++i) {
        const size_t n = (i * 7) % 20;
        std::vector<std::byte> msg(n);
        for (size_t j = 0; j < n; ++j) msg[j] = static_cast<std::byte>((i + j) * 3);
        out.resize(n);
        cipher.Crypt(msg, out);
        if (i == 224) {
            EXPECT_EQ(HexStrOf(std::span<const std::byte>{out}), "ecaae5e7d0bbeb06");
        }
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(Sha256Hex(all), "fb90bd65b053b411cd470fb9d5cb199a874d745b89be104473bd3c321da91b11");
}

TEST(ChaCha20DeathTest, MisuseStops)
{
    std::vector<std::byte> short_key(31);
    EXPECT_DEATH(ChaCha20Block{short_key}, "key.size\\(\\) == KEYLEN");
    const auto key = KeyFromFormula(1, 0);
    ChaCha20Block block(key);
    std::byte out[65];
    EXPECT_DEATH(block.Keystream(out), "blocks \\* BLOCKLEN == output.size\\(\\)");
    std::byte in[64];
    EXPECT_DEATH(block.Crypt(in, std::span{out}.first(63)), "in_bytes.size\\(\\) == out_bytes.size\\(\\)");
    ChaCha20Cipher cipher(key);
    EXPECT_DEATH(cipher.Crypt(std::span{in}.first(3), std::span{out}.first(4)), "input.size\\(\\) == output.size\\(\\)");
}
