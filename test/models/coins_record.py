#!/usr/bin/env python3
"""Independent encoder of the coins database records: the coin key ('C', the transaction hash in
internal order, VARINT of the output index) and the coin value (VARINT of height * 2 + coinbase,
VARINT of the compact amount, the compact script), built on the serialization and compression
models of this directory.

Prints the values that src/test/storage/coinsdb_tests.cpp pins.

Usage: python3 test/models/coins_record.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compressor import compact_script, encode_amount  # noqa: E402
from serialize import varint  # noqa: E402

COIN = 100_000_000


def coin_value(height, coinbase, amount, script):
    return varint(height * 2 + coinbase) + varint(encode_amount(amount)) + compact_script(script)


def coin_key(txid_internal, n):
    return b"C" + txid_internal + varint(n)


def main():
    print("# VARINT of output indexes")
    for n in (0, 127, 128, 255, 16384):
        print("#", n, varint(n).hex())
    print("# VARINT of compact amounts")
    for a in (COIN, 50 * COIN, 0, 1, 2_100_000_000_000_000):
        print("#", a, varint(encode_amount(a)).hex())
    h20 = bytes(range(1, 21))
    gx = bytes.fromhex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")
    gy = bytes.fromhex("483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8")
    print(coin_value(100, 1, 50 * COIN, b"\x76\xa9\x14" + h20 + b"\x88\xac").hex())
    print(coin_value(7, 0, COIN, b"\xa9\x14" + h20 + b"\x87").hex())
    print(coin_value(1, 0, 1, b"\x21\x02" + gx + b"\xac").hex())
    print(coin_value(1, 0, 1, b"\x41\x04" + gx + gy + b"\xac").hex())
    print("#", coin_value(0, 0, 0, b"\x51").hex())
    print("# key of output 300 of the transaction 11..11:", coin_key(bytes([0x11] * 32), 300).hex())


if __name__ == "__main__":
    main()
