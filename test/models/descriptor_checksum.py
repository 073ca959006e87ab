#!/usr/bin/env python3
"""Independent model of the BIP 380 descriptor checksum and of the descriptor identifier (SHA-256
of the compatibility text with its checksum), standard library only.

Prints the values that src/test/script/descriptor_checksum_tests.cpp and descriptor_id_tests.cpp
pin: the checksums of the test texts, single polymod steps, and the identifiers of two descriptors.

Usage: python3 test/models/descriptor_checksum.py
"""
import hashlib

INPUT_CHARSET = "0123456789()[],'/*abcdefgh@:$%{}IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~ijklmnopqrstuvwxyzABCDEFGH`#\"\\ "
CHECKSUM_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
GENERATOR = [0xf5dee51989, 0xa9fdca3312, 0x1bab10e32d, 0x3706b1677a, 0x644d626ffd]


def polymod_step(c, v):
    top = c >> 35
    c = (c & 0x7ffffffff) << 5 ^ v
    for i in range(5):
        if (top >> i) & 1:
            c ^= GENERATOR[i]
    return c


def expand(text):
    """The symbols of BIP 380: each character's low five bits, then one symbol per three groups."""
    symbols, groups = [], []
    for ch in text:
        pos = INPUT_CHARSET.find(ch)
        if pos == -1:
            return None
        symbols.append(pos & 31)
        groups.append(pos >> 5)
        if len(groups) == 3:
            symbols.append(groups[0] * 9 + groups[1] * 3 + groups[2])
            groups = []
    if len(groups) == 1:
        symbols.append(groups[0])
    elif len(groups) == 2:
        symbols.append(groups[0] * 3 + groups[1])
    return symbols


def checksum(text):
    """The 8-character checksum of a text, or "" when a character is outside the alphabet."""
    symbols = expand(text)
    if symbols is None:
        return ""
    c = 1
    for v in symbols + [0] * 8:
        c = polymod_step(c, v)
    c ^= 1
    return "".join(CHECKSUM_CHARSET[(c >> 5 * (7 - j)) & 31] for j in range(8))


def descriptor_id(compat_text):
    return hashlib.sha256((compat_text + "#" + checksum(compat_text)).encode()).hexdigest()


XPUB_M = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"
PK_G = "pk(0260b2003c386519fc9eadf2b5cf124dd8eea4c4e68d5e154050a9346ea98ce600)"
TEXTS = ["", "raw(deadbeef)", "raw(deedbeef)", "raw(00)", "a", "ab", PK_G,
         "wsh(multi(1,[01234567/44h]xpub/0'/*,02`#\"\\ A))", "raw(deadbeef)#89f8spxn"]


def main():
    # BIP 380's own vector.
    assert checksum("raw(deadbeef)") == "89f8spxm"
    assert len(INPUT_CHARSET) == 95
    print("# checksums")
    for text in TEXTS:
        print('"%s" %s' % (text, checksum(text)))
    for text in ("raw(\t)", "raw(\n)", "raw(\u00dc)", "raw(00)\x7f", "a\0b"):
        assert checksum(text) == "", text
    print("# polymod steps")
    print(polymod_step(1, 0), polymod_step(1, 31))
    print(hex(polymod_step(1 << 35, 0)), hex(polymod_step(1 << 39, 0)), hex(polymod_step(3 << 35, 1)))
    print("# identifiers (the compatibility text writes hardened steps with ')")
    pkh = "pkh(" + XPUB_M + "/1'/*')"
    print(checksum(pkh), descriptor_id(pkh))
    print(descriptor_id(PK_G))


if __name__ == "__main__":
    main()
