#!/usr/bin/env python3
"""Compact message signatures: the hash of the prefix "Vessaro Signed Message:\\n" and the message
(each length-prefixed, double SHA-256), an RFC 6979 deterministic ECDSA signature with low S, and the
65-byte recoverable form (header 27 + recovery id, + 4 for a compressed key) in base 64. Also the
main-network WIF and key-hash address of the key. Prints the values the unit tests hold."""

import base64
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import key_io  # noqa: E402
from key_vectors import N, lift_x, point_mul, rfc6979_nonce  # noqa: E402
from multisig_model import add, mul, compressed, hash160  # noqa: E402

PREFIX = b"Vessaro Signed Message:\n"


def compact_size(n):
    assert n < 253
    return bytes([n])


def message_hash(message):
    data = compact_size(len(PREFIX)) + PREFIX + compact_size(len(message)) + message
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def sign_compact(secret, message):
    digest = message_hash(message)
    z = int.from_bytes(digest, "big") % N
    k = rfc6979_nonce(secret, digest, b"")
    rx, ry = mul(k)
    r = rx % N
    s = pow(k, -1, N) * (z + r * secret) % N
    recid = (ry & 1) | (2 if rx >= N else 0)
    if s > N // 2:
        s = N - s
        recid ^= 1
    sig = bytes([27 + recid + 4]) + r.to_bytes(32, "big") + s.to_bytes(32, "big")
    return base64.b64encode(sig).decode()


def recover_compact(signature_b64, message):
    """The compressed public key a compact signature was made with, or None."""
    sig = base64.b64decode(signature_b64)
    if len(sig) != 65 or not 27 <= sig[0] <= 34:
        return None
    recid = (sig[0] - 27) & 3
    r, s = int.from_bytes(sig[1:33], "big"), int.from_bytes(sig[33:], "big")
    x = r + (N if recid & 2 else 0)
    z = int.from_bytes(message_hash(message), "big") % N
    rinv = pow(r, -1, N)
    point = add(point_mul(s * rinv % N, lift_x(x, recid & 1)), mul((-z * rinv) % N))
    return bytes([2 + (point[1] & 1)]) + point[0].to_bytes(32, "big")


def main():
    secret = 1
    print("wif", key_io.wif("main", secret.to_bytes(32, "big"), True))
    print("address", key_io.address("main", "pkh", hash160(compressed(secret))))
    for message in (b"my message", b""):
        signature = sign_compact(secret, message)
        assert recover_compact(signature, message) == compressed(secret)
        print(repr(message), signature)


if __name__ == "__main__":
    main()
