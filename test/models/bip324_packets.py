#!/usr/bin/env python3
"""Independent model of the packet cipher of the encrypted peer transport, for
src/test/p2p/bip324_tests.cpp.

Written from BIP 324 with this network's salt: the x-only ElligatorSwift shared secret (the model in
key_vectors.py), HKDF-SHA256 (RFC 5869) with hashlib/hmac, the length cipher as a rekeying ChaCha20
stream and the packet cipher as a rekeying ChaCha20-Poly1305 AEAD, both from python3-cryptography.
Prints the six derived keys, the terminators and session id of one key exchange, and chosen packets
of one direction (including across the rekey after 224 packets), for the main network's salt and for
the regression-test chain's salt given as a parameter.

Usage: /usr/bin/python3 test/models/bip324_packets.py
"""
import hashlib
import hmac
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from key_vectors import ellswift_xdh  # noqa: E402

REKEY = 224


def hkdf_extract(salt, ikm):
    return hmac.new(salt, ikm, hashlib.sha256).digest()


def hkdf_expand32(prk, info):
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()


def chacha20_stream(key, nonce12, block, n):
    full = struct.pack("<I", block) + nonce12
    enc = Cipher(algorithms.ChaCha20(key, full), mode=None).encryptor()
    return enc.update(bytes(n))


class LengthCipher:
    """One keystream per key (nonce: 0, rekey counter); after every 224th message the next 32 bytes are the key."""

    def __init__(self, key):
        self.key, self.rekeys, self.used, self.count = key, 0, 0, 0

    def take(self, n):
        stream = chacha20_stream(self.key, struct.pack("<IQ", 0, self.rekeys), 0, self.used + n)
        out = stream[self.used:]
        self.used += n
        return out

    def crypt(self, data):
        out = bytes(a ^ b for a, b in zip(data, self.take(len(data))))
        self.count += 1
        if self.count == REKEY:
            self.key = self.take(32)
            self.rekeys += 1
            self.count, self.used = 0, 0
        return out


class PacketCipher:
    """AEAD with nonce (packet counter, rekey counter); after 224 packets the key is block 1 of nonce (~0, rekey counter)."""

    def __init__(self, key):
        self.key, self.rekeys, self.count = key, 0, 0

    def encrypt(self, plain, aad):
        out = ChaCha20Poly1305(self.key).encrypt(struct.pack("<IQ", self.count, self.rekeys), plain, aad)
        self.count += 1
        if self.count == REKEY:
            self.key = chacha20_stream(self.key, struct.pack("<IQ", 0xFFFFFFFF, self.rekeys), 1, 32)
            self.rekeys += 1
            self.count = 0
        return out


def derive(secret, ours, theirs, initiating, salt):
    shared = ellswift_xdh(secret, theirs, ours, initiating)
    prk = hkdf_extract(salt, shared)
    names = ["initiator_L", "initiator_P", "responder_L", "responder_P", "garbage_terminators", "session_id"]
    return {name: hkdf_expand32(prk, name.encode()) for name in names}


def seal(lc, pc, contents, aad, ignore):
    length = lc.crypt(len(contents).to_bytes(3, "little"))
    header = bytes([0x80 if ignore else 0])
    return length + pc.encrypt(header + contents, aad)


# Fixed inputs the test uses as well.
SECRET = int.from_bytes(bytes((i * 7 + 1) & 255 for i in range(32)), "big")
OURS = bytes((i * 13 + 5) & 255 for i in range(64))
THEIRS = bytes((i * 29 + 11) & 255 for i in range(64))


def contents_of(i):
    return bytes((i * 3 + j) & 255 for j in range((i * 37) % 300))


def aad_of(i):
    return bytes((i + j * 5) & 255 for j in range(i % 4 * 7))


def main():
    main_salt = b"vessaro_v2_shared_secret" + bytes.fromhex("5a565121")
    for initiating in (True, False):
        keys = derive(SECRET, OURS, THEIRS, initiating, main_salt)
        print("# main network salt, initiating=%s: the six derived keys in order" % initiating)
        for name in ["initiator_L", "initiator_P", "responder_L", "responder_P", "garbage_terminators", "session_id"]:
            print(keys[name].hex())
        send = "initiator" if initiating else "responder"
        lc, pc = LengthCipher(keys[send + "_L"]), PacketCipher(keys[send + "_P"])
        print("# packets 0, 1, 223, 224, 225, 300 we send (contents_of, aad_of, decoy on every 5th)")
        for i in range(301):
            packet = seal(lc, pc, contents_of(i), aad_of(i), i % 5 == 0)
            if i in (0, 1, 223, 224, 225, 300):
                print(packet.hex() if len(packet) <= 48 else hashlib.sha256(packet).hexdigest())
    other_salt = b"vessaro_v2_shared_secret" + bytes.fromhex("fabfb5da")  # the regression-test chain
    keys = derive(SECRET, OURS, THEIRS, True, other_salt)
    lc, pc = LengthCipher(keys["initiator_L"]), PacketCipher(keys["initiator_P"])
    print("# the regression-test chain's salt, initiating: session id and first packet (empty, aad 'abc')")
    print(keys["session_id"].hex())
    print(seal(lc, pc, b"", b"abc", False).hex())


if __name__ == "__main__":
    main()
