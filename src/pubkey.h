// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PUBKEY_H
#define VESSARO_PUBKEY_H

#include <serialize.h>
#include <uint256.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

/** The identifier of a public key: HASH160 of its serialized bytes. */
class CKeyID : public Blob160
{
public:
    constexpr CKeyID() = default;
    constexpr explicit CKeyID(const Blob160& hash) : Blob160{hash} {}
    constexpr explicit CKeyID(std::span<const unsigned char, WIDTH> bytes) : Blob160{bytes} {}
};

/** The 32-byte chain code of a BIP 32 derivation step. */
using ChainCode = uint256;

/**
 * A serialized secp256k1 public key: 33 bytes (header 0x02/0x03 and x) or 65 bytes (header 0x04,
 * or the hybrid headers 0x06/0x07, then x and y). The header byte alone fixes the length; a key
 * whose bytes do not match it is invalid (header 0xFF). Validity says nothing about the point
 * lying on the curve: that is ParsesOnCurve.
 */
class CPubKey
{
public:
    static constexpr unsigned int SIZE = 65;
    static constexpr unsigned int COMPRESSED_SIZE = 33;
    /** Largest DER signature with hash-type byte that the node produces. */
    static constexpr unsigned int SIGNATURE_SIZE = 72;
    static constexpr unsigned int COMPACT_SIGNATURE_SIZE = 65;

    /** The key length implied by a header byte: 33, 65, or 0 for an invalid header. */
    static constexpr unsigned int LengthFromHeader(unsigned char header)
    {
        if (header == 2 || header == 3) return COMPRESSED_SIZE;
        if (header == 4 || header == 6 || header == 7) return SIZE;
        return 0;
    }

    CPubKey() { Invalidate(); }
    explicit CPubKey(std::span<const unsigned char> bytes) { Set(bytes); }

    /** Takes the bytes when their length matches their header; otherwise the key becomes invalid. */
    void Set(std::span<const unsigned char> bytes)
    {
        const unsigned int len = bytes.empty() ? 0 : LengthFromHeader(bytes[0]);
        if (len != 0 && len == bytes.size()) {
            std::memcpy(m_bytes, bytes.data(), len);
        } else {
            Invalidate();
        }
    }

    unsigned int size() const { return LengthFromHeader(m_bytes[0]); }
    const unsigned char* data() const { return m_bytes; }
    const unsigned char* begin() const { return m_bytes; }
    const unsigned char* end() const { return m_bytes + size(); }
    unsigned char operator[](unsigned int pos) const { return m_bytes[pos]; }
    std::span<const unsigned char> bytes() const { return {m_bytes, size()}; }

    bool IsValid() const { return size() > 0; }
    bool IsCompressed() const { return size() == COMPRESSED_SIZE; }

    /** HASH160 of the key's bytes. */
    CKeyID GetKeyId() const;

    /** Whether the key is valid and its bytes parse as a curve point. */
    bool ParsesOnCurve() const;

    /**
     * Verifies an ECDSA signature (DER, parsed leniently) over a 32-byte hash. High-S signatures
     * are normalised first and therefore verify; script rules enforce low S through IsLowS.
     */
    bool VerifyEcdsa(const uint256& hash, std::span<const unsigned char> sig) const;

    /** Whether the signature parses leniently and its S is already in the lower half. */
    static bool IsLowS(std::span<const unsigned char> sig);

    /**
     * Recovers the signer's key from a 65-byte compact signature (header byte 27 + recovery id,
     * + 4 for a compressed key). Leaves the key unchanged on failure.
     */
    bool RecoverFromCompact(const uint256& hash, std::span<const unsigned char> sig);

    /** Replaces a key that parses by its 65-byte 0x04 form. */
    bool Uncompress();

    /**
     * BIP 32 public (non-hardened) child derivation. The key must be valid and compressed and the
     * index below 2^31. The child chain code is written even when the tweak then fails.
     */
    bool DeriveChild(CPubKey& child, ChainCode& child_chain_code, unsigned int index, const ChainCode& chain_code) const;

    friend bool operator==(const CPubKey& a, const CPubKey& b)
    {
        return a.m_bytes[0] == b.m_bytes[0] && std::memcmp(a.m_bytes, b.m_bytes, a.size()) == 0;
    }
    /** Header byte first, then the first key's bytes in order. */
    friend bool operator<(const CPubKey& a, const CPubKey& b)
    {
        if (a.m_bytes[0] != b.m_bytes[0]) return a.m_bytes[0] < b.m_bytes[0];
        return std::memcmp(a.m_bytes, b.m_bytes, a.size()) < 0;
    }

    /** Compact-size length (0 for an invalid key), then the bytes. */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const unsigned int len = size();
        PutCompactSize(s, len);
        s.write(std::as_bytes(std::span{m_bytes, len}));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint64_t len = ReadCompactSize(s);
        if (len <= SIZE) {
            s.read(std::as_writable_bytes(std::span{m_bytes, static_cast<size_t>(len)}));
            if (len != size()) Invalidate();
        } else {
            s.ignore(static_cast<size_t>(len));
            Invalidate();
        }
    }

private:
    void Invalidate() { m_bytes[0] = 0xFF; }

    unsigned char m_bytes[SIZE];
};

/**
 * A 32-byte x-only public key (BIP 340): the x coordinate of the point with even y. The all-zero
 * value stands for "no key" where callers test for it.
 */
class XOnlyPublicKey
{
public:
    static constexpr size_t SIZE = 32;

    XOnlyPublicKey() = default;
    explicit XOnlyPublicKey(std::span<const unsigned char, SIZE> bytes) : m_x{bytes} {}

    /** Whether the 32 bytes are the x coordinate of a curve point. */
    bool IsFullyValid() const;
    bool IsNull() const { return m_x.IsNull(); }

    /** BIP 340 verification of a 64-byte signature over a 32-byte message. */
    bool VerifySchnorr(const uint256& msg, std::span<const unsigned char> sig) const;

    /** The BIP 341 tweak: tagged hash "TapTweak" of the key and, when given, the merkle root. */
    uint256 TapTweakHash(const uint256* merkle_root) const;

    /** The output key for this internal key and merkle root, with its y parity (0 even, 1 odd). */
    std::optional<std::pair<XOnlyPublicKey, bool>> ApplyTapTweak(const uint256* merkle_root) const;

    /** Whether this (output) key with the given parity is the internal key tweaked by the root. */
    bool VerifyTapTweak(const XOnlyPublicKey& internal, const uint256* merkle_root, bool parity) const;

    /** The ids of the two full keys behind this x-only key: HASH160(0x02 x), then HASH160(0x03 x). */
    std::vector<CKeyID> GetKeyIDs() const;

    /** The compressed key 0x02 followed by the 32 bytes. */
    CPubKey GetEvenCorrespondingPubKey() const;

    const unsigned char* data() const { return m_x.data(); }
    const unsigned char* begin() const { return m_x.begin(); }
    const unsigned char* end() const { return m_x.end(); }
    static constexpr size_t size() { return SIZE; }
    std::span<const unsigned char, SIZE> bytes() const { return std::span<const unsigned char, SIZE>{m_x.data(), SIZE}; }

    friend bool operator==(const XOnlyPublicKey&, const XOnlyPublicKey&) = default;
    friend auto operator<=>(const XOnlyPublicKey&, const XOnlyPublicKey&) = default;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        m_x.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_x.Unserialize(s);
    }

private:
    uint256 m_x;
};

/**
 * A BIP 32 extended public key: a compressed public key with its chain code and its place in a
 * derivation tree. The version prefix is kept only for the 78-byte form.
 */
struct ExtendedPublicKey {
    /** Length of the encoding without version prefix. */
    static constexpr unsigned int ENCODED_SIZE = 74;
    /** Length of the encoding with the 4-byte version prefix. */
    static constexpr unsigned int PREFIXED_SIZE = 78;

    std::array<unsigned char, 4> version{};
    unsigned char depth{0};
    std::array<unsigned char, 4> parent_fingerprint{};
    unsigned int child_index{0};
    ChainCode chain_code;
    CPubKey pubkey;

    friend bool operator==(const ExtendedPublicKey&, const ExtendedPublicKey&) = default;

    /**
     * Orders sets and maps of extended keys by public key, then chain code (bytewise). Keys that
     * differ only in version, depth, parent fingerprint or child index are equivalent.
     */
    friend bool operator<(const ExtendedPublicKey& a, const ExtendedPublicKey& b)
    {
        if (a.pubkey < b.pubkey) return true;
        if (b.pubkey < a.pubkey) return false;
        return a.chain_code < b.chain_code;
    }

    /** Depth, fingerprint, big-endian child index, chain code, compressed key. The key must be compressed. */
    void WriteBytes(std::span<unsigned char, ENCODED_SIZE> out) const;
    /**
     * Reads the 74-byte form. The key is left invalid when its first byte is not 0x02 or 0x03, when
     * it is not a curve point, or when a depth-0 key has a fingerprint or child index; the other
     * fields keep what was read.
     */
    void ReadBytes(std::span<const unsigned char, ENCODED_SIZE> in);
    /** The version prefix as stored, then the 74-byte form. */
    void SerializeWithPrefix(std::span<unsigned char, PREFIXED_SIZE> out) const;
    void ParseWithPrefix(std::span<const unsigned char, PREFIXED_SIZE> in);

    /**
     * The normal (non-hardened) child at `index`, which must be below 2^31. False, with `out`
     * untouched, at depth 255; false when the key tweak fails.
     */
    bool DeriveChild(ExtendedPublicKey& out, unsigned int index) const;
};

#endif // VESSARO_PUBKEY_H
