"""Independent model of the transaction encoding (with and without witness data) and its identifiers;
used by gen_tx.py."""
import hashlib, os, struct, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import dsha, sha256

def cs(n):
    if n < 253: return bytes([n])
    if n <= 0xffff: return b'\xfd' + struct.pack('<H', n)
    if n <= 0xffffffff: return b'\xfe' + struct.pack('<I', n)
    return b'\xff' + struct.pack('<Q', n)
def bstr(b): return cs(len(b)) + b
def ser_in(prev_hash, n, script, seq): return prev_hash + struct.pack('<I', n) + bstr(script) + struct.pack('<I', seq)
def ser_out(value, script): return struct.pack('<q', value) + bstr(script)
def ser_tx(version, ins, outs, locktime, witnesses=None, with_witness=True):
    """ins: list of (hash32, n, script, seq); outs: list of (value, script); witnesses: list per input of list of bytes"""
    has_w = witnesses is not None and any(len(w) > 0 for w in witnesses)
    b = struct.pack('<I', version)
    if with_witness and has_w: b += b'\x00\x01'
    b += cs(len(ins)) + b''.join(ser_in(*i) for i in ins)
    b += cs(len(outs)) + b''.join(ser_out(*o) for o in outs)
    if with_witness and has_w:
        for w in witnesses: b += cs(len(w)) + b''.join(bstr(x) for x in w)
    b += struct.pack('<I', locktime)
    return b
def txid_hex(b): return dsha(b)[::-1].hex()
