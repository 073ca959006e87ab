#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Finds the genesis nonces and hashes of the built-in chains.

Works from first principles with hashlib only (it shares no code with the node): it builds each
genesis coinbase transaction, its merkle root and the 80-byte version-1 header, then searches
upwards from the chain's starting nonce for the first nonce whose double SHA-256 header hash,
read as a little-endian 256-bit number, is at most the target decoded from the header's bits.

Usage: genesis_search.py    prints every chain's nonce, hash and merkle root
"""

import hashlib
import struct
import sys

REWARD = 5_000_000_000

DEFAULT_TEXT = b"Vessaro Tolvy Zund 16/Sep/2026 A fair BLAKE2b launch for all pools"
DEFAULT_PUBKEY = bytes.fromhex(
    "04678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb6"
    "49f6bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5f")
DEFAULT_OUTPUT_SCRIPT = bytes([len(DEFAULT_PUBKEY)]) + DEFAULT_PUBKEY + b"\xac"

TESTNET4_TEXT = b"03/May/2024 000000000000000000001ebd58c244970b3aa9d783bb001011fbe8ea8e98e00e"
TESTNET4_OUTPUT_SCRIPT = b"\x21" + bytes(33) + b"\xac"


def dsha256(data: bytes) -> bytes:
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def push_data(data: bytes) -> bytes:
    n = len(data)
    if n < 0x4c:
        return bytes([n]) + data
    if n <= 0xff:
        return b"\x4c" + bytes([n]) + data
    if n <= 0xffff:
        return b"\x4d" + struct.pack("<H", n) + data
    return b"\x4e" + struct.pack("<I", n) + data


def script_num(n: int) -> bytes:
    if n == 0:
        return b""
    neg = n < 0
    mag = -n if neg else n
    out = bytearray()
    while mag:
        out.append(mag & 0xff)
        mag >>= 8
    if out[-1] & 0x80:
        out.append(0x80 if neg else 0x00)
    elif neg:
        out[-1] |= 0x80
    return bytes(out)


def compact_size(n: int) -> bytes:
    if n < 253:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xffffffff:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def coinbase_tx(text: bytes, output_script: bytes, reward: int) -> bytes:
    script_sig = push_data(script_num(486604799)) + push_data(script_num(4)) + push_data(text)
    return (struct.pack("<i", 1)
            + compact_size(1)
            + bytes(32) + struct.pack("<I", 0xffffffff)
            + compact_size(len(script_sig)) + script_sig
            + struct.pack("<I", 0xffffffff)
            + compact_size(1)
            + struct.pack("<q", reward)
            + compact_size(len(output_script)) + output_script
            + struct.pack("<I", 0))


def decode_compact(bits: int) -> int:
    size = bits >> 24
    mantissa = bits & 0x007fffff
    if size <= 3:
        return mantissa >> (8 * (3 - size))
    return mantissa << (8 * (size - 3))


def header_prefix(merkle: bytes, time: int, bits: int) -> bytes:
    return struct.pack("<i", 1) + bytes(32) + merkle + struct.pack("<II", time, bits)


def to_hex(stored: bytes) -> str:
    """The display form: stored bytes reversed."""
    return stored[::-1].hex()


def search(text, output_script, time, start_nonce, bits):
    txid = dsha256(coinbase_tx(text, output_script, REWARD))
    merkle = txid  # one transaction: the merkle root is its txid
    target = decode_compact(bits)
    prefix = header_prefix(merkle, time, bits)
    nonce = start_nonce
    while True:
        h = dsha256(prefix + struct.pack("<I", nonce))
        if int.from_bytes(h, "little") <= target:
            return nonce, to_hex(h), to_hex(merkle)
        nonce += 1
        if nonce > 0xffffffff:
            raise RuntimeError("nonce space exhausted")


# name: (text, output script, time, starting (tabled) nonce, bits)
CHAINS = {
    "main": (DEFAULT_TEXT, DEFAULT_OUTPUT_SCRIPT, 1790871200, 2723545, 0x1e0ffff0),
    "testnet3": (DEFAULT_TEXT, DEFAULT_OUTPUT_SCRIPT, 1758009600, 1122756, 0x1e0ffff0),
    "testnet4": (TESTNET4_TEXT, TESTNET4_OUTPUT_SCRIPT, 1714777860, 393743547, 0x1d00ffff),
    "signet": (DEFAULT_TEXT, DEFAULT_OUTPUT_SCRIPT, 1598918400, 14070749, 0x1e0377ae),
    "regtest": (DEFAULT_TEXT, DEFAULT_OUTPUT_SCRIPT, 1758009600, 0, 0x207fffff),
}


def main():
    assert len(DEFAULT_TEXT) == 66
    assert len(DEFAULT_OUTPUT_SCRIPT) == 67
    for name, (text, script, time, nonce, bits) in CHAINS.items():
        found, block_hash, merkle = search(text, script, time, nonce, bits)
        moved = "" if found == nonce else f" (tabled {nonce})"
        print(f"{name}: nonce {found}{moved} hash {block_hash} merkle {merkle}")


if __name__ == "__main__":
    sys.exit(main())
