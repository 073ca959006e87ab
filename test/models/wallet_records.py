#!/usr/bin/env python3
"""Independent encoder of the wallet's records: every record type's key (the type name as a
compact-size text, then the key fields) and value, byte for byte as the wallet file layout lays
them out, for fixed inputs. Also the "tx" value of each transaction state and the old layout.

Prints the rows that src/wallet/test/walletdb_records_tests.cpp pins, as {"name", "key", "value"},
and the "tx" values that src/wallet/test/transaction_tests.cpp reads.

Usage: python3 test/models/wallet_records.py
"""
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from descriptor_checksum import checksum  # noqa: E402
from key_io import address  # noqa: E402
from serialize import compact_size  # noqa: E402

G = bytes.fromhex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")
G_UNCOMPRESSED = bytes.fromhex(
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8")
PRIVKEY = bytes(range(1, 33))
SECRET = bytes(range(0x40, 0x40 + 48))
DESC_ID = bytes([0x66] * 32)
CHAIN_CODE = bytes([0x77] * 32)


def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return compact_size(len(b)) + b


def pubkey(k):
    """A public key: its length follows from the first byte; anything else is written as 00."""
    if k[:1] in (b"\x02", b"\x03"):
        return compact_size(33) + k[:33]
    if k[:1] in (b"\x04", b"\x06", b"\x07"):
        return compact_size(65) + k[:65]
    return b"\x00"


def i32(n):
    return struct.pack("<i", n)


def u32(n):
    return struct.pack("<I", n)


def i64(n):
    return struct.pack("<q", n)


def u64(n):
    return struct.pack("<Q", n)


def key(type_name, *fields):
    return text(type_name) + b"".join(fields)


def keymeta(version, create_time, keypath="", seed=bytes(20), legacy_byte=0, fingerprint=b"\0\0\0\0", path=(),
            has_origin=False):
    out = i32(version) + i64(create_time)
    if version >= 10:
        out += text(keypath) + seed
    elif version >= 2:
        out += bytes([legacy_byte])
    if version >= 12:
        out += fingerprint + compact_size(len(path)) + b"".join(u32(p) for p in path) + bytes([has_origin])
    return out


def locator(hashes):
    return i32(70016) + compact_size(len(hashes)) + b"".join(hashes)


def xpub_bytes():
    return bytes([0]) + bytes(4) + bytes(4) + CHAIN_CODE + G


def the_tx(value=5000, script=b"\x51"):
    """Version 2, one input spending 11..11:0, one output (by default of 5000 paying OP_TRUE), no witness."""
    return (i32(2) + compact_size(1) + bytes([0x11] * 32) + u32(0) + compact_size(0) + u32(0xFFFFFFFF)
            + compact_size(1) + i64(value) + text(script) + u32(0))


def wallet_tx_value(block_hash, index, map_value, order_form=(), time_is_tx=0, time_received=0, from_me=False,
                    tx=None):
    """The "tx" value of `tx` (the_tx() by default) in the state the block hash and index give."""
    items = sorted((k.encode(), v.encode()) for k, v in map_value.items())
    out = (the_tx() if tx is None else tx) + block_hash + compact_size(0) + i32(index) + compact_size(0)
    out += compact_size(len(items)) + b"".join(text(k) + text(v) for k, v in items)
    out += compact_size(len(order_form)) + b"".join(text(a) + text(b) for a, b in order_form)
    out += u32(time_is_tx) + u32(time_received) + bytes([from_me]) + b"\x00"
    return out


def row(name, k, v):
    print('{"%s", "%s", "%s"},' % (name, k.hex(), v.hex()))


def main():
    txid = dsha(the_tx())
    desc = "pkh(%s)" % G.hex()
    desc += "#" + checksum(desc)
    pkh_address = address("regtest", "pkh", bytes([0x99] * 20))
    print("# txid (internal order):", txid.hex())
    print("# descriptor:", desc)
    print("# regtest address of the key hash 99..99:", pkh_address)

    print("# record catalogue rows")
    row("name", key("name", text("addr1")), text("my label"))
    row("purpose", key("purpose", text("addr1")), text("receive"))
    row("keymeta v1", key("keymeta", pubkey(G)), keymeta(1, 1700000000))
    row("keymeta v5", key("keymeta", pubkey(G)), keymeta(5, 1700000000, legacy_byte=0xab))
    row("keymeta v10", key("keymeta", pubkey(G)), keymeta(10, 1700000000, "m/0'/0'/7'", bytes([0x55] * 20)))
    row("keymeta v12", key("keymeta", pubkey(G_UNCOMPRESSED)),
        keymeta(12, 1700000000, "m/0'/1'/2'", bytes([0x55] * 20), fingerprint=b"\xde\xad\xbe\xef",
                path=(0x80000000, 0x80000001, 0x80000002), has_origin=True))
    row("keymeta invalid key", key("keymeta", pubkey(b"\x05" + bytes(32))), keymeta(12, 0))
    row("key", key("key", pubkey(G)), text(PRIVKEY) + dsha(G + PRIVKEY))
    row("ckey", key("ckey", pubkey(G)), text(SECRET) + dsha(SECRET))
    row("mkey", key("mkey", u32(1)),
        text(bytes([0xee] * 48)) + text(bytes([0x5a] * 8)) + u32(0) + u32(25000) + text(b""))
    row("cscript", key("cscript", bytes([0x44] * 20)), text(b"\x51\x52"))
    row("watchmeta", key("watchmeta", text(b"\x51\x52")), keymeta(12, 1700000000))
    row("watchs", key("watchs", text(b"\x51\x52")), b"\x31")
    row("bestblock", key("bestblock"), locator([]))
    row("bestblock_nomerkle", key("bestblock_nomerkle"), locator([bytes([0x22] * 32), bytes([0x23] * 32)]))
    row("orderposnext", key("orderposnext"), i64(7))
    row("importrescan", key("importrescan"), i64(1700000000))
    row("pool", key("pool", i64(5)), i32(259900) + i64(1234) + pubkey(G) + b"\x01\x00")
    row("minversion", key("minversion"), i32(169900))
    row("flags", key("flags"), u64((1 << 34) | 1))
    row("hdchain v2", key("hdchain"), i32(2) + u32(3) + bytes([0x55] * 20) + u32(4))
    row("hdchain v1", key("hdchain"), i32(1) + u32(3) + bytes([0x55] * 20))
    row("activeexternalspk", key("activeexternalspk", b"\x02"), DESC_ID)
    row("activeinternalspk", key("activeinternalspk", b"\x03"), DESC_ID)
    row("walletdescriptor", key("walletdescriptor", DESC_ID),
        text(desc) + i64(1700000000) + i32(10) + i32(0) + i32(20))
    row("walletdescriptorkey", key("walletdescriptorkey", DESC_ID, pubkey(G)), text(PRIVKEY) + dsha(G + PRIVKEY))
    row("walletdescriptorckey", key("walletdescriptorckey", DESC_ID, pubkey(G)), text(SECRET))
    row("walletdescriptorcache parent", key("walletdescriptorcache", DESC_ID, u32(1)), text(xpub_bytes()))
    row("walletdescriptorcache derived", key("walletdescriptorcache", DESC_ID, u32(1), u32(9)), text(xpub_bytes()))
    row("walletdescriptorlhcache", key("walletdescriptorlhcache", DESC_ID, u32(2)), text(xpub_bytes()))
    row("lockedutxo", key("lockedutxo", bytes([0x88] * 32), u32(2)), b"\x31")
    row("destdata used", key("destdata", text(pkh_address), text("used")), text("1"))
    row("destdata rr", key("destdata", text(pkh_address), text("rr7")), text("request text"))

    print("# tx records: key, then one value per state")
    zero, one = bytes(32), bytes([1]) + bytes(31)
    full = {"comment": "hi", "fromaccount": "", "n": "3", "timesmart": "1700000001"}
    common = dict(order_form=[("a", "b")], time_is_tx=1, time_received=1600000000, from_me=True)
    row("tx key", key("tx", txid), b"")
    row("tx confirmed", b"", wallet_tx_value(bytes([0x22] * 32), 5, full, **common))
    row("tx in mempool", b"", wallet_tx_value(zero, 0, full, **common))
    row("tx block conflicted", b"", wallet_tx_value(bytes([0x33] * 32), -1, full, **common))
    row("tx abandoned", b"", wallet_tx_value(one, -1, full, **common))
    row("tx inactive", b"", wallet_tx_value(zero, 0, full, **common))
    row("tx unrecognized", b"", wallet_tx_value(zero, 7, full, **common))
    row("tx unrecognized marker", b"", wallet_tx_value(one, 0, full, **common))
    row("tx bare", b"", wallet_tx_value(zero, 0, {"fromaccount": ""}))
    print("# old layouts: the word 31404 with nothing after field 11; 31703 with a byte, a byte and a text")
    row("tx old short", b"", wallet_tx_value(zero, 0, {"fromaccount": ""}, time_is_tx=31404))
    row("tx old long", b"", wallet_tx_value(zero, 0, {"fromaccount": "", "spent": "1"}, time_is_tx=31703)
        + b"\x01\x00" + text("x"))


if __name__ == "__main__":
    main()
