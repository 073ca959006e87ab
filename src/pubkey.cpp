// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pubkey.h>

#include <hash.h>
#include <util/check.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_recovery.h>
#include <secp256k1_schnorrsig.h>

namespace {

/**
 * Every public-key operation runs against the library's read-only built-in context: nothing is
 * allocated per call and any thread may use it. The library's self-test runs once, before the
 * first use.
 */
const secp256k1_context* VerifyContext()
{
    // The initializer of a function-local static runs once, even when several threads arrive
    // together; the others wait until the self-test is done.
    static const secp256k1_context* const ctx = [] {
        secp256k1_selftest();
        return secp256k1_context_static;
    }();
    return ctx;
}

/** The "TapTweak" tagged writer, built once and copied for every tweak. */
const HashWriter& TapTweakWriter()
{
    // Callers get a const reference and must copy the writer before adding data, as TapTweakHash
    // does, so the shared tag prefix stays unchanged.
    static const HashWriter writer = MakeTaggedHashWriter("TapTweak");
    return writer;
}

/** Reads one DER integer header at pos: its tag, then a short or long-form length. */
bool ReadDerInteger(std::span<const unsigned char> in, size_t& pos, size_t& start, size_t& len)
{
    const size_t total = in.size();
    if (pos == total || in[pos] != 0x02) return false;
    ++pos;
    if (pos == total) return false;
    size_t lenbyte = in[pos++];
    // The low seven bits give the number of length bytes that follow. For 02 81 01 05 that is one
    // byte with value 1, so start becomes 3, len 1 and pos 4.
    if (lenbyte & 0x80) {
        lenbyte -= 0x80;
        if (lenbyte > total - pos) return false;
        // Zero padding in front of the length is skipped before the size test below, so a long but
        // padded length is still accepted.
        while (lenbyte > 0 && in[pos] == 0) {
            ++pos;
            --lenbyte;
        }
        // At most three significant bytes remain, which caps len at 0xFFFFFF and keeps the shifts
        // below from overflowing.
        if (lenbyte >= 4) return false;
        len = 0;
        while (lenbyte > 0) {
            len = (len << 8) + in[pos];
            ++pos;
            --lenbyte;
        }
    } else {
        len = lenbyte;
    }
    // Compared by subtraction, as pos + len could wrap; pos is at most total here.
    if (len > total - pos) return false;
    start = pos;
    pos += len;
    return true;
}

/** Copies a big-endian integer without its leading zeros right-aligned into 32 bytes. */
bool PlaceScalar(std::span<const unsigned char> in, size_t start, size_t len, unsigned char* out32)
{
    // DER puts a zero byte before a value whose top bit is set, so a full 32-byte scalar often
    // arrives as 33 bytes and must shrink before the size test.
    while (len > 0 && in[start] == 0) {
        ++start;
        --len;
    }
    if (len > 32) return false;
    // Only the last len bytes are written, so the caller must pass a zeroed buffer. The integer 00
    // 12 34 shrinks to two bytes, placed at offsets 30 and 31.
    std::memcpy(out32 + 32 - len, in.data() + start, len);
    return true;
}

/**
 * Lenient DER parsing: accepts the loose encodings of early transactions (long-form lengths,
 * padding, trailing bytes). An R or S that does not fit below the group order gives the all-zero
 * signature, which never verifies; only inputs that are not DER-shaped fail.
 */
bool ParseDerEcdsaSignature(secp256k1_ecdsa_signature& out, std::span<const unsigned char> in)
{
    const secp256k1_context* ctx = VerifyContext();
    unsigned char compact[64] = {};
    // Gives out a defined value, the all-zero signature, before any of the early returns.
    secp256k1_ecdsa_signature_parse_compact(ctx, &out, compact);

    const size_t total = in.size();
    size_t pos = 0;
    if (total == 0 || in[0] != 0x30) return false;
    pos = 1;
    if (pos == total) return false;
    size_t lenbyte = in[pos++];
    // The length of the outer sequence is stepped over and not compared with the data; the two
    // integer headers do their own bounds checks.
    if (lenbyte & 0x80) {
        lenbyte -= 0x80;
        if (lenbyte > total - pos) return false;
        pos += lenbyte;
    }
    size_t rpos = 0, rlen = 0, spos = 0, slen = 0;
    if (!ReadDerInteger(in, pos, rpos, rlen)) return false;
    if (!ReadDerInteger(in, pos, spos, slen)) return false;

    bool overflow = !PlaceScalar(in, rpos, rlen, compact);
    if (!PlaceScalar(in, spos, slen, compact + 32)) overflow = true;
    // Parsing fails when R or S is not below the group order, which sets overflow in the same way
    // as a scalar longer than 32 bytes.
    if (!overflow) overflow = !secp256k1_ecdsa_signature_parse_compact(ctx, &out, compact);
    if (overflow) {
        // The buffer may hold one scalar already copied, so it is cleared before the zero
        // signature is parsed again.
        std::memset(compact, 0, sizeof(compact));
        secp256k1_ecdsa_signature_parse_compact(ctx, &out, compact);
    }
    return true;
}

CKeyID Hash160Of(std::span<const unsigned char> bytes)
{
    CKeyID id;
    Hash160Hasher{}.Write(bytes).Finalize(std::span<unsigned char, CKeyID::WIDTH>{id.data(), CKeyID::WIDTH});
    return id;
}

} // namespace

CKeyID CPubKey::GetKeyId() const
{
    return Hash160Of(bytes());
}

// IsValid is the precondition for reading the bytes; parsing then proves that they encode a real
// curve point.
bool CPubKey::ParsesOnCurve() const
{
    if (!IsValid()) return false;
    secp256k1_pubkey pk;
    return secp256k1_ec_pubkey_parse(VerifyContext(), &pk, m_bytes, size());
}

// Returns false for an unusable key, a signature that is not DER-shaped, and a mismatch alike, so
// callers cannot tell these cases apart.
bool CPubKey::VerifyEcdsa(const uint256& hash, std::span<const unsigned char> sig) const
{
    if (!IsValid()) return false;
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_parse(ctx, &pk, m_bytes, size())) return false;
    secp256k1_ecdsa_signature parsed;
    if (!ParseDerEcdsaSignature(parsed, sig)) return false;
    // The library verifies only low-S signatures; high S is accepted here and refused by the
    // script rules where they ask for it.
    secp256k1_ecdsa_signature_normalize(ctx, &parsed, &parsed);
    return secp256k1_ecdsa_verify(ctx, &parsed, hash.begin(), &pk);
}

bool CPubKey::IsLowS(std::span<const unsigned char> sig)
{
    secp256k1_ecdsa_signature parsed;
    if (!ParseDerEcdsaSignature(parsed, sig)) return false;
    // Normalizing reports 1 when S was in the upper half, hence the negation. The null output asks
    // for the test alone. A signature that overflowed was parsed as zeros and therefore counts as
    // low.
    return !secp256k1_ecdsa_signature_normalize(VerifyContext(), nullptr, &parsed);
}

bool CPubKey::RecoverFromCompact(const uint256& hash, std::span<const unsigned char> sig)
{
    if (sig.size() != COMPACT_SIGNATURE_SIZE) return false;
    // The header byte packs two values above 27: the recovery id in the low two bits and the
    // compression flag in the next. Header 32 gives 5, so id 1 and a compressed key; header 28
    // gives 1, so id 1 and an uncompressed key.
    const unsigned int header = static_cast<unsigned int>(sig[0]) - 27u;
    const int recid = static_cast<int>(header & 3);
    const bool compressed = (header & 4) != 0;
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_ecdsa_recoverable_signature rsig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rsig, sig.data() + 1, recid)) return false;
    secp256k1_pubkey pk;
    if (!secp256k1_ecdsa_recover(ctx, &pk, &rsig, hash.begin())) return false;
    unsigned char out[SIZE];
    // The length goes in as the buffer's capacity and comes back as the size written, 33 or 65
    // bytes. This object changes only in the Set below, so a failed recovery leaves the old key.
    size_t len = sizeof(out);
    secp256k1_ec_pubkey_serialize(ctx, out, &len, &pk, compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    Set({out, len});
    return true;
}

bool CPubKey::Uncompress()
{
    if (!IsValid()) return false;
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_parse(ctx, &pk, m_bytes, size())) return false;
    unsigned char out[SIZE];
    size_t len = sizeof(out);
    secp256k1_ec_pubkey_serialize(ctx, out, &len, &pk, SECP256K1_EC_UNCOMPRESSED);
    Set({out, len});
    return true;
}

// Public BIP32 derivation: the parent point plus a tweak hashed from the chain code, the key and
// the index. Indices from 2^31 up are hardened and need the private key, so they are a caller
// error here. On a false return child is unchanged, but child_chain_code has already been written.
bool CPubKey::DeriveChild(CPubKey& child, ChainCode& child_chain_code, unsigned int index, const ChainCode& chain_code) const
{
    Assert(IsValid());
    Assert((index >> 31) == 0, "(nChild >> 31) == 0");
    Assert(size() == COMPRESSED_SIZE);

    unsigned char out[64];
    Bip32ChildHash(std::span<const unsigned char, 32>{chain_code.data(), 32}, index, m_bytes[0],
                   std::span<const unsigned char, 32>{m_bytes + 1, 32}, out);
    // The first half of the hash is the tweak, the second half the new chain code.
    std::memcpy(child_chain_code.data(), out + 32, 32);

    const secp256k1_context* ctx = VerifyContext();
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_parse(ctx, &pk, m_bytes, size())) return false;
    // Fails when the tweak is not below the group order or the sum is the point at infinity; BIP32
    // treats such an index as having no key.
    if (!secp256k1_ec_pubkey_tweak_add(ctx, &pk, out)) return false;
    unsigned char ser[COMPRESSED_SIZE];
    size_t len = sizeof(ser);
    secp256k1_ec_pubkey_serialize(ctx, ser, &len, &pk, SECP256K1_EC_COMPRESSED);
    child.Set({ser, len});
    return true;
}

// Many 32-byte values are no x coordinate of a curve point, so having the right length does not
// make a key usable.
bool XOnlyPublicKey::IsFullyValid() const
{
    secp256k1_xonly_pubkey pk;
    return secp256k1_xonly_pubkey_parse(VerifyContext(), &pk, m_x.data());
}

bool XOnlyPublicKey::VerifySchnorr(const uint256& msg, std::span<const unsigned char> sig) const
{
    // The hash type byte of a 65-byte script signature must be taken off by the caller first.
    Assert(sig.size() == 64, "sigbytes.size() == 64");
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_xonly_pubkey pk;
    if (!secp256k1_xonly_pubkey_parse(ctx, &pk, m_x.data())) return false;
    return secp256k1_schnorrsig_verify(ctx, sig.data(), msg.begin(), 32, &pk);
}

uint256 XOnlyPublicKey::TapTweakHash(const uint256* merkle_root) const
{
    HashWriter writer = TapTweakWriter();
    writer << m_x;
    // A null root means an output without scripts: the tweak then covers the key alone, which
    // differs from hashing a root of zero bytes.
    if (merkle_root) writer << *merkle_root;
    return writer.SingleHash();
}

// Computes the taproot output key from this internal key. The returned flag is the parity of the
// tweaked point's Y coordinate, which the x-only form loses and VerifyTapTweak needs. Nothing is
// returned when the key is not on the curve or the tweak cannot be applied.
std::optional<std::pair<XOnlyPublicKey, bool>> XOnlyPublicKey::ApplyTapTweak(const uint256* merkle_root) const
{
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_xonly_pubkey internal;
    if (!secp256k1_xonly_pubkey_parse(ctx, &internal, m_x.data())) return std::nullopt;
    const uint256 tweak = TapTweakHash(merkle_root);
    secp256k1_pubkey tweaked;
    if (!secp256k1_xonly_pubkey_tweak_add(ctx, &tweaked, &internal, tweak.begin())) return std::nullopt;
    secp256k1_xonly_pubkey output;
    int parity = -1;
    if (!secp256k1_xonly_pubkey_from_pubkey(ctx, &output, &parity, &tweaked)) return std::nullopt;
    Assert(parity == 0 || parity == 1);
    unsigned char ser[SIZE];
    secp256k1_xonly_pubkey_serialize(ctx, ser, &output);
    return std::make_pair(XOnlyPublicKey{ser}, parity == 1);
}

// Here this object is the output key and the argument the internal one, the reverse of
// ApplyTapTweak. Both the x coordinate and the parity must match the recomputed point.
bool XOnlyPublicKey::VerifyTapTweak(const XOnlyPublicKey& internal, const uint256* merkle_root, bool parity) const
{
    const secp256k1_context* ctx = VerifyContext();
    secp256k1_xonly_pubkey internal_pk;
    if (!secp256k1_xonly_pubkey_parse(ctx, &internal_pk, internal.data())) return false;
    const uint256 tweak = internal.TapTweakHash(merkle_root);
    return secp256k1_xonly_pubkey_tweak_add_check(ctx, m_x.data(), parity ? 1 : 0, &internal_pk, tweak.begin());
}

// An x coordinate belongs to two points, so a key store indexed by compressed keys has to be
// searched under both prefixes. The ids come in the order even, then odd.
std::vector<CKeyID> XOnlyPublicKey::GetKeyIDs() const
{
    unsigned char full[CPubKey::COMPRESSED_SIZE];
    std::memcpy(full + 1, m_x.data(), SIZE);
    std::vector<CKeyID> ids;
    ids.reserve(2);
    full[0] = 0x02;
    ids.push_back(Hash160Of(full));
    full[0] = 0x03;
    ids.push_back(Hash160Of(full));
    return ids;
}

CPubKey XOnlyPublicKey::GetEvenCorrespondingPubKey() const
{
    unsigned char full[CPubKey::COMPRESSED_SIZE];
    full[0] = 0x02;
    std::memcpy(full + 1, m_x.data(), SIZE);
    return CPubKey{full};
}

// Fixed layout of 74 bytes: depth at 0, fingerprint at 1, child index at 5, chain code at 9, key
// at 41. An uncompressed key would not fit the last 33 bytes, hence the Assert.
void ExtendedPublicKey::WriteBytes(std::span<unsigned char, ENCODED_SIZE> out) const
{
    Assert(pubkey.size() == CPubKey::COMPRESSED_SIZE);
    out[0] = depth;
    std::memcpy(out.data() + 1, parent_fingerprint.data(), 4);
    // Big-endian, whatever the host order: index 0x80000001 is written as 80 00 00 01.
    for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<unsigned char>(child_index >> (24 - 8 * i));
    std::memcpy(out.data() + 9, chain_code.data(), 32);
    std::memcpy(out.data() + 41, pubkey.data(), CPubKey::COMPRESSED_SIZE);
}

void ExtendedPublicKey::ReadBytes(std::span<const unsigned char, ENCODED_SIZE> in)
{
    depth = in[0];
    std::memcpy(parent_fingerprint.data(), in.data() + 1, 4);
    child_index = 0;
    for (int i = 0; i < 4; ++i) child_index = (child_index << 8) | in[5 + i];
    std::memcpy(chain_code.data(), in.data() + 9, 32);
    pubkey = CPubKey{};
    // Other first bytes leave the key empty, and so invalid, since only these two prefixes mark a
    // 33-byte key.
    if (in[41] == 0x02 || in[41] == 0x03) pubkey.Set(in.subspan(41, CPubKey::COMPRESSED_SIZE));
    const bool master_fields_nonzero = child_index != 0 || parent_fingerprint != std::array<unsigned char, 4>{};
    // Depth 0 is the master key, which has no parent, so a non-zero fingerprint or child index
    // contradicts it. Bad data is signalled by an invalid pubkey alone; depth, chain code and the
    // rest keep the values read.
    if ((depth == 0 && master_fields_nonzero) || !pubkey.ParsesOnCurve()) pubkey = CPubKey{};
}

void ExtendedPublicKey::SerializeWithPrefix(std::span<unsigned char, PREFIXED_SIZE> out) const
{
    std::memcpy(out.data(), version.data(), version.size());
    WriteBytes(out.subspan<4, ENCODED_SIZE>());
}

void ExtendedPublicKey::ParseWithPrefix(std::span<const unsigned char, PREFIXED_SIZE> in)
{
    // The prefix is stored as read, for the caller to compare with the network it expects.
    std::memcpy(version.data(), in.data(), version.size());
    ReadBytes(in.subspan<4, ENCODED_SIZE>());
}

bool ExtendedPublicKey::DeriveChild(ExtendedPublicKey& out, unsigned int index) const
{
    // Depth is stored in one byte, so a child of depth 255 would wrap to 0 and look like a master
    // key.
    if (depth == 255) return false;
    out.depth = depth + 1;
    const CKeyID id = pubkey.GetKeyId();
    std::memcpy(out.parent_fingerprint.data(), id.data(), 4);
    out.child_index = index;
    // A false result leaves out with its depth, fingerprint and index already set, so it must be
    // discarded. The version of out is not set here in either case.
    return pubkey.DeriveChild(out.pubkey, out.chain_code, index, chain_code);
}
