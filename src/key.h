// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KEY_H
#define VESSARO_KEY_H

#include <ellswift.h>
#include <pubkey.h>
#include <support/allocators/secure.h>
#include <uint256.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

/** Byte vectors that hold secrets: locked memory, wiped when released. */
using SecureBytes = std::vector<unsigned char, secure_allocator<unsigned char>>;

/** The 32-byte shared secret of the ElligatorSwift key exchange. The holder wipes it after use. */
using ECDHSecret = std::array<std::byte, 32>;

namespace key_detail {
/** Wipes a block of locked memory and hands it back to the locked pool. */
struct LockedFree {
    size_t size;
    void operator()(unsigned char* p) const noexcept;
};
/** An owning pointer to `size` zeroed bytes of locked memory; throws std::bad_alloc when none is left. */
using LockedPtr = std::unique_ptr<unsigned char, LockedFree>;
LockedPtr AllocateLocked(size_t size);
} // namespace key_detail

class SchnorrKeyPair;

/**
 * A secp256k1 private key. The 32-byte secret (big-endian) lives in locked memory and is wiped
 * when the key is cleared, replaced or destroyed; a key without a secret is invalid. Only secrets
 * the library accepts (nonzero, below the group order) are ever kept.
 *
 * Every operation that needs the library's signing context requires an EllipticCurveContext to
 * exist (the node creates one at start-up; tests create their own).
 */
class CKey
{
public:
    /** Length of the DER private-key form of an uncompressed key. */
    static constexpr unsigned int SIZE = 279;
    /** Length of the DER private-key form of a compressed key. */
    static constexpr unsigned int COMPRESSED_SIZE = 214;

    CKey() noexcept = default;
    CKey(const CKey& other);
    CKey& operator=(const CKey& other);
    CKey(CKey&&) noexcept = default;
    CKey& operator=(CKey&&) noexcept = default;
    ~CKey() = default;

    /** Same compression flag and same secret (two invalid keys are equal when their flags are). */
    friend bool operator==(const CKey& a, const CKey& b);

    /** Whether the 32 bytes are a usable secret: nonzero and below the group order. */
    static bool IsValidSecret(std::span<const unsigned char> secret);

    /** Takes a 32-byte secret; a wrong length or an unusable secret leaves the key invalid. */
    void Set(std::span<const unsigned char> secret, bool compressed);
    /** The same for a contiguous byte range given by two iterators. */
    template <typename It>
    void Set(It begin, It end, bool compressed)
    {
        const size_t len = static_cast<size_t>(end - begin);
        if (len == 0) {
            Clear();
            return;
        }
        Set(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(&*begin), len}, compressed);
    }
    /** Drops the secret (wiping it). */
    void Clear() noexcept { m_secret.reset(); }

    bool IsValid() const { return m_secret != nullptr; }
    bool IsCompressed() const { return m_compressed; }
    /** 32 for a valid key, 0 otherwise. */
    unsigned int size() const { return IsValid() ? 32 : 0; }
    const unsigned char* data() const { return m_secret.get(); }
    const unsigned char* begin() const { return m_secret.get(); }
    const unsigned char* end() const { return m_secret.get() + size(); }

    /** Replaces the secret by a new one from the strong random generator. */
    void FillWithRandomSecret(bool compressed);

    /** The public key, 33 bytes when compressed, 65 otherwise. The key must be valid. */
    CPubKey DerivePublicKey() const;

    /**
     * ECDSA signature in DER form over a 32-byte hash, with the RFC 6979 nonce. With `grind` the
     * nonce is varied until R is below 2^255, which keeps the DER form at 70 bytes or less; without
     * it a nonzero `test_case` is fed to the nonce function as extra entropy. False for an invalid
     * key; the signature is checked against the key's own public key before it is returned.
     */
    bool SignEcdsa(const uint256& hash, std::vector<unsigned char>& sig, bool grind = true, uint32_t test_case = 0) const;

    /**
     * 65-byte recoverable signature: header 27 + recovery id (+ 4 for a compressed key), then R and
     * S. False for an invalid key.
     */
    bool SignCompact(const uint256& hash, std::vector<unsigned char>& sig) const;

    /**
     * The BIP 340 key pair, tweaked for taproot when `merkle_root` is given (32 zero bytes mean the
     * key-path-only tweak), untweaked when it is null.
     */
    SchnorrKeyPair MakeSchnorrKeyPair(const uint256* merkle_root) const;

    /** BIP 340 signature (64 bytes into `sig`) with the key tweaked as MakeSchnorrKeyPair does. */
    bool SignSchnorr(const uint256& hash, std::span<unsigned char> sig, const uint256* merkle_root, const uint256& aux) const;

    /** This key's public key in ElligatorSwift form, spread by 32 bytes of entropy. The key must be valid. */
    EllSwiftPublicKey CreateEllSwiftPublicKey(std::span<const std::byte> ent32) const;

    /**
     * The BIP 324 shared secret with the peer's encoding: tagged hash "bip324_ellswift_xonly_ecdh"
     * of the initiator's encoding, the responder's encoding and the x coordinate of the shared point.
     * Every 64-byte peer encoding is accepted. The key must be valid.
     */
    ECDHSecret ComputeEllSwiftSharedSecret(const EllSwiftPublicKey& their_ellswift, const EllSwiftPublicKey& our_ellswift,
                                           bool initiating) const;

    /** The DER private-key form (SEC 1 with explicit curve parameters): 214 or 279 bytes. The key must be valid. */
    SecureBytes ExportDer() const;

    /**
     * Reads the secret from a DER private-key form; the compression follows `pubkey`. Unless
     * `skip_check`, the key must also match `pubkey`. False (and an invalid key) on failure.
     */
    [[nodiscard]] bool LoadFromDer(std::span<const unsigned char> der, const CPubKey& pubkey, bool skip_check = false);

    /** Whether `pubkey` belongs to this key, checked by signing and verifying a random hash. */
    bool VerifyPubKey(const CPubKey& pubkey) const;

    /**
     * BIP 32 private child derivation (hardened when bit 31 of `index` is set). The key must be
     * valid and compressed. False, with an invalid child, when the tweak is out of range.
     */
    bool DeriveChild(CKey& child, ChainCode& child_chain_code, unsigned int index, const ChainCode& chain_code) const;

private:
    bool m_compressed{false};
    key_detail::LockedPtr m_secret{nullptr, key_detail::LockedFree{32}};
};

/** A new random key from the strong random generator. */
CKey CreateRandomPrivateKey(bool compressed = true);

/** A libsecp256k1 key pair (secret and public key) in locked memory, possibly taproot-tweaked. */
class SchnorrKeyPair
{
public:
    SchnorrKeyPair() noexcept = default;
    SchnorrKeyPair(const CKey& key, const uint256* merkle_root);
    SchnorrKeyPair(SchnorrKeyPair&&) noexcept = default;
    SchnorrKeyPair& operator=(SchnorrKeyPair&&) noexcept = default;
    SchnorrKeyPair(const SchnorrKeyPair&) = delete;
    SchnorrKeyPair& operator=(const SchnorrKeyPair&) = delete;

    /** False when building the pair failed. */
    bool IsValid() const { return m_keypair != nullptr; }

    /** The x-only public key of the (tweaked) pair. The pair must be valid. */
    XOnlyPublicKey GetXOnlyPubKey() const;

    /** BIP 340 signature over a 32-byte hash into exactly 64 bytes, verified before it is returned. */
    bool Sign(const uint256& hash, std::span<unsigned char> sig, const uint256& aux) const;

private:
    key_detail::LockedPtr m_keypair{nullptr, key_detail::LockedFree{96}};
};

/** A BIP 32 extended private key. */
struct ExtendedPrivateKey {
    /** Length of the encoding without version prefix. */
    static constexpr unsigned int ENCODED_SIZE = 74;

    unsigned char m_depth{0};
    std::array<unsigned char, 4> m_parent_fingerprint{};
    unsigned int m_child_index{0};
    ChainCode m_chain_code;
    CKey m_key;

    friend bool operator==(const ExtendedPrivateKey& a, const ExtendedPrivateKey& b)
    {
        return a.m_depth == b.m_depth && a.m_parent_fingerprint == b.m_parent_fingerprint &&
               a.m_child_index == b.m_child_index && a.m_chain_code == b.m_chain_code && a.m_key == b.m_key;
    }

    /** The master key of a seed; the key stays invalid in the (negligible) case of an unusable secret. */
    void SetFromSeed(std::span<const std::byte> seed);
    void SetFromSeed(std::span<const unsigned char> seed) { SetFromSeed(std::as_bytes(seed)); }

    /** The child at `index` (hardened when bit 31 is set). False at depth 255 or when the tweak fails. */
    bool DeriveChild(ExtendedPrivateKey& out, unsigned int index) const;

    /** The 74-byte encoding; the key must be valid. */
    void Encode(std::span<unsigned char, ENCODED_SIZE> out) const;
    /** Reads a 74-byte encoding; the key is left invalid when the encoding breaks BIP 32's rules. */
    void Decode(std::span<const unsigned char, ENCODED_SIZE> in);

    /** The public counterpart (its version prefix is left unset). The key must be valid. */
    ExtendedPublicKey ToPublic() const;
};

/**
 * Holder of the process-wide signing context of the secp256k1 library: creates and randomises it
 * on construction, destroys it on destruction. Exactly one may exist at a time.
 */
class EllipticCurveContext
{
public:
    EllipticCurveContext();
    ~EllipticCurveContext();
    EllipticCurveContext(const EllipticCurveContext&) = delete;
    EllipticCurveContext& operator=(const EllipticCurveContext&) = delete;
};

/** Start-up self-check: a fresh random key signs, and its public key verifies the signature. */
bool CheckEllipticCurveSetup();

#endif // VESSARO_KEY_H
