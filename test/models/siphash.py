#!/usr/bin/env python3
"""Independent model of SipHash-2-4, standard library only, written from the SipHash paper: two
64-bit keys, four state words, two compression rounds per 8-byte little-endian word, a final word
holding the message length modulo 256 in its top byte, four finalisation rounds.

Checks itself against the reference implementation's published values under the key 00..0f, then
prints the hashes that src/test/crypto/siphash_tests.cpp, src/test/util/hasher_tests.cpp and
src/test/primitives/coins_tests.cpp pin for their own keys and messages.

Usage: python3 test/models/siphash.py
"""
M = 2**64 - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & M


def siphash24(k0, k1, data):
    v = [k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261, k1 ^ 0x7465646279746573]

    def rounds(n):
        for _ in range(n):
            v[0] = (v[0] + v[1]) & M
            v[1] = rotl(v[1], 13) ^ v[0]
            v[0] = rotl(v[0], 32)
            v[2] = (v[2] + v[3]) & M
            v[3] = rotl(v[3], 16) ^ v[2]
            v[0] = (v[0] + v[3]) & M
            v[3] = rotl(v[3], 21) ^ v[0]
            v[2] = (v[2] + v[1]) & M
            v[1] = rotl(v[1], 17) ^ v[2]
            v[2] = rotl(v[2], 32)

    def absorb(m):
        v[3] ^= m
        rounds(2)
        v[0] ^= m

    whole = len(data) // 8 * 8
    for i in range(0, whole, 8):
        absorb(int.from_bytes(data[i:i + 8], "little"))
    absorb(int.from_bytes(data[whole:], "little") | (len(data) & 255) << 56)
    v[2] ^= 0xff
    rounds(4)
    return v[0] ^ v[1] ^ v[2] ^ v[3]


REF_K0, REF_K1 = 0x0706050403020100, 0x0f0e0d0c0b0a0908
K0, K1 = 0x1122334455667788, 0x99aabbccddeeff00


def counting(n):
    return bytes(i & 255 for i in range(n))


def main():
    # First and last entries of the reference implementation's table (vectors.h, SipHash-2-4).
    assert siphash24(REF_K0, REF_K1, b"") == 0x726fdb47dd0e0e31
    assert siphash24(REF_K0, REF_K1, counting(63)) == 0x958a324ceb064572
    print("# reference key, counting messages of 0 to 63 bytes")
    print(" ".join("0x%016x" % siphash24(REF_K0, REF_K1, counting(n)) for n in range(64)))
    print("# siphash tests: long messages and the 32-byte blob with and without a 32-bit word")
    long_message = bytes((i * 13 + 5) & 255 for i in range(600))
    for n in (255, 256, 257, 300, 520):
        print(n, "0x%016x" % siphash24(K0, K1, long_message[:n]))
    blob = bytes(0xa0 + i for i in range(32))
    print("0x%016x 0x%016x" % (siphash24(K0, K1, blob), siphash24(K0, K1, blob + (0xdeadbeef).to_bytes(4, "little"))))
    print("# hasher tests")
    print("0x%016x" % siphash24(0x0123456789abcdef, 0xfedcba9876543210, b"Vessaro"))
    print("0x%016x" % siphash24(0x0123456789abcdef, 0xfedcba9876543210, counting(300)))
    print("0x%016x" % siphash24(0, 0, b""))
    print("# coins tests: the hash bytes of outpoint 1 (01 00 00 00 .. 5a) and its index 7")
    txid = (1).to_bytes(4, "little") + bytes(27) + b"\x5a"
    print("0x%016x" % siphash24(0x8e819f2607a18de6, 0xf4020d2e3983b0eb, txid + (7).to_bytes(4, "little")))


if __name__ == "__main__":
    main()
