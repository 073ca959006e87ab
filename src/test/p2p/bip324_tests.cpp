// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The packet cipher of the encrypted transport. Expected values come from
// test/models/bip324_packets.py (HKDF with hashlib/hmac, ChaCha20 and ChaCha20-Poly1305 from
// python3-cryptography, the x-only shared secret of test/models/key_vectors.py).

#include <bip324.h>
#include <chainparams.h>
#include <crypto/sha256.h>
#include <key.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Byte i is i * mul + add modulo 256, so the three arguments fully determine a key, an encoding or
// a payload. Pattern(32, 7, 1) gives 1, 8, 15 and so on up to 218. Arguments used for the model's
// inputs are tied to the expected values below and cannot change without them.
std::vector<std::byte> Pattern(size_t n, unsigned mul, unsigned add)
{
    std::vector<std::byte> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = std::byte((i * mul + add) & 0xFF);
    return out;
}

// The model's inputs.
std::vector<std::byte> ContentsOf(size_t i)
{
    // The length wraps at 300: packet 0 is empty, 1 has 37 bytes, 223 has 151, 224 has 188, 225
    // has 225, and 300 is empty again because 300 * 37 is a multiple of 300.
    std::vector<std::byte> out((i * 37) % 300);
    for (size_t j = 0; j < out.size(); ++j) out[j] = std::byte((i * 3 + j) & 0xFF);
    return out;
}
std::vector<std::byte> AadOf(size_t i)
{
    // This groups as (i % 4) * 7, so the additional data cycles through 0, 7, 14 and 21 bytes and
    // one packet in four has none.
    std::vector<std::byte> out(i % 4 * 7);
    for (size_t j = 0; j < out.size(); ++j) out[j] = std::byte((i + j * 5) & 0xFF);
    return out;
}

std::string Sha256Hex(std::span<const std::byte> data)
{
    unsigned char digest[32];
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(data.data()), data.size()).Finalize(digest);
    return HexOf(std::span<const unsigned char>{digest});
}

std::vector<std::byte> Seal(V2PacketCipher& cipher, std::span<const std::byte> contents, std::span<const std::byte> aad, bool ignore)
{
    // The output buffer has the exact packet size: EXPANSION covers the encrypted length, the
    // header byte and the tag. Sealing also moves the sender's state on by one packet, so the
    // order of Seal calls is part of a test's result.
    std::vector<std::byte> out(contents.size() + V2PacketCipher::EXPANSION);
    cipher.SealPacket(contents, aad, ignore, out);
    return out;
}

/** Opens one packet; nothing when the tag fails. */
std::optional<std::pair<std::vector<std::byte>, bool>> Open(V2PacketCipher& cipher, std::span<const std::byte> packet,
                                                            std::span<const std::byte> aad)
{
    // The length has to be decrypted first and once per packet, because this step advances the
    // receiver's length keystream even when the packet is refused afterwards.
    const uint32_t len = cipher.OpenLength(packet.first(V2PacketCipher::LENGTH_LEN));
    // A damaged length ends here, before the tag is looked at, so an empty result means either a
    // size mismatch or a failed tag. The sum cannot wrap, since a three-byte length is at most
    // 16,777,215.
    if (len + V2PacketCipher::EXPANSION != packet.size()) return std::nullopt;
    std::vector<std::byte> contents(len);
    bool ignore{false};
    if (!cipher.OpenPacket(packet.subspan(V2PacketCipher::LENGTH_LEN), aad, ignore, contents)) return std::nullopt;
    return std::pair{contents, ignore};
}

class Bip324Test : public ::testing::Test
{
protected:
    // The salt that goes into the key derivation differs between chains, so the expected values in
    // this file hold for the main chain selected here.
    const ScopedChain m_selected_chain{ChainKind::MAIN};

    // A fixed private key for the comparison with the model. The validity check separates a
    // rejected secret from a real mismatch in the derived keys.
    CKey ModelKey()
    {
        const auto secret = Pattern(32, 7, 1);
        CKey key;
        key.Set(std::span{reinterpret_cast<const unsigned char*>(secret.data()), 32}, true);
        EXPECT_TRUE(key.IsValid());
        return key;
    }
    // Both encodings are plain byte patterns and ours is not computed from ModelKey. This works
    // because any 64 bytes decode to a curve point under ElligatorSwift, and the cipher takes our
    // encoding as given.
    EllSwiftPublicKey Ours() { return EllSwiftPublicKey{Pattern(64, 13, 5)}; }
    EllSwiftPublicKey Theirs() { return EllSwiftPublicKey{Pattern(64, 29, 11)}; }

    EllipticCurveContext m_context;
};

// One role's view of the exchange. The order of both arrays matters: the test picks keys by index
// and walks the packets with a running counter.
struct DerivationCase {
    bool initiating;
    std::array<const char*, 6> keys; // initiator_L, initiator_P, responder_L, responder_P, garbage_terminators, session_id
    std::array<const char*, 6> packets; // packets 0, 1, 223, 224, 225, 300; SHA-256 when longer than 48 bytes
};

// Both cases use the same key and encodings, yet no value is shared between them, because the two
// encodings enter the shared secret in the order initiator, responder.
const DerivationCase DERIVATION_CASES[]{
    {true,
     {"265c4cdab509593554c3bd263314c7a3ac4918ca7ee31145ec81bd1823e08eed",
      "e35dc5afeacad35a06605e24a2169cd090d2f711e81a18a99be9f6ade84f3316",
      "baae247954725332d718d6140cee1ea30bb08cadd3cbcf16cbdb99ed2e227675",
      "01d17527804d9d16a332cdf8ba8128f463dc674afef12b0dd4bdef7139964ba3",
      "fdd5d4a6ae304e8a0eb2cad26486c036bf47e2627b84c6dcd068078cfbb30c24",
      "08b3cbfe0ca88c4d18a4217fa27bcd378f470dd792453885aef7a365148972ed"},
     {"a945fed7af57faf6717aae226e345e25eb420941",
      "c6cf2073bb961dc1b6bf6477eedbf623a43e18d5d017da2ec4ca4ce0dbd0d8d3",
      "1cad1c7ff4511b0d15297c27b3adcdcfd5e10f52bf22acb5e3f896af8c85c92c",
      "6e3bb8b2b0afa300b92756894d4c2c6b558eda41d000653da962b1d34d476a78",
      "9a201f97ae088607b9d446e9690833295f51b611c8b515ab73aacd11aad33ea7",
      "ebb895efa94f1ddc6322131e7464cbe6518099ca"}},
    {false,
     {"faa0be4c8ed1c3557aaa9cc9e5e144229f7c3e4cec37543e00a5614e949328df",
      "84b65aec1fd6abeca90c0cdc59f5877edbe04eb8645f95ce1629d80d7b05fd2d",
      "1993bd61e90bfe1fd88bc5d0398cb7f05466955cfe470832d8e0df0431ebe6c4",
      "d1a7fc82d8750cfff0b2f53e395a4d5a149b02f9520ba5e4942a00070418cd94",
      "146f2cc94c8cbc4c0d95bb03113b46aa114c07ab631dd4ef24d7d65fd4f7c7da",
      "d9847fa0fcf2e494287a10f8adfa7463bde4cbe7c16e78f6107d5264436db205"},
     {"24a37f576d3ee892c72ba4e50429e88671f47625",
      "23d9e0dd65dc3879e4a0d63b98748e58dd3f8a247bc162f85b68488abb4dc22c",
      "4e11fea38f823d4b965048cd32d46ac48d35041dc60b63fa1c11c0209364b344",
      "63f924cff798ca6a558844751ae3cf971d008768a14e20fed38f4433afb2d67a",
      "91c388425464d9400705e7f8602f1e84c48ca269cc351db193663fee889726b3",
      "b9fcf973d2dc678a296bac6e9be8b745819cb7b2"}},
};

} // namespace

// The receive side and the send side are checked one after the other on the same cipher. They do
// not disturb each other, because each direction has its own keys and packet counters.
TEST_F(Bip324Test, DerivedKeysAndPacketsMatchTheModel)
{
    for (const auto& c : DERIVATION_CASES) {
        SCOPED_TRACE(c.initiating);
        V2PacketCipher cipher{ModelKey(), Ours()};
        EXPECT_EQ(cipher.GetOurPubKey(), Ours());
        cipher.Start(Theirs(), c.initiating);

        // The derived value holds both terminators back to back: 16 bytes that the initiator
        // sends, then 16 bytes that the responder sends. Which half is ours to send therefore
        // depends on the role.
        const auto terminators = HexStdBytes(c.keys[4]);
        const auto first = std::span{terminators}.first(16);
        const auto second = std::span{terminators}.subspan(16);
        EXPECT_EQ(HexOf(cipher.GetSendGarbageTerminator()), HexOf(c.initiating ? first : second));
        EXPECT_EQ(HexOf(cipher.GetReceiveGarbageTerminator()), HexOf(c.initiating ? second : first));
        EXPECT_EQ(HexOf(cipher.GetSessionID()), c.keys[5]);

        // Our receive side uses the other role's keys: a packet sealed by hand with them opens.
        const auto recv_l = HexStdBytes(c.keys[c.initiating ? 2 : 0]);
        // Index 2 and 3 are the responder's keys, 0 and 1 the initiator's. An initiating cipher
        // receives with the responder's pair, and the other way round.
        const auto recv_p = HexStdBytes(c.keys[c.initiating ? 3 : 1]);
        RekeyingChaCha20 peer_l{recv_l, 224};
        RekeyingChaCha20Poly1305 peer_p{recv_p, 224};
        const auto contents = Pattern(40, 3, 9);
        // The length travels as three little-endian bytes and counts the contents alone, so 40 is
        // written although the whole packet has 60 bytes.
        const std::byte len_plain[3]{std::byte{40}, std::byte{0}, std::byte{0}};
        std::vector<std::byte> packet(40 + V2PacketCipher::EXPANSION);
        peer_l.Crypt(len_plain, std::span{packet}.first(3));
        // The top bit of the header byte marks a packet to be ignored, which is why Open must
        // report true as its second value.
        const std::byte header[1]{std::byte{0x80}};
        peer_p.Encrypt(header, contents, {}, std::span{packet}.subspan(3));
        const auto opened = Open(cipher, packet, {});
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->first, contents);
        EXPECT_TRUE(opened->second);

        // Our send side: packets of the model, across the rekey after 224.
        size_t k = 0;
        // Each packet has to be sealed, though six are compared, because the ciphertext depends on
        // how many came before. Packets 0 to 223 use the first keys and 224 is the first under the
        // next ones.
        for (size_t i = 0; i <= 300; ++i) {
            const auto sealed = Seal(cipher, ContentsOf(i), AadOf(i), i % 5 == 0);
            if (i == 0 || i == 1 || i == 223 || i == 224 || i == 225 || i == 300) {
                SCOPED_TRACE(i);
                // The empty packets 0 and 300 are 20 bytes long and compared in full. The other
                // four have 57, 171, 208 and 245 bytes, so the table holds their digests.
                EXPECT_EQ(sealed.size() <= 48 ? HexOf(sealed) : Sha256Hex(sealed), c.packets[k]);
                ++k;
            }
        }
    }
}

TEST_F(Bip324Test, SaltIsAParameter)
{
    // The same exchange under the regression-test chain's salt, given as a parameter.
    V2PacketCipher cipher{ModelKey(), Ours()};
    // StartWithSalt bypasses the salt of the selected chain. The explicit length 4 makes the
    // string take exactly those raw bytes, whatever their values.
    cipher.StartWithSalt(Theirs(), /*initiating=*/true, /*self_decrypt=*/false,
                         std::string{"vessaro_v2_shared_secret"} + std::string{"\xfa\xbf\xb5\xda", 4});
    EXPECT_EQ(HexOf(cipher.GetSessionID()), "9276a95afc125c45987a5d814bf6817e8989882c589003e8e75d27c0826f4a4f");
    const std::byte aad[3]{std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};
    EXPECT_EQ(HexOf(Seal(cipher, {}, aad, false)), "5b9e45b5b29599edc81504b2595bb570153ba672");
    // The fixture's own chain still has another salt, so the two values above can only come from
    // the argument.
    EXPECT_EQ(V2PacketCipher::ChainSalt(), std::string{"vessaro_v2_shared_secretZVQ!"});
}

// Sends 500 packets from a to b and 499 back, so each direction passes the key changes after 224
// and 448 packets. The lengths vary from packet to packet to cover empty and long contents alike.
TEST_F(Bip324Test, PairAgreesAcrossRekeysAndRejectsTampering)
{
    const CKey key_a = CreateRandomPrivateKey();
    const CKey key_b = CreateRandomPrivateKey();
    const auto ent = Pattern(32, 1, 0);
    V2PacketCipher a{key_a, ent};
    V2PacketCipher b{key_b, ent};
    // Each side's encoding exists from construction on, so the two Start calls need no particular
    // order. Exactly one side must be the initiator, or both would send with the same keys.
    a.Start(b.GetOurPubKey(), /*initiating=*/true);
    b.Start(a.GetOurPubKey(), /*initiating=*/false);
    EXPECT_EQ(HexOf(a.GetSessionID()), HexOf(b.GetSessionID()));
    EXPECT_EQ(HexOf(a.GetSendGarbageTerminator()), HexOf(b.GetReceiveGarbageTerminator()));
    EXPECT_EQ(HexOf(b.GetSendGarbageTerminator()), HexOf(a.GetReceiveGarbageTerminator()));

    // Empty contents make a 20-byte packet.
    const auto empty = Seal(a, {}, {}, false);
    EXPECT_EQ(empty.size(), 20u);
    const auto opened_empty = Open(b, empty, {});
    ASSERT_TRUE(opened_empty);
    EXPECT_TRUE(opened_empty->first.empty());
    EXPECT_FALSE(opened_empty->second);

    // Starts at 1 because the empty packet above was already number 0 in this direction.
    for (size_t i = 1; i < 500; ++i) {
        const auto contents = ContentsOf(i);
        const auto aad = AadOf(i);
        const auto packet = Seal(a, contents, aad, i % 3 == 0);
        const auto opened = Open(b, packet, aad);
        // Stops at the first failure, since the optional is read next and later packets would no
        // longer be in step.
        ASSERT_TRUE(opened) << i;
        EXPECT_EQ(opened->first, contents);
        EXPECT_EQ(opened->second, i % 3 == 0);
        // And the other direction, so both rotate their keys.
        const auto back = Seal(b, contents, {}, false);
        ASSERT_TRUE(Open(a, back, {})) << i;
    }
}

TEST_F(Bip324Test, TamperedOrMissedPacketsFail)
{
    struct Change {
        const char* what;
        size_t byte; // index into the packet; SIZE_MAX flips the additional data instead
    };
    // The packet has 40 bytes: 0 to 2 are the length, 3 the header, 4 to 23 the contents and 24 to
    // 39 the tag. The indices hit each part once.
    const Change changes[]{{"length", 0}, {"header", 3}, {"contents", 10}, {"tag", 39}, {"aad", SIZE_MAX}};
    const CKey key_a = CreateRandomPrivateKey();
    const CKey key_b = CreateRandomPrivateKey();
    const auto ent = Pattern(32, 5, 1);
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // A new pair for each change, because a refused packet leaves the receiver's state out of
        // step with the sender's.
        V2PacketCipher a{key_a, ent};
        V2PacketCipher b{key_b, ent};
        a.Start(b.GetOurPubKey(), true);
        b.Start(a.GetOurPubKey(), false);
        auto aad = Pattern(8, 1, 1);
        auto packet = Seal(a, Pattern(20, 1, 2), aad, false);
        if (change.byte == SIZE_MAX) {
            aad[0] ^= std::byte{1};
        } else {
            // Flipping a ciphertext bit flips the same plaintext bit. For index 0 the length 20
            // becomes 21, and 21 + 20 differs from 40, so Open stops at its size check. The other
            // positions reach the tag.
            packet[change.byte] ^= std::byte{1};
        }
        EXPECT_FALSE(Open(b, packet, aad));
    }

    // A receiver that misses one packet cannot open any later one.
    V2PacketCipher a{key_a, ent};
    V2PacketCipher b{key_b, ent};
    a.Start(b.GetOurPubKey(), true);
    b.Start(a.GetOurPubKey(), false);
    (void)Seal(a, Pattern(5, 1, 1), {}, false);
    // The sender stays one packet ahead of the receiver, so the keystream and the nonce never line
    // up again. There is no resynchronisation, which is why later packets fail as well.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Open(b, Seal(a, Pattern(5, 1, 1), {}, false), {}));
}

TEST_F(Bip324Test, LargestLengthAndSelfDecryption)
{
    const CKey key_a = CreateRandomPrivateKey();
    const CKey key_b = CreateRandomPrivateKey();
    const auto ent = Pattern(32, 3, 3);
    V2PacketCipher a{key_a, ent};
    // Two receivers in the same state: one reveals the keystream of the first length.
    V2PacketCipher b1{key_b, ent};
    V2PacketCipher b2{key_b, ent};
    a.Start(b1.GetOurPubKey(), true);
    b1.Start(a.GetOurPubKey(), false);
    b2.Start(a.GetOurPubKey(), false);
    auto packet = Seal(a, {}, {}, false);
    EXPECT_EQ(b1.OpenLength(std::span{packet}.first(3)), 0u);
    // The encrypted length was zero, so these bytes are the bare keystream. Inverting them makes
    // the plaintext 0xFFFFFF, the largest three-byte length. b2 is needed because b1 has already
    // used up this part of its keystream.
    for (size_t i = 0; i < 3; ++i) packet[i] ^= std::byte{0xFF};
    EXPECT_EQ(b2.OpenLength(std::span{packet}.first(3)), 16'777'215u);

    // With self-decryption the send and receive keys trade places: such a cipher opens what a
    // normal cipher of the same key and role sealed.
    for (const bool initiating : {true, false}) {
        V2PacketCipher normal{key_a, ent};
        V2PacketCipher self{key_a, ent};
        normal.Start(b1.GetOurPubKey(), initiating);
        self.Start(b1.GetOurPubKey(), initiating, /*self_decrypt=*/true);
        // Self-decryption swaps the keys of the two directions after derivation and leaves the
        // session id as it was.
        EXPECT_EQ(HexOf(self.GetSessionID()), HexOf(normal.GetSessionID()));
        const auto contents = Pattern(33, 7, 7);
        const auto opened = Open(self, Seal(normal, contents, {}, true), {});
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->first, contents);
        EXPECT_TRUE(opened->second);
        // The opposite direction must work too, which shows that both pairs of keys were exchanged
        // and not just the receiving one.
        ASSERT_TRUE(Open(normal, Seal(self, contents, {}, false), {}));
    }
}
