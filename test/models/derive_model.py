#!/usr/bin/env python3
"""Addresses of wpkh(xpub/0/*) and pkh(xpub/0/*) (positions 0-2, and 5 for wpkh) over the first BIP 32
test vector's master key, derived here by BIP 32 public child derivation (non-hardened) and encoded for
the main network. Prints the values the unit tests hold."""

import hashlib
import hmac
import json
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import key_io  # noqa: E402
from key_vectors import lift_x  # noqa: E402
from multisig_model import mul, add, hash160  # noqa: E402

VECTORS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "shared", "vectors", "hd-derivation.json")


def compress(pt):
    return bytes([2 + (pt[1] & 1)]) + pt[0].to_bytes(32, "big")


def parse_xpub(text):
    raw = key_io.b58check_decode(text, 200)
    raw = raw[0] if isinstance(raw, tuple) else raw
    return raw[13:45], raw[45:78]


def child(chain, key, index):
    digest = hmac.new(chain, key + index.to_bytes(4, "big"), hashlib.sha512).digest()
    point = add(mul(int.from_bytes(digest[:32], "big")), lift_x(int.from_bytes(key[1:], "big"), key[0] & 1))
    return digest[32:], compress(point)


def main(path=VECTORS):
    with open(path) as f:
        xpub = json.load(f)[0]["chains"][0]["xpub"]
    print("xpub", xpub)
    master_chain, master_key = parse_xpub(xpub)
    for branch, count in ((0, 3), (1, 2)):
        chain, key = child(master_chain, master_key, branch)
        for i in range(count):
            _, k = child(chain, key, i)
            print("%d/%d wpkh" % (branch, i), key_io.address("main", "wpkh", hash160(k), 0))
            if branch == 0:
                print("%d/%d pkh" % (branch, i), key_io.address("main", "pkh", hash160(k)))
    # A position of its own, for a range that starts past the first ones.
    _, k = child(*child(master_chain, master_key, 0), 5)
    print("0/5 wpkh", key_io.address("main", "wpkh", hash160(k), 0))
    g = compress(mul(1))
    print("combo(G): pkh", key_io.address("main", "pkh", hash160(g)), "wpkh", key_io.address("main", "wpkh", hash160(g), 0),
          "sh-wpkh", key_io.address("main", "sh", hash160(b"\x00\x14" + hash160(g))))


if __name__ == "__main__":
    main(*sys.argv[1:])
