// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <key.h>

#include <crypto/common.h>
#include <crypto/hmac_sha512.h>
#include <hash.h>
#include <random.h>
#include <support/cleanse.h>
#include <support/lockedpool.h>
#include <util/check.h>

#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_recovery.h>
#include <secp256k1_schnorrsig.h>

#include <algorithm>
#include <limits>
#include <cstring>
#include <new>

namespace {

/** The process-wide signing context: set once at start-up, read-only afterwards. */
secp256k1_context* secp256k1_context_sign = nullptr;

// An EllipticCurveContext must be alive before anything that calls this. Checking a secret,
// parsing DER and adding a tweak use the library's static context instead and work without it.
const secp256k1_context* SignContext()
{
    Assert(secp256k1_context_sign != nullptr);
    return secp256k1_context_sign;
}

/** The DER private-key layout: secp256k1 parameters of SEC 2. */
constexpr unsigned char FIELD_PRIME[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F};
// A valid secret lies between 1 and this number minus one.
constexpr unsigned char GROUP_ORDER[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
constexpr unsigned char GENERATOR_X[32] = {
    0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87, 0x0B, 0x07,
    0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8, 0x17, 0x98};
// Only the uncompressed layout writes this. The compressed one gives the generator the prefix
// 0x02, meaning an even Y, which matches the last byte 0xB8.
constexpr unsigned char GENERATOR_Y[32] = {
    0x48, 0x3A, 0xDA, 0x77, 0x26, 0xA3, 0xC4, 0x65, 0x5D, 0xA4, 0xFB, 0xFC, 0x0E, 0x11, 0x08, 0xA8,
    0xFD, 0x17, 0xB4, 0x48, 0xA6, 0x85, 0x54, 0x19, 0x9C, 0x47, 0xD0, 0x8F, 0xFB, 0x10, 0xD4, 0xB8};

/** Appends bytes to a DER buffer being written. */
class DerWriter
{
public:
    // The caller keeps ownership of the buffer and must size it for everything that will be put,
    // as the writer only counts what it has written.
    explicit DerWriter(unsigned char* out) : m_out{out} {}
    // Returning the writer lets calls be chained, and the bytes land in the order of the chain.
    DerWriter& Put(std::initializer_list<unsigned char> bytes)
    {
        for (unsigned char b : bytes) m_out[m_len++] = b;
        return *this;
    }
    DerWriter& Put(const unsigned char* data, size_t len)
    {
        std::memcpy(m_out + m_len, data, len);
        m_len += len;
        return *this;
    }
    size_t Length() const { return m_len; }

private:
    unsigned char* m_out;
    size_t m_len{0};
};

/** Writes the SEC 1 private-key structure with explicit curve parameters; false when the public key cannot be made. */
bool ExportDerPrivateKey(const secp256k1_context* ctx, unsigned char* out, size_t& len, const unsigned char* secret, bool compressed)
{
    // Room for the larger, uncompressed form is required even when the compressed one is asked
    // for.
    Assert(len >= CKey::SIZE, "*seckeylen >= CKey::SIZE");
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_create(ctx, &pubkey, secret)) {
        len = 0;
        return false;
    }
    unsigned char pub[CPubKey::SIZE];
    size_t publen = compressed ? CPubKey::COMPRESSED_SIZE : CPubKey::SIZE;
    secp256k1_ec_pubkey_serialize(ctx, pub, &publen, &pubkey, compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);

    DerWriter w{out};
    if (compressed) {
        // The header is 3 bytes and announces 0xD3 = 211 more, 214 in all. The lengths are fixed
        // by hand, so any change to a field below must also change the lengths that enclose it.
        w.Put({0x30, 0x81, 0xD3});
    } else {
        // Here the length needs two bytes: 0x0113 = 275, plus the 4 header bytes, makes 279.
        w.Put({0x30, 0x82, 0x01, 0x13});
    }
    // Version 1, then the secret as an octet string of 0x20 = 32 bytes; ParseDerPrivateKey reads
    // exactly these two fields.
    w.Put({0x02, 0x01, 0x01, 0x04, 0x20}).Put(secret, 32);
    if (compressed) {
        w.Put({0xA0, 0x81, 0x85, 0x30, 0x81, 0x82});
    } else {
        w.Put({0xA0, 0x81, 0xA5, 0x30, 0x81, 0xA2});
    }
    w.Put({0x02, 0x01, 0x01});
    // The prime is written as 0x21 = 33 bytes with a leading zero, because its top bit is set and
    // DER would otherwise read it as negative. The group order below needs the same padding.
    w.Put({0x30, 0x2C, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01, 0x02, 0x21, 0x00}).Put(FIELD_PRIME, 32);
    // The curve coefficients a = 0 and b = 7, one byte each.
    w.Put({0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 0x07});
    if (compressed) {
        w.Put({0x04, 0x21, 0x02}).Put(GENERATOR_X, 32);
    } else {
        w.Put({0x04, 0x41, 0x04}).Put(GENERATOR_X, 32).Put(GENERATOR_Y, 32);
    }
    w.Put({0x02, 0x21, 0x00}).Put(GROUP_ORDER, 32);
    w.Put({0x02, 0x01, 0x01});
    if (compressed) {
        // The bit string has 0x22 = 34 bytes: one saying that no bits are unused, then the 33 of
        // the public key.
        w.Put({0xA1, 0x24, 0x03, 0x22, 0x00});
    } else {
        w.Put({0xA1, 0x44, 0x03, 0x42, 0x00});
    }
    w.Put(pub, publen);
    len = w.Length();
    if (compressed) {
        Assert(len == CKey::COMPRESSED_SIZE, "*seckeylen == CKey::COMPRESSED_SIZE");
    } else {
        Assert(len == CKey::SIZE, "*seckeylen == CKey::SIZE");
    }
    return true;
}

/**
 * Reads the secret out of a DER private key: only the structure up to the private-key octet string
 * is checked; the parameters and the public key after it are ignored. `out32` is zero on failure.
 */
bool ParseDerPrivateKey(unsigned char* out32, std::span<const unsigned char> der)
{
    std::memset(out32, 0, 32);
    const unsigned char* p = der.data();
    const unsigned char* const end = der.data() + der.size();
    if (end - p < 2 || p[0] != 0x30) return false;
    // Only the long length form is accepted, which both exported layouts use (0x81 and 0x82).
    if ((p[1] & 0x80) == 0) return false;
    const size_t lenb = p[1] & 0x7F;
    p += 2;
    if (lenb < 1 || lenb > 2) return false;
    if (static_cast<size_t>(end - p) < lenb) return false;
    // The length is big-endian: for 0x82 0x01 0x13 the last byte gives 0x13 and the next line adds
    // 0x100, so 275.
    size_t seqlen = p[lenb - 1];
    if (lenb == 2) seqlen |= static_cast<size_t>(p[0]) << 8;
    p += lenb;
    // The minimum of 3 guarantees that the version bytes read next lie inside the input. Bytes
    // after the sequence are tolerated.
    if (static_cast<size_t>(end - p) < seqlen || seqlen < 3) return false;
    if (p[0] != 0x02 || p[1] != 0x01 || p[2] != 0x01) return false;
    p += 3;
    if (end - p < 2 || p[0] != 0x04) return false;
    const size_t oslen = p[1];
    p += 2;
    if (oslen > 32 || static_cast<size_t>(end - p) < oslen) return false;
    // The secret is a big-endian number, so a shorter string is aligned to the right: 30 bytes
    // start at offset 2, behind two zero bytes.
    std::memcpy(out32 + 32 - oslen, p, oslen);
    // Rejects zero and anything not below the group order, and wipes what was copied so that the
    // caller sees zeros.
    if (!secp256k1_ec_seckey_verify(secp256k1_context_static, out32)) {
        WipeMemory(out32, 32);
        return false;
    }
    return true;
}

/** Whether the signature's R is below 2^255, so that its DER integer needs no padding byte. */
bool HasLowR(const secp256k1_context* ctx, const secp256k1_ecdsa_signature& sig)
{
    // The compact form starts with R as 32 big-endian bytes, so the first byte alone decides: 0x7F
    // passes, 0x80 does not.
    unsigned char compact[64];
    secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &sig);
    return compact[0] < 0x80;
}

/** Copies the x coordinate of the shared point; the BIP 324 hash is applied afterwards. */
int CopyXOnly(unsigned char* output, const unsigned char* x32, const unsigned char*, void*)
{
    // Stands in for the library's default hash of the shared point; returning 1 tells
    // secp256k1_ecdh that it succeeded.
    std::memcpy(output, x32, 32);
    return 1;
}

// The tag is absorbed once and the writer kept. Callers must copy it before writing, so that each
// hash starts from the same state.
const HashWriter& EllSwiftEcdhWriter()
{
    static const HashWriter writer = MakeTaggedHashWriter("bip324_ellswift_xonly_ecdh");
    return writer;
}

const HashWriter& EllSwiftSeedWriter()
{
    static const HashWriter writer = MakeTaggedHashWriter("Vessaro/ellswift_encode_seed");
    return writer;
}

} // namespace

namespace key_detail {

void LockedFree::operator()(unsigned char* p) const noexcept
{
    if (p == nullptr) return;
    // The wipe must come before the free, or the secret would remain in memory that the pool can
    // hand out again. The size travels in the deleter because the pointer does not carry it.
    WipeMemory(p, size);
    GlobalLockedPool().Free(p);
}

LockedPtr AllocateLocked(size_t size)
{
    auto* p = static_cast<unsigned char*>(GlobalLockedPool().Allocate(size));
    // Failure is reported by exception, so callers never have to test the returned pointer.
    if (p == nullptr) throw std::bad_alloc();
    std::memset(p, 0, size);
    return LockedPtr{p, LockedFree{size}};
}

} // namespace key_detail

// ---- CKey ----

CKey::CKey(const CKey& other) : m_compressed{other.m_compressed}
{
    // Each key owns its own locked buffer. A key without a secret copies as one without a secret,
    // keeping only the compression flag.
    if (other.m_secret) {
        m_secret = key_detail::AllocateLocked(32);
        std::memcpy(m_secret.get(), other.m_secret.get(), 32);
    }
}

CKey& CKey::operator=(const CKey& other)
{
    if (this == &other) return *this;
    if (other.m_secret) {
        // This may throw, and it runs before any member changes, so a failed allocation leaves the
        // target as it was. An existing buffer is reused.
        if (!m_secret) m_secret = key_detail::AllocateLocked(32);
        std::memcpy(m_secret.get(), other.m_secret.get(), 32);
    } else {
        m_secret.reset();
    }
    m_compressed = other.m_compressed;
    return *this;
}

bool operator==(const CKey& a, const CKey& b)
{
    if (a.m_compressed != b.m_compressed || a.IsValid() != b.IsValid()) return false;
    // Two keys without a secret are equal when their flags agree; the bytes are compared only when
    // both buffers exist.
    return !a.IsValid() || std::memcmp(a.m_secret.get(), b.m_secret.get(), 32) == 0;
}

bool CKey::IsValidSecret(std::span<const unsigned char> secret)
{
    // The size is tested first because the library reads 32 bytes whatever the span holds.
    return secret.size() == 32 && secp256k1_ec_seckey_verify(secp256k1_context_static, secret.data());
}

void CKey::Set(std::span<const unsigned char> secret, bool compressed)
{
    // A bad secret also discards the one held before, so callers must test IsValid afterwards; the
    // compression flag keeps its old value.
    if (!IsValidSecret(secret)) {
        m_secret.reset();
        return;
    }
    if (!m_secret) m_secret = key_detail::AllocateLocked(32);
    std::memcpy(m_secret.get(), secret.data(), 32);
    m_compressed = compressed;
}

void CKey::FillWithRandomSecret(bool compressed)
{
    if (!m_secret) m_secret = key_detail::AllocateLocked(32);
    // The bytes are drawn straight into locked memory. A value outside the valid range is drawn
    // again rather than reduced, which keeps all valid secrets equally likely; a repeat is
    // extremely rare.
    do {
        GetStrongRandomBytes(std::span<unsigned char>{m_secret.get(), 32});
    } while (!IsValidSecret({m_secret.get(), 32}));
    m_compressed = compressed;
}

CKey CreateRandomPrivateKey(bool compressed)
{
    CKey key;
    key.FillWithRandomSecret(compressed);
    return key;
}

CPubKey CKey::DerivePublicKey() const
{
    Assert(m_secret != nullptr, "keydata");
    const secp256k1_context* ctx = SignContext();
    secp256k1_pubkey pubkey;
    const int ret = secp256k1_ec_pubkey_create(ctx, &pubkey, m_secret.get());
    // Secrets are checked when they are stored, so a failure here means broken state, not bad
    // input.
    Assert(ret);
    unsigned char out[CPubKey::SIZE];
    const size_t clen = m_compressed ? CPubKey::COMPRESSED_SIZE : CPubKey::SIZE;
    size_t len = clen;
    secp256k1_ec_pubkey_serialize(ctx, out, &len, &pubkey, m_compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    CPubKey result{std::span<const unsigned char>{out, len}};
    Assert(result.size() == clen);
    Assert(result.IsValid());
    return result;
}

// Signs with a nonce derived from the key and the hash, so the same input gives the same
// signature. Grinding signs again with a counter as extra entropy until R is low, which saves a
// byte in the encoding. The result is false only when there is no secret.
bool CKey::SignEcdsa(const uint256& hash, std::vector<unsigned char>& sig, bool grind, uint32_t test_case) const
{
    if (!m_secret) return false;
    const secp256k1_context* ctx = SignContext();
    // Starts at the maximum size; the serialiser reports the real length and the vector is then
    // cut to it.
    sig.resize(CPubKey::SIGNATURE_SIZE);
    size_t siglen = sig.size();
    unsigned char extra_entropy[32] = {};
    WriteLE32(extra_entropy, test_case);
    secp256k1_ecdsa_signature signature;
    // The test case reaches the nonce only without grinding. With grinding the first try uses no
    // extra entropy, and the counter later overwrites the same four bytes.
    int ret = secp256k1_ecdsa_sign(ctx, &signature, hash.begin(), m_secret.get(), secp256k1_nonce_function_rfc6979,
                                   (!grind && test_case) ? extra_entropy : nullptr);
    Assert(ret);
    uint32_t counter = 0;
    // About half of all nonces give a low R, so two signatures are needed on average.
    while (grind && !HasLowR(ctx, signature)) {
        WriteLE32(extra_entropy, ++counter);
        ret = secp256k1_ecdsa_sign(ctx, &signature, hash.begin(), m_secret.get(), secp256k1_nonce_function_rfc6979, extra_entropy);
        Assert(ret);
    }
    secp256k1_ecdsa_signature_serialize_der(ctx, sig.data(), &siglen, &signature);
    sig.resize(siglen);
    // A signature that does not verify under our own key would leak information about the secret
    // if it went out (for instance after a computation fault): check before handing it over.
    secp256k1_pubkey pubkey;
    ret = secp256k1_ec_pubkey_create(ctx, &pubkey, m_secret.get());
    Assert(ret);
    ret = secp256k1_ecdsa_verify(ctx, &signature, hash.begin(), &pubkey);
    Assert(ret);
    return true;
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& sig) const
{
    if (!m_secret) return false;
    const secp256k1_context* ctx = SignContext();
    sig.resize(CPubKey::COMPACT_SIGNATURE_SIZE);
    int rec = -1;
    secp256k1_ecdsa_recoverable_signature rsig;
    int ret = secp256k1_ecdsa_sign_recoverable(ctx, &rsig, hash.begin(), m_secret.get(), secp256k1_nonce_function_rfc6979, nullptr);
    Assert(ret);
    // The signature goes in from the second byte on, leaving the first for the header set below.
    ret = secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, sig.data() + 1, &rec, &rsig);
    Assert(ret);
    Assert(rec != -1);
    // The header packs the recovery id and the key form: id 1 with a compressed key gives 27 + 1 +
    // 4 = 32. A verifier needs both to rebuild the same public key.
    sig[0] = static_cast<unsigned char>(27 + rec + (m_compressed ? 4 : 0));
    // The recovered key must be ours, or the signature is not handed out.
    secp256k1_pubkey recovered;
    ret = secp256k1_ecdsa_recover(ctx, &recovered, &rsig, hash.begin());
    Assert(ret);
    secp256k1_pubkey own;
    ret = secp256k1_ec_pubkey_create(ctx, &own, m_secret.get());
    Assert(ret);
    ret = secp256k1_ec_pubkey_cmp(ctx, &own, &recovered);
    Assert(ret == 0);
    return true;
}

SchnorrKeyPair CKey::MakeSchnorrKeyPair(const uint256* merkle_root) const
{
    return SchnorrKeyPair{*this, merkle_root};
}

// Builds a key pair for this one signature and wipes it on return; to sign several hashes, keep
// the pair from MakeSchnorrKeyPair. A null merkle root means no tweak, while a root of zeros still
// tweaks.
bool CKey::SignSchnorr(const uint256& hash, std::span<unsigned char> sig, const uint256* merkle_root, const uint256& aux) const
{
    const SchnorrKeyPair pair{*this, merkle_root};
    return pair.Sign(hash, sig, aux);
}

EllSwiftPublicKey CKey::CreateEllSwiftPublicKey(std::span<const std::byte> ent32) const
{
    Assert(m_secret != nullptr, "keydata");
    Assert(ent32.size() == 32);
    // The transport always encodes the compressed point, whatever form this key is used in.
    const secp256k1_context* ctx = SignContext();
    secp256k1_pubkey point;
    const int ret = secp256k1_ec_pubkey_create(ctx, &point, m_secret.get());
    Assert(ret, "success");
    unsigned char pubkey[CPubKey::COMPRESSED_SIZE];
    size_t publen = sizeof(pubkey);
    secp256k1_ec_pubkey_serialize(ctx, pubkey, &publen, &point, SECP256K1_EC_COMPRESSED);
    // The u values of the encoding come from the secret and the entropy together, so that a weak
    // entropy source alone does not make our encoding predictable.
    HashWriter writer = EllSwiftSeedWriter();
    writer.write(std::as_bytes(std::span<const unsigned char>{m_secret.get(), 32}));
    writer.write(ent32);
    uint256 seed = writer.SingleHash();
    // The writer's state has absorbed the secret, so it is wiped as well as the seed derived from
    // it.
    WipeMemory(&writer, sizeof(writer));
    const auto encoding = ellswift::Encode(std::span<const unsigned char, CPubKey::COMPRESSED_SIZE>{pubkey},
                                           std::span<const unsigned char, 32>{seed.data(), 32});
    WipeMemory(seed.data(), seed.size());
    return EllSwiftPublicKey{encoding};
}

// Multiplies the peer's point by our secret and hashes the x coordinate together with both
// encodings. Our own encoding is only hashed, so the caller must pass the one that was sent to the
// peer.
ECDHSecret CKey::ComputeEllSwiftSharedSecret(const EllSwiftPublicKey& their_ellswift, const EllSwiftPublicKey& our_ellswift,
                                             bool initiating) const
{
    Assert(m_secret != nullptr, "keydata");
    const secp256k1_context* ctx = SignContext();
    // Every 64-byte string decodes to a curve point, so the peer cannot make this fail.
    const auto point = ellswift::DecodePoint(their_ellswift.bytes());
    secp256k1_pubkey their_point;
    int success = secp256k1_ec_pubkey_parse(ctx, &their_point, point.data(), point.size());
    Assert(success);
    unsigned char shared_x[32];
    success = secp256k1_ecdh(ctx, shared_x, &their_point, m_secret.get(), CopyXOnly, nullptr);
    Assert(success);

    HashWriter writer = EllSwiftEcdhWriter();
    // The initiator's encoding is hashed first on both sides. One side passes true and the other
    // false; if both passed the same value, their secrets would differ.
    const EllSwiftPublicKey& initiator = initiating ? our_ellswift : their_ellswift;
    const EllSwiftPublicKey& responder = initiating ? their_ellswift : our_ellswift;
    writer.write(initiator.bytes());
    writer.write(responder.bytes());
    writer.write(std::as_bytes(std::span{shared_x}));
    uint256 hash = writer.SingleHash();
    WipeMemory(&writer, sizeof(writer));
    WipeMemory(shared_x, sizeof(shared_x));
    ECDHSecret secret;
    std::memcpy(secret.data(), hash.data(), secret.size());
    WipeMemory(hash.data(), hash.size());
    return secret;
}

SecureBytes CKey::ExportDer() const
{
    Assert(m_secret != nullptr, "keydata");
    // Allocated for the larger form, as ExportDerPrivateKey requires, then cut to the length
    // written.
    SecureBytes der(SIZE);
    size_t len = der.size();
    const bool ret = ExportDerPrivateKey(SignContext(), der.data(), len, m_secret.get(), m_compressed);
    Assert(ret);
    der.resize(len);
    return der;
}

// Replaces the key with the secret found in the DER bytes. A parse failure drops the previous
// secret, whereas a failed public-key check returns false with the new secret loaded.
bool CKey::LoadFromDer(std::span<const unsigned char> der, const CPubKey& pubkey, bool skip_check)
{
    auto secret = key_detail::AllocateLocked(32);
    if (!ParseDerPrivateKey(secret.get(), der)) {
        m_secret.reset();
        return false;
    }
    m_secret = std::move(secret);
    // The parser stops before the public key in the structure, so the key form has to come from
    // the caller's public key.
    m_compressed = pubkey.IsCompressed();
    if (skip_check) return true;
    return VerifyPubKey(pubkey);
}

// Checks the pair by signing a fresh message with the secret and verifying it with the given
// public key, which exercises both halves.
bool CKey::VerifyPubKey(const CPubKey& pubkey) const
{
    // The same point in the other form counts as a mismatch.
    if (pubkey.IsCompressed() != m_compressed) return false;
    static constexpr std::string_view TEXT{"Vessaro key verification\n"};
    unsigned char rnd[8];
    GetRandomBytes(rnd);
    HashWriter writer;
    writer.write(std::as_bytes(std::span{TEXT.data(), TEXT.size()}));
    writer.write(std::as_bytes(std::span{rnd}));
    const uint256 hash = writer.DoubleHash();
    std::vector<unsigned char> sig;
    SignEcdsa(hash, sig);
    return pubkey.VerifyEcdsa(hash, sig);
}

bool CKey::DeriveChild(CKey& child, ChainCode& child_chain_code, unsigned int index, const ChainCode& chain_code) const
{
    Assert(IsValid());
    Assert(IsCompressed());
    auto out = key_detail::AllocateLocked(64);
    const std::span<const unsigned char, 32> cc{chain_code.data(), 32};
    // The top bit of the index selects hardened derivation: 0x80000000 is the first hardened
    // child, 0x7FFFFFFF the last normal one. Hardened children hash the secret itself, so they
    // cannot be derived from the public key.
    if ((index >> 31) != 0) {
        Assert(size() == 32);
        Bip32ChildHash(cc, index, 0x00, std::span<const unsigned char, 32>{m_secret.get(), 32},
                       std::span<unsigned char, 64>{out.get(), 64});
    } else {
        const CPubKey pubkey = DerivePublicKey();
        Assert(pubkey.size() == CPubKey::COMPRESSED_SIZE);
        // The hash takes the prefix byte and the 32-byte x coordinate separately; the hardened
        // branch passes 0x00 in the place of the prefix.
        Bip32ChildHash(cc, index, pubkey[0], std::span<const unsigned char, 32>{pubkey.data() + 1, 32},
                       std::span<unsigned char, 64>{out.get(), 64});
    }
    auto secret = key_detail::AllocateLocked(32);
    // Works on a copy, and the child is assigned last, so the child may be this same key. The
    // chain code is likewise written only after the hash has read the old one.
    std::memcpy(secret.get(), m_secret.get(), 32);
    std::memcpy(child_chain_code.data(), out.get() + 32, 32);
    // Fails when the left half is not below the group order or the sum is zero. The child then has
    // no key, though its chain code has already been written.
    if (!secp256k1_ec_seckey_tweak_add(secp256k1_context_static, secret.get(), out.get())) {
        child.Clear();
        return false;
    }
    child.m_secret = std::move(secret);
    child.m_compressed = true;
    return true;
}

// ---- SchnorrKeyPair ----

SchnorrKeyPair::SchnorrKeyPair(const CKey& key, const uint256* merkle_root)
{
    // An invalid key gives an empty pair, for which Sign returns false and GetXOnlyPubKey asserts.
    if (!key.IsValid()) return;
    const secp256k1_context* ctx = SignContext();
    // The locked buffer is used in place as the library's struct, so a change of its size should
    // stop the build.
    static_assert(sizeof(secp256k1_keypair) == 96);
    m_keypair = key_detail::AllocateLocked(sizeof(secp256k1_keypair));
    auto* keypair = reinterpret_cast<secp256k1_keypair*>(m_keypair.get());
    bool success = secp256k1_keypair_create(ctx, keypair, key.data());
    if (success && merkle_root) {
        secp256k1_xonly_pubkey pubkey;
        // The parity is not requested, because the tweak call below negates the secret itself when
        // the point has an odd Y.
        int ret = secp256k1_keypair_xonly_pub(ctx, &pubkey, nullptr, keypair);
        Assert(ret);
        unsigned char pubkey_bytes[32];
        ret = secp256k1_xonly_pubkey_serialize(ctx, pubkey_bytes, &pubkey);
        Assert(ret);
        // A root of 32 zero bytes stands for "no script tree": the key-path-only tweak.
        const uint256 tweak = XOnlyPublicKey{pubkey_bytes}.TapTweakHash(merkle_root->IsNull() ? nullptr : merkle_root);
        success = secp256k1_keypair_xonly_tweak_add(ctx, keypair, tweak.data());
    }
    // A pair whose creation or tweak failed must not stay usable, so it is wiped and released.
    if (!success) m_keypair.reset();
}

// Gives the key that this pair's signatures verify against: the tweaked one if a merkle root was
// passed at construction.
XOnlyPublicKey SchnorrKeyPair::GetXOnlyPubKey() const
{
    Assert(m_keypair != nullptr, "IsValid()");
    const secp256k1_context* ctx = SignContext();
    secp256k1_xonly_pubkey pubkey;
    int ret = secp256k1_keypair_xonly_pub(ctx, &pubkey, nullptr, reinterpret_cast<const secp256k1_keypair*>(m_keypair.get()));
    Assert(ret);
    unsigned char bytes[32];
    ret = secp256k1_xonly_pubkey_serialize(ctx, bytes, &pubkey);
    Assert(ret);
    return XOnlyPublicKey{bytes};
}

bool SchnorrKeyPair::Sign(const uint256& hash, std::span<unsigned char> sig, const uint256& aux) const
{
    // Tested before the pair, so a buffer of the wrong size fails even when there is nothing to
    // sign with.
    Assert(sig.size() == 64);
    if (!m_keypair) return false;
    const secp256k1_context* ctx = SignContext();
    const auto* keypair = reinterpret_cast<const secp256k1_keypair*>(m_keypair.get());
    bool ret = secp256k1_schnorrsig_sign32(ctx, sig.data(), hash.data(), keypair, aux.data());
    if (ret) {
        secp256k1_xonly_pubkey pubkey;
        // The fresh signature is verified before it is handed out, and wiped below if signing or
        // verifying failed, so the caller is not left with a bad one.
        ret = secp256k1_keypair_xonly_pub(ctx, &pubkey, nullptr, keypair) &&
              secp256k1_schnorrsig_verify(ctx, sig.data(), hash.data(), 32, &pubkey);
    }
    if (!ret) WipeMemory(sig.data(), sig.size());
    return ret;
}

// ---- ExtendedPrivateKey ----

void ExtendedPrivateKey::SetFromSeed(std::span<const std::byte> seed)
{
    // The HMAC key BIP 32 fixes for master keys (12 ASCII bytes).
    static constexpr unsigned char MASTER_KEY_TEXT[12] = {0x42, 0x69, 0x74, 0x63, 0x6f, 0x69, 0x6e, 0x20, 0x73, 0x65, 0x65, 0x64};
    // Both halves of the output are sensitive, the left as the secret and the right as the chain
    // code, hence locked memory.
    auto out = key_detail::AllocateLocked(64);
    HmacSha512{MASTER_KEY_TEXT, sizeof(MASTER_KEY_TEXT)}
        .Write(reinterpret_cast<const unsigned char*>(seed.data()), seed.size())
        .Finalize(out.get());
    // If the left half is not a valid secret, the key is left invalid and no error is returned;
    // callers must check it.
    m_key.Set(std::span<const unsigned char>{out.get(), 32}, true);
    std::memcpy(m_chain_code.data(), out.get() + 32, 32);
    // Depth, index and fingerprint are all zero for a master key, the combination Decode insists
    // on at depth 0.
    m_depth = 0;
    m_child_index = 0;
    m_parent_fingerprint.fill(0);
}

bool ExtendedPrivateKey::DeriveChild(ExtendedPrivateKey& out, unsigned int index) const
{
    // The depth is stored in one byte, so a key at depth 255 can have no children; without this
    // test the child would wrap to 0 and look like a master key.
    if (m_depth == std::numeric_limits<unsigned char>::max()) return false;
    out.m_depth = m_depth + 1;
    const CKeyID id = m_key.DerivePublicKey().GetKeyId();
    // The fingerprint is the first four bytes of the parent's key id. It helps to find the parent
    // but does not identify it uniquely.
    std::memcpy(out.m_parent_fingerprint.data(), id.data(), 4);
    out.m_child_index = index;
    // On failure the output key is cleared while the other fields stay filled in, so the returned
    // value must be checked.
    return m_key.DeriveChild(out.m_key, out.m_chain_code, index, m_chain_code);
}

void ExtendedPrivateKey::Encode(std::span<unsigned char, ENCODED_SIZE> out) const
{
    Assert(m_key.size() == 32, "key.size() == 32");
    // The layout is depth at 0, fingerprint at 1, child index at 5, chain code at 9, a zero byte
    // at 41 and the secret from 42 to 73. Decode reads the same offsets, so the two must change
    // together.
    out[0] = m_depth;
    std::memcpy(out.data() + 1, m_parent_fingerprint.data(), 4);
    WriteBE32(out.data() + 5, m_child_index);
    std::memcpy(out.data() + 9, m_chain_code.data(), 32);
    // Pads the 32-byte secret to 33 bytes, the length of a compressed public key.
    out[41] = 0;
    std::memcpy(out.data() + 42, m_key.data(), 32);
}

// Nothing is returned: malformed input shows only as an invalid key, while the other fields keep
// what was read.
void ExtendedPrivateKey::Decode(std::span<const unsigned char, ENCODED_SIZE> in)
{
    m_depth = in[0];
    std::memcpy(m_parent_fingerprint.data(), in.data() + 1, 4);
    m_child_index = ReadBE32(in.data() + 5);
    std::memcpy(m_chain_code.data(), in.data() + 9, 32);
    m_key.Set(in.subspan(42, 32), true);
    const bool master_fields_nonzero = m_child_index != 0 || m_parent_fingerprint != std::array<unsigned char, 4>{};
    // Depth 0 with child index 5 is refused, since a master key has no parent; depth 1 with index
    // 0 is accepted.
    if (in[41] != 0 || (m_depth == 0 && master_fields_nonzero)) m_key.Clear();
}

ExtendedPublicKey ExtendedPrivateKey::ToPublic() const
{
    ExtendedPublicKey out;
    out.depth = m_depth;
    out.parent_fingerprint = m_parent_fingerprint;
    out.child_index = m_child_index;
    out.chain_code = m_chain_code;
    // Asserts when this key holds no secret, so a decoded key must be checked for validity before
    // the conversion.
    out.pubkey = m_key.DerivePublicKey();
    return out;
}

// ---- Context ----

EllipticCurveContext::EllipticCurveContext()
{
    // Only one instance may exist at a time, because the pointer is shared by the whole process.
    Assert(secp256k1_context_sign == nullptr);
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    Assert(ctx != nullptr);
    {
        // Blinding of the library's precomputed tables against side channels.
        auto seed = key_detail::AllocateLocked(32);
        GetRandomBytes(std::span<unsigned char>{seed.get(), 32});
        const bool ret = secp256k1_context_randomize(ctx, seed.get());
        Assert(ret);
    }
    // Published only after the randomisation succeeded, so SignContext does not hand out a context
    // without blinding.
    secp256k1_context_sign = ctx;
}

EllipticCurveContext::~EllipticCurveContext()
{
    secp256k1_context* ctx = secp256k1_context_sign;
    // Cleared before the context is destroyed, so a later SignContext asserts instead of returning
    // a dangling pointer.
    secp256k1_context_sign = nullptr;
    if (ctx) secp256k1_context_destroy(ctx);
}

// A start-up self-test that takes a random key through derivation, signing and verification. It
// needs a living EllipticCurveContext, or SignContext asserts.
bool CheckEllipticCurveSetup()
{
    const CKey key = CreateRandomPrivateKey(true);
    return key.VerifyPubKey(key.DerivePublicKey());
}
