#!/usr/bin/env python3
"""Inclusion proofs as the proof commands read them, built from the BIP 37 tree model: an 80-byte
header whose merkle root is the root of the leaves, then the tree; the witness layout adds the 4-byte
marker in front and the coinbase (and the coinbase-requested byte) after the tree. The block's
coinbase is a one-input transaction spending the null outpoint, without witness commitment.
Prints the hex proofs and the txids (display order) that the unit tests hold."""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from merkleblock_model import build, bits_to_bytes, dsha, leaf, merkle_root, serialize  # noqa: E402

COINBASE = (
    (1).to_bytes(4, "little") + b"\x01" + bytes(32) + b"\xff\xff\xff\xff" + b"\x02\x51\x00" + b"\xff\xff\xff\xff"
    + b"\x01" + (0).to_bytes(8, "little") + b"\x01\x51" + (0).to_bytes(4, "little")
)


def header(root):
    return (1).to_bytes(4, "little") + bytes(32) + root + (1700000000).to_bytes(4, "little") + \
        (0x207fffff).to_bytes(4, "little") + (7).to_bytes(4, "little")


def tree(leaves, match):
    bits, hashes = build(leaves, match)
    return serialize(len(leaves), hashes, bits_to_bytes(bits))


def main():
    leaves = [dsha(COINBASE), leaf(1), leaf(2)]
    root = merkle_root(leaves)
    print("# coinbase txid", dsha(COINBASE)[::-1].hex())
    print("leaf 1 txid", leaves[1][::-1].hex())
    print("plain, leaf 1:", (header(root) + tree(leaves, [False, True, False])).hex())
    print("plain, wrong root:", (header(bytes(32)) + tree(leaves, [False, True, False])).hex())
    witness = header(root) + tree(leaves, [True, True, False]) + COINBASE
    print("witness -1, coinbase not requested:", ((0xffffffff).to_bytes(4, "little") + witness + b"\x00").hex())
    bad = header(root) + tree(leaves, [False, True, False]) + COINBASE
    print("witness -1, coinbase not matched:", ((0xffffffff).to_bytes(4, "little") + bad + b"\x00").hex())


if __name__ == "__main__":
    main()
