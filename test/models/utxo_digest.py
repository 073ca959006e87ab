#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Serialized digest of an unspent-output set, written from the coin record layout:
txid (32 bytes as stored) | index u32 LE | height*2+coinbase u32 LE | amount i64 LE |
compact-size script length | script; transactions in stored-byte order of their ids,
outputs by ascending index; the digest is SHA-256 of SHA-256 of the whole stream, shown
in the byte-reversed form uint256 text uses. The MuHash digest of the same records comes from
the MuHash3072 model, shown the same way."""
import hashlib
import pathlib
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import muhash  # noqa: E402  (the independent MuHash3072 model beside this one)


def compact_size(n):
    if n < 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xfd" + struct.pack("<H", n)
    return b"\xfe" + struct.pack("<I", n)


def record(txid, n, height, coinbase, amount, script):
    return (txid + struct.pack("<I", n) + struct.pack("<I", height * 2 + (1 if coinbase else 0))
            + struct.pack("<q", amount) + compact_size(len(script)) + script)


def digest(coins):
    stream = b"".join(record(*c) for c in sorted(coins, key=lambda c: (c[0], c[1])))
    return hashlib.sha256(hashlib.sha256(stream).digest()).digest()[::-1].hex()


COIN = 100_000_000
A = bytes([0x11]) * 32
B = bytes([0x22]) * 32
P2PKH = bytes([0x76, 0xA9, 0x14]) + bytes([0x33]) * 20 + bytes([0x88, 0xAC])
COINS = [
    (B, 1, 7, False, 5 * COIN, P2PKH),
    (A, 5, 100, True, 3000, bytes([0xAB]) * 30),
    (A, 0, 100, True, 1000, bytes([0x51])),
    (A, 2, 100, True, 2000, b""),
]

def muhash_digest(coins):
    return bytes.fromhex(muhash.set_digest([record(*c) for c in coins]))[::-1].hex()


if __name__ == "__main__":
    print("small set:", digest(COINS))
    print("small set muhash:", muhash_digest(COINS))
    print("empty set:", digest([]))
    print("bogo size:", sum(50 + len(c[5]) for c in COINS))
    print("total amount:", sum(c[4] for c in COINS))
