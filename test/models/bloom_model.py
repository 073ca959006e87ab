#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Independent model of the two bloom filters: MurmurHash3 (x86, 32-bit), BIP37 seeds, bit
positions, the generational filter's sizing and word-pair positions. Prints the values the unit
tests pin."""
import math
import struct

def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & 0xffffffff

def murmur3(seed, data):
    c1, c2 = 0xcc9e2d51, 0x1b873593
    h = seed & 0xffffffff
    n = len(data) // 4
    for i in range(n):
        k = struct.unpack_from('<I', data, 4 * i)[0]
        k = (k * c1) & 0xffffffff
        k = rotl(k, 15)
        k = (k * c2) & 0xffffffff
        h ^= k
        h = rotl(h, 13)
        h = (h * 5 + 0xe6546b64) & 0xffffffff
    tail = data[4 * n:]
    k = 0
    if len(tail) >= 3:
        k ^= tail[2] << 16
    if len(tail) >= 2:
        k ^= tail[1] << 8
    if len(tail) >= 1:
        k ^= tail[0]
        k = (k * c1) & 0xffffffff
        k = rotl(k, 15)
        k = (k * c2) & 0xffffffff
        h ^= k
    h ^= len(data)
    h ^= h >> 16
    h = (h * 0x85ebca6b) & 0xffffffff
    h ^= h >> 13
    h = (h * 0xc2b2ae35) & 0xffffffff
    h ^= h >> 16
    return h

def seed(i, tweak):
    return (i * 0xFBA4C795 + tweak) & 0xffffffff

def connection_bits(nbytes, nfuncs, tweak, item):
    return sorted({murmur3(seed(i, tweak), item) % (nbytes * 8) for i in range(nfuncs)})

def generational_sizing(n, rate):
    L = math.log(rate)
    k = int(math.floor(L / math.log(0.5) + 0.5))  # positive: halves away from zero
    k = max(1, min(50, k))
    per_gen = (n + 1) // 2
    max_elems = 3 * per_gen
    bits = math.ceil(-1.0 * k * max_elems / math.log(1.0 - math.exp(L / k)))
    words = ((bits + 63) // 64) * 2
    return k, per_gen, words

if __name__ == '__main__':
    item = bytes.fromhex('99108ad8ed9bb6274d3980bab5a85c048f0950c8')
    print('connection filter 3 bytes, 5 funcs, tweak 0: bits', connection_bits(3, 5, 0, item))
    print('connection filter 16 bytes, 11 funcs, tweak 2147483649: bits', connection_bits(16, 11, 2147483649, item))
    for n, r in [(5000, 0.001), (50000, 0.000001), (120000, 0.000001), (48000, 0.000001), (100, 0.5), (1, 0.1)]:
        print('generational', n, r, generational_sizing(n, r))
