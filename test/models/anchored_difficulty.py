#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Independent model of the anchored exponential difficulty rule.

Computes the compact target a block must carry from the anchor's bits, the time and height
differences to the parent and the chain's spacing, half-life and limit, with Python's exact
integers (the node uses 64-bit fixed point with 16 fractional bits and 256-bit integers). Used to
produce the expected values of the node's difficulty tests.

Usage: anchored_difficulty.py    prints the table of cases the tests pin
"""


def decode_compact(bits):
    size = bits >> 24
    mantissa = bits & 0x007fffff
    if size <= 3:
        return mantissa >> (8 * (3 - size))
    return mantissa << (8 * (size - 3))


def encode_compact(value):
    size = (value.bit_length() + 7) // 8
    if size <= 3:
        compact = value << (8 * (3 - size))
    else:
        compact = value >> (8 * (size - 3))
    if compact & 0x00800000:
        compact >>= 8
        size += 1
    return compact | (size << 24)


def wrap64(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >> 63 else v


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def anchored_next_work(anchor_bits, time_diff, height_diff, spacing, half_life, limit):
    exponent = trunc_div(wrap64((time_diff - spacing * (height_diff + 1)) * 65536), half_life)
    frac = exponent & 0xffff
    shifts = exponent >> 16  # Python's >> floors, as the rule requires
    factor = (((5127 * frac + 971821376) * frac + 195766423245049) * frac + (1 << 47)) >> 48
    assert (((5127 * frac + 971821376) * frac + 195766423245049) * frac + (1 << 47)) < (1 << 64)
    # The cubic stands for 2^(frac / 65536) in 16-bit fixed point, within 14 units of 65536.
    assert abs((65536 + factor) - 65536 * 2 ** (frac / 65536)) < 14
    multiplier = 65536 + factor
    size = anchor_bits >> 24
    mantissa = anchor_bits & 0x7fffff
    if anchor_bits > 0x02ffffff:
        product = multiplier * mantissa
        e = shifts - 16 + 8 * (size - 3)
    else:
        product = multiplier * (mantissa >> (8 * (3 - size)))
        e = shifts - 16
    if e < 0:
        q = product >> -e if e >= -63 else 0
    else:
        if e > 255 or (product << e) > limit:
            return encode_compact(limit)
        q = product << e
    if q == 0:
        q = 1
    elif q > limit:
        q = limit
    return encode_compact(q)


MAIN_LIMIT = (1 << 240) - 1
SPACING = 600
HALF_LIFE = 172800

# (description, anchor bits, time diff, height diff, limit)
CASES = [
    ("parent is the anchor", 0x1e0ffff0, 0, 0, MAIN_LIMIT),
    ("on schedule", 0x1e0ffff0, 600 * 101, 100, MAIN_LIMIT),
    ("one half-life late", 0x1e0ffff0, 600 * 101 + 172800, 100, MAIN_LIMIT),
    ("one half-life early", 0x1e0ffff0, 600 * 101 - 172800, 100, MAIN_LIMIT),
    ("600 s late", 0x1e0ffff0, 600 * 101 + 600, 100, MAIN_LIMIT),
    ("600 s early", 0x1e0ffff0, 600 * 101 - 600, 100, MAIN_LIMIT),
    ("far late", 0x1e0ffff0, 10**9, 100, MAIN_LIMIT),
    ("far early", 0x1e0ffff0, 600 * 101 - 10**9, 100, MAIN_LIMIT),
    ("two half-lives late", 0x1e0ffff0, 600 * 101 + 2 * 172800, 100, MAIN_LIMIT),
    ("half a half-life late", 0x1e0ffff0, 600 * 101 + 86400, 100, MAIN_LIMIT),
    ("1 s late", 0x1e0ffff0, 600 * 101 + 1, 100, MAIN_LIMIT),
    ("1 s early", 0x1e0ffff0, 600 * 101 - 1, 100, MAIN_LIMIT),
    ("parent older than the anchor", 0x1e0ffff0, -3600, 5, MAIN_LIMIT),
    ("small anchor size 2", 0x02008000, 600, 0, MAIN_LIMIT),
    ("small anchor size 1", 0x01120000, 600 + 172800 * 3, 0, MAIN_LIMIT),
    ("anchor at the limit, late", 0x1f00ffff, 600 * 11 + 172800, 10, MAIN_LIMIT),
    ("anchor with sign bit", 0x1e8ffff0, 600 * 101, 100, MAIN_LIMIT),
    ("high height early", 0x1d00ffff, 600 * 1000000 - 30 * 86400, 999999, (1 << 224) - 1),
    ("regtest-like limit", 0x207fffff, 600 * 2, 1, (1 << 255) - 1),
    ("regtest-like limit, early", 0x207fffff, 0, 1, (1 << 255) - 1),
]


def main():
    for desc, bits, td, hd, limit in CASES:
        print(f"{desc}: bits 0x{bits:08x} time_diff {td} height_diff {hd} limit 0x{encode_compact(limit):08x}"
              f" -> 0x{anchored_next_work(bits, td, hd, SPACING, HALF_LIFE, limit):08x}")


if __name__ == "__main__":
    main()
