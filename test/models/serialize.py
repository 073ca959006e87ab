#!/usr/bin/env python3
"""Independent model of the two integer encodings of the serialization framework, standard
library only: the compact size (one byte below 0xfd, else a marker 0xfd, 0xfe or 0xff and a
little-endian payload of 2, 4 or 8 bytes) and the VARINT (base 128, most significant group first,
continuation bit on every byte but the last, one subtracted from each continued group).

Prints the encodings that src/test/primitives/serialize_tests.cpp pins, and the VARINT records of
src/test/storage/flatfile_tests.cpp (a block file position: file number, then offset) and of
src/test/storage/blockstorage_tests.cpp (the seven fields of a block file's statistics).

Usage: python3 test/models/serialize.py
"""
import struct


def compact_size(n):
    if n < 0xfd:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xffffffff:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def varint(n):
    out = [n & 0x7f]
    n >>= 7
    while n:
        n -= 1
        out.append(0x80 | (n & 0x7f))
        n >>= 7
    return bytes(reversed(out))


COMPACT = [0x0, 0x1, 0xfc, 0xfd, 0xfe, 0xffff, 0x10000, 0x2000000, 0x2000001, 0xffffffff, 0x100000000,
           0xffffffffffffffff]
VARINT = [0x0, 0x1, 0x7f, 0x80, 0xff, 0x100, 0x3fff, 0x4000, 0x407f, 0x4080, 0xffff, 0x1fffff, 0x20407f, 0x204080,
          0xfffffff, 0x1020407f, 0x10204080, 0x7fffffff, 0xffffffff, 0x100000000, 0x81020407f, 0x810204080,
          0x4081020407f, 0x40810204080, 0x204081020407f, 0x2040810204080, 0x10204081020407f, 0x102040810204080,
          0x810204081020407f, 0x8102040810204080, 0xffffffffffffffff]


def main():
    print("# compact sizes")
    for n in COMPACT:
        print(hex(n), compact_size(n).hex())
    print("# VARINTs")
    for n in VARINT:
        print(hex(n), varint(n).hex())
    print("# block file positions (file, offset)")
    for pos in ((1, 128), (0, 16777216), (127, 0)):
        print(pos, "".join(varint(v).hex() for v in pos))
    print("# block file statistics: blocks, data bytes, undo bytes, heights, times")
    info = (1, 128, 0, 5, 300, 1790871200, 1790957600)
    print(info, "".join(varint(v).hex() for v in info))


if __name__ == "__main__":
    main()
