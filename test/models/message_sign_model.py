#!/usr/bin/env python3
"""Compact message signatures: the hash of the prefix "Vessaro Signed Message:\\n" and the message
(each length-prefixed, double SHA-256), an RFC 6979 deterministic ECDSA signature with low S, and the
65-byte recoverable form (header 27 + recovery id, + 4 for a compressed key) in base 64. Also the
main-network WIF and key-hash address of the key. Prints the values the unit tests hold."""

import base64
import hashlib
import hmac
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import key_io  # noqa: E402
from multisig_model import P, add, mul, compressed, hash160  # noqa: E402

N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
PREFIX = b"Vessaro Signed Message:\n"


def compact_size(n):
    assert n < 253
    return bytes([n])


def message_hash(message):
    data = compact_size(len(PREFIX)) + PREFIX + compact_size(len(message)) + message
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def rfc6979_nonce(secret, digest):
    x = secret.to_bytes(32, "big")
    v, k = b"\x01" * 32, b"\x00" * 32
    k = hmac.new(k, v + b"\x00" + x + digest, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    k = hmac.new(k, v + b"\x01" + x + digest, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    while True:
        v = hmac.new(k, v, hashlib.sha256).digest()
        t = int.from_bytes(v, "big")
        if 1 <= t < N:
            return t
        k = hmac.new(k, v + b"\x00", hashlib.sha256).digest()
        v = hmac.new(k, v, hashlib.sha256).digest()


def sign_compact(secret, message):
    digest = message_hash(message)
    z = int.from_bytes(digest, "big") % N
    k = rfc6979_nonce(secret, digest)
    rx, ry = mul(k)
    r = rx % N
    s = pow(k, -1, N) * (z + r * secret) % N
    recid = (ry & 1) | (2 if rx >= N else 0)
    if s > N // 2:
        s = N - s
        recid ^= 1
    sig = bytes([27 + recid + 4]) + r.to_bytes(32, "big") + s.to_bytes(32, "big")
    return base64.b64encode(sig).decode()


def mul_point(k, point):
    r = None
    while k:
        if k & 1:
            r = add(r, point)
        point = add(point, point)
        k >>= 1
    return r


def recover_compact(signature_b64, message):
    """The compressed public key a compact signature was made with, or None."""
    sig = base64.b64decode(signature_b64)
    if len(sig) != 65 or not 27 <= sig[0] <= 34:
        return None
    recid = (sig[0] - 27) & 3
    r, s = int.from_bytes(sig[1:33], "big"), int.from_bytes(sig[33:], "big")
    x = r + (N if recid & 2 else 0)
    y = pow((x * x * x + 7) % P, (P + 1) // 4, P)
    if (y & 1) != (recid & 1):
        y = P - y
    z = int.from_bytes(message_hash(message), "big") % N
    rinv = pow(r, -1, N)
    point = add(mul_point(s * rinv % N, (x, y)), mul((-z * rinv) % N))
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
