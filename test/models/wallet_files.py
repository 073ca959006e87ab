#!/usr/bin/env python3
"""Independent writer and reader of whole SQLite wallet files, standard library only: the table
layout of the SQLite backend (one table "main", the network's message start as application id,
user_version 0), record encodings of wallet_records.py, keys and addresses of hd_wallet.py.

Write mode builds the file of one named case: a watch-only descriptor wallet whose descriptors are
account-level extended public keys of the test seed (so that the wallet derives the addresses
hd_wallet.py prints), alone or with one damaged record. Read mode prints what a file holds: its
flags, its descriptors with their ids and the active-manager records, one per line, sorted.

The unit tests in src/wallet/test/wallet_load_tests.cpp run it.

Usage: python3 test/models/wallet_files.py write CASE PATH
       python3 test/models/wallet_files.py read PATH
       python3 test/models/wallet_files.py cases
"""
import hashlib
import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hd_wallet  # noqa: E402
from descriptor_checksum import checksum  # noqa: E402
from wallet_records import dsha, i32, i64, key, pubkey, text, u32, u64  # noqa: E402

REGTEST_APP_ID = 4206867930
FLAG_DISABLE_PRIVATE_KEYS = 1 << 32
FLAG_DESCRIPTORS = 1 << 34
HARDENED = hd_wallet.HARDENED
TYPE_BYTES = {"legacy": 0, "p2sh-segwit": 1, "bech32": 2, "bech32m": 3}
WRAPPERS = {"legacy": "pkh(%s)", "p2sh-segwit": "sh(wpkh(%s))", "bech32": "wpkh(%s)", "bech32m": "tr(%s)"}


def with_checksum(desc):
    return desc + "#" + checksum(desc)


def account_descriptor(kind, internal):
    """The descriptor of one chain of the test seed's BIP 44/49/84/86 account, as an extended public
    key at the account level followed by the unhardened chain and index steps."""
    account = account_key(kind)
    return with_checksum(WRAPPERS[kind] % ("%s/%d/*" % (account.xpub("regtest"), internal)))


def account_key(kind):
    purpose = dict(hd_wallet.PURPOSES)[kind]
    return hd_wallet.ExtKey.from_seed(hd_wallet.TEST_SEED).path([purpose | HARDENED, 1 | HARDENED, HARDENED])


def chain_xpub_bytes(kind, internal):
    """The 74-byte form of an extended public key: depth, parent fingerprint, child number, chain
    code, public key."""
    chain = account_key(kind).derive(internal)
    return chain.body() + chain.pub()


def descriptor_id(desc):
    """SHA-256 of the descriptor's text in its compatibility form: hardened steps marked with an
    apostrophe, checksum of that text appended."""
    body = re.sub(r"/(\d+)h", r"/\1'", desc.split("#")[0])
    return hashlib.sha256(with_checksum(body).encode()).digest()


def descriptor_value(desc, creation_time=1700000000, next_index=0, range_start=0, range_end=2):
    return text(desc) + i64(creation_time) + i32(next_index) + i32(range_start) + i32(range_end)


def watch_only_wallet():
    """Records of a watch-only descriptor wallet with the eight account descriptors, all active."""
    records = {key("flags"): u64(FLAG_DESCRIPTORS | FLAG_DISABLE_PRIVATE_KEYS),
               key("version"): i32(290401)}
    for kind in TYPE_BYTES:
        for internal in (0, 1):
            desc = account_descriptor(kind, internal)
            desc_id = descriptor_id(desc)
            records[key("walletdescriptor", desc_id)] = descriptor_value(desc)
            # The chain's extended public key, from which the cached range is expanded.
            records[key("walletdescriptorcache", desc_id, u32(0))] = text(chain_xpub_bytes(kind, internal))
            active = "activeinternalspk" if internal else "activeexternalspk"
            records[key(active, bytes([TYPE_BYTES[kind]]))] = desc_id
    return records


def case_records(name):
    records = watch_only_wallet()
    bech32 = account_descriptor("bech32", 0)
    bech32_id = descriptor_id(bech32)
    if name == "plain":
        pass
    elif name == "empty":
        records = {}
    elif name == "pool":
        records[key("pool", i64(1))] = i32(169900) + i64(1) + pubkey(hd_wallet.pubkey(5))
    elif name == "minversion":
        records[key("minversion")] = i32(170000)
    elif name == "flags36":
        records[key("flags")] = u64(FLAG_DESCRIPTORS | (1 << 36))
    elif name == "flags-short":
        records[key("flags")] = b"\x01\x02"
    elif name == "bad-descriptor":
        records[key("walletdescriptor", bech32_id)] = descriptor_value("wpkh(nonsense)#00000000")
    elif name == "bad-descriptor-newer":
        records[key("version")] = i32(290500)
        records[key("walletdescriptor", bech32_id)] = descriptor_value("wpkh(nonsense)#00000000")
    elif name == "id-mismatch":
        records[key("walletdescriptor", bytes([0x42] * 32))] = descriptor_value(bech32)
    elif name == "key-bad-pubkey":
        records[key("walletdescriptorkey", bech32_id, b"\x21\x05" + bytes(32))] = text(bytes(214)) + bytes(32)
    elif name == "key-bad-check":
        pub = hd_wallet.pubkey(5)
        records[key("walletdescriptorkey", bech32_id, pubkey(pub))] = text(bytes(214)) + bytes(32)
    elif name == "key-bad-der":
        pub = hd_wallet.pubkey(5)
        der = bytes(214)
        records[key("walletdescriptorkey", bech32_id, pubkey(pub))] = text(der) + dsha(pub + der)
    elif name == "ckey-bad-pubkey":
        records[key("walletdescriptorckey", bech32_id, b"\x21\x05" + bytes(32))] = text(bytes(48))
    elif name == "two-active":
        records[key("activeexternalspk", b"\x02", b"\x00")] = bech32_id
    elif name == "legacy-active":
        records[key("flags")] = u64(0)
        records = {k: v for k, v in records.items() if not k.startswith(key("walletdescriptor"))}
    elif name == "tx-mismatch":
        records[key("tx", bytes([0x33] * 32))] = tx_value()
    elif name == "orderposnext-short":
        records[key("orderposnext")] = b"\x01"
    elif name == "unknown-purpose":
        records[key("purpose", text("addr"))] = text("gift")
    else:
        raise SystemExit("unknown case " + name)
    return records


def tx_value():
    """A stored transaction record (inactive, not abandoned) of one input and one output."""
    tx = (i32(2) + b"\x01" + bytes([0x11] * 32) + u32(0) + b"\x00" + u32(0xFFFFFFFF)
          + b"\x01" + i64(5000) + text(b"\x51") + u32(0))
    return tx + bytes(32) + b"\x00" + i32(0) + b"\x00" + b"\x01" + text("fromaccount") + text("") + b"\x00" + \
        u32(0) + u32(1700000000) + b"\x00" + b"\x00"


CASES = ["plain", "empty", "pool", "minversion", "flags36", "flags-short", "bad-descriptor", "bad-descriptor-newer",
         "id-mismatch", "key-bad-pubkey", "key-bad-check", "key-bad-der", "ckey-bad-pubkey", "two-active",
         "legacy-active", "tx-mismatch", "orderposnext-short", "unknown-purpose"]


def write(case, path):
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
    con.execute("PRAGMA application_id = %d" % (REGTEST_APP_ID - (1 << 32)))
    con.execute("PRAGMA user_version = 0")
    for k, v in case_records(case).items():
        con.execute("INSERT INTO main VALUES(?, ?)", (k, v))
    con.commit()
    con.close()


def read_text(b, pos):
    n = b[pos]
    assert n < 253
    return b[pos + 1:pos + 1 + n].decode(), pos + 1 + n


def read(path):
    con = sqlite3.connect(path)
    lines = []
    for k, v in con.execute("SELECT key, value FROM main"):
        kind, pos = read_text(k, 0)
        if kind == "flags":
            lines.append("flags %d" % int.from_bytes(v, "little"))
        elif kind == "walletdescriptor":
            desc, _ = read_text(v, 0)
            ok = descriptor_id(desc) == k[pos:]
            lines.append("descriptor %s %s" % (desc, "id-ok" if ok else "id-bad"))
        elif kind in ("activeexternalspk", "activeinternalspk"):
            lines.append("%s %d %s" % (kind, k[pos], v.hex()))
    con.close()
    for line in sorted(lines):
        print(line)


def main(argv):
    if argv[:1] == ["write"]:
        write(argv[1], argv[2])
    elif argv[:1] == ["read"]:
        read(argv[1])
    elif argv[:1] == ["cases"]:
        print("\n".join(CASES))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
