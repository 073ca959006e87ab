// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// ElligatorSwift encodings as a peer sends them: every 64 bytes must decode to a curve point, the
// shared secret must come out for any of them, and the inverse map must agree with decoding.

#include <ellswift.h>
#include <key.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace {

const EllipticCurveContext& Context()
{
    static const EllipticCurveContext context;
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Context();
    if (size < EllSwiftPublicKey::SIZE) return 0;
    const std::span<const std::byte> input{reinterpret_cast<const std::byte*>(data), size};
    const EllSwiftPublicKey theirs{input.first<EllSwiftPublicKey::SIZE>()};

    const CPubKey point = theirs.ToPublicKey();
    if (!point.IsCompressed() || !point.ParsesOnCurve()) __builtin_trap();
    const ellswift::FieldBytes x = ellswift::DecodeX(theirs.bytes());
    if (std::memcmp(x.data(), point.data() + 1, 32) != 0) __builtin_trap();

    // Any t the inverse finds for (x, u) must decode back to x. The map reads a zero u or t as 1, so
    // those two corners are outside the inverse's promise (the encoder never uses them).
    if (size > EllSwiftPublicKey::SIZE) {
        static constexpr ellswift::FieldBytes ZERO{};
        static constexpr ellswift::FieldBytes PRIME{
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f};
        ellswift::FieldBytes u;
        std::memcpy(u.data(), data, 32);
        const unsigned int branch = data[EllSwiftPublicKey::SIZE] & 7;
        const auto t = (u == ZERO || u == PRIME) ? std::nullopt : ellswift::XSwiftECInverse(x, u, branch);
        if (t && *t != ZERO) {
            std::byte enc[64];
            std::memcpy(enc, u.data(), 32);
            std::memcpy(enc + 32, t->data(), 32);
            if (ellswift::DecodeX(enc) != x) __builtin_trap();
        }
    }

    // With a secret from the remaining bytes, the exchange completes for every peer encoding.
    if (size >= EllSwiftPublicKey::SIZE + 1 + 32) {
        CKey key;
        key.Set(std::span<const unsigned char>{data + EllSwiftPublicKey::SIZE + 1, 32}, true);
        if (key.IsValid()) {
            const EllSwiftPublicKey ours = key.CreateEllSwiftPublicKey(input.subspan(EllSwiftPublicKey::SIZE + 1, 32));
            if (ours.ToPublicKey() != key.DerivePublicKey()) __builtin_trap();
            const ECDHSecret secret = key.ComputeEllSwiftSharedSecret(theirs, ours, (data[EllSwiftPublicKey::SIZE] & 8) != 0);
            (void)secret;
        }
    }
    return 0;
}
