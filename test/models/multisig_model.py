#!/usr/bin/env python3
"""Expected answers of the multisig address command, built from the script layout alone: the
threshold opcode, one push per key, the key-count opcode and OP_CHECKMULTISIG, paid to by
pay-to-script-hash, version-0 witness script hash or both nested. Keys are multiples of the secp256k1
generator, computed here. Prints the values the unit tests hold."""

import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import key_io  # noqa: E402

P = 2**256 - 2**32 - 977
G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
     0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % P == 0:
        return None
    if a == b:
        lam = 3 * a[0] * a[0] * pow(2 * a[1], -1, P) % P
    else:
        lam = (b[1] - a[1]) * pow(b[0] - a[0], -1, P) % P
    x = (lam * lam - a[0] - b[0]) % P
    return (x, (lam * (a[0] - x) - a[1]) % P)


def mul(k):
    r, q = None, G
    while k:
        if k & 1:
            r = add(r, q)
        q = add(q, q)
        k >>= 1
    return r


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
    print("uncompressed 1", uncompressed(1).hex())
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
    print("15 keys script size", len(multisig(1, [compressed(i) for i in range(1, 16)])))
    print("16 keys script size", len(multisig(1, [compressed(i) for i in range(1, 17)])))


if __name__ == "__main__":
    main()
