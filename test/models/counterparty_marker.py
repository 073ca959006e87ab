#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Enciphers the counterparty marker for the relay-policy tests.

The key is the previous transaction id of the first input in the byte order its hexadecimal text
shows; the policy tests store the id bytes 0x01..0x20, so the key is 0x20..0x01.
"""


def rc4(key, n):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = []
    for _ in range(n):
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(s[(s[i] + s[j]) % 256])
    return bytes(out)


if __name__ == "__main__":
    stored = bytes(range(1, 33))
    key = stored[::-1]
    stream = rc4(key, 8)
    print("# key stream", stream.hex())
    print("enciphered marker", bytes(a ^ b for a, b in zip(b"CNTRPRTY", stream)).hex())
