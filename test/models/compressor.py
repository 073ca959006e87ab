#!/usr/bin/env python3
"""Independent model of the compact forms of amounts, output scripts and outputs kept in the coins
database, standard library only: the amount code (trailing decimal zeros folded into the last
digit), the special script types 0 to 5 (key hash, script hash, compressed and uncompressed keys
by the parity of y), the generic form (size + 6 as a VARINT, then the bytes), and the curve
arithmetic behind the uncompressed keys.

Prints the values that src/test/primitives/compressor_tests.cpp pins.

Usage: python3 test/models/compressor.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serialize import varint  # noqa: E402

P = 2**256 - 2**32 - 977
GX = 0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798
HASH20 = bytes(range(1, 21))


def encode_amount(n):
    if n == 0:
        return 0
    e = 0
    while n % 10 == 0 and e < 9:
        n //= 10
        e += 1
    if e < 9:
        d = n % 10
        n //= 10
        return 1 + (n * 9 + d - 1) * 10 + e
    return 1 + (n - 1) * 10 + 9


def decode_amount(x):
    if x == 0:
        return 0
    x -= 1
    e = x % 10
    x //= 10
    if e < 9:
        d = x % 9 + 1
        x //= 9
        n = x * 10 + d
    else:
        n = x + 1
    return n * 10**e % 2**64


def curve_y(x, odd):
    """The y coordinate of the point with this x and parity, or None when x is not on the curve."""
    y2 = (x**3 + 7) % P
    y = pow(y2, (P + 1) // 4, P)
    if y * y % P != y2:
        return None
    return y if y % 2 == odd else P - y


def compact_script(script):
    """The stored form of an output script."""
    if len(script) == 25 and script[:3] == b"\x76\xa9\x14" and script[23:] == b"\x88\xac":
        return b"\x00" + script[3:23]
    if len(script) == 23 and script[:2] == b"\xa9\x14" and script[22] == 0x87:
        return b"\x01" + script[2:22]
    if len(script) == 35 and script[0] == 0x21 and script[1] in (2, 3) and script[34] == 0xac:
        return script[1:34]
    if len(script) == 67 and script[0] == 0x41 and script[1] == 4 and script[66] == 0xac:
        x, y = int.from_bytes(script[2:34], "big"), int.from_bytes(script[34:66], "big")
        if curve_y(x, y % 2) == y:
            return bytes([4 + y % 2]) + script[2:34]
    return varint(len(script) + 6) + script


def main():
    print("# amount codes")
    for amount in (0, 1, 2, 9, 10, 50, 110, 999, 100_000_000, 123_456_789, 5_000_000_000, 2_100_000_000_000_000,
                   1_000_000_000, 123_456_789_000, 1_000_000_000_000_000_000):
        code = encode_amount(amount)
        assert decode_amount(code) == amount
        print(amount, code)
    print("codes 1..11 decode to", [decode_amount(c) for c in range(1, 12)])
    print("# the generator's y and its negation, and an x off the curve")
    gy = curve_y(GX, 0)
    print("%064x %064x" % (gy, P - gy), "x=5 on the curve:", curve_y(5, 0) is not None)
    print("# stored scripts")
    gx = GX.to_bytes(32, "big")
    for script in (b"\x76\xa9\x14" + HASH20 + b"\x88\xac", b"\xa9\x14" + HASH20 + b"\x87", b"\x21\x02" + gx + b"\xac",
                   b"\x21\x03" + gx + b"\xac", b"\x41\x04" + gx + gy.to_bytes(32, "big") + b"\xac",
                   b"\x41\x04" + gx + (P - gy).to_bytes(32, "big") + b"\xac", b"", b"\x51"):
        print(script.hex() or '""', compact_script(script).hex())
    print("# size codes of 10,000 and 10,001 byte scripts", varint(10_006).hex(), varint(10_007).hex())
    print("# outputs: 1 VSR to a key hash, 21,000,000 VSR to an empty script")
    print(varint(encode_amount(100_000_000)).hex() + compact_script(b"\x76\xa9\x14" + HASH20 + b"\x88\xac").hex())
    print(varint(encode_amount(2_100_000_000_000_000)).hex() + compact_script(b"").hex())


if __name__ == "__main__":
    main()
