#!/usr/bin/env python3
"""Expected answers of the multisig address command, built from the script layout alone: the
threshold opcode, one push per key, the key-count opcode and OP_CHECKMULTISIG, paid to by
pay-to-script-hash, version-0 witness script hash or both nested. Keys are multiples of the secp256k1
generator, computed with the curve arithmetic of key_vectors.py. Prints the values the unit tests hold."""

import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import key_io  # noqa: E402
from key_vectors import G, P, point_add as add, point_mul  # noqa: E402,F401



def mul(k):
    return point_mul(k, G)


def compressed(k):
    x, y = mul(k)
    return bytes([2 + (y & 1)]) + x.to_bytes(32, "big")


def uncompressed(k):
    x, y = mul(k)
    return b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")


def small_int(n):
    return bytes([0x50 + n])


def multisig(k, keys):
    return small_int(k) + b"".join(bytes([len(p)]) + p for p in keys) + small_int(len(keys)) + b"\xae"


def hash160(b):
    return hashlib.new("ripemd160", hashlib.sha256(b).digest()).digest()


def main():
    for i in range(1, 17):
        print("key %2d %s" % (i, compressed(i).hex()))
    print("uncompressed 2", uncompressed(2).hex())
    keys = [compressed(2), compressed(1)]
    script = multisig(2, keys)
    print("2-of-2 (2G, G) script", script.hex())
    print("  legacy", key_io.address("main", "sh", hash160(script)))
    wsh = b"\x00\x20" + hashlib.sha256(script).digest()
    print("  bech32", key_io.address("main", "wsh", hashlib.sha256(script).digest(), 0))
    print("  p2sh-segwit", key_io.address("main", "sh", hash160(wsh)))
    sorted_script = multisig(2, sorted(keys))
    print("sorted script", sorted_script.hex())
    print("  legacy", key_io.address("main", "sh", hash160(sorted_script)))
    mixed = [compressed(1), uncompressed(2)]
    print("mixed (G, 2G uncompressed) legacy", key_io.address("main", "sh", hash160(multisig(1, mixed))))
    print("# 15 keys script size", len(multisig(1, [compressed(i) for i in range(1, 16)])))
    print("# 16 keys script size", len(multisig(1, [compressed(i) for i in range(1, 17)])))


if __name__ == "__main__":
    main()
