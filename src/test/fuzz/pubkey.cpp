// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Public keys and signatures as transactions carry them: lenient DER parsing, verification, the
// low-S test, compact-signature recovery and the stream form of a key.

#include <key.h>
#include <pubkey.h>
#include <streams.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 33) return 0;
    const std::span<const unsigned char> input{data, size};
    uint256 hash{input.first<32>()};
    const auto rest = input.subspan(32);

    // The key takes as many bytes as its header asks for; the signature is what follows.
    const size_t key_len = std::min<size_t>(CPubKey::LengthFromHeader(rest[0]), rest.size());
    CPubKey key{rest.first(key_len)};
    const auto sig = rest.subspan(key_len);
    const bool verified = key.VerifyEcdsa(hash, sig);
    if (verified && !key.IsValid()) __builtin_trap();
    CPubKey::IsLowS(sig);
    if (key.IsValid() && key.ParsesOnCurve()) {
        CPubKey copy = key;
        if (!copy.Uncompress() || copy.size() != CPubKey::SIZE) __builtin_trap();
        // The compressed form (parity byte and x) uncompresses to the same point.
        std::vector<unsigned char> compressed{static_cast<unsigned char>(0x02 | (copy[64] & 1))};
        compressed.insert(compressed.end(), copy.begin() + 1, copy.begin() + 33);
        if (key.IsCompressed() && !std::equal(compressed.begin(), compressed.end(), key.begin())) __builtin_trap();
        CPubKey again{std::span<const unsigned char>{compressed}};
        if (!again.ParsesOnCurve() || !again.Uncompress() || again != copy) __builtin_trap();
    }

    CPubKey recovered;
    if (recovered.RecoverFromCompact(hash, rest.first(std::min<size_t>(rest.size(), CPubKey::COMPACT_SIGNATURE_SIZE)))) {
        if (!recovered.ParsesOnCurve()) __builtin_trap();
    }

    if (rest.size() >= 32 + 64) {
        const XOnlyPublicKey xonly{rest.first<32>()};
        xonly.VerifySchnorr(hash, rest.subspan(32, 64));
        xonly.ApplyTapTweak(&hash);
    }

    // A key made from the first 32 bytes signs the hash: the signature verifies, has a low S,
    // and the compact form recovers the key; another hash recovers another key or none.
    static const EllipticCurveContext context;
    CKey secret;
    secret.Set(rest.first(std::min<size_t>(rest.size(), 32)).begin(), rest.first(std::min<size_t>(rest.size(), 32)).end(),
               /*compressed=*/rest[0] & 1);
    if (rest.size() >= 32 && secret.IsValid()) {
        const CPubKey pub = secret.DerivePublicKey();
        std::vector<unsigned char> der;
        if (!secret.SignEcdsa(hash, der) || !pub.VerifyEcdsa(hash, der) || !CPubKey::IsLowS(der)) __builtin_trap();
        std::vector<unsigned char> compact;
        if (!secret.SignCompact(hash, compact)) __builtin_trap();
        CPubKey from_compact;
        if (!from_compact.RecoverFromCompact(hash, compact) || from_compact != pub) __builtin_trap();
        uint256 other = hash;
        other.data()[0] ^= 1;
        CPubKey from_other;
        if (from_other.RecoverFromCompact(other, compact) && from_other == pub) __builtin_trap();
        if (pub.VerifyEcdsa(other, der)) __builtin_trap();
    }

    DataStream stream{rest};
    try {
        CPubKey read;
        stream >> read;
        if (read.IsValid() && read.size() != read.bytes().size()) __builtin_trap();
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}
