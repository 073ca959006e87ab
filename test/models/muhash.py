#!/usr/bin/env python3
"""Independent model of the multiplicative set hash MuHash3072, standard library only: an element
is the 384-byte little-endian number of ChaCha20 keystream (RFC 8439 block function, written here)
keyed with the SHA-256 of the element; a set is the product of its elements divided by the product
of the removed ones, modulo p = 2^3072 - 1103717; the digest is the SHA-256 of the 384-byte
little-endian form of that quotient.

Checks its ChaCha20 against RFC 8439, then prints the digests that src/test/crypto/muhash_tests.cpp
pins.

Usage: python3 test/models/muhash.py
"""
import hashlib
import struct

P = 2**3072 - 1103717
M32 = 0xffffffff


def chacha20_block(key, counter, nonce):
    def rotl(x, n):
        return ((x << n) | (x >> (32 - n))) & M32

    def quarter(s, a, b, c, d):
        s[a] = (s[a] + s[b]) & M32
        s[d] = rotl(s[d] ^ s[a], 16)
        s[c] = (s[c] + s[d]) & M32
        s[b] = rotl(s[b] ^ s[c], 12)
        s[a] = (s[a] + s[b]) & M32
        s[d] = rotl(s[d] ^ s[a], 8)
        s[c] = (s[c] + s[d]) & M32
        s[b] = rotl(s[b] ^ s[c], 7)

    state = [0x61707865, 0x3320646e, 0x79622d32, 0x6b206574] + list(struct.unpack("<8I", key)) + [counter] + \
        list(struct.unpack("<3I", nonce))
    s = list(state)
    for _ in range(10):
        quarter(s, 0, 4, 8, 12)
        quarter(s, 1, 5, 9, 13)
        quarter(s, 2, 6, 10, 14)
        quarter(s, 3, 7, 11, 15)
        quarter(s, 0, 5, 10, 15)
        quarter(s, 1, 6, 11, 12)
        quarter(s, 2, 7, 8, 13)
        quarter(s, 3, 4, 9, 14)
    return struct.pack("<16I", *((x + y) & M32 for x, y in zip(s, state)))


def element(data):
    key = hashlib.sha256(data).digest()
    stream = b"".join(chacha20_block(key, i, bytes(12)) for i in range(6))
    return int.from_bytes(stream, "little")


def digest(value):
    return hashlib.sha256((value % P).to_bytes(384, "little")).hexdigest()


def set_digest(inserted, removed=()):
    num = den = 1
    for e in inserted:
        num = num * element(e) % P
    for e in removed:
        den = den * element(e) % P
    return digest(num * pow(den, -1, P))


def limbs(limb0, others):
    """The 3072-bit number of 48 little-endian 64-bit limbs: limb 0, then 47 equal limbs."""
    return limb0 + sum(others << (64 * i) for i in range(1, 48))


def main():
    # RFC 8439 section 2.3.2.
    block = chacha20_block(bytes(range(32)), 1, bytes.fromhex("000000090000004a00000000"))
    assert block.hex().startswith("10f1e7e4d13b5915500fdd1fa32071c4")
    ones = 2**64 - 1
    print("# sets")
    print("empty", set_digest([]))
    print("a", set_digest([b"a"]))
    print("ab", set_digest([b"a", b"b"]))
    print("aa", set_digest([b"a", b"a"]))
    print("mixed", set_digest([bytes([i]) * i for i in range(10)], [bytes([3]) * 3, b"never inserted"]))
    print("# 3072-bit products and quotients, as the digest of the reduced value")
    print("max squared", digest(limbs(ones, ones) ** 2))
    print("p times x", digest(limbs(0xFFFFFFFFFFEF289B, ones) * element(b"x")))
    print("y times z", digest(element(b"y") * element(b"z")))
    print("inverse of y", digest(pow(element(b"y"), -1, P)))
    print("y over z", digest(element(b"y") * pow(element(b"z"), -1, P)))


if __name__ == "__main__":
    main()
