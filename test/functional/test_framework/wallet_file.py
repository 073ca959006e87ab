"""Reading a descriptor wallet's SQLite file without the node: Python's sqlite3 reads the records, the
BIP 32 public derivation below and the address model of test/models turn a cached extended key into a
receiving address, and the "tx" records give each transaction with its stored state pair."""

import hashlib
import hmac
import io
import pathlib
import re
import sqlite3
import struct
import sys

from .messages import CTransaction, hash_hex
from .util import assert_equal

sys.path.insert(0, str(pathlib.Path(__file__).parents[2] / "models"))
import hd_wallet  # noqa: E402

# The stored block hashes of the states without a block: inactive (and in the pool) with index 0, and
# abandoned with index -1.
NO_BLOCK = "00" * 32
ABANDONED_MARK = "00" * 31 + "01"


def compact_size(data, pos):
    first = data[pos]
    if first < 253:
        return first, pos + 1
    width = {253: 2, 254: 4, 255: 8}[first]
    return int.from_bytes(data[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def read_text(data, pos):
    size, pos = compact_size(data, pos)
    return data[pos:pos + size].decode(), pos + size


def decompress(pub):
    """The curve point of a compressed public key."""
    p = hd_wallet.P
    x = int.from_bytes(pub[1:], "big")
    y = pow((x * x * x + 7) % p, (p + 1) // 4, p)
    if y % 2 != pub[0] % 2:
        y = p - y
    return (x, y)


def compress(point):
    x, y = point
    return bytes([2 + (y & 1)]) + x.to_bytes(32, "big")


def ckd_pub(pub, chain, index):
    """BIP 32 public child derivation (non-hardened index)."""
    digest = hmac.new(chain, pub + struct.pack(">I", index), hashlib.sha512).digest()
    tweak = int.from_bytes(digest[:32], "big")
    child = hd_wallet.point_add(hd_wallet.point_mul(tweak, hd_wallet.G), decompress(pub))
    return compress(child), digest[32:]


def records(wallet_file):
    """Every (key, value) pair of the wallet file, as bytes."""
    db = sqlite3.connect("file:%s?mode=ro" % wallet_file, uri=True)
    try:
        return [(bytes(k), bytes(v)) for k, v in db.execute("SELECT key, value FROM main")]
    finally:
        db.close()


def receiving_address(wallet_file, index=0):
    """The bech32 address at `index` of the wallet's external wpkh descriptor, with its script in hex.
    The descriptor's path has hardened steps, which a public key cannot take, so the derivation starts
    from the extended key the wallet cached for the fixed part of the path (m/84h/1h/0h/0, the
    "walletdescriptorcache" record of the descriptor's first key) and takes the one unhardened step."""
    descriptors = {}
    parents = {}
    for key, value in records(wallet_file):
        record, pos = read_text(key, 0)
        if record == "walletdescriptor":
            descriptors[key[pos:pos + 32]] = read_text(value, 0)[0]
        elif record == "walletdescriptorcache" and len(key) == pos + 36:
            desc_id, key_index = key[pos:pos + 32], struct.unpack("<I", key[pos + 32:])[0]
            if key_index == 0:
                parents[desc_id] = value
    for desc_id, text in descriptors.items():
        if re.fullmatch(r"wpkh\(tpub[1-9A-HJ-NP-Za-km-z]+/84h/1h/0h/0/\*\)#[a-z0-9]{8}", text):
            size, pos = compact_size(parents[desc_id], 0)
            xpub = parents[desc_id][pos:pos + size]
            assert_equal(len(xpub), 74)
            chain, pub = xpub[9:41], xpub[41:74]
            pub, _ = ckd_pub(pub, chain, index)
            return hd_wallet.address("bech32", pub), "0014" + hd_wallet.hash160(pub).hex()
    raise AssertionError("no external wpkh descriptor among %r" % list(descriptors.values()))


def tx_records(wallet_file):
    """{txid hex: (transaction, stored block hash hex, stored index, the whole value)} of the "tx"
    records. The value starts with the transaction, then the block hash, an empty list and the index."""
    result = {}
    for key, value in records(wallet_file):
        record, pos = read_text(key, 0)
        if record != "tx":
            continue
        txid = hash_hex(key[pos:pos + 32])
        f = io.BytesIO(value)
        tx = CTransaction.deserialize(f)
        block_hash = hash_hex(f.read(32))
        # The merkle branch is no longer written: always the empty list, one byte.
        assert_equal(f.read(1), b"\x00")
        index = struct.unpack("<i", f.read(4))[0]
        assert_equal(tx.txid_hex, txid)
        result[txid] = (tx, block_hash, index, value)
    return result


def best_block(wallet_file):
    """The first hash of the "bestblock_nomerkle" locator (the wallet's last processed block), or None.
    The value is a 4-byte version followed by the list of hashes."""
    for key, value in records(wallet_file):
        record, pos = read_text(key, 0)
        if record == "bestblock_nomerkle" and pos == len(key):
            count, pos = compact_size(value, 4)
            return hash_hex(value[pos:pos + 32]) if count else None
    return None
