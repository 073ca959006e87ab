// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <compressor.h>

#include <util/check.h>

#include <secp256k1.h>

#include <algorithm>
#include <cstring>

namespace {

// Shrinks output scripts and amounts for storage and rebuilds them exactly. EncodeScriptCompact
// tries four script templates in turn and keeps a type byte plus the hash or x coordinate;
// DecodeScriptCompact puts the fixed opcodes back around that payload. The amount functions are
// independent of the scripts and are exact inverses of each other.
constexpr size_t COMPRESSED_KEY_SIZE = 33;
constexpr size_t UNCOMPRESSED_KEY_SIZE = 65;

/** Whether the 65 bytes are an uncompressed key (header 0x04) whose point lies on the curve. */
bool IsUncompressedKeyOnCurve(std::span<const unsigned char> key)
{
    secp256k1_pubkey parsed;
    return key.size() == UNCOMPRESSED_KEY_SIZE && key[0] == 0x04 &&
           secp256k1_ec_pubkey_parse(secp256k1_context_static, &parsed, key.data(), key.size()) == 1;
}

/**
 * The uncompressed form of a compressed key (header 0x02/0x03 and the x coordinate). Returns the
 * serialized length, 0 when the x coordinate is not on the curve.
 */
size_t UncompressKey(const unsigned char (&compressed)[COMPRESSED_KEY_SIZE], unsigned char (&out)[UNCOMPRESSED_KEY_SIZE])
{
    secp256k1_pubkey parsed;
    if (secp256k1_ec_pubkey_parse(secp256k1_context_static, &parsed, compressed, COMPRESSED_KEY_SIZE) != 1) return 0;
    size_t len = UNCOMPRESSED_KEY_SIZE;
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, out, &len, &parsed, SECP256K1_EC_UNCOMPRESSED);
    return len;
}

bool IsToKeyHash(const CScript& s)
{
    // Tests the size first, so the indexed reads stay inside the script; the other templates below
    // do the same.
    return s.size() == 25 && s[0] == OP_DUP && s[1] == OP_HASH160 && s[2] == 20 && s[23] == OP_EQUALVERIFY &&
           s[24] == OP_CHECKSIG;
}

bool IsToScriptHash(const CScript& s)
{
    return s.size() == 23 && s[0] == OP_HASH160 && s[1] == 20 && s[22] == OP_EQUAL;
}

bool IsToCompressedKey(const CScript& s)
{
    return s.size() == 35 && s[0] == 33 && s[34] == OP_CHECKSIG && (s[1] == 0x02 || s[1] == 0x03);
}

bool IsToUncompressedKey(const CScript& s)
{
    // The curve check matters because only x and the parity of y are stored: a point off the curve
    // could not be rebuilt, so such a script is kept in full instead.
    return s.size() == 67 && s[0] == 65 && s[66] == OP_CHECKSIG && s[1] == 0x04 &&
           IsUncompressedKeyOnCurve(std::span{s.data() + 1, UNCOMPRESSED_KEY_SIZE});
}

void SetCompact(CompactScriptBytes& out, unsigned char type, const unsigned char* payload, size_t len)
{
    out.Resize(static_cast<uint32_t>(1 + len));
    out[0] = type;
    std::memcpy(out.data() + 1, payload, len);
}

} // namespace

bool EncodeScriptCompact(const CScript& script, CompactScriptBytes& out)
{
    if (IsToKeyHash(script)) {
        SetCompact(out, 0x00, script.data() + 3, 20);
        return true;
    }
    if (IsToScriptHash(script)) {
        SetCompact(out, 0x01, script.data() + 2, 20);
        return true;
    }
    if (IsToCompressedKey(script)) {
        SetCompact(out, script[1], script.data() + 2, 32);
        return true;
    }
    if (IsToUncompressedKey(script)) {
        // The type keeps the parity of y, so the key can be rebuilt from x alone.
        SetCompact(out, static_cast<unsigned char>(0x04 | (script[65] & 0x01)), script.data() + 2, 32);
        return true;
    }
    return false;
}

bool DecodeScriptCompact(CScript& script, unsigned int type, std::span<const unsigned char> payload)
{
    // Checked before anything is written, so the copies below cannot read past the payload and a
    // refused call leaves the script as it was.
    if (type >= COMPACT_SPECIAL_TYPES || payload.size() < CompactScriptPayloadSize(type)) return false;
    unsigned char buf[67];
    size_t len = 0;
    switch (type) {
    case 0x00:
        buf[0] = OP_DUP;
        buf[1] = OP_HASH160;
        buf[2] = 20;
        std::memcpy(buf + 3, payload.data(), 20);
        buf[23] = OP_EQUALVERIFY;
        buf[24] = OP_CHECKSIG;
        len = 25;
        break;
    case 0x01:
        buf[0] = OP_HASH160;
        buf[1] = 20;
        std::memcpy(buf + 2, payload.data(), 20);
        buf[22] = OP_EQUAL;
        len = 23;
        break;
    case 0x02:
    case 0x03:
        buf[0] = 33;
        buf[1] = static_cast<unsigned char>(type);
        std::memcpy(buf + 2, payload.data(), 32);
        buf[34] = OP_CHECKSIG;
        len = 35;
        break;
    case 0x04:
    case 0x05: {
        unsigned char compressed[COMPRESSED_KEY_SIZE];
        // Maps types 4 and 5 to the compressed headers 2 (even y) and 3 (odd y), from which the
        // library can work out the full point.
        compressed[0] = static_cast<unsigned char>(type - 2);
        std::memcpy(compressed + 1, payload.data(), 32);
        unsigned char full[UNCOMPRESSED_KEY_SIZE];
        const size_t key_len = UncompressKey(compressed, full);
        if (key_len == 0) return false;
        Assert(key_len == UNCOMPRESSED_KEY_SIZE, "pubkey.size() == 65");
        buf[0] = 65;
        std::memcpy(buf + 1, full, UNCOMPRESSED_KEY_SIZE);
        buf[66] = OP_CHECKSIG;
        len = 67;
        break;
    }
    }
    script.Assign(buf, buf + len);
    return true;
}

uint64_t EncodeAmountCompact(uint64_t n)
{
    if (n == 0) return 0;
    int e = 0;
    // Stops at nine zeros, so the exponent fits in one decimal digit. For 100 this leaves n = 1
    // and e = 2.
    while ((n % 10) == 0 && e < 9) {
        n /= 10;
        e++;
    }
    if (e < 9) {
        // The last digit cannot be 0 here, so it has nine possible values and is packed in base 9.
        // For 100: d = 1, n = 0, and the code is 1 + 0 * 10 + 2 = 3.
        const uint64_t d = n % 10;
        n /= 10;
        return 1 + (n * 9 + d - 1) * 10 + static_cast<uint64_t>(e);
    }
    // With e = 9 the last digit may be 0, so n is stored whole: 5000000000 has n = 5 and becomes 1
    // + 4 * 10 + 9 = 50.
    return 1 + (n - 1) * 10 + 9;
}

uint64_t DecodeAmountCompact(uint64_t x)
{
    if (x == 0) return 0;
    // Undoes the + 1 that keeps code 0 for amount 0. Code 50 becomes 49, so e = 9 and x = 4, which
    // gives n = 5 and then 5000000000.
    x--;
    int e = static_cast<int>(x % 10);
    x /= 10;
    uint64_t n = 0;
    if (e < 9) {
        const uint64_t d = (x % 9) + 1;
        x /= 9;
        n = x * 10 + d;
    } else {
        n = x + 1;
    }
    while (e > 0) {
        n *= 10;
        e--;
    }
    return n;
}
