#!/usr/bin/env python3
"""Independent model of the sizing rule of connection bloom filters in IEEE doubles (Python floats),
standard library only: ideal bits = count * -1/(ln 2)^2 * ln(rate), truncated and capped at 288000;
bytes = bits // 8; hash functions = trunc((bytes * 8 // count) * ln 2), capped at 50, none for an
empty array.

Prints the sizes that src/test/common/bloom_tests.cpp pins.

Usage: python3 test/models/bloom_sizing.py
"""
import math

NEG_INV_LN2_SQUARED = -2.0813689810056077
LN2 = 0.6931471805599453


def sizing(count, rate):
    if count == 0:
        return 0, 0
    ideal = float(count) * NEG_INV_LN2_SQUARED * (math.log(rate) if rate > 0 else -math.inf)
    bits = 288000 if ideal > 288000 else int(ideal)
    size = bits // 8
    if size == 0:
        return 0, 0
    q = size * 8 // count
    return size, min(int(float(q) * LN2), 50)


CASES = [(0, 0.0), (0, 1.0), (0, 0.01), (1, 1.0), (1000, 1.0), (1, 0.0), (1, 0.5), (1, 0.01), (9, 0.45), (10, 0.01),
         (1, 1e-30), (3, 0.1), (1000, 0.001), (20000, 0.0001), (50000, 0.000001), (100000, 0.01), (144000, 0.001),
         (144001, 0.001), (1000000, 0.000001), (144000, 0.3825461314703953), (144000, 0.3825461314703955),
         (2**32 - 1, 0.5)]


def main():
    for count, rate in CASES:
        print(count, repr(rate), *sizing(count, rate))


if __name__ == "__main__":
    main()
