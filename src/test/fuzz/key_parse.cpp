// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Private keys as wallet records and key strings carry them: DER private keys, raw secrets and
// the 74-byte extended private and public key encodings. Nothing may crash, and whatever is
// accepted must encode back to what was read.

#include <key.h>
#include <pubkey.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    const std::span<const unsigned char> input{data, size};

    // DER private key, checked against nothing and then against its own public key.
    CKey key;
    static const CPubKey any_compressed = [] {
        unsigned char g[33] = {0x02, 0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62, 0x95, 0xce, 0x87, 0x0b, 0x07,
                               0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce, 0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
        return CPubKey{g};
    }();
    if (key.LoadFromDer(input, any_compressed, /*skip_check=*/true)) {
        if (!key.IsValid()) __builtin_trap();
        const CPubKey pubkey = key.DerivePublicKey();
        const SecureBytes der = key.ExportDer();
        CKey again;
        if (!again.LoadFromDer(der, pubkey) || !(again == key)) __builtin_trap();
    } else if (key.IsValid()) {
        __builtin_trap();
    }

    // A raw secret.
    if (size >= 32) {
        CKey raw;
        raw.Set(input.first(32), (size & 1) != 0);
        if (raw.IsValid() != CKey::IsValidSecret(input.first(32))) __builtin_trap();
    }

    // Extended keys: an accepted encoding writes back the same bytes.
    if (size >= ExtendedPrivateKey::ENCODED_SIZE) {
        const auto enc = input.first<ExtendedPrivateKey::ENCODED_SIZE>();
        ExtendedPrivateKey xprv;
        xprv.Decode(enc);
        if (xprv.m_key.IsValid()) {
            std::array<unsigned char, ExtendedPrivateKey::ENCODED_SIZE> out;
            xprv.Encode(out);
            if (std::memcmp(out.data(), enc.data(), out.size()) != 0) __builtin_trap();
            ExtendedPrivateKey child;
            xprv.DeriveChild(child, static_cast<unsigned int>(size) * 0x9e3779b9u);
        }
        ExtendedPublicKey xpub;
        xpub.ReadBytes(enc);
        if (xpub.pubkey.IsValid()) {
            std::array<unsigned char, ExtendedPublicKey::ENCODED_SIZE> out;
            xpub.WriteBytes(out);
            if (std::memcmp(out.data(), enc.data(), out.size()) != 0) __builtin_trap();
            ExtendedPublicKey child;
            xpub.DeriveChild(child, static_cast<unsigned int>(size) & 0x7fffffffu);
        }
    }
    return 0;
}
