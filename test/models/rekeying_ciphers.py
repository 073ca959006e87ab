#!/usr/bin/env python3
"""Independent model of the two rekeying ciphers of the encrypted transport, standard library only,
on the ChaCha20 block function of muhash.py and a Poly1305 written here (RFC 8439):

- the rekeying stream cipher: one continuous keystream per key (nonce (0, rekey counter), block
  counter 0); after every interval-th message the next 32 keystream bytes become the new key;
- the rekeying packet cipher: RFC 8439 AEAD_CHACHA20_POLY1305 with nonce (packet counter, rekey
  counter); after every interval-th packet the first 32 bytes of block 1 of the nonce
  (0xFFFFFFFF, rekey counter) become the new key.

Checks Poly1305 and the AEAD against RFC 8439, then prints the values that
src/test/crypto/chacha20_tests.cpp and chacha20poly1305_tests.cpp pin for their rekeying tests.

Usage: python3 test/models/rekeying_ciphers.py
"""
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from muhash import chacha20_block  # noqa: E402


def nonce_bytes(first, second):
    return struct.pack("<IQ", first, second)


def keystream(key, nonce, block, size):
    out = b""
    while len(out) < size:
        out += chacha20_block(key, block, nonce)
        block += 1
    return out[:size]


def poly1305(key, msg):
    r = int.from_bytes(key[:16], "little") & 0x0ffffffc0ffffffc0ffffffc0fffffff
    s = int.from_bytes(key[16:], "little")
    p = 2**130 - 5
    acc = 0
    for i in range(0, len(msg), 16):
        acc = (acc + int.from_bytes(msg[i:i + 16] + b"\x01", "little")) * r % p
    return ((acc + s) % 2**128).to_bytes(16, "little")


def pad16(b):
    return b"\0" * (-len(b) % 16)


def aead_encrypt(key, nonce, plain, aad):
    cipher = bytes(x ^ y for x, y in zip(plain, keystream(key, nonce, 1, len(plain))))
    mac_key = keystream(key, nonce, 0, 32)
    tag = poly1305(mac_key, aad + pad16(aad) + cipher + pad16(cipher) + struct.pack("<QQ", len(aad), len(cipher)))
    return cipher + tag


class RekeyingStream:
    def __init__(self, key, interval):
        self.key, self.interval, self.chunks, self.rekeys = key, interval, 0, 0
        self.stream, self.used = b"", 0

    def take(self, n):
        while len(self.stream) - self.used < n:
            block = len(self.stream) // 64
            self.stream += chacha20_block(self.key, block, nonce_bytes(0, self.rekeys))
        out = self.stream[self.used:self.used + n]
        self.used += n
        return out

    def crypt(self, data):
        out = bytes(x ^ y for x, y in zip(data, self.take(len(data))))
        self.chunks += 1
        if self.chunks == self.interval:
            new_key = self.take(32)
            self.rekeys += 1
            self.chunks = 0
            self.key, self.stream, self.used = new_key, b"", 0
        return out


class RekeyingPackets:
    def __init__(self, key, interval):
        self.key, self.interval, self.packets, self.rekeys = key, interval, 0, 0

    def encrypt(self, plain, aad):
        out = aead_encrypt(self.key, nonce_bytes(self.packets, self.rekeys), plain, aad)
        self.packets += 1
        if self.packets == self.interval:
            self.key = keystream(self.key, nonce_bytes(0xFFFFFFFF, self.rekeys), 1, 32)
            self.rekeys += 1
            self.packets = 0
        return out


def self_check():
    # RFC 8439 section 2.5.2 (Poly1305) and 2.8.2 (the AEAD; its tag).
    key = bytes.fromhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b")
    assert poly1305(key, b"Cryptographic Forum Research Group").hex() == "a8061dc1305136c6c22b8baf0c0127a9"
    key = bytes(range(0x80, 0xa0))
    nonce = bytes.fromhex("070000004041424344454647")
    plain = (b"Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
             b"sunscreen would be it.")
    out = aead_encrypt(key, nonce, plain, bytes.fromhex("50515253c0c1c2c3c4c5c6c7"))
    assert out[-16:].hex() == "1ae10b594f09e26a7e902ecbd0600691"


def main():
    self_check()
    print("# rekeying stream cipher, interval 224: messages 224, 225 and 226 of three zero bytes")
    stream = RekeyingStream(bytes((i * 9 + 4) & 255 for i in range(32)), 224)
    outputs = [stream.crypt(bytes(3)).hex() for _ in range(226)]
    print(outputs[223], outputs[224], outputs[225])
    print("# mixed lengths across two rekeys: message 225 and the SHA-256 of all output")
    stream = RekeyingStream(bytes((i * 9 + 4) & 255 for i in range(32)), 224)
    everything = b""
    for i in range(460):
        n = (i * 7) % 20
        out = stream.crypt(bytes((i + j) * 3 & 255 for j in range(n)))
        if i == 224:
            print(out.hex())
        everything += out
    print(hashlib.sha256(everything).hexdigest())
    print("# rekeying packet cipher, interval 224: packet 225 and the SHA-256 of all packets")
    packets = RekeyingPackets(bytes((i * 11 + 2) & 255 for i in range(32)), 224)
    all_packets = b""
    for i in range(460):
        header = bytes([0x80 if i % 5 == 0 else 0])
        contents = bytes((i + j) * 7 & 255 for j in range((i * 13) % 41))
        aad = bytes((i + j) & 255 for j in range(i % 3 * 8))
        cipher = packets.encrypt(header + contents, aad)
        if i == 224:
            print(cipher.hex())
        all_packets += cipher
    print(hashlib.sha256(all_packets).hexdigest())


if __name__ == "__main__":
    main()
