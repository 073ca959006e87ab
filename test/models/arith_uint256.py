#!/usr/bin/env python3
"""Independent model of the 256-bit unsigned arithmetic and of the compact target encoding
(8-bit size, sign bit, 23-bit mantissa, with its negative and overflow flags), standard library
only: Python integers reduced modulo 2^256.

Prints the values that src/test/primitives/arith_uint256_tests.cpp pins: sum, difference,
product and quotient of its operand pairs, the decoding of its compact values with both flags and
their re-encoding, and the compact encodings of its values with and without the sign; and the block
work of the targets of src/test/primitives/chain_tests.cpp.

Usage: python3 test/models/arith_uint256.py
"""
MOD = 2**256


def from_compact(compact):
    size, word = compact >> 24, compact & 0x007fffff
    if size <= 3:
        word >>= 8 * (3 - size)
        value = word
    else:
        value = (word << 8 * (size - 3)) % MOD
    negative = word != 0 and compact & 0x00800000 != 0
    overflow = word != 0 and (size > 34 or (word > 0xff and size > 33) or (word > 0xffff and size > 32))
    return value, negative, overflow


def to_compact(value, negative=False):
    size = (value.bit_length() + 7) // 8
    if size <= 3:
        compact = (value << 8 * (3 - size)) & 0xffffffff
    else:
        compact = (value >> 8 * (size - 3)) & 0xffffffff
    if compact & 0x00800000:
        compact >>= 8
        size += 1
    compact |= size << 24
    if negative and compact & 0x007fffff:
        compact |= 0x00800000
    return compact


PAIRS = [
    ("6066e44d49b311800dae9352ec55178564a97009546c33089062802e154a5212",
     "cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583bf5d76472d023dcd"),
    ("cdf6c2e5ebefc0760a04e6a25287bea5e72d97200846b583bf5d76472d023dcd", "1e3f934d45e4faa9311998574c8713c08"),
    ("f" * 64, "f" * 64),
    ("f" * 64, "1"),
    ("1e3f934d45e4faa9311998574c8713c08", "814e561863e4ccd2"),
    ("8" + "0" * 63, "deadbeefcafebabe0123456789abcdef"),
    ("ffffffff", "ffffffff"),
    ("814e561863e4ccd2", "6066e44d49b311800dae9352ec55178564a97009546c33089062802e154a5212"),
]
FROM_COMPACT = [0x00000000, 0x00123456, 0x01003456, 0x02000056, 0x03000000, 0x04000000, 0x00923456, 0x01803456,
                0x02800056, 0x03800000, 0x04800000, 0x01123456, 0x02123456, 0x03123456, 0x04123456, 0x04923456,
                0x01fedcba, 0x05009234, 0x20123456, 0xff123456, 0x23000001, 0x22000100, 0x21010000, 0x20010000,
                0x1d00ffff, 0x1b0404cb, 0x207fffff, 0x22000001, 0x2200ffff, 0x21ffffff, 0x217fffff, 0x22010000]
TO_COMPACT = [0x80, 0x1, 0x7fffff, 0x800000, 0, 0x12345600, MOD - 1, 1 << 255, 0xffff]


def main():
    print("# sum, difference, product, quotient")
    for a_hex, b_hex in PAIRS:
        a, b = int(a_hex, 16), int(b_hex, 16)
        print(" ".join("%064x" % v for v in ((a + b) % MOD, (a - b) % MOD, a * b % MOD, a // b)))
    print("# compact decoding: value, negative, overflow, re-encoded with the sign")
    for compact in FROM_COMPACT:
        value, negative, overflow = from_compact(compact)
        print("0x%08x %064x %s %s 0x%08x" % (compact, value, negative, overflow, to_compact(value, negative)))
    print("# block work of compact targets: floor(2^256 / (target + 1)), none for a negative, overflowing or")
    print("# zero target")
    for compact in (0x207fffff, 0x1d00ffff, 0x1e0ffff0, 0x1f00ffff, 0x00000000, 0x04923456, 0xff123456, 0x01003456,
                    0x01010000):
        target, negative, overflow = from_compact(compact)
        work = 0 if negative or overflow or target == 0 else MOD // (target + 1)
        print("0x%08x %s" % (compact, work if work < 2**64 else "%064x" % work))
    print("# compact encoding without and with the sign")
    for value in TO_COMPACT:
        print("%064x 0x%08x 0x%08x" % (value, to_compact(value), to_compact(value, True)))


if __name__ == "__main__":
    main()
