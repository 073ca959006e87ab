#!/usr/bin/env python3
"""Independent writer of the pool file layout for the scenario of
src/test/mempool/mempool_persist_tests.cpp.

The pool holds a parent P spending confirmed coin 1 (value 1,000,000) into 990,000 and a child C
spending P's output into 980,000, both entered at time 1,700,000,000. P carries a fee delta of
5,000; a txid of 32 bytes 0x11 that is not in the pool carries a fee delta of 777 and a priority
delta of 1.5; both pool transactions are unbroadcast. Prints the version-1 image (size, SHA-256)
and the edition file.
"""
import hashlib
import struct

ANYONE_P2WSH = bytes([0x00, 0x20]) + bytes.fromhex('4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260')


def compact(n):
    return bytes([n]) if n < 253 else b'\xfd' + struct.pack('<H', n)


def coin_outpoint(n):
    h = bytearray(32)
    h[0] = 0xc0
    h[1] = n & 0xff
    h[2] = (n >> 8) & 0xff
    return bytes(h), 0


def tx_bytes(prev_hash, prev_n, value, witness=True):
    out = struct.pack('<I', 2)
    if witness:
        out += b'\x00\x01'
    out += compact(1) + prev_hash + struct.pack('<I', prev_n) + compact(0) + struct.pack('<I', 0xfffffffe)
    out += compact(1) + struct.pack('<q', value) + compact(len(ANYONE_P2WSH)) + ANYONE_P2WSH
    if witness:
        out += compact(1) + compact(1) + b'\x51'
    out += struct.pack('<I', 0)
    return out


def txid(prev_hash, prev_n, value):
    return hashlib.sha256(hashlib.sha256(tx_bytes(prev_hash, prev_n, value, witness=False)).digest()).digest()


def main():
    c1 = coin_outpoint(1)
    p_id = txid(c1[0], 0, 990000)
    c_id = txid(p_id, 0, 980000)
    body = struct.pack('<Q', 2)  # count
    body += tx_bytes(c1[0], 0, 990000) + struct.pack('<qq', 1700000000, 5000)
    body += tx_bytes(p_id, 0, 980000) + struct.pack('<qq', 1700000000, 0)
    other = bytes([0x11] * 32)
    body += compact(1) + other + struct.pack('<q', 777)
    unb = sorted([p_id, c_id])
    body += compact(2) + b''.join(unb)
    v1 = struct.pack('<Q', 1) + body
    print('parent txid (stored order)', p_id.hex())
    print('v1 size', len(v1), 'sha256', hashlib.sha256(v1).hexdigest())
    print('v2 size', len(v1) + 9)
    tolvy = struct.pack('<Q', 0) + compact(1) + other + struct.pack('<d', 1.5)
    print('tolvy size', len(tolvy), 'sha256', hashlib.sha256(tolvy).hexdigest())
    empty_v2 = 8 + 1 + 8 + 8 + 1 + 1
    empty_v1 = 8 + 8 + 1 + 1
    print('empty', empty_v2, empty_v1)


if __name__ == '__main__':
    main()
