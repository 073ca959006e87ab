#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Independent model of the two bloom filters: MurmurHash3 (x86, 32-bit), BIP37 seeds, bit
positions, the generational filter's sizing and word-pair positions. Prints the values the unit
tests pin."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from murmur3 import murmur3_32 as murmur3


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
    print('# connection filter of 3 bytes, 5 functions, tweak 0: bits', connection_bits(3, 5, 0, item))
    print('# connection filter of 16 bytes, 11 functions, tweak 2147483649: bits', connection_bits(16, 11, 2147483649, item))
    # Sizing rows as the test writes them.
    for n, r in [(5000, '0.001'), (50000, '0.000001'), (120000, '0.000001'), (48000, '0.000001'), (100, '0.5'), (1, '0.1')]:
        k, per_gen, words = generational_sizing(n, float(r))
        print(f'{{{n}, {r}, {k}, {per_gen}, {words}}},')
