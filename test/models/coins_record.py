#!/usr/bin/env python3
"""Independent encoder of the coins database records: coin keys and coin values (VARINT code,
compressed amount, compressed script). Prints the hex of the cases the unit tests pin."""

import hashlib


def varint(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        n -= 1
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def compress_amount(n):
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


def compress_script(script):
    if len(script) == 25 and script[:3] == b"\x76\xa9\x14" and script[23:] == b"\x88\xac":
        return b"\x00" + script[3:23]
    if len(script) == 23 and script[:2] == b"\xa9\x14" and script[22:] == b"\x87":
        return b"\x01" + script[2:22]
    if len(script) == 35 and script[0] == 33 and script[34] == 0xAC and script[1] in (2, 3):
        return bytes([script[1]]) + script[2:34]
    if len(script) == 67 and script[0] == 65 and script[66] == 0xAC and script[1] == 4:
        return bytes([4 | (script[65] & 1)]) + script[2:34]
    return varint(len(script) + 6) + script


def coin_value(height, coinbase, amount, script):
    return varint(height * 2 + coinbase) + varint(compress_amount(amount)) + compress_script(script)


def coin_key(txid_internal, n):
    return b"C" + txid_internal + varint(n)


if __name__ == "__main__":
    for n in (0, 127, 128, 255, 16384):
        print("varint", n, varint(n).hex())
    COIN = 100_000_000
    for a in (COIN, 50 * COIN, 0, 1, 2_100_000_000_000_000):
        print("amount", a, varint(compress_amount(a)).hex())
    h20 = bytes(range(1, 21))
    print("p2pkh", coin_value(100, 1, 50 * COIN, b"\x76\xa9\x14" + h20 + b"\x88\xac").hex())
    print("p2sh", coin_value(7, 0, COIN, b"\xa9\x14" + h20 + b"\x87").hex())
    # Generator point G: compressed 02 79be..., uncompressed y is even.
    gx = bytes.fromhex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")
    gy = bytes.fromhex("483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8")
    print("p2pk-c", coin_value(1, 0, 1, b"\x21\x02" + gx + b"\xac").hex())
    print("p2pk-u", coin_value(1, 0, 1, b"\x41\x04" + gx + gy + b"\xac").hex())
    print("other", coin_value(0, 0, 0, b"\x51").hex())
    print("key", coin_key(bytes(range(32)), 300).hex())
