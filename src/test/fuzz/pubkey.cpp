// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Public keys and signatures as transactions carry them: lenient DER parsing, verification, the
// low-S test, compact-signature recovery and the stream form of a key.

#include <pubkey.h>
#include <streams.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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

    DataStream stream{rest};
    try {
        CPubKey read;
        stream >> read;
        if (read.IsValid() && read.size() != read.bytes().size()) __builtin_trap();
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}
