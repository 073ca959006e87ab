#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Independent model of Golomb-coded block filters (BIP 158), used to produce expected values for
the block filter unit tests. It parses the blocks of the BIP 158 vectors, checks itself against
the published basic filters and headers, and prints the "v0" filters (version-0 witness programs
of 20 or 32 bytes only) and a few synthetic cases."""

import hashlib
import json
import struct
import sys

P = 19
M = 784931
MASK64 = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK64


def siphash24(k0, k1, data):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & MASK64; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
        v2 = (v2 + v3) & MASK64; v3 = rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & MASK64; v3 = rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & MASK64; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    b = (len(data) & 0xFF) << 56
    full = len(data) - len(data) % 8
    for i in range(0, full, 8):
        m = struct.unpack('<Q', data[i:i + 8])[0]
        v3 ^= m; rnd(); rnd(); v0 ^= m
    tail = data[full:]
    for i, c in enumerate(tail):
        b |= c << (8 * i)
    v3 ^= b; rnd(); rnd(); v0 ^= b
    v2 ^= 0xFF
    for _ in range(4):
        rnd()
    return v0 ^ v1 ^ v2 ^ v3


def compact_size(n):
    if n < 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b'\xfd' + struct.pack('<H', n)
    if n <= 0xFFFFFFFF:
        return b'\xfe' + struct.pack('<I', n)
    return b'\xff' + struct.pack('<Q', n)


class BitWriter:
    def __init__(self):
        self.bits = []

    def write(self, value, nbits):
        for i in range(nbits - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def data(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        out = bytearray()
        for i in range(0, len(bits), 8):
            byte = 0
            for bit in bits[i:i + 8]:
                byte = (byte << 1) | bit
            out.append(byte)
        return bytes(out)


def gcs_encode(k0, k1, elements):
    n = len(elements)
    f = n * M
    hashes = sorted((siphash24(k0, k1, e) * f) >> 64 for e in elements)
    w = BitWriter()
    last = 0
    for h in hashes:
        delta = h - last
        w.write((1 << (delta >> P)) - 1, delta >> P)  # q ones
        w.write(0, 1)
        w.write(delta & ((1 << P) - 1), P)
        last = h
    return compact_size(n) + (w.data() if n else b'')


def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


class Reader:
    def __init__(self, b):
        self.b = b
        self.i = 0

    def take(self, n):
        r = self.b[self.i:self.i + n]
        assert len(r) == n
        self.i += n
        return r

    def cs(self):
        c = self.take(1)[0]
        if c < 253:
            return c
        return struct.unpack({253: '<H', 254: '<I', 255: '<Q'}[c], self.take({253: 2, 254: 4, 255: 8}[c]))[0]


def parse_block(raw):
    r = Reader(raw)
    header = r.take(80)
    txs = []
    for _ in range(r.cs()):
        r.take(4)
        n_in = r.cs()
        segwit = False
        if n_in == 0:
            assert r.take(1) == b'\x01'
            segwit = True
            n_in = r.cs()
        for _ in range(n_in):
            r.take(36)
            r.take(r.cs())
            r.take(4)
        outs = []
        for _ in range(r.cs()):
            r.take(8)
            outs.append(r.take(r.cs()))
        if segwit:
            for _ in range(n_in):
                for _ in range(r.cs()):
                    r.take(r.cs())
        r.take(4)
        txs.append(outs)
    assert r.i == len(raw)
    return header, txs


def is_v0_program(s):
    return len(s) in (22, 34) and s[0] == 0x00 and s[1] == len(s) - 2


def elements(txs, prev_scripts, v0_only):
    out = set()
    for outs in txs:
        for s in outs:
            if not s or s[0] == 0x6a:
                continue
            if v0_only and not is_v0_program(s):
                continue
            out.add(s)
    for s in prev_scripts:
        if not s:
            continue
        if v0_only and not is_v0_program(s):
            continue
        out.add(s)
    return out


def main():
    vectors = json.load(open(sys.argv[1] if len(sys.argv) > 1 else '/work/shared/vectors/block-filters.json'))
    for height, block_hash, block_hex, prev, prev_header, basic_hex, basic_header, note in vectors[1:]:
        raw = bytes.fromhex(block_hex)
        header, txs = parse_block(raw)
        bhash = dsha(header)
        assert bhash[::-1].hex() == block_hash
        k0, k1 = struct.unpack('<QQ', bhash[:16])
        prev_scripts = [bytes.fromhex(p) for p in prev]
        basic = gcs_encode(k0, k1, elements(txs, prev_scripts, False))
        assert basic.hex() == basic_hex, height
        hdr = dsha(dsha(basic) + bytes.fromhex(prev_header)[::-1])
        assert hdr[::-1].hex() == basic_header, height
        v0 = gcs_encode(k0, k1, elements(txs, prev_scripts, True))
        v0_hdr = dsha(dsha(v0) + bytes(32))
        print(f'v0 {height} filter={v0.hex()} header_over_zero={v0_hdr[::-1].hex()}')

    # Synthetic: keys 0x0706050403020100 / 0x0f0e0d0c0b0a0908, elements "a", "b", "c".
    k0, k1 = 0x0706050403020100, 0x0F0E0D0C0B0A0908
    print('abc', gcs_encode(k0, k1, {b'a', b'b', b'c'}).hex())


if __name__ == '__main__':
    main()
