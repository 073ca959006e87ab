"""Prints the header table of src/test/primitives/block_tests.cpp (fields, wire bytes and block hash of
each case) from the header model in model.py.

Usage: python3 test/models/gen_block.py
"""
import os, random, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import Header, hexrev

rng = random.Random(20260916)
def rb(n): return bytes(rng.getrandbits(8) for _ in range(n))

base = dict(is_v2=True, nVersion=0x20000000, hashPrevBlock=bytes.fromhex('11'*31+'00'), hashMerkleRoot=bytes(range(32)),
            nTime=1758009600, nBits=0x1d00ffff, nNonce=0xdeadbeef, nonce2=7, nonce3=0x01020304,
            extranonce=bytes(range(0xa0, 0xb0)), header_flags=0, time_offset=0, xor_key_mask_clear_bits=0,
            xor_key=bytes(16), mm_rhs=bytes([0x5a]*32), txcount=4000, height=123456)
key = bytes(range(1, 17))
cases = []
def add(name, **kw):
    d = dict(base); d.update(kw); cases.append((name, d))
cases.append(("all zero", dict(is_v2=True)))
add("no key, no cleared bits")
add("no key, 77 cleared bits", xor_key_mask_clear_bits=77)
add("no key, 255 cleared bits", xor_key_mask_clear_bits=255)
add("key, whole mask", xor_key=key)
add("key, 8 cleared bits", xor_key=key, xor_key_mask_clear_bits=8)
add("key, 12 cleared bits", xor_key=key, xor_key_mask_clear_bits=12)
add("key, 255 cleared bits", xor_key=key, xor_key_mask_clear_bits=255)
add("key of one low byte", xor_key=bytes(15)+b'\x01', xor_key_mask_clear_bits=3)
add("layout 1", header_flags=1)
add("layout 2", header_flags=2)
add("layout 3", header_flags=3)
add("high flag bits, layout 1", header_flags=0xf9)
add("time offset flag, no offset", header_flags=4)
add("time offset below time", header_flags=4, time_offset=1000)
add("time offset above time (wraps)", header_flags=0x07, nTime=5, time_offset=0xfffffff0)
add("offset without its flag", header_flags=0, time_offset=0x12345678)
add("largest version", nVersion=0x7fffffff)
add("largest counts", txcount=0xffff, height=0xffffffff)
for i in range(8):
    d = dict(is_v2=True, nVersion=rng.getrandbits(31), hashPrevBlock=rb(32), hashMerkleRoot=rb(32),
             nTime=rng.getrandbits(32), nBits=rng.getrandbits(32), nNonce=rng.getrandbits(32), nonce2=rng.getrandbits(32),
             nonce3=rng.getrandbits(32), extranonce=rb(16), header_flags=rng.getrandbits(8), time_offset=rng.getrandbits(32),
             xor_key_mask_clear_bits=rng.getrandbits(8), xor_key=rb(16) if i % 3 else bytes(16), mm_rhs=rb(32),
             txcount=rng.getrandbits(16), height=rng.getrandbits(32))
    cases.append(("random %d" % i, d))
# version-1 headers
cases.append(("v1 all zero", dict()))
cases.append(("v1 largest version", dict(nVersion=0x7fffffff, hashPrevBlock=rb(32), hashMerkleRoot=rb(32), nTime=0xffffffff, nBits=0x207fffff, nNonce=1)))
for i in range(3):
    cases.append(("v1 random %d" % i, dict(nVersion=rng.getrandbits(31), hashPrevBlock=rb(32), hashMerkleRoot=rb(32), nTime=rng.getrandbits(32), nBits=rng.getrandbits(32), nNonce=rng.getrandbits(32))))

out = []
for name, d in cases:
    h = Header(**d)
    out.append('    {"%s", %s, 0x%08x, "%s", "%s", %du, 0x%08xu, 0x%08xu, %du, %du, "%s", 0x%02x, %du, %d, "%s", "%s", %d, %du,\n     "%s",\n     "%s"},' % (
        name, 'true' if h.is_v2 else 'false', h.nVersion, h.hashPrevBlock.hex(), h.hashMerkleRoot.hex(), h.nTime, h.nBits, h.nNonce,
        h.nonce2, h.nonce3, h.extranonce.hex(), h.header_flags, h.time_offset, h.xor_key_mask_clear_bits, h.xor_key.hex(), h.mm_rhs.hex(),
        h.txcount, h.height, h.ser().hex(), hexrev(h.hash())))
print('\n'.join(out))
