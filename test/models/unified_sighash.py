#!/usr/bin/env python3
"""Reference model of the signature hashes, standard library only.

Written from the message layouts: the legacy hash (with code separators removed from the script
code), the witness version 0 hash of BIP 143, the taproot hash of BIP 341/342 and the network's
unified hash (tag "UnifiedSighash"). Run it to check the model against the BIP 341 key-path vectors
and to print the expected values that src/test/script/sighash_tests.cpp pins.

    python3 test/models/unified_sighash.py /path/to/taproot-keypath-sighash.json
"""
import hashlib
import json
import struct
import sys

BASE, WITNESS_V0, TAPROOT, TAPSCRIPT = 0, 1, 2, 3


def sha256(b):
    return hashlib.sha256(b).digest()


def dsha(b):
    return sha256(sha256(b))


def tagged(tag, msg):
    t = sha256(tag.encode())
    return sha256(t + t + msg)


def cs(n):
    if n < 253:
        return bytes([n])
    if n <= 0xffff:
        return b'\xfd' + struct.pack('<H', n)
    if n <= 0xffffffff:
        return b'\xfe' + struct.pack('<I', n)
    return b'\xff' + struct.pack('<Q', n)


class Reader:
    def __init__(self, b):
        self.b, self.p = b, 0

    def take(self, n):
        assert self.p + n <= len(self.b)
        r = self.b[self.p:self.p + n]
        self.p += n
        return r

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def i64(self):
        return struct.unpack('<q', self.take(8))[0]

    def cs(self):
        n = self.take(1)[0]
        if n == 253:
            return struct.unpack('<H', self.take(2))[0]
        if n == 254:
            return struct.unpack('<I', self.take(4))[0]
        if n == 255:
            return struct.unpack('<Q', self.take(8))[0]
        return n


class Tx:
    def __init__(self, version, vin, vout, locktime):
        self.version = version  # unsigned 32-bit
        self.vin = vin  # list of [prevout36, script, sequence, witness list]
        self.vout = vout  # list of (value, script)
        self.locktime = locktime


def parse_tx(hexstr):
    r = Reader(bytes.fromhex(hexstr))
    version = r.u32()
    n = r.cs()
    flags = 0
    if n == 0:
        flags = r.take(1)[0]
        n = r.cs()
    vin = []
    for _ in range(n):
        prevout = r.take(36)
        script = r.take(r.cs())
        seq = r.u32()
        vin.append([prevout, script, seq, []])
    vout = []
    for _ in range(r.cs()):
        value = r.i64()
        vout.append((value, r.take(r.cs())))
    if flags & 1:
        for txin in vin:
            txin[3] = [r.take(r.cs()) for _ in range(r.cs())]
    locktime = r.u32()
    assert r.p == len(r.b)
    return Tx(version, vin, vout, locktime)


def ser_out(o):
    return struct.pack('<q', o[0]) + cs(len(o[1])) + o[1]


def u32(v):
    return struct.pack('<I', v & 0xffffffff)


def script_ops(script):
    """Yields (opcode, end position) per operation; stops at a truncated push, yielding
    (None, position after the opcode and the length bytes read)."""
    p = 0
    while p < len(script):
        op = script[p]
        p += 1
        if op <= 0x4e:
            if op < 0x4c:
                n = op
            else:
                width = {0x4c: 1, 0x4d: 2, 0x4e: 4}[op]
                if len(script) - p < width:
                    yield None, p
                    return
                n = int.from_bytes(script[p:p + width], 'little')
                p += width
            if len(script) - p < n:
                yield None, p
                return
            p += n
        yield op, p


def legacy_script_code(script):
    seps = sum(1 for op, _ in script_ops(script) if op == 0xab)
    out = cs(len(script) - seps)
    cut = 0
    pos = 0
    for op, end in script_ops(script):
        pos = end
        if op is None:
            break
        if op == 0xab:
            out += script[cut:end - 1]
            cut = end
    if cut != len(script):
        out += script[cut:pos]
    return out


def sighash_legacy(tx, i, code, ht):
    mode = ht & 0x1f
    acp = ht & 0x80
    if mode == 3 and i >= len(tx.vout):
        return (1).to_bytes(32, 'little')
    m = u32(tx.version)
    idx = [i] if acp else range(len(tx.vin))
    m += cs(len(idx))
    for j in idx:
        m += tx.vin[j][0]
        m += legacy_script_code(code) if j == i else cs(0)
        m += u32(0) if (j != i and mode in (2, 3)) else u32(tx.vin[j][2])
    n_out = 0 if mode == 2 else (i + 1 if mode == 3 else len(tx.vout))
    m += cs(n_out)
    for k in range(n_out):
        m += (struct.pack('<q', -1) + cs(0)) if (mode == 3 and k != i) else ser_out(tx.vout[k])
    m += u32(tx.locktime) + struct.pack('<i', ht)
    return dsha(m)


def sighash_v0(tx, i, code, amount, ht):
    mode = ht & 0x1f
    acp = ht & 0x80
    zero = bytes(32)
    prevouts = zero if acp else dsha(b''.join(x[0] for x in tx.vin))
    seqs = zero if (acp or mode in (2, 3)) else dsha(b''.join(u32(x[2]) for x in tx.vin))
    if mode not in (2, 3):
        outs = dsha(b''.join(ser_out(o) for o in tx.vout))
    elif mode == 3 and i < len(tx.vout):
        outs = dsha(ser_out(tx.vout[i]))
    else:
        outs = zero
    m = u32(tx.version) + prevouts + seqs + tx.vin[i][0] + cs(len(code)) + code
    m += struct.pack('<q', amount) + u32(tx.vin[i][2]) + outs + u32(tx.locktime) + struct.pack('<i', ht)
    return dsha(m)


def common_hashes(tx, spent):
    return (sha256(b''.join(x[0] for x in tx.vin)),
            sha256(b''.join(struct.pack('<q', o[0]) for o in spent)),
            sha256(b''.join(cs(len(o[1])) + o[1] for o in spent)),
            sha256(b''.join(u32(x[2]) for x in tx.vin)),
            sha256(b''.join(ser_out(o) for o in tx.vout)))


def sighash_taproot(tx, i, spent, ht, ext_flag=0, annex=None, leaf_hash=None, codesep=0xffffffff):
    """BIP 341 (ext_flag 0) / BIP 342 (ext_flag 1); None for an undefined hash type."""
    if not (ht <= 3 or 0x81 <= ht <= 0x83):
        return None
    mode = 1 if ht == 0 else ht & 3
    acp = ht & 0x80
    hp, ha, hs, hq, ho = common_hashes(tx, spent)
    m = b'\x00' + bytes([ht]) + u32(tx.version) + u32(tx.locktime)
    if not acp:
        m += hp + ha + hs + hq
    if mode == 1:
        m += ho
    m += bytes([2 * ext_flag + (1 if annex is not None else 0)])
    if acp:
        m += tx.vin[i][0] + ser_out(spent[i]) + u32(tx.vin[i][2])
    else:
        m += u32(i)
    if annex is not None:
        m += sha256(cs(len(annex)) + annex)
    if mode == 3:
        if i >= len(tx.vout):
            return None
        m += sha256(ser_out(tx.vout[i]))
    if ext_flag == 1:
        m += leaf_hash + b'\x00' + u32(codesep)
    return tagged('TapSighash', m)


def sighash_unified(tx, i, spent, ht, sigversion, code=b'', annex=None, leaf_hash=None, codesep=0xffffffff):
    """The unified hash; None where the hash type is refused or SINGLE has no output."""
    if not ht & 0x20:
        return None
    mode = ht & 0x1f
    taproot = sigversion in (TAPROOT, TAPSCRIPT)
    if taproot and (ht >= 0x100 or ht & 0x40 or mode not in (1, 2, 3)):
        return None
    acp = ht & 0x80
    hp, ha, hs, hq, ho = common_hashes(tx, spent)
    m = b'\x00' + bytes([ht & 0xff]) + u32(tx.version) + u32(tx.locktime) + b'\x00'
    if not acp:
        m += hp + ha + hs + hq
    if mode not in (2, 3):
        m += ho
    m += bytes([sigversion])
    if acp:
        m += tx.vin[i][0] + ser_out(spent[i]) + u32(tx.vin[i][2])
    else:
        m += u32(i)
    if taproot:
        if annex is None:
            m += b'\x00'
        else:
            m += b'\x01' + sha256(cs(len(annex)) + annex)
    else:
        m += cs(len(code)) + code
    if mode == 3:
        if i >= len(tx.vout):
            return None
        m += sha256(ser_out(tx.vout[i]))
    if sigversion == TAPSCRIPT:
        m += leaf_hash + b'\x00' + u32(codesep)
    return tagged('UnifiedSighash', m)


def load_vector(path):
    d = json.load(open(path))['keyPathSpending'][0]
    tx = parse_tx(d['given']['rawUnsignedTx'])
    spent = [(u['amountSats'], bytes.fromhex(u['scriptPubKey'])) for u in d['given']['utxosSpent']]
    return d, tx, spent


def self_check(path):
    d, tx, spent = load_vector(path)
    for case in d['inputSpending']:
        g = case['given']
        got = sighash_taproot(tx, g['txinIndex'], spent, g['hashType'])
        assert got.hex() == case['intermediary']['sigHash'], g


def hexout(b):
    """Digest bytes in the order they are produced."""
    return 'None' if b is None else b.hex()


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else '/work/shared/vectors/taproot-keypath-sighash.json'
    self_check(path)
    _, tx, spent = load_vector(path)
    leaf = bytes(range(32))
    annex = bytes([0x50, 1, 2, 3])
    code = bytes.fromhex('76a914751e76e8199196d454941c45d1b3a323f1433bd688ac')
    sepcode = bytes.fromhex('51ab52ab53')
    print('# unified hash over the BIP 341 vector transaction: (input, hash type, sigversion, variant) -> hash')
    cases = [
        (0, 0x21, TAPROOT, 'plain'), (1, 0xa3, TAPROOT, 'plain'), (3, 0x22, TAPROOT, 'annex'),
        (1, 0x23, TAPSCRIPT, 'leaf'), (6, 0xa1, TAPSCRIPT, 'leaf_annex'),
        (2, 0x21, BASE, 'code'), (2, 0x20, BASE, 'code'), (5, 0x22, WITNESS_V0, 'code'),
        (1, 0xa3, WITNESS_V0, 'sepcode'), (2, 0x2f, BASE, 'code'),
        (0, 0x20, TAPROOT, 'plain'), (0, 0x24, TAPROOT, 'plain'), (0, 0x61, TAPROOT, 'plain'),
        (3, 0x23, BASE, 'code'),
    ]
    for i, ht, sv, variant in cases:
        kw = {}
        if variant in ('code', 'sepcode'):
            kw['code'] = code if variant == 'code' else sepcode
        if 'annex' in variant:
            kw['annex'] = annex
        if 'leaf' in variant:
            kw['leaf_hash'] = leaf
            kw['codesep'] = 7
        print(i, hex(ht), sv, variant, hexout(sighash_unified(tx, i, spent, ht, sv, **kw)))
    print('# taproot hash, script path and annex: (input, hash type, variant) -> hash')
    print(3, '0x1', 'annex', hexout(sighash_taproot(tx, 3, spent, 1, 0, annex=annex)))
    print(0, '0x83', 'leaf', hexout(sighash_taproot(tx, 0, spent, 0x83, 1, leaf_hash=leaf, codesep=7)))
    print('# legacy hash over the BIP 341 vector transaction, input 2')
    for ht in (1, 2, 0x81, 0x82, 0, 4, 0x21):
        print('code', hex(ht), hexout(sighash_legacy(tx, 2, code, ht)))
    print('# legacy SINGLE within the outputs, input 1')
    for ht in (3, 0x83):
        print('code', hex(ht), hexout(sighash_legacy(tx, 1, code, ht)))
    for c in ('ab76ab51', 'ab', '51ab4c', '4d0100', '5102ffab', '4c05aabb'):
        print('script', c, hexout(sighash_legacy(tx, 2, bytes.fromhex(c), 1)))
    print('# legacy SINGLE beyond the outputs (2 outputs), input 5')
    print('# single (the value one)', hexout(sighash_legacy(tx, 5, code, 3)))
    print('# witness version 0 hash, input 5, amount 378000000')
    for ht in (1, 2, 3, 0x81, 0x83):
        print('v0', hex(ht), hexout(sighash_v0(tx, 5, code, 378000000, ht)))


if __name__ == '__main__':
    main()
