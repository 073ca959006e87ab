"""Independent model of the Vessaro block header serialization and block hash, written from the
description of the header (both versions), the tagged SHA-256 and BLAKE2b-256 constructions."""
import hashlib, struct

def sha256(b): return hashlib.sha256(b).digest()
def dsha(b): return sha256(sha256(b))
def TH(tag, msg):
    t = sha256(tag)
    return sha256(t + t + msg)
def b2(msg): return hashlib.blake2b(msg, digest_size=32).digest()
def u32(v): return struct.pack('<I', v & 0xffffffff)

class Header:
    def __init__(self, **kw):
        self.is_v2 = False; self.nVersion = 0; self.hashPrevBlock = bytes(32); self.hashMerkleRoot = bytes(32)
        self.nTime = 0; self.nBits = 0; self.nNonce = 0; self.nonce2 = 0; self.nonce3 = 0
        self.extranonce = bytes(16); self.header_flags = 0; self.time_offset = 0
        self.xor_key_mask_clear_bits = 0; self.xor_key = bytes(16); self.mm_rhs = bytes(32)
        self.txcount = 0; self.height = 0
        for k, v in kw.items(): setattr(self, k, v)
    def version_word(self): return (self.nVersion & 0x7fffffff) | (0x80000000 if self.is_v2 else 0)
    def wire_time(self):
        if self.is_v2 and (self.header_flags & 4): return (self.nTime - self.time_offset) & 0xffffffff
        return self.nTime
    def ser(self):
        b = u32(self.version_word()) + self.hashPrevBlock + self.hashMerkleRoot + u32(self.wire_time()) + u32(self.nBits) + u32(self.nNonce)
        if self.is_v2:
            b += u32(self.nonce2) + u32(self.nonce3) + self.extranonce + u32(self.time_offset) + struct.pack('<H', self.txcount)
            b += bytes([self.header_flags, self.xor_key_mask_clear_bits]) + self.xor_key + u32(self.height) + self.mm_rhs
        return b
    def hash(self):
        if not self.is_v2: return dsha(self.ser())  # stored order
        K = TH(b"Vessaro block hash PoW XOR key", self.xor_key)
        mask = bytearray(32)
        if any(self.xor_key):
            mask = bytearray(TH(b"Vessaro block hash PoW XOR mask", self.xor_key))
            c = self.xor_key_mask_clear_bits
            for i in range(c // 8): mask[i] = 0
            mask[c // 8] &= (0xff >> (c % 8))
        R = self.hashPrevBlock[::-1]
        PH = TH(b"Vessaro prevblock header, hashed", R)
        m1 = u32(self.version_word()) + R + u32(self.height) + self.hashMerkleRoot + u32(self.wire_time()) + b"\x00" + u32(self.nBits) + u32(self.txcount) + bytes([self.header_flags, self.xor_key_mask_clear_bits]) + K
        assert len(m1) == 119
        h1 = TH(b"Vessaro block header 1", m1)
        m2 = h1 + bytes(32) + self.mm_rhs
        h2 = TH(b"Merge-mining hook", m2)
        M = b2(bytes(4) + h2 + self.extranonce)
        lay = self.header_flags & 3
        n1, n2, to, n3 = u32(self.nNonce), u32(self.nonce2), u32(self.time_offset), u32(self.nonce3)
        if lay == 0: S = bytes(6) + PH[6:] + n1 + n2 + to + n3 + M
        elif lay == 1: S = n1 + n2 + n3 + to + M + h2
        elif lay == 2: S = bytes(48) + h2 + n1 + n2 + to + n3 + M
        else: S = bytes(80) + h2 + n1 + n2 + to + n3 + M
        assert len(S) == [80, 80, 128, 160][lay]
        H = b2(S)
        out = bytearray(32)
        for i in range(32): out[31 - i] = H[i] ^ mask[i]
        return bytes(out)

def hexrev(b): return b[::-1].hex()
