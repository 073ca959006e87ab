# Independent PSBT reader model (BIP 174 / BIP 371 framing) used to check test vectors.
import base64, hashlib, io, struct

P = 2**256 - 2**32 - 977
def on_curve(pk):
    if len(pk) == 33 and pk[0] in (2, 3):
        x = int.from_bytes(pk[1:], 'big')
        if x >= P: return False
        y2 = (pow(x, 3, P) + 7) % P
        return pow(y2, (P - 1) // 2, P) in (0, 1)
    if len(pk) == 65 and pk[0] in (4, 6, 7):
        x = int.from_bytes(pk[1:33], 'big'); y = int.from_bytes(pk[33:], 'big')
        if x >= P or y >= P: return False
        if (y * y - x**3 - 7) % P: return False
        if pk[0] in (6, 7) and (y & 1) != (pk[0] & 1): return False
        return True
    return False

def sha256d(b): return hashlib.sha256(hashlib.sha256(b).digest()).digest()

class R:
    def __init__(s, b): s.b = b; s.i = 0
    def read(s, n):
        if s.i + n > len(s.b): raise ValueError("end of data")
        r = s.b[s.i:s.i+n]; s.i += n; return r
    def cs(s):
        m = s.read(1)[0]
        if m < 253: return m
        if m == 253: n = struct.unpack('<H', s.read(2))[0]; assert n >= 253
        elif m == 254: n = struct.unpack('<I', s.read(4))[0]; assert n >= 0x10000
        else: n = struct.unpack('<Q', s.read(8))[0]; assert n >= 2**32
        return n
    def bs(s): return s.read(s.cs())
    def left(s): return len(s.b) - s.i

def parse_tx(r, allow_witness):
    start = r.i
    ver = r.read(4)
    nin = r.cs(); flags = 0
    if nin == 0 and allow_witness:
        flags = r.read(1)[0]
        nin = r.cs() if flags else 0
    ins = []
    for _ in range(nin):
        h = r.read(32); n = struct.unpack('<I', r.read(4))[0]; ss = r.bs(); seq = r.read(4)
        ins.append((h, n, ss, seq))
    nout = r.cs(); outs = []
    for _ in range(nout):
        v = r.read(8); spk = r.bs(); outs.append((v, spk))
    wit = []
    if flags & 1:
        for _ in ins:
            wit.append([r.bs() for _ in range(r.cs())])
    lt = r.read(4)
    def ser(xs):
        return bytes([len(xs)]) if len(xs) < 253 else None
    nowit = ver + enc_cs(len(ins)) + b''.join(h + struct.pack('<I', n) + enc_cs(len(ss)) + ss + seq for h, n, ss, seq in ins) \
        + enc_cs(len(outs)) + b''.join(v + enc_cs(len(spk)) + spk for v, spk in outs) + lt
    return dict(ins=ins, outs=outs, wit=wit, txid=sha256d(nowit), nowit=nowit)

def enc_cs(n):
    if n < 253: return bytes([n])
    if n <= 0xffff: return b'\xfd' + struct.pack('<H', n)
    if n <= 0xffffffff: return b'\xfe' + struct.pack('<I', n)
    return b'\xff' + struct.pack('<Q', n)

def read_map(r):
    recs = []
    while True:
        k = r.bs()
        if not k: return recs
        v = r.bs()
        recs.append((k, v))

def check(b):
    r = R(b)
    assert r.read(5) == b'psbt\xff'
    g = read_map(r)
    tx = None
    for k, v in g:
        if k == b'\x00':
            rr = R(v); tx = parse_tx(rr, False); assert rr.left() == 0
        if k[0] == 1 and len(k) == 79:
            assert on_curve(k[46:79]), "xpub key"
    assert tx
    ins = [read_map(r) for _ in tx['ins']]
    outs = [read_map(r) for _ in tx['outs']]
    assert r.left() == 0, "extra"
    for i, m in enumerate(ins):
        for k, v in m:
            if k == b'\x00':
                rr = R(v); prev = parse_tx(rr, True); assert rr.left() == 0
                assert prev['txid'] == tx['ins'][i][0], "txid mismatch input %d" % i
            if k[0] in (2, 6): assert on_curve(k[1:]), "pubkey in input %d" % i
    for m in outs:
        for k, v in m:
            if k[0] == 2: assert on_curve(k[1:]), "output pubkey"
    return tx, g, ins, outs
