// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <bip324.h>

#include <chainparams.h>
#include <crypto/cleanse.h>
#include <crypto/hkdf_sha256_32.h>
#include <util/check.h>

#include <algorithm>

namespace {
//! The fixed part of the key-derivation salt; the chain's message start follows it.
constexpr std::string_view SALT_PREFIX{"vessaro_v2_shared_secret"};
} // namespace

V2PacketCipher::V2PacketCipher(const CKey& key, std::span<const std::byte> ent32)
    : m_key{key}, m_our_pubkey{key.CreateEllSwiftPublicKey(ent32)}
{
}

// `our_pubkey` must encode the public key of `key`: StartWithSalt feeds both into the shared
// secret, and the peer computes its side from the encoding it received.
V2PacketCipher::V2PacketCipher(const CKey& key, const EllSwiftPublicKey& our_pubkey)
    : m_key{key}, m_our_pubkey{our_pubkey}
{
}

std::string V2PacketCipher::ChainSalt()
{
    const auto& magic = CurrentChainParams().MessageStart();
    std::string salt{SALT_PREFIX};
    // Appending by iterators keeps each magic byte, even a zero that would end a C string.
    salt.append(magic.begin(), magic.end());
    return salt;
}

void V2PacketCipher::Start(const EllSwiftPublicKey& their_pubkey, bool initiating, bool self_decrypt)
{
    StartWithSalt(their_pubkey, initiating, self_decrypt, ChainSalt());
}

void V2PacketCipher::StartWithSalt(const EllSwiftPublicKey& their_pubkey, bool initiating, bool self_decrypt,
                                   const std::string& salt)
{
    // The Clear() at the end of this method leaves the key invalid, so a second start stops here.
    Assert(m_key.IsValid(), "a packet cipher is started once");
    // The two peers must pass opposite `initiating` values, or their secrets differ.
    ECDHSecret ecdh_secret = m_key.ComputeEllSwiftSharedSecret(their_pubkey, m_our_pubkey, initiating);

    {
        HkdfSha256L32 hkdf{reinterpret_cast<const unsigned char*>(ecdh_secret.data()), ecdh_secret.size(), salt};
        std::array<std::byte, 32> okm;
        // Each call overwrites `okm`, and the returned span only views it, so a result must be
        // consumed before the next expansion.
        const auto expand = [&](const char* info) {
            hkdf.Expand32(info, reinterpret_cast<unsigned char*>(okm.data()));
            return std::span<const std::byte>{okm};
        };
        // The initiator's keys serve our sending side unless this side decrypts its own output.
        const bool send_initiator_keys = initiating != self_decrypt;
        // With initiating true and self_decrypt false, we send with the initiator keys and the
        // responder receives with them. With both true, the test yields false and the initiator
        // keys land on our receive side, matching what a plain initiator sends.
        auto& initiator_l = send_initiator_keys ? m_send_l_cipher : m_recv_l_cipher;
        auto& initiator_p = send_initiator_keys ? m_send_p_cipher : m_recv_p_cipher;
        auto& responder_l = send_initiator_keys ? m_recv_l_cipher : m_send_l_cipher;
        auto& responder_p = send_initiator_keys ? m_recv_p_cipher : m_send_p_cipher;
        initiator_l.emplace(expand("initiator_L"), REKEY_INTERVAL);
        initiator_p.emplace(expand("initiator_P"), REKEY_INTERVAL);
        responder_l.emplace(expand("responder_L"), REKEY_INTERVAL);
        responder_p.emplace(expand("responder_P"), REKEY_INTERVAL);

        // The terminators go by the role alone: the initiator sends the first half.
        expand("garbage_terminators");
        const auto first_half = std::span{okm}.first<GARBAGE_TERMINATOR_LEN>();
        const auto second_half = std::span{okm}.subspan<GARBAGE_TERMINATOR_LEN, GARBAGE_TERMINATOR_LEN>();
        // The peer runs this with the opposite role, so what we send is what it waits for.
        std::ranges::copy(initiating ? first_half : second_half, m_send_garbage_terminator.begin());
        std::ranges::copy(initiating ? second_half : first_half, m_recv_garbage_terminator.begin());

        std::ranges::copy(expand("session_id"), m_session_id.begin());
        WipeMemory(okm.data(), okm.size());
    }
    WipeMemory(ecdh_secret.data(), ecdh_secret.size());
    m_key.Clear();
}

void V2PacketCipher::SealPacket(std::span<const std::byte> contents, std::span<const std::byte> aad, bool ignore,
                                std::span<std::byte> output) noexcept
{
    // Empty contents still need 20 bytes: 3 of length, 1 of header and a 16-byte tag.
    Assert(output.size() == contents.size() + EXPANSION);
    Assert(m_send_l_cipher && m_send_p_cipher);
    Assert(contents.size() <= MAX_LENGTH);

    const uint32_t len = static_cast<uint32_t>(contents.size());
    // Little-endian, as OpenLength reads it: 0x012345 becomes 45 23 01.
    const std::byte len_bytes[LENGTH_LEN]{std::byte(len & 0xFF), std::byte((len >> 8) & 0xFF), std::byte((len >> 16) & 0xFF)};
    // The length has its own cipher so that the receiver can learn the packet's size before the
    // rest arrives.
    m_send_l_cipher->Crypt(len_bytes, output.first(LENGTH_LEN));

    // The ignore flag travels inside the encrypted packet, so the tag covers it too.
    const std::byte header[HEADER_LEN]{ignore ? IGNORE_BIT : std::byte{0}};
    m_send_p_cipher->Encrypt(header, contents, aad, output.subspan(LENGTH_LEN));
}

uint32_t V2PacketCipher::OpenLength(std::span<const std::byte> input) noexcept
{
    Assert(input.size() == LENGTH_LEN);
    Assert(m_recv_l_cipher);
    std::byte buf[LENGTH_LEN];
    // This advances the cipher's state, so call it exactly once per packet, in the order sent.
    m_recv_l_cipher->Crypt(input, buf);
    return uint32_t(buf[0]) | (uint32_t(buf[1]) << 8) | (uint32_t(buf[2]) << 16);
}

bool V2PacketCipher::OpenPacket(std::span<const std::byte> input, std::span<const std::byte> aad, bool& ignore,
                                std::span<std::byte> contents) noexcept
{
    // For 5 bytes of contents the input is 22 bytes: header, contents and tag, without the length.
    Assert(input.size() + LENGTH_LEN == contents.size() + EXPANSION);
    Assert(m_recv_p_cipher);
    std::byte header[HEADER_LEN];
    // On failure `ignore` keeps the caller's old value.
    if (!m_recv_p_cipher->Decrypt(input, aad, header, contents)) return false;
    // Only the top bit is examined; other header bits have no effect.
    ignore = (header[0] & IGNORE_BIT) == IGNORE_BIT;
    return true;
}
