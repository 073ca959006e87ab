#!/usr/bin/env python3
"""Independent model of the 32-bit MurmurHash3 (x86_32 variant), standard library only, written
from the published algorithm: 4-byte little-endian blocks mixed with c1 = 0xcc9e2d51,
c2 = 0x1b873593, rotations 15 and 13, the tail, the length and the final avalanche.

Checks itself against the published values of the algorithm, then prints the hashes that
src/test/primitives/hash_tests.cpp pins.

Usage: python3 test/models/murmur3.py
"""
M = 0xffffffff


def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & M


def murmur3_32(seed, data):
    c1, c2 = 0xcc9e2d51, 0x1b873593
    h = seed & M
    nblocks = len(data) // 4
    for i in range(nblocks):
        k = int.from_bytes(data[4 * i:4 * i + 4], "little")
        k = rotl(k * c1 & M, 15) * c2 & M
        h = (rotl(h ^ k, 13) * 5 + 0xe6546b64) & M
    tail = data[4 * nblocks:]
    k = 0
    for i, b in enumerate(tail):
        k |= b << (8 * i)
    if tail:
        h ^= rotl(k * c1 & M, 15) * c2 & M
    h ^= len(data)
    h ^= h >> 16
    h = h * 0x85ebca6b & M
    h ^= h >> 13
    h = h * 0xc2b2ae35 & M
    h ^= h >> 16
    return h


CASES = [(0x00000000, ""), (0x00000001, ""), (0xffffffff, ""), (0x00000000, "00000000"), (0x9747b28c, "61616161"),
         (0x9747b28c, "61"), (0x9747b28c, "6162"), (0x9747b28c, "616263"), (0x9747b28c, "61626364"),
         (0x9747b28c, "48656c6c6f2c20776f726c6421"),
         (0x9747b28c, "54686520717569636b2062726f776e20666f78206a756d7073206f76657220746865206c617a7920646f67"),
         (0xfba4c795, "00"), (0x00000000, "ffffff")]


def main():
    # Published values: the empty input under seeds 0 and 1, "Hello, world!" under 0x9747b28c.
    assert murmur3_32(0, b"") == 0 and murmur3_32(1, b"") == 0x514e28b7
    assert murmur3_32(0x9747b28c, b"Hello, world!") == 0x24884cba
    for seed, data_hex in CASES:
        print("0x%08x %s 0x%08x" % (seed, data_hex or '""', murmur3_32(seed, bytes.fromhex(data_hex))))


if __name__ == "__main__":
    main()
