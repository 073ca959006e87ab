#!/usr/bin/env python3
"""Independent model of the compact-block short ids, standard library only: the two SipHash keys
are the first two little-endian 64-bit words of the single SHA-256 of the header's wire bytes
followed by the 8-byte little-endian nonce; a short id is the SipHash-2-4 of the 32-byte witness
transaction id under those keys, keeping the low 48 bits.

Prints the keys and short ids that src/test/net_processing/blockencodings_tests.cpp pins for one
version-1 and one version-2 header, and checks the pair of pool transactions that the tests use
for a short-id collision: two transactions spending different coins whose ids share a short id
under the version-1 header's keys (found once by a brute-force search over their lock times).

Usage: python3 test/models/compact_shortid.py
"""
import hashlib
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from siphash import siphash24  # noqa: E402

MASK48 = (1 << 48) - 1


def le32(v):
    return v.to_bytes(4, "little")


def header_v1():
    return (le32(4) + bytes([0x11]) * 32 + bytes([0x22]) * 32 + le32(1_700_000_000) + le32(0x207FFFFF)
            + le32(0x01020304))


def header_v2():
    # Version word with bit 31 set, then the 76 classic bytes, then the version-2 fields: two
    # 32-bit nonces, 16 extra-nonce bytes, time offset, transaction count (16 bits), flags,
    # key-mask byte, 16 key bytes, committed height, 32 merge-mining bytes.
    head = le32(0x80000004) + bytes([0x33]) * 32 + bytes([0x44]) * 32 + le32(1_700_000_600) + le32(0x207FFFFF) + le32(7)
    tail = (le32(0x0A0B0C0D) + le32(0x01010101) + bytes(range(16)) + le32(0) + (3).to_bytes(2, "little") + b"\x00"
            + b"\x00" + bytes([0x5C]) * 16 + le32(4321) + bytes([0x6D]) * 32)
    data = head + tail
    assert len(data) == 164
    return data


def keys(header, nonce):
    digest = hashlib.sha256(header + nonce.to_bytes(8, "little")).digest()
    return int.from_bytes(digest[0:8], "little"), int.from_bytes(digest[8:16], "little")


def short_id(k, wtxid):
    return siphash24(k[0], k[1], wtxid) & MASK48


def coin_outpoint(n):
    """The outpoint of the n-th coin of the pool test fixture: c0, n (16 bits little-endian), zeros; index 0."""
    return bytes([0xC0, n & 255, (n >> 8) & 255]) + bytes(29) + le32(0)


def pool_tx(coin, value, lock_time):
    """Version 2, one input with an empty script and final sequence, one P2WPKH output (0x11 * 20)."""
    script = b"\x00\x14" + bytes([0x11]) * 20
    return (le32(2) + b"\x01" + coin_outpoint(coin) + b"\x00" + le32(0xFFFFFFFF) + b"\x01" + value.to_bytes(8, "little")
            + bytes([len(script)]) + script + le32(lock_time))


def txid(raw):
    return hashlib.sha256(hashlib.sha256(raw).digest()).digest()


NONCE_V1 = 0x0123456789ABCDEF
NONCE_V2 = 0xFEDCBA9876543210
WTXIDS = [bytes(32), bytes(range(32)), bytes([0xFF]) * 32]
# The colliding pair: coin 1 and coin 2, both paying 990,000, with these lock times.
COLLIDE_VALUE = 990_000
COLLIDE_A = (1, 13_012_550)
COLLIDE_B = (2, 2_003_133)


def main():
    for name, header, nonce in (("v1", header_v1(), NONCE_V1), ("v2", header_v2(), NONCE_V2)):
        k = keys(header, nonce)
        print("# %s header %s" % (name, header.hex()))
        print("0x%016x 0x%016x" % k)
        for w in WTXIDS:
            print('{"%s", 0x%012x},' % (w[::-1].hex(), short_id(k, w)))
    k = keys(header_v1(), NONCE_V1)
    a = txid(pool_tx(COLLIDE_A[0], COLLIDE_VALUE, COLLIDE_A[1]))
    b = txid(pool_tx(COLLIDE_B[0], COLLIDE_VALUE, COLLIDE_B[1]))
    print("# colliding pool transactions (ids as displayed) and their shared short id")
    print("%s %s 0x%012x" % (a[::-1].hex(), b[::-1].hex(), short_id(k, a)))
    assert a != b
    assert short_id(k, a) == short_id(k, b), "the pool pair does not collide"


if __name__ == "__main__":
    main()
