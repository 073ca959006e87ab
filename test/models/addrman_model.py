#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Independent model of the address manager's placement hashes and payload layout.

Placement: the first 8 bytes (little-endian) of the double SHA-256 of the inputs; byte vectors
with a compact-size length, bucket numbers as int32 LE, reduced hashes as uint64 LE, tags as one
byte. Run it to print the values the unit tests pin; `payload` builds address-manager payloads
of any format for the reader tests.
"""
import hashlib
import ipaddress
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serialize import compact_size as compact  # noqa: E402

def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()

def cheap(b):
    return struct.unpack('<Q', dsha(b)[:8])[0]

def vec(b):
    return compact(len(b)) + b

def legacy16(ip):
    a = ipaddress.ip_address(ip)
    if a.version == 4:
        return b'\x00' * 10 + b'\xff\xff' + a.packed
    return a.packed

def key_bytes(ip, port):
    return legacy16(ip) + struct.pack('>H', port)

def group(ip):
    """Prefix-mode group key for plain public IPv4 and IPv6 (no AS map)."""
    a = ipaddress.ip_address(ip)
    if a.version == 4:
        return bytes([1]) + a.packed[:2]
    p = a.packed
    if p[:4] == bytes.fromhex('20010470'):
        return bytes([2]) + p[:4] + bytes([p[4] | 0x0f])
    return bytes([2]) + p[:4]

def tried_bucket(key, ip, port):
    h1 = cheap(key + vec(key_bytes(ip, port)))
    h2 = cheap(key + vec(group(ip)) + struct.pack('<Q', h1 % 8))
    return h2 % 256

def new_bucket(key, ip, src_ip):
    sg = group(src_ip)
    h1 = cheap(key + vec(group(ip)) + vec(sg))
    h2 = cheap(key + vec(sg) + struct.pack('<Q', h1 % 64))
    return h2 % 1024

def slot(key, is_new, bucket, ip, port):
    tag = b'N' if is_new else b'K'
    return cheap(key + tag + struct.pack('<i', bucket) + vec(key_bytes(ip, port))) % 64

# The deterministic key: the 256-bit number 1, stored least significant byte first.
DET_KEY = b'\x01' + b'\x00' * 31

# Payload records.

def addr_v2(ip):
    a = ipaddress.ip_address(ip)
    if a.version == 4:
        return bytes([1]) + vec(a.packed)
    return bytes([2]) + vec(a.packed)

def entry(ip, port, src, *, t=1700000000, services=9, last_success=0, attempts=0, legacy=False, fmt=4):
    if legacy:
        rec = struct.pack('<I', 0x35B60) + struct.pack('<I', t) + struct.pack('<Q', services) + legacy16(ip) + struct.pack('>H', port)
    else:
        rec = struct.pack('<I', 0x20035B60) + struct.pack('<I', t) + compact(services) + addr_v2(ip) + struct.pack('>H', port)
    rec += addr_v2(src) if fmt >= 3 else legacy16(src)
    rec += struct.pack('<q', last_success) + struct.pack('<i', attempts)
    return rec

def payload(fmt, compat, key, new_entries, tried_entries, buckets, asmap_checksum=b'\x00' * 32, nbuckets=1024):
    """buckets: dict bucket -> list of positions; written for buckets 0..nbuckets-1."""
    out = bytes([fmt, compat]) + key
    out += struct.pack('<i', len(new_entries)) + struct.pack('<i', len(tried_entries))
    out += struct.pack('<i', nbuckets ^ (1 << 30) if fmt >= 1 else nbuckets)
    out += b''.join(new_entries) + b''.join(tried_entries)
    for b in range(nbuckets):
        pos = buckets.get(b, [])
        out += struct.pack('<i', len(pos)) + b''.join(struct.pack('<i', p) for p in pos)
    if fmt >= 2:
        out += asmap_checksum
    return out

def print_placements():
    for ip, port, src in [('250.1.1.1', 8333, '250.1.1.1'), ('250.1.1.1', 9999, '250.2.2.2'),
                          ('8.8.4.4', 9333, '1.2.3.4'), ('2a01:4f8:1::1', 9333, '8.8.8.8'),
                          ('2001:470:1:2::1', 1, '2001:470:1:3::1')]:
        tb = tried_bucket(DET_KEY, ip, port)
        nb = new_bucket(DET_KEY, ip, src)
        print(f'{{"{ip}", {port}, "{src}", {tb}, {slot(DET_KEY, False, tb, ip, port)}, {nb}, {slot(DET_KEY, True, nb, ip, port)}}},')


def write_fixtures(outdir):
    """The payload fixtures of the reader tests (payloads without the file wrapper)."""
    import os
    os.makedirs(outdir, exist_ok=True)
    K = DET_KEY
    A = entry('8.8.4.4', 9333, '1.2.3.4')
    B = entry('9.9.9.9', 9333, '1.2.3.4', legacy=True)
    C = entry('2a01:4f8:1::1', 9333, '8.8.8.8', last_success=1700000000, attempts=2)
    fixtures = {
        # A in its own bucket, the legacy-layout B in bucket 7, C tried.
        'f4_basic': payload(4, 36, K, [A, B], [C], {469: [0], 7: [1]}),
        # The same with another AS-map checksum: every new entry is re-bucketed.
        'f4_other_asmap': payload(4, 36, K, [A, B], [C], {469: [0], 7: [1]}, asmap_checksum=b'\x01' * 32),
        # The same with a bucket count of 1023: re-bucketed too.
        'f4_1023_buckets': payload(4, 36, K, [A, B], [C], {469: [0], 7: [1]}, nbuckets=1023),
        # Format 1: legacy records and sources, no checksum field.
        'f1_legacy': payload(1, 33, K, [entry('8.8.4.4', 9333, '1.2.3.4', legacy=True, fmt=1)], [], {5: [0]}),
        # Format 3, compatibility 35: variable-length sources.
        'f3_basic': payload(3, 35, K, [entry('8.8.4.4', 9333, '1.2.3.4', fmt=3)], [], {5: [0]}),
        # Format 2: legacy only; the version 2 record is refused.
        'f2_v2_entry': payload(2, 34, K, [entry('8.8.4.4', 9333, '1.2.3.4', fmt=3)], [], {5: [0]}),
        'f2_legacy': payload(2, 34, K, [entry('8.8.4.4', 9333, '1.2.3.4', legacy=True, fmt=2)], [], {5: [0]}),
        # A newer format this node can still read, and one it cannot.
        'f9_compat36': payload(9, 36, K, [A], [], {469: [0]}),
        'f4_compat37': payload(4, 37, K, [], [], {}),
        'f4_compat31': payload(4, 31, K, [], [], {}),
        # One entry listed in nine buckets keeps 8 references.
        'f4_nine_buckets': payload(4, 36, K, [A], [], {b: [0] for b in range(9)}),
        # Two tried records for one slot: the second is lost.
        'f4_two_tried': payload(4, 36, K, [], [C, C], {}),
        # Positions -1 and nNew are ignored; the entry is still listed once.
        'f4_bad_positions': payload(4, 36, K, [A], [], {3: [-1], 4: [1], 469: [0]}),
        # An entry no bucket lists is dropped.
        'f4_unlisted': payload(4, 36, K, [A, B], [], {469: [0]}),
    }
    # Counts out of range (header only: the reader stops there).
    hdr = lambda n_new, n_tried: bytes([4, 36]) + K + struct.pack('<i', n_new) + struct.pack('<i', n_tried) + struct.pack('<i', 1024 ^ (1 << 30))
    fixtures['f4_nnew_too_big'] = hdr(65537, 0)
    fixtures['f4_nnew_negative'] = hdr(-1, 0)
    fixtures['f4_ntried_too_big'] = hdr(0, 16385)
    for name, data in fixtures.items():
        with open(os.path.join(outdir, name + '.bin'), 'wb') as f:
            f.write(data)
    # Where the stored bucketing puts B, for the test.
    print('B in bucket 7 at slot', slot(K, True, 7, '9.9.9.9', 9333))
    print('B natural bucket', new_bucket(K, '9.9.9.9', '1.2.3.4'), 'slot', slot(K, True, new_bucket(K, '9.9.9.9', '1.2.3.4'), '9.9.9.9', 9333))
    print('A natural bucket', new_bucket(K, '8.8.4.4', '1.2.3.4'), 'f1 bucket 5 slot', slot(K, True, 5, '8.8.4.4', 9333))
    print('C tried', tried_bucket(K, '2a01:4f8:1::1', 9333), slot(K, False, tried_bucket(K, '2a01:4f8:1::1', 9333), '2a01:4f8:1::1', 9333))
    print('A slots in buckets 0..8', [slot(K, True, b, '8.8.4.4', 9333) for b in range(9)])


if __name__ == '__main__':
    import sys
    if len(sys.argv) > 2 and sys.argv[1] == '--write-fixtures':
        write_fixtures(sys.argv[2])
    else:
        print_placements()
