// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ELLSWIFT_H
#define VESSARO_ELLSWIFT_H

// ElligatorSwift (BIP 324): 64-byte encodings of curve points that look like uniform random bytes,
// used by the encrypted peer transport for its key exchange.
//
// The secp256k1 library release the node builds against has no ElligatorSwift module, so the
// XSwiftEC map, its inverse and the small prime-field arithmetic they need are written here. All
// group arithmetic (public keys, the Diffie-Hellman multiplication) still goes through the
// library; this unit only turns field elements into x coordinates and back.

#include <pubkey.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>

/** The 64-byte ElligatorSwift encoding of a public key. Every 64-byte string is a valid encoding. */
class EllSwiftPublicKey
{
public:
    static constexpr size_t SIZE = 64;

    /** Takes exactly 64 bytes (a shorter or longer span is a programming error). */
    explicit EllSwiftPublicKey(std::span<const std::byte> ellswift);

    /** The compressed public key of the encoded point (y takes the parity of the second half). */
    CPubKey ToPublicKey() const;

    const std::byte* data() const { return m_bytes.data(); }
    const std::byte* begin() const { return m_bytes.data(); }
    const std::byte* end() const { return m_bytes.data() + SIZE; }
    static constexpr size_t size() { return SIZE; }
    std::span<const std::byte, SIZE> bytes() const { return m_bytes; }

    friend bool operator==(const EllSwiftPublicKey&, const EllSwiftPublicKey&) = default;

private:
    std::array<std::byte, SIZE> m_bytes;
};

namespace ellswift {

/** A field element or x coordinate as 32 big-endian bytes. */
using FieldBytes = std::array<unsigned char, 32>;

/**
 * The XSwiftEC map of BIP 324: the x coordinate encoded by the 64 bytes u || t (each half read
 * big-endian and reduced modulo the field prime). Total: every input gives a curve x coordinate.
 */
FieldBytes DecodeX(std::span<const std::byte, EllSwiftPublicKey::SIZE> ellswift);

/**
 * The compressed point of an encoding: x from DecodeX, and the y whose parity equals that of t.
 * Every input gives a point on the curve.
 */
std::array<unsigned char, CPubKey::COMPRESSED_SIZE> DecodePoint(std::span<const std::byte, EllSwiftPublicKey::SIZE> ellswift);

/**
 * The inverse map of BIP 324: a t with XSwiftEC(u, t) = x for the branch selected by `c` (0..7), or
 * nothing when that branch has no solution. x must be a curve x coordinate and u nonzero modulo
 * p; as in BIP 324, a returned t of zero (which decoding reads as 1) or on the map's doubling
 * corner does not decode back, which Encode checks for.
 */
std::optional<FieldBytes> XSwiftECInverse(const FieldBytes& x, const FieldBytes& u, unsigned int c);

/**
 * Encodes a compressed public key. The u values and branches tried come from `seed`, so the
 * encoding is uniformly spread when the seed is secret and random, and repeatable for a fixed seed.
 * The key must be a valid compressed point (33 bytes, header 0x02 or 0x03).
 */
std::array<std::byte, EllSwiftPublicKey::SIZE> Encode(std::span<const unsigned char, CPubKey::COMPRESSED_SIZE> pubkey,
                                                      std::span<const unsigned char, 32> seed);

} // namespace ellswift

#endif // VESSARO_ELLSWIFT_H
