#!/usr/bin/env python3
"""Independent secp256k1 arithmetic (standard library only) for the public-key tests.

Prints the expected values that src/test/script/pubkey_tests.cpp pins: a recoverable compact
signature with its key, the high-S twin of a standard signature, an x coordinate off the curve, and
the BIP 32 public derivation step m/0h -> m/0h/1 decoded from the published extended keys.
"""
import hashlib

P = 2**256 - 2**32 - 977
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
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
        lam = 3 * a[0] * a[0] * pow(2 * a[1], P - 2, P) % P
    else:
        lam = (b[1] - a[1]) * pow(b[0] - a[0], P - 2, P) % P
    x = (lam * lam - a[0] - b[0]) % P
    return (x, (lam * (a[0] - x) - a[1]) % P)


def mul(k, pt=G):
    r = None
    while k:
        if k & 1:
            r = add(r, pt)
        pt = add(pt, pt)
        k >>= 1
    return r


def ser(pt, compressed=True):
    if compressed:
        return bytes([2 + (pt[1] & 1)]) + pt[0].to_bytes(32, 'big')
    return b'\x04' + pt[0].to_bytes(32, 'big') + pt[1].to_bytes(32, 'big')


def der(r, s):
    def integer(v):
        b = v.to_bytes(32, 'big').lstrip(b'\x00')
        if b[0] & 0x80:
            b = b'\x00' + b
        return b'\x02' + bytes([len(b)]) + b
    body = integer(r) + integer(s)
    return b'\x30' + bytes([len(body)]) + body


def b58decode(s):
    alphabet = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
    n = 0
    for c in s:
        n = n * 58 + alphabet.index(c)
    raw = n.to_bytes(82, 'big')
    assert hashlib.sha256(hashlib.sha256(raw[:-4]).digest()).digest()[:4] == raw[-4:]
    return raw[:-4]


def main():
    # A recoverable signature with a fixed nonce over a fixed hash.
    d = 0x1111111111111111111111111111111111111111111111111111111111111111
    z = hashlib.sha256(b'Vessaro recovery').digest()
    k = 0x2222222222222222222222222222222222222222222222222222222222222222
    R = mul(k)
    r = R[0] % N
    s = pow(k, N - 2, N) * (int.from_bytes(z, 'big') + r * d) % N
    recid = R[1] & 1
    if s > N // 2:
        s = N - s
        recid ^= 1
    Q = mul(d)
    print('hash', z.hex())
    print('compact_body', (r.to_bytes(32, 'big') + s.to_bytes(32, 'big')).hex(), 'recid', recid)
    print('key_compressed', ser(Q).hex())
    print('key_uncompressed', ser(Q, False).hex())
    # The DER forms are the pinned r and s values in their envelopes.
    print('# der_low', der(r, s).hex())
    print('# der_high', der(r, N - s).hex())

    # The smallest x that is not on the curve.
    x = 1
    while pow((x ** 3 + 7) % P, (P - 1) // 2, P) == 1:
        x += 1
    print('x_off_curve', x)

    parent = b58decode('xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw')
    child = b58decode('xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ')
    print('parent_chain', parent[13:45].hex(), 'parent_key', parent[45:78].hex())
    print('child_chain', child[13:45].hex(), 'child_key', child[45:78].hex())


if __name__ == '__main__':
    main()
