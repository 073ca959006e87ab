"""Records of the chain and of the peer-to-peer protocol in Python, written from their wire formats:
transactions (with and without witness data), headers of both versions, blocks, inventory and the
message payloads the framework's P2P client speaks.

Hashes are kept as 32 bytes in stored order (the order they travel in); hash_hex shows them the way the
node prints them (byte 31 first). The header bytes and block hash come from the shared header model of
test/models/model.py, the transaction bytes from test/models/txmodel.py; this module adds reading.
"""

import io
import struct

from .models import load

_header_model = load("model")
_tx_model = load("txmodel")

dsha256 = _header_model.dsha
sha256 = _header_model.sha256
ser_compact_size = _tx_model.cs

PROTOCOL_VERSION = 70016
MAX_PAYLOAD = 4_000_000
MAX_SIZE = 0x02000000
MAX_HEADERS_RESULTS = 2000

NODE_NETWORK = 1 << 0
NODE_BLOOM = 1 << 2
NODE_WITNESS = 1 << 3
NODE_COMPACT_FILTERS = 1 << 6
NODE_NETWORK_LIMITED = 1 << 10
NODE_P2P_V2 = 1 << 11
NODE_BLAKE2B = 1 << 28

MSG_TX = 1
MSG_BLOCK = 2
MSG_FILTERED_BLOCK = 3
MSG_CMPCT_BLOCK = 4
MSG_WTX = 5
MSG_WITNESS_FLAG = 1 << 30

COIN = 100_000_000
SEQUENCE_FINAL = 0xffffffff
NULL_HASH = bytes(32)


class DeserializationError(ValueError):
    pass


def hash_hex(h):
    """The node's text of a stored 32-byte hash."""
    return h[::-1].hex()


def hash_from_hex(text):
    b = bytes.fromhex(text)
    if len(b) != 32:
        raise ValueError("a hash is 64 hex digits: %r" % text)
    return b[::-1]


def _read(f, n):
    b = f.read(n)
    if len(b) != n:
        raise DeserializationError("end of data")
    return b


def deser_compact_size(f, range_check=True):
    first = _read(f, 1)[0]
    if first < 0xfd:
        n = first
    elif first == 0xfd:
        n = struct.unpack("<H", _read(f, 2))[0]
        if n < 0xfd:
            raise DeserializationError("non-canonical ReadCompactSize()")
    elif first == 0xfe:
        n = struct.unpack("<I", _read(f, 4))[0]
        if n < 0x10000:
            raise DeserializationError("non-canonical ReadCompactSize()")
    else:
        n = struct.unpack("<Q", _read(f, 8))[0]
        if n < 0x100000000:
            raise DeserializationError("non-canonical ReadCompactSize()")
    if range_check and n > MAX_SIZE:
        raise DeserializationError("ReadCompactSize(): size too large")
    return n


def ser_string(b):
    return ser_compact_size(len(b)) + b


def deser_string(f, limit=None):
    n = deser_compact_size(f)
    if limit is not None and n > limit:
        raise DeserializationError("String length limit exceeded")
    return _read(f, n)


def ser_vector(items, ser=lambda x: x.serialize()):
    return ser_compact_size(len(items)) + b"".join(ser(i) for i in items)


def deser_vector(f, cls):
    return [cls.deserialize(f) for _ in range(deser_compact_size(f))]


def u32(f):
    return struct.unpack("<I", _read(f, 4))[0]


def i32(f):
    return struct.unpack("<i", _read(f, 4))[0]


def u64(f):
    return struct.unpack("<Q", _read(f, 8))[0]


def i64(f):
    return struct.unpack("<q", _read(f, 8))[0]


def from_bytes(cls, data, **kw):
    """Reads a whole record; trailing bytes are an error."""
    f = io.BytesIO(data)
    obj = cls.deserialize(f, **kw)
    if f.read(1):
        raise DeserializationError("trailing bytes after %s" % cls.__name__)
    return obj


# Transactions.

class COutPoint:
    def __init__(self, hash=NULL_HASH, n=0xffffffff):
        self.hash = hash
        self.n = n

    def serialize(self):
        return self.hash + struct.pack("<I", self.n)

    @classmethod
    def deserialize(cls, f):
        return cls(_read(f, 32), u32(f))

    def __eq__(self, other):
        return (self.hash, self.n) == (other.hash, other.n)

    def __repr__(self):
        return "COutPoint(%s, %d)" % (hash_hex(self.hash), self.n)


class CTxIn:
    def __init__(self, prevout=None, scriptSig=b"", nSequence=SEQUENCE_FINAL, witness=None):
        self.prevout = prevout or COutPoint()
        self.scriptSig = scriptSig
        self.nSequence = nSequence
        self.witness = list(witness or [])

    def serialize(self):
        return self.prevout.serialize() + ser_string(self.scriptSig) + struct.pack("<I", self.nSequence)

    @classmethod
    def deserialize(cls, f):
        return cls(COutPoint.deserialize(f), deser_string(f), u32(f))


class CTxOut:
    def __init__(self, nValue=-1, scriptPubKey=b""):
        self.nValue = nValue
        self.scriptPubKey = scriptPubKey

    def serialize(self):
        return struct.pack("<q", self.nValue) + ser_string(self.scriptPubKey)

    @classmethod
    def deserialize(cls, f):
        return cls(i64(f), deser_string(f))


class CTransaction:
    def __init__(self, vin=None, vout=None, version=2, nLockTime=0):
        self.vin = list(vin or [])
        self.vout = list(vout or [])
        self.version = version
        self.nLockTime = nLockTime

    def has_witness(self):
        return any(i.witness for i in self.vin)

    def serialize(self, with_witness=True):
        return _tx_model.ser_tx(
            self.version,
            [(i.prevout.hash, i.prevout.n, i.scriptSig, i.nSequence) for i in self.vin],
            [(o.nValue, o.scriptPubKey) for o in self.vout],
            self.nLockTime, [i.witness for i in self.vin], with_witness)

    @classmethod
    def deserialize(cls, f, with_witness=True):
        tx = cls(version=u32(f))
        flags = 0
        tx.vin = deser_vector(f, CTxIn)
        if not tx.vin and with_witness:
            flags = _read(f, 1)[0]
            if flags != 0:
                tx.vin = deser_vector(f, CTxIn)
                tx.vout = deser_vector(f, CTxOut)
        else:
            tx.vout = deser_vector(f, CTxOut)
        if flags & 1:
            flags &= ~1
            for txin in tx.vin:
                txin.witness = [deser_string(f) for _ in range(deser_compact_size(f))]
            if not tx.has_witness():
                raise DeserializationError("Superfluous witness record")
        if flags:
            raise DeserializationError("Unknown transaction optional data")
        tx.nLockTime = u32(f)
        return tx

    @property
    def txid(self):
        return dsha256(self.serialize(with_witness=False))

    @property
    def wtxid(self):
        return dsha256(self.serialize(with_witness=True))

    @property
    def txid_hex(self):
        return hash_hex(self.txid)

    @property
    def wtxid_hex(self):
        return hash_hex(self.wtxid)

    def is_coinbase(self):
        return len(self.vin) == 1 and self.vin[0].prevout == COutPoint()

    def weight(self):
        return 3 * len(self.serialize(False)) + len(self.serialize(True))

    def vsize(self):
        return (self.weight() + 3) // 4


# Headers and blocks.

class CBlockHeader(_header_model.Header):
    """A header of either version: 80 bytes for version 1, 164 when bit 31 of the version word is set."""

    def serialize(self):
        return self.ser()

    @classmethod
    def deserialize(cls, f):
        h = cls()
        word = u32(f)
        h.is_v2 = bool(word & 0x80000000)
        h.nVersion = word & 0x7fffffff
        h.hashPrevBlock = _read(f, 32)
        h.hashMerkleRoot = _read(f, 32)
        wire_time = u32(f)
        h.nBits = u32(f)
        h.nNonce = u32(f)
        if h.is_v2:
            h.nonce2, h.nonce3 = u32(f), u32(f)
            h.extranonce = _read(f, 16)
            h.time_offset = u32(f)
            h.txcount = struct.unpack("<H", _read(f, 2))[0]
            h.header_flags, h.xor_key_mask_clear_bits = _read(f, 2)
            h.xor_key = _read(f, 16)
            h.height = u32(f)
            h.mm_rhs = _read(f, 32)
        h.nTime = (wire_time + h.time_offset) & 0xffffffff if h.is_v2 and h.header_flags & 4 else wire_time
        return h

    @property
    def hash_hex(self):
        return hash_hex(self.hash())

    def target(self):
        return bits_to_target(self.nBits)


def bits_to_target(bits):
    """The target of a compact encoding; a negative or overflowing encoding gives 0 (nothing meets it)."""
    size, word = bits >> 24, bits & 0x007fffff
    if word and (bits & 0x00800000):
        return 0
    if size <= 3:
        target = word >> (8 * (3 - size))
    else:
        target = word << (8 * (size - 3))
    if target >> 256:
        return 0
    return target


class CBlock(CBlockHeader):
    def __init__(self, **kw):
        super().__init__(**{k: v for k, v in kw.items() if k != "vtx"})
        self.vtx = list(kw.get("vtx", []))

    def serialize(self, with_witness=True):
        return self.ser() + ser_vector(self.vtx, lambda t: t.serialize(with_witness))

    @classmethod
    def deserialize(cls, f, with_witness=True):
        header = CBlockHeader.deserialize(f)
        block = cls()
        block.__dict__.update(header.__dict__)
        block.vtx = [CTransaction.deserialize(f, with_witness) for _ in range(deser_compact_size(f))]
        return block


# Inventory and locators.

class CInv:
    def __init__(self, type=0, hash=NULL_HASH):
        self.type = type
        self.hash = hash

    def serialize(self):
        return struct.pack("<I", self.type) + self.hash

    @classmethod
    def deserialize(cls, f):
        return cls(u32(f), _read(f, 32))

    def __eq__(self, other):
        return (self.type, self.hash) == (other.type, other.hash)

    def __repr__(self):
        return "CInv(0x%08x, %s)" % (self.type, hash_hex(self.hash))


# Message payloads. Each has msgtype (the header's type text) and serialize()/deserialize().

def _addr_bytes(host):
    """The 16-byte legacy encoding of an IPv4 address text (IPv4-mapped)."""
    if not host:
        return bytes(16)
    return bytes(10) + b"\xff\xff" + bytes(int(p) for p in host.split("."))


class msg_version:
    msgtype = b"version"

    def __init__(self, services=NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, nTime=0, nonce=0,
                 user_agent=b"/vessaro-functional:0.2/", start_height=-1, relay=True, version=PROTOCOL_VERSION,
                 receiver=("", 0), receiver_services=0):
        self.version = version
        self.services = services
        self.nTime = nTime
        self.receiver_services = receiver_services
        self.receiver = receiver
        self.nonce = nonce
        self.user_agent = user_agent
        self.start_height = start_height
        self.relay = relay

    def serialize(self):
        host, port = self.receiver
        return (struct.pack("<iQq", self.version, self.services, self.nTime)
                + struct.pack("<Q", self.receiver_services) + _addr_bytes(host) + struct.pack(">H", port)
                + struct.pack("<Q", self.services) + bytes(16) + struct.pack(">H", 0)
                + struct.pack("<Q", self.nonce) + ser_string(self.user_agent)
                + struct.pack("<i", self.start_height) + bytes([1 if self.relay else 0]))

    @classmethod
    def deserialize(cls, f):
        m = cls()
        m.version, m.services, m.nTime = i32(f), u64(f), i64(f)
        m.receiver_services = u64(f)
        addr = _read(f, 16)
        port = struct.unpack(">H", _read(f, 2))[0]
        m.receiver = (".".join(str(b) for b in addr[12:]) if addr[:12] == bytes(10) + b"\xff\xff" else addr.hex(), port)
        _read(f, 26)
        rest = f.read()
        g = io.BytesIO(rest)
        m.nonce, m.user_agent, m.start_height, m.relay = 1, b"", -1, True
        if len(rest) >= 8:
            m.nonce = u64(g)
            if g.tell() < len(rest):
                m.user_agent = deser_string(g, 256)
                if g.tell() < len(rest):
                    m.start_height = i32(g)
                    if g.tell() < len(rest):
                        m.relay = _read(g, 1)[0] != 0
        return m


class _Empty:
    def serialize(self):
        return b""

    @classmethod
    def deserialize(cls, f):
        return cls()


class msg_verack(_Empty):
    msgtype = b"verack"


class msg_sendheaders(_Empty):
    msgtype = b"sendheaders"


class msg_wtxidrelay(_Empty):
    msgtype = b"wtxidrelay"


class msg_sendaddrv2(_Empty):
    msgtype = b"sendaddrv2"


class msg_getaddr(_Empty):
    msgtype = b"getaddr"


class _Nonce:
    def __init__(self, nonce=0):
        self.nonce = nonce

    def serialize(self):
        return struct.pack("<Q", self.nonce)

    @classmethod
    def deserialize(cls, f):
        return cls(u64(f))


class msg_ping(_Nonce):
    msgtype = b"ping"


class msg_pong(_Nonce):
    msgtype = b"pong"


class msg_feefilter:
    msgtype = b"feefilter"

    def __init__(self, feerate=0):
        self.feerate = feerate

    def serialize(self):
        return struct.pack("<q", self.feerate)

    @classmethod
    def deserialize(cls, f):
        return cls(i64(f))


class msg_sendcmpct:
    msgtype = b"sendcmpct"

    def __init__(self, announce=False, version=2):
        self.announce = announce
        self.version = version

    def serialize(self):
        return bytes([1 if self.announce else 0]) + struct.pack("<Q", self.version)

    @classmethod
    def deserialize(cls, f):
        return cls(_read(f, 1)[0] != 0, u64(f))


class _InvList:
    def __init__(self, inv=None):
        self.inv = list(inv or [])

    def serialize(self):
        return ser_vector(self.inv)

    @classmethod
    def deserialize(cls, f):
        return cls(deser_vector(f, CInv))


class msg_inv(_InvList):
    msgtype = b"inv"


class msg_getdata(_InvList):
    msgtype = b"getdata"


class msg_notfound(_InvList):
    msgtype = b"notfound"


class _Locator:
    def __init__(self, locator=None, hashstop=NULL_HASH, version=PROTOCOL_VERSION):
        self.version = version
        self.locator = list(locator or [])
        self.hashstop = hashstop

    def serialize(self):
        return struct.pack("<I", self.version) + ser_vector(self.locator, lambda h: h) + self.hashstop

    @classmethod
    def deserialize(cls, f):
        version = u32(f)
        locator = [_read(f, 32) for _ in range(deser_compact_size(f))]
        return cls(locator, _read(f, 32), version)


class msg_getheaders(_Locator):
    msgtype = b"getheaders"


class msg_getblocks(_Locator):
    msgtype = b"getblocks"


class msg_headers:
    msgtype = b"headers"

    def __init__(self, headers=None):
        self.headers = list(headers or [])

    def serialize(self):
        # Every header travels as a block without transactions: its bytes, then a count of 0.
        return ser_vector(self.headers, lambda h: h.ser() + b"\x00")

    @classmethod
    def deserialize(cls, f):
        headers = []
        for _ in range(deser_compact_size(f)):
            headers.append(CBlockHeader.deserialize(f))
            deser_compact_size(f)
        return cls(headers)


class _WithWitness:
    """A message carrying one record (field name and class set by the subclass), with or without witness data."""
    field = record = None

    def __init__(self, obj=None, with_witness=True):
        setattr(self, self.field, obj if obj is not None else self.record())
        self.with_witness = with_witness

    def serialize(self):
        return getattr(self, self.field).serialize(self.with_witness)

    @classmethod
    def deserialize(cls, f):
        return cls(cls.record.deserialize(f))


class msg_block(_WithWitness):
    msgtype = b"block"
    field, record = "block", CBlock


class msg_tx(_WithWitness):
    msgtype = b"tx"
    field, record = "tx", CTransaction


class msg_generic:
    """A message of a type the framework does not decode, kept as raw payload bytes."""

    def __init__(self, msgtype, payload=b""):
        self.msgtype = msgtype
        self.payload = payload

    def serialize(self):
        return self.payload


MESSAGE_TYPES = {cls.msgtype: cls for cls in (
    msg_version, msg_verack, msg_sendheaders, msg_wtxidrelay, msg_sendaddrv2, msg_getaddr, msg_ping, msg_pong,
    msg_feefilter, msg_sendcmpct, msg_inv, msg_getdata, msg_notfound, msg_getheaders, msg_getblocks, msg_headers,
    msg_block, msg_tx)}


# Address, pool and light-client messages.

NET_IPV4 = 1
NET_TORV3 = 4
_V2_ADDR_SIZES = {1: 4, 2: 16, 4: 32, 5: 32, 6: 16}


class CAddress:
    """An address record of "addr" (legacy encoding) or "addrv2" (BIP155): time, services, network and
    address bytes, port. Legacy records carry IPv4 only here, as IPv4-mapped IPv6."""

    def __init__(self, time=0, services=NODE_NETWORK | NODE_WITNESS, net=NET_IPV4, addr=b"\x00" * 4, port=8333):
        self.time = time
        self.services = services
        self.net = net
        self.addr = addr
        self.port = port

    @classmethod
    def ipv4(cls, text, port=8333, time=0, services=NODE_NETWORK | NODE_WITNESS):
        return cls(time, services, NET_IPV4, bytes(int(p) for p in text.split(".")), port)

    def serialize(self, v2=False):
        out = struct.pack("<I", self.time)
        if v2:
            out += ser_compact_size(self.services) + bytes([self.net]) + ser_string(self.addr)
        else:
            assert self.net == NET_IPV4, "only IPv4 fits the legacy records built here"
            out += struct.pack("<Q", self.services) + bytes(10) + b"\xff\xff" + self.addr
        return out + struct.pack(">H", self.port)

    @classmethod
    def deserialize(cls, f, v2=False):
        a = cls(time=u32(f))
        if v2:
            a.services = deser_compact_size(f, range_check=False)
            a.net = _read(f, 1)[0]
            a.addr = deser_string(f)
        else:
            a.services = u64(f)
            raw = _read(f, 16)
            if raw[:12] == bytes(10) + b"\xff\xff":
                a.net, a.addr = NET_IPV4, raw[12:]
            else:
                a.net, a.addr = 2, raw
        a.port = struct.unpack(">H", _read(f, 2))[0]
        return a

    def key(self):
        return (self.net, self.addr, self.port)

    def __repr__(self):
        return "CAddress(net=%d, %s:%d, time=%d)" % (self.net, self.addr.hex(), self.port, self.time)


class msg_addr:
    msgtype = b"addr"
    v2 = False

    def __init__(self, addrs=None):
        self.addrs = list(addrs or [])

    def serialize(self):
        return ser_compact_size(len(self.addrs)) + b"".join(a.serialize(self.v2) for a in self.addrs)

    @classmethod
    def deserialize(cls, f):
        return cls([CAddress.deserialize(f, cls.v2) for _ in range(deser_compact_size(f))])


class msg_addrv2(msg_addr):
    msgtype = b"addrv2"
    v2 = True


class msg_mempool(_Empty):
    msgtype = b"mempool"


class msg_filterclear(_Empty):
    msgtype = b"filterclear"


class msg_filterload:
    msgtype = b"filterload"

    def __init__(self, data=b"", nHashFuncs=0, nTweak=0, nFlags=0):
        self.data = data
        self.nHashFuncs = nHashFuncs
        self.nTweak = nTweak
        self.nFlags = nFlags

    def serialize(self):
        return ser_string(self.data) + struct.pack("<IIB", self.nHashFuncs, self.nTweak, self.nFlags)


class msg_filteradd:
    msgtype = b"filteradd"

    def __init__(self, data=b""):
        self.data = data

    def serialize(self):
        return ser_string(self.data)


class msg_merkleblock:
    """A block header, the block's transaction count, and the partial merkle tree's hashes and flag bits."""
    msgtype = b"merkleblock"

    def __init__(self, header=None, count=0, hashes=None, flags=b""):
        self.header = header
        self.count = count
        self.hashes = list(hashes or [])
        self.flags = flags

    @classmethod
    def deserialize(cls, f):
        header = CBlockHeader.deserialize(f)
        count = u32(f)
        hashes = [_read(f, 32) for _ in range(deser_compact_size(f))]
        return cls(header, count, hashes, deser_string(f))

    def serialize(self):
        return (self.header.serialize() + struct.pack("<I", self.count) + ser_vector(self.hashes, lambda h: h)
                + ser_string(self.flags))


MESSAGE_TYPES.update({cls.msgtype: cls for cls in (msg_addr, msg_addrv2, msg_mempool, msg_filterclear,
                                                   msg_merkleblock)})


# Compact-block messages.

class msg_getblocktxn:
    """A block hash and strictly rising transaction positions, written as gaps."""
    msgtype = b"getblocktxn"

    def __init__(self, blockhash=NULL_HASH, indexes=None):
        self.blockhash = blockhash
        self.indexes = list(indexes or [])

    def serialize(self):
        out = self.blockhash + ser_compact_size(len(self.indexes))
        previous = -1
        for i in self.indexes:
            out += ser_compact_size(i - previous - 1)
            previous = i
        return out

    @classmethod
    def deserialize(cls, f):
        blockhash = _read(f, 32)
        indexes, previous = [], -1
        for _ in range(deser_compact_size(f)):
            previous += deser_compact_size(f) + 1
            indexes.append(previous)
        return cls(blockhash, indexes)


class msg_blocktxn:
    """A block hash and the requested transactions, with witness data."""
    msgtype = b"blocktxn"

    def __init__(self, blockhash=NULL_HASH, transactions=None):
        self.blockhash = blockhash
        self.transactions = list(transactions or [])

    def serialize(self):
        return self.blockhash + ser_vector(self.transactions)

    @classmethod
    def deserialize(cls, f):
        blockhash = _read(f, 32)
        return cls(blockhash, [CTransaction.deserialize(f) for _ in range(deser_compact_size(f))])


class msg_cmpctblock:
    """A header, a nonce, 6-byte short ids and the transactions sent in full (position gaps and transactions)."""
    msgtype = b"cmpctblock"

    def __init__(self, header=None, nonce=0, shortids=None, prefilled=None):
        self.header = header
        self.nonce = nonce
        self.shortids = list(shortids or [])
        self.prefilled = list(prefilled or [])  # (gap, CTransaction)

    def serialize(self):
        out = self.header.serialize() + struct.pack("<Q", self.nonce) + ser_compact_size(len(self.shortids))
        out += b"".join(s.to_bytes(6, "little") for s in self.shortids)
        out += ser_compact_size(len(self.prefilled))
        out += b"".join(ser_compact_size(gap) + tx.serialize() for gap, tx in self.prefilled)
        return out

    @classmethod
    def deserialize(cls, f):
        header = CBlockHeader.deserialize(f)
        nonce = u64(f)
        shortids = [int.from_bytes(_read(f, 6), "little") for _ in range(deser_compact_size(f))]
        prefilled = [(deser_compact_size(f), CTransaction.deserialize(f)) for _ in range(deser_compact_size(f))]
        return cls(header, nonce, shortids, prefilled)


MESSAGE_TYPES.update({cls.msgtype: cls for cls in (msg_getblocktxn, msg_blocktxn, msg_cmpctblock)})
