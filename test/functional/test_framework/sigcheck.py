"""Signature checks written from the public standards: ECDSA over secp256k1 (DER, low S) and BIP 340
Schnorr, on the curve arithmetic of the key-vector model, plus the script push reader the checks
need. The signature hashes come from the unified_sighash model."""

import hashlib

from .models import load

curve = load("key_vectors")
sighash = load("unified_sighash")


def ecdsa_verify(pubkey, digest, der):
    """Checks a DER signature (low S required) of the 32-byte digest against a compressed key."""
    assert der[0] == 0x30 and der[1] == len(der) - 2 and der[2] == 0x02
    rlen = der[3]
    r = int.from_bytes(der[4:4 + rlen], "big")
    assert der[4 + rlen] == 0x02
    s = int.from_bytes(der[6 + rlen:], "big")
    n = curve.N
    assert 0 < r < n and 0 < s <= n // 2
    point = curve.lift_x(int.from_bytes(pubkey[1:], "big"), pubkey[0] == 3)
    w = pow(s, n - 2, n)
    e = int.from_bytes(digest, "big")
    result = curve.point_add(curve.point_mul(e * w % n, curve.G), curve.point_mul(r * w % n, point))
    return result is not None and result[0] % n == r


def schnorr_verify(xonly, digest, sig):
    """BIP 340 verification of a 64-byte signature."""
    assert len(sig) == 64
    p = curve.lift_x(int.from_bytes(xonly, "big"), False)
    r = int.from_bytes(sig[:32], "big")
    s = int.from_bytes(sig[32:], "big")
    if r >= curve.P or s >= curve.N:
        return False
    e = int.from_bytes(curve.tagged_hash("BIP0340/challenge", sig[:32] + xonly + digest), "big") % curve.N
    point = curve.point_add(curve.point_mul(s, curve.G), curve.point_mul(curve.N - e, p))
    return point is not None and point[1] % 2 == 0 and point[0] == r


def taproot_output_key(secret):
    """(x-only output key, tweaked secret) of a key-path-only taproot output of the secret's key (BIP 341)."""
    x, y = curve.point_mul(secret, curve.G)
    if y % 2:
        secret = curve.N - secret
    internal = x.to_bytes(32, "big")
    tweak = int.from_bytes(curve.tagged_hash("TapTweak", internal), "big")
    qx, qy = curve.point_mul((secret + tweak) % curve.N, curve.G)
    return qx.to_bytes(32, "big"), (secret + tweak) % curve.N


def read_pushes(script):
    """The data of a push-only script's direct pushes."""
    out = []
    for op, end in sighash.script_ops(script):
        assert op is not None and op < 0x4c
        out.append(script[end - op:end])
    return out


def hash160(b):
    return hashlib.new("ripemd160", hashlib.sha256(b).digest()).digest()
