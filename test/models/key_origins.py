#!/usr/bin/env python3
"""Public keys, fingerprints, key hashes and key-path taproot outputs read out of published keys,
standard library only: base58check decoding of extended keys and import-format texts (key_io.py),
secp256k1 multiplication (key_vectors.py), HASH160 (hashlib SHA-256 and RIPEMD-160) and the BIP 341
tweak (taproot.py).

Prints the values that src/test/script/descriptor_keys_tests.cpp pins for the BIP 32 and BIP 380
keys, and that src/test/script/signmessage_tests.cpp pins for the key of the BIP 322 vectors.

Usage: python3 test/models/key_origins.py
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from key_io import b58check_decode  # noqa: E402
from key_vectors import G, point_mul  # noqa: E402
from taproot import output  # noqa: E402


def hash160(data):
    return hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()


def serialize(point, compressed=True):
    x = point[0].to_bytes(32, "big")
    if compressed:
        return bytes([2 + (point[1] & 1)]) + x
    return b"\x04" + x + point[1].to_bytes(32, "big")


def extended_public_key(text):
    """The public key bytes of an extended public key text (4-byte prefix, then 74 bytes)."""
    data = b58check_decode(text, 78)
    return data[45:78]


def wif_public_key(text):
    data = b58check_decode(text, 34)
    secret = int.from_bytes(data[1:33], "big")
    return serialize(point_mul(secret, G), compressed=len(data) == 34)


XPUB_M = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"
XPUB_0H_1_2H = ("xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv"
                "6fcLW5")
XPUB_LEAF = ("xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJo"
             "drTHy")
PUB_C = "0260b2003c386519fc9eadf2b5cf124dd8eea4c4e68d5e154050a9346ea98ce600"
WIF_C = "L4rK1yDtCWekvXuE6oXD9jCYfFNV2cWRpVuPLBcCU2z8TrisoyY1"
WIF_U = "5KYZdUEo39z3FPrtuX2QbbwGnNP5zTd7yyr2SC1j299sBCnWjss"
BIP322_SECRET = "bb051cd0dda0246f33c5a9e133ebd8e7bc02a92af6c41adc131ccd7826c5b004"


def main():
    print("# BIP 32 vector 1: fingerprints of m and m/0h/1/2h, the public keys of m/0h/1/2h and the leaf")
    print(hash160(extended_public_key(XPUB_M))[:4].hex(), hash160(extended_public_key(XPUB_0H_1_2H))[:4].hex())
    print(extended_public_key(XPUB_0H_1_2H).hex(), extended_public_key(XPUB_LEAF).hex())
    print("# BIP 380 keys: fingerprint of the compressed key, the keys behind the import-format texts")
    print(hash160(bytes.fromhex(PUB_C))[:4].hex())
    print(wif_public_key(WIF_C).hex())
    print(wif_public_key(WIF_U).hex())
    print("# BIP 322 key: public key, its HASH160, the key-path taproot output key")
    point = point_mul(int(BIP322_SECRET, 16), G)
    pub = serialize(point)
    print(pub.hex(), hash160(pub).hex(), output(point[0].to_bytes(32, "big"), None)[1].hex())


if __name__ == "__main__":
    main()
