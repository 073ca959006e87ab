#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Independent model of BIP37 partial merkle trees, used for the expected values of merkleblock_tests.cpp.

A tree over n leaves is sent as: n (4 bytes little-endian), a compact-size count of 32-byte hashes, the
hashes in depth-first order, then a compact-size count of flag bytes holding one bit per visited node,
least significant bit first. Leaf i of the test trees is SHA-256 of i as 4 little-endian bytes; hashes are
printed as their stored bytes in order (not the reversed display text).

Run it to print the C++ tables.
"""

import hashlib

MAX_TRANSACTIONS = 16666


def sha256(b):
    return hashlib.sha256(b).digest()


def dsha(b):
    return sha256(sha256(b))


def leaf(i):
    return sha256(i.to_bytes(4, "little"))


def width(n, h):
    return (n + (1 << h) - 1) >> h


def height(n):
    h = 0
    while width(n, h) > 1:
        h += 1
    return h


def merkle_root(leaves):
    level = list(leaves)
    if not level:
        return bytes(32)
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [dsha(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0]


def subtree(leaves, h, p):
    if h == 0:
        return leaves[p]
    left = subtree(leaves, h - 1, 2 * p)
    right = subtree(leaves, h - 1, 2 * p + 1) if 2 * p + 1 < width(len(leaves), h - 1) else left
    return dsha(left + right)


def build(leaves, match):
    n = len(leaves)
    bits, hashes = [], []

    def node(h, p):
        lo, hi = p << h, min((p + 1) << h, n)
        parent_of_match = any(match[lo:hi])
        bits.append(parent_of_match)
        if h == 0 or not parent_of_match:
            hashes.append(subtree(leaves, h, p))
            return
        node(h - 1, 2 * p)
        if 2 * p + 1 < width(n, h - 1):
            node(h - 1, 2 * p + 1)

    node(height(n), 0)
    return bits, hashes


def compact_size(k):
    if k < 253:
        return bytes([k])
    if k <= 0xFFFF:
        return b"\xfd" + k.to_bytes(2, "little")
    return b"\xfe" + k.to_bytes(4, "little")


def bits_to_bytes(bits):
    out = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b:
            out[i // 8] |= 1 << (i % 8)
    return bytes(out)


def serialize(n, hashes, flag_bytes):
    return n.to_bytes(4, "little") + compact_size(len(hashes)) + b"".join(hashes) + compact_size(len(flag_bytes)) + flag_bytes


def extract(n, hashes, flag_bytes):
    """(root, [(position, hash)]); the root is all zero when the tree is malformed."""
    bits = [(flag_bytes[i // 8] >> (i % 8)) & 1 == 1 for i in range(8 * len(flag_bytes))]
    zero = bytes(32)
    if n == 0 or n > MAX_TRANSACTIONS or len(hashes) > n or len(bits) < len(hashes):
        return zero, []
    state = {"bits": 0, "hashes": 0, "bad": False}
    matches = []

    def node(h, p):
        if state["bits"] >= len(bits):
            state["bad"] = True
            return zero
        bit = bits[state["bits"]]
        state["bits"] += 1
        if h == 0 or not bit:
            if state["hashes"] >= len(hashes):
                state["bad"] = True
                return zero
            hsh = hashes[state["hashes"]]
            state["hashes"] += 1
            if h == 0 and bit:
                matches.append((p, hsh))
            return hsh
        left = node(h - 1, 2 * p)
        if 2 * p + 1 < width(n, h - 1):
            right = node(h - 1, 2 * p + 1)
            if right == left:
                state["bad"] = True
        else:
            right = left
        return dsha(left + right)

    root = node(height(n), 0)
    if state["bad"] or (state["bits"] + 7) // 8 != (len(bits) + 7) // 8 or state["hashes"] != len(hashes):
        return zero, []
    return root, matches


PATTERNS = {
    "none": lambda i, n: False,
    "first": lambda i, n: i == 0,
    "last": lambda i, n: i == n - 1,
    "all": lambda i, n: True,
    "third": lambda i, n: i % 3 == 1,
    "sparse": lambda i, n: (i * 7 + 3) % 11 == 0,
}

SIZES = [1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 100, 1000]


def build_cases():
    print("const BuildCase BUILD_CASES[] = {")
    for n in SIZES:
        leaves = [leaf(i) for i in range(n)]
        for name, pattern in PATTERNS.items():
            match = [pattern(i, n) for i in range(n)]
            bits, hashes = build(leaves, match)
            flags = bits_to_bytes(bits)
            wire = serialize(n, hashes, flags)
            root, found = extract(n, hashes, flags)
            assert root == merkle_root(leaves)
            assert [p for p, _ in found] == [i for i in range(n) if match[i]]
            print(f'    {{{n}, "{name}", {len(bits)}, {len(hashes)}, "{sha256(wire).hex()}", "{root.hex()}"}},')
    print("};")


def malformed_cases():
    """Trees as received: wire bytes, then the root extraction must give (zero when malformed)."""
    cases = []

    def tree(n, leaves, match):
        bits, hashes = build(leaves, match)
        return n, hashes, bits_to_bytes(bits)

    L = [leaf(i) for i in range(8)]
    n4 = tree(4, L[:4], [False, False, True, False])
    n8 = tree(8, L, [False] * 7 + [True])

    cases.append(("valid, four leaves, third matched", *n4))
    cases.append(("valid, filler bits after the last flag are ignored",
                  n4[0], n4[1], bytes([n4[2][0] | 0xE0])))
    cases.append(("zero transactions", 0, [], b"\x00"))
    cases.append(("zero transactions with a hash", 0, [L[0]], b"\x00"))
    cases.append(("at the maximum transaction count", MAX_TRANSACTIONS, [L[0]], b"\x00"))
    cases.append(("above the maximum transaction count", MAX_TRANSACTIONS + 1, [L[0]], b"\x00"))
    cases.append(("more hashes than transactions", 1, [L[0], L[1]], b"\x01"))
    cases.append(("fewer flag bits than hashes", 4, [L[0]], b""))
    cases.append(("fewer flag bits than hashes, nine hashes in one byte", 16, L + [L[0]], b"\xff"))
    cases.append(("flag bits run out", 8, L, b"\xff"))
    cases.append(("hashes run out", 4, [L[0]], b"\x07"))
    cases.append(("a hash left over", n4[0], n4[1] + [L[7]], n4[2]))
    cases.append(("a whole byte of flag bits left over", n4[0], n4[1], n4[2] + b"\x00"))
    cases.append(("valid, eight leaves, last matched", *n8))
    # The duplicate-pair forgery: six leaves a..f and the eight leaves a..f, e, f share a root.
    six = L[:6]
    forged = six + [L[4], L[5]]
    cases.append(("valid, six leaves, last matched", *tree(6, six, [False] * 5 + [True])))
    cases.append(("duplicated pair of leaves", *tree(8, forged, [False] * 7 + [True])))
    cases.append(("two equal leaves", *tree(2, [L[3], L[3]], [True, False])))
    assert merkle_root(forged) == merkle_root(six)

    print("const ReceivedCase RECEIVED_CASES[] = {")
    for name, n, hashes, flags in cases:
        root, found = extract(n, hashes, flags)
        positions = ", ".join(str(p) for p, _ in found)
        print(f'    {{"{name}",')
        print(f'     "{serialize(n, hashes, flags).hex()}",')
        print(f'     "{root.hex()}", {{{positions}}}}},')
    print("};")


def exact_cases():
    print("const ExactCase EXACT_CASES[] = {")
    for n, matched in [(1, [0]), (3, [2]), (5, [1, 4]), (7, [])]:
        leaves = [leaf(i) for i in range(n)]
        bits, hashes = build(leaves, [i in matched for i in range(n)])
        wire = serialize(n, hashes, bits_to_bytes(bits))
        positions = ", ".join(str(p) for p in matched)
        print(f'    {{{n}, {{{positions}}}, "{wire.hex()}"}},')
    print("};")


if __name__ == "__main__":
    exact_cases()
    build_cases()
    malformed_cases()
