#!/usr/bin/env python3
"""Signatures for the signature-checker tests, made with the independent models.

Signs, with keys published in the BIP 341 vectors (input 2 is paid to the generator point, so its
key is 1; input 0's tweaked key is given), over hashes computed by unified_sighash.py:
 - an ECDSA signature with hash type 0x21 over the legacy hash (the flag is just part of the value),
 - an ECDSA signature with hash type 0x21 over the unified hash,
 - a Schnorr signature with hash type 0x21 over the unified hash of a key-path spend.
"""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pubkey_vectors import G, N, der, mul  # noqa: E402
from unified_sighash import BASE, TAPROOT, load_vector, sighash_legacy, sighash_unified, tagged  # noqa: E402


def ecdsa(d, z, k):
    r = mul(k)[0] % N
    s = pow(k, N - 2, N) * (int.from_bytes(z, 'big') + r * d) % N
    return der(r, min(s, N - s))


def schnorr(d, msg):
    P = mul(d)
    if P[1] & 1:
        d = N - d
    aux = bytes(32)
    t = (d ^ int.from_bytes(tagged('BIP0340/aux', aux), 'big')).to_bytes(32, 'big')
    k = int.from_bytes(tagged('BIP0340/nonce', t + P[0].to_bytes(32, 'big') + msg), 'big') % N
    R = mul(k)
    if R[1] & 1:
        k = N - k
    e = int.from_bytes(tagged('BIP0340/challenge', R[0].to_bytes(32, 'big') + P[0].to_bytes(32, 'big') + msg), 'big') % N
    return R[0].to_bytes(32, 'big') + ((k + e * d) % N).to_bytes(32, 'big')


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else '/work/shared/vectors/taproot-keypath-sighash.json'
    d, tx, spent = load_vector(path)
    code = spent[2][1]
    legacy = sighash_legacy(tx, 2, code, 0x21)
    unified = sighash_unified(tx, 2, spent, 0x21, BASE, code=code)
    print('ecdsa_legacy_0x21', (ecdsa(1, legacy, 0x1234567) + b'\x21').hex())
    print('ecdsa_unified_0x21', (ecdsa(1, unified, 0x7654321) + b'\x21').hex())
    tweaked = int(d['inputSpending'][0]['intermediary']['tweakedPrivkey'], 16)
    msg = sighash_unified(tx, 0, spent, 0x21, TAPROOT)
    print('schnorr_unified_0x21', (schnorr(tweaked, msg) + b'\x21').hex())
    # Self-check of the Schnorr signer against the published key-path signature of input 0.
    case = d['inputSpending'][0]
    assert schnorr(tweaked, bytes.fromhex(case['intermediary']['sigHash'])).hex() + '03' == case['expected']['witness'][0]


if __name__ == '__main__':
    main()
