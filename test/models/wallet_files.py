#!/usr/bin/env python3
"""Independent writer and reader of whole SQLite wallet files, standard library only: the table
layout of the SQLite backend (one table "main", the network's message start as application id,
user_version 0), record encodings of wallet_records.py, keys and addresses of hd_wallet.py.

Write mode builds the file of one named case: a watch-only descriptor wallet whose descriptors are
account-level extended public keys of the test seed (so that the wallet derives the addresses
hd_wallet.py prints), or a legacy HD wallet whose keys are derived here (cases "legacy..."), alone
or with one damaged record. "addresses" prints what the legacy wallet must show: the addresses of
its keys, its watched and redeem scripts and the next pool keys. Read mode prints what a file holds: its
flags, its descriptors with their ids and the active-manager records, its legacy keys with their
check values, master keys and HD chain, one per line, sorted. "account-keys" prints the account
keys of the test seed's default descriptors.

The unit tests in src/wallet/test/wallet_load_tests.cpp run it.

Usage: python3 test/models/wallet_files.py write CASE PATH
       python3 test/models/wallet_files.py read PATH
       python3 test/models/wallet_files.py addresses
       python3 test/models/wallet_files.py account-keys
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
from wallet_records import (dsha, i32, i64, key, keymeta, pubkey, text, the_tx, u32, u64,  # noqa: E402
                            wallet_tx_value)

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


# Range start, range end (exclusive) and next index of the bech32 receive descriptor. The first
# cases are ones the key manager cannot keep: a start at or past the end below the next index, a
# next index below the start or past the end, an empty range that cannot grow. The "sound-" ones it
# can: an empty range at 0 (a record before its first top-up) or further on, a full range at the top.
RANGE_CASES = {
    "range-start-at-end": (1000, 1000, 0),
    "range-start-past-end": (2000, 1000, 2000),
    "range-next-below-start": (2147483600, 2147483647, 0),
    "range-next-below-start-small": (10, 12, 2),
    "range-next-past-end": (0, 2, 5),
    "range-negative-start": (-5, 2, 0),
    "range-empty-at-top": (2147483647, 2147483647, 2147483647),
    "sound-range-empty": (0, 0, 0),
    "sound-range-empty-far": (500, 500, 500),
    "sound-range-full-at-top": (2147483600, 2147483647, 2147483647),
}
OLD_LAYOUT_CASES = {
    "tx-old-layout-repair": b"",
    "tx-old-layout-upgrade": b"\x01\x00" + text(""),
}
# A descriptor without a range (one script, whatever the position), beside the eight.
UNRANGED = with_checksum("raw(51)")
UNRANGED_CASES = {
    "unranged-past-zero": (3, 4, 3),
    "sound-unranged": (0, 1, 0),
}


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
    if name == "legacy" or (name.startswith("legacy-") and name != "legacy-active"):
        return legacy_case_records(name)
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
    elif name == "huge-range":
        records[key("walletdescriptor", bech32_id)] = descriptor_value(bech32, range_end=2000000000)
    elif name == "wide-range":
        records[key("walletdescriptor", bech32_id)] = descriptor_value(bech32, range_end=3000)
    elif name == "wide-range-two-active":
        # A range as wide as a load accepts, in a file that is damaged elsewhere.
        records[key("walletdescriptor", bech32_id)] = descriptor_value(bech32, range_end=999999)
        records[key("activeexternalspk", b"\x02", b"\x00")] = bech32_id
    elif name in RANGE_CASES:
        start, end, next_index = RANGE_CASES[name]
        records[key("walletdescriptor", bech32_id)] = descriptor_value(bech32, next_index=next_index, range_start=start,
                                                                       range_end=end)
    elif name in UNRANGED_CASES:
        start, end, next_index = UNRANGED_CASES[name]
        records[key("walletdescriptor", descriptor_id(UNRANGED))] = descriptor_value(
            UNRANGED, next_index=next_index, range_start=start, range_end=end)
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
    elif name == "active-type5-external":
        # An output type byte past the last value of the enumeration.
        records[key("activeexternalspk", b"\x05")] = bech32_id
    elif name == "active-type255-internal":
        records[key("activeinternalspk", b"\xff")] = bech32_id
    elif name == "legacy-active":
        records[key("flags")] = u64(0)
        records = {k: v for k, v in records.items() if not k.startswith(key("walletdescriptor"))}
    elif name == "tx-mismatch":
        records[key("tx", bytes([0x33] * 32))] = tx_value()
    elif name in OLD_LAYOUT_CASES:
        # The old layout's marker in the time-received-is-transaction-time field, alone or followed
        # by the old trailing fields (a flag byte, one more byte, a text).
        trailing = OLD_LAYOUT_CASES[name]
        records[key("tx", dsha(the_tx()))] = wallet_tx_value(bytes(32), 0, {"n": "0"}, time_is_tx=31404,
                                                             time_received=1700000000) + trailing
    elif name in ("extraneous-mkey", "extraneous-mkey-beside-ckey"):
        # Master keys in a wallet without private keys; beside an encrypted key they belong to it.
        for mkey_id in (1, 2):
            records[key("mkey", u32(mkey_id))] = text(bytes(48)) + text(bytes(8)) + u32(0) + u32(25000) + text(b"")
        if name == "extraneous-mkey-beside-ckey":
            records[key("walletdescriptorckey", bech32_id, pubkey(hd_wallet.pubkey(5)))] = text(bytes(48))
    elif name == "orderposnext-short":
        records[key("orderposnext")] = b"\x01"
    elif name == "unknown-purpose":
        records[key("purpose", text("addr"))] = text("gift")
    else:
        raise SystemExit("unknown case " + name)
    return records


# ---- Legacy wallets ---------------------------------------------------------------------------

SECP256K1_P = 2**256 - 2**32 - 977
SECP256K1_N = hd_wallet.N
LEGACY_SEED_SECRET = 0x5EED0001
FOREIGN_SECRET = 0xF0E1


def der_private_key(secret, pub):
    """The SEC 1 (RFC 5915) ECPrivateKey of a compressed key with the explicit secp256k1
    parameters: 214 bytes."""
    gx, _ = hd_wallet.point_mul(1, hd_wallet.G)
    params = (b"\x02\x01\x01"
              + b"\x30\x2c\x06\x07\x2a\x86\x48\xce\x3d\x01\x01\x02\x21\x00" + SECP256K1_P.to_bytes(32, "big")
              + b"\x30\x06\x04\x01\x00\x04\x01\x07"
              + b"\x04\x21\x02" + gx.to_bytes(32, "big")
              + b"\x02\x21\x00" + SECP256K1_N.to_bytes(32, "big")
              + b"\x02\x01\x01")
    body = (b"\x02\x01\x01" + b"\x04\x20" + secret.to_bytes(32, "big")
            + b"\xa0\x81\x85\x30\x81\x82" + params
            + b"\xa1\x24\x03\x22\x00" + pub)
    der = b"\x30\x81" + bytes([len(body)]) + body
    assert len(der) == 214
    return der


def legacy_master():
    return hd_wallet.ExtKey.from_seed(LEGACY_SEED_SECRET.to_bytes(32, "big"))


def legacy_key(internal, index):
    return legacy_master().path([HARDENED, HARDENED | internal, HARDENED | index])


def seed_id():
    return hd_wallet.hash160(hd_wallet.pubkey(LEGACY_SEED_SECRET))


def fingerprint():
    return legacy_master().fingerprint()


def p2pkh(pub):
    return b"\x76\xa9\x14" + hd_wallet.hash160(pub) + b"\x88\xac"


def multisig_1of1(pub):
    return b"\x51\x21" + pub + b"\x51\xae"


def key_record(secret, pub, check=True):
    der = der_private_key(secret, pub)
    return key("key", pubkey(pub)), text(der) + (dsha(pub + der) if check else b"")


# The keys of the legacy wallet: (internal, index). External 0 is in use; external 1 and
# internal 0 wait in the key pool.
LEGACY_KEYS = [(0, 0), (0, 1), (1, 0)]
POOL = [(1, (0, 1)), (2, (1, 0))]


def legacy_wallet():
    records = {key("flags"): u64(0), key("version"): i32(290401), key("minversion"): i32(169900)}
    seed_pub = hd_wallet.pubkey(LEGACY_SEED_SECRET)
    records[key("hdchain")] = i32(2) + u32(2) + seed_id() + u32(1)
    k, v = key_record(LEGACY_SEED_SECRET, seed_pub)
    records[k] = v
    records[key("keymeta", pubkey(seed_pub))] = keymeta(12, 1600000000, "s", seed_id(), fingerprint=fingerprint(),
                                                        has_origin=False)
    for internal, index in LEGACY_KEYS:
        child = legacy_key(internal, index)
        k, v = key_record(child.secret, child.pub())
        records[k] = v
        path = [HARDENED, HARDENED | internal, HARDENED | index]
        records[key("keymeta", pubkey(child.pub()))] = keymeta(
            12, 1600000100 + index, "m/0'/%d'/%d'" % (internal, index), seed_id(), fingerprint=fingerprint(),
            path=path, has_origin=True)
    for index, (internal, child_index) in POOL:
        entry = i32(169900) + i64(1600000200) + pubkey(legacy_key(internal, child_index).pub()) + bytes([internal]) + b"\x00"
        records[key("pool", i64(index))] = entry
    foreign = p2pkh(hd_wallet.pubkey(FOREIGN_SECRET))
    records[key("watchs", text(foreign))] = b"1"
    records[key("watchmeta", text(foreign))] = keymeta(1, 1600000300)
    redeem = multisig_1of1(legacy_key(0, 0).pub())
    records[key("cscript", hd_wallet.hash160(redeem))] = text(redeem)
    records[key("defaultkey")] = pubkey(seed_pub)
    first = hd_wallet.address("legacy", legacy_key(0, 0).pub())
    records[key("name", text(first))] = text("first")
    records[key("purpose", text(first))] = text("receive")
    return records


def legacy_case_records(name):
    records = legacy_wallet()
    child = legacy_key(0, 0)
    child_key = key("key", pubkey(child.pub()))
    der = der_private_key(child.secret, child.pub())
    other_seed = hd_wallet.hash160(hd_wallet.pubkey(0x0DD5EED))

    def meta_with_path(keypath, path=(), has_origin=False, version=12, seed=other_seed):
        pub = hd_wallet.pubkey(0xAB0000 + len(records))
        records[key("keymeta", pubkey(pub))] = keymeta(version, 1600000400, keypath, seed, path=path,
                                                       has_origin=has_origin)

    if name == "legacy":
        pass
    elif name == "legacy-hdchain-short":
        records[key("hdchain")] = i32(2) + u32(2)
    elif name == "legacy-key-bad-pubkey":
        records[key("key", b"\x21\x05" + bytes(32))] = records.pop(child_key)
    elif name == "legacy-key-bad-check":
        records[child_key] = text(der) + bytes([1]) * 32
    elif name == "legacy-key-bad-der":
        bad = bytes(214)
        records[child_key] = text(bad) + dsha(child.pub() + bad)
    elif name == "legacy-key-no-check":
        records[child_key] = text(der)
    elif name == "legacy-key-zero-check":
        records[child_key] = text(der) + bytes(32)
    elif name == "legacy-ckey-bad-pubkey":
        records[key("ckey", b"\x21\x05" + bytes(32))] = text(bytes(48))
    elif name == "legacy-ckey-bad-check":
        records = crypted(records)
        records[key("ckey", pubkey(child.pub()))] = text(bytes([7]) * 48) + bytes(32)
    elif name == "legacy-ckey-beside-plain":
        records[key("ckey", pubkey(hd_wallet.pubkey(0xC0FFEE)))] = text(bytes([7]) * 48)
    elif name == "legacy-ckey-version-50000":
        records = crypted(records)
        records[key("version")] = i32(50000)
    elif name == "legacy-plain-version-50000":
        records[key("version")] = i32(50000)
    elif name == "legacy-keymeta-bad-keypath":
        meta_with_path("m/x/1")
    elif name == "legacy-keymeta-two-steps":
        meta_with_path("m/0'/0'")
    elif name == "legacy-keymeta-index0":
        # The key origin's path is taken over the text when the record carries one.
        meta_with_path("m/0'/0'/3'", path=[HARDENED | 1, HARDENED, HARDENED | 3], has_origin=True)
    elif name == "legacy-keymeta-index1":
        meta_with_path("m/0'/2'/3'")
    elif name == "legacy-keymeta-index2":
        meta_with_path("m/0'/0'/3")
    elif name == "legacy-inactive-chains":
        meta_with_path("m/0'/1'/7'")
        meta_with_path("m/0'/0'/3'")
        meta_with_path("m/0'/0'/1'", version=9)
        meta_with_path("s", seed=hd_wallet.hash160(hd_wallet.pubkey(0x5EED2)))
        # The active chain's own seed id is not made inactive.
        meta_with_path("m/0'/0'/9'", seed=seed_id())
    elif name == "legacy-defaultkey-bad":
        records[key("defaultkey")] = b"\x21\x05" + bytes(32)
    elif name == "legacy-defaultkey-short":
        records[key("defaultkey")] = b"\x21\x02" + bytes(5)
    elif name == "legacy-wkey":
        records[key("wkey", pubkey(child.pub()))] = text(der)
    elif name == "legacy-watchs-zero":
        foreign = p2pkh(hd_wallet.pubkey(FOREIGN_SECRET))
        records[key("watchs", text(foreign))] = b"0"
        del records[key("watchmeta", text(foreign))]
    elif name == "legacy-no-metadata":
        del records[key("keymeta", pubkey(legacy_key(0, 1).pub()))]
    elif name == "legacy-cscript-short":
        records[key("cscript", bytes(20))] = b"\x05\x51"
    elif name == "legacy-pool-short":
        records[key("pool", i64(3))] = i32(169900) + i64(5)
    elif name == "legacy-pool-old":
        # An entry of an old wallet ends before both flags.
        records[key("pool", i64(3))] = i32(169900) + i64(5) + pubkey(legacy_key(0, 0).pub())
    else:
        raise SystemExit("unknown case " + name)
    return records


def crypted(records):
    """The legacy wallet with its plain keys replaced by encrypted ones (unreadable secrets: the
    loader does not decrypt)."""
    out = {}
    for k, v in records.items():
        if k.startswith(key("key")):
            pub = k[len(key("key")) + 1:]
            secret = bytes([len(out) % 256]) * 48
            out[key("ckey", pubkey(pub))] = text(secret) + dsha(secret)
        else:
            out[k] = v
    return out


def print_addresses():
    """The addresses a test checks against the loaded legacy wallet."""
    for internal, index in LEGACY_KEYS:
        pub = legacy_key(internal, index).pub()
        for kind in ("legacy", "p2sh-segwit", "bech32"):
            print("key %d %d %s %s" % (internal, index, kind, hd_wallet.address(kind, pub)))
    print("watch legacy %s" % hd_wallet.address("legacy", hd_wallet.pubkey(FOREIGN_SECRET)))
    redeem = multisig_1of1(legacy_key(0, 0).pub())
    print("redeem p2sh %s" % key_io_address("sh", hd_wallet.hash160(redeem)))
    print("seed %s" % seed_id().hex())
    # The seeds of the chains that case legacy-inactive-chains leaves inactive.
    print("other-seed %s" % hd_wallet.hash160(hd_wallet.pubkey(0x0DD5EED)).hex())
    print("seed-record %s" % hd_wallet.hash160(hd_wallet.pubkey(0x5EED2)).hex())


def key_io_address(kind, h):
    return hd_wallet.key_io.address("regtest", kind, h)



def tx_value():
    """A stored transaction record (inactive, not abandoned) of one input and one output."""
    tx = (i32(2) + b"\x01" + bytes([0x11] * 32) + u32(0) + b"\x00" + u32(0xFFFFFFFF)
          + b"\x01" + i64(5000) + text(b"\x51") + u32(0))
    return tx + bytes(32) + b"\x00" + i32(0) + b"\x00" + b"\x01" + text("fromaccount") + text("") + b"\x00" + \
        u32(0) + u32(1700000000) + b"\x00" + b"\x00"


CASES = ["plain", "empty", "pool", "minversion", "flags36", "flags-short", "bad-descriptor", "bad-descriptor-newer",
         "id-mismatch", "key-bad-pubkey", "key-bad-check", "key-bad-der", "ckey-bad-pubkey", "two-active",
         "active-type5-external", "active-type255-internal", "legacy-active", "tx-mismatch", "orderposnext-short",
         "unknown-purpose", "legacy", "renamed-column", "third-column", "huge-range", "wide-range",
         "wide-range-two-active", "extraneous-mkey", "extraneous-mkey-beside-ckey"] + list(RANGE_CASES) + \
    list(UNRANGED_CASES) + list(OLD_LAYOUT_CASES)


def write(case, path):
    if os.path.exists(path):
        os.remove(path)
    con = sqlite3.connect(path)
    # Case "renamed-column": the value column has another name, so no statement on the records
    # table can be prepared. Case "third-column": the records of "plain" in a table with one more
    # column, so that the read statement prepares and the insert does not.
    column = "valle" if case == "renamed-column" else "value"
    extra = ", extra BLOB" if case == "third-column" else ""
    con.execute("CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, %s BLOB NOT NULL%s)" % (column, extra))
    con.execute("PRAGMA application_id = %d" % (REGTEST_APP_ID - (1 << 32)))
    con.execute("PRAGMA user_version = 0")
    records = {"renamed-column": "empty", "third-column": "plain"}.get(case, case)
    for k, v in case_records(records).items():
        con.execute("INSERT INTO main(key, %s) VALUES(?, ?)" % column, (k, v))
    con.commit()
    con.close()


def read_text(b, pos):
    n = b[pos]
    assert n < 253
    return b[pos + 1:pos + 1 + n].decode(), pos + 1 + n


def read_bytes(b, pos):
    """A compact-size length and that many bytes."""
    n = b[pos]
    if n == 253:
        n, pos = int.from_bytes(b[pos + 1:pos + 3], "little"), pos + 2
    return b[pos + 1:pos + 1 + n], pos + 1 + n


def read_compact(b, pos):
    n = b[pos]
    if n == 253:
        return int.from_bytes(b[pos + 1:pos + 3], "little"), pos + 3
    if n == 254:
        return int.from_bytes(b[pos + 1:pos + 5], "little"), pos + 5
    return n, pos + 1


def skip_compact_items(b, pos, item):
    """Past a compact-size count of items, each read by `item` (position in, position out)."""
    count, pos = read_compact(b, pos)
    for _ in range(count):
        pos = item(b, pos)
    return pos


def skip_bytes(b, pos):
    n, pos = read_compact(b, pos)
    return pos + n


def tx_time_field(v):
    """The time-received-is-transaction-time field of a "tx" value of a transaction without witness
    data: after the transaction, the block hash, the empty branch, the index, the empty list of
    previous transactions, the metadata and the order form."""
    pos = skip_compact_items(v, 4, lambda b, p: skip_bytes(b, p + 36) + 4)
    pos = skip_compact_items(v, pos, lambda b, p: skip_bytes(b, p + 8)) + 4
    pos = skip_compact_items(v, pos + 32, lambda b, p: p + 32) + 4
    pos = skip_compact_items(v, pos, lambda b, p: p)
    for _ in range(2):
        pos = skip_compact_items(v, pos, lambda b, p: skip_bytes(b, skip_bytes(b, p)))
    return int.from_bytes(v[pos:pos + 4], "little")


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
        elif kind in ("key", "ckey"):
            # Legacy keys: the key id, and whether the stored check value matches (over the
            # public key and the private key for plain keys, over the secret for encrypted ones).
            pub, _ = read_bytes(k, pos)
            secret, end = read_bytes(v, 0)
            check = v[end:end + 32]
            good = check == dsha(pub + secret if kind == "key" else secret)
            lines.append("%s %s %s" % (kind, hd_wallet.hash160(pub).hex(), "check-ok" if good else "check-bad"))
        elif kind == "mkey":
            lines.append("mkey %d" % int.from_bytes(k[pos:pos + 4], "little"))
        elif kind == "tx":
            lines.append("tx %s received-is-tx-time %d" % (k[pos:pos + 32][::-1].hex(), tx_time_field(v)))
        elif kind == "hdchain":
            lines.append("hdchain %s" % v[8:28].hex())
    con.close()
    for line in sorted(lines):
        print(line)


def main(argv):
    if argv[:1] == ["write"]:
        write(argv[1], argv[2])
    elif argv[:1] == ["read"]:
        read(argv[1])
    elif argv[:1] == ["addresses"]:
        print_addresses()
    elif argv[:1] == ["account-keys"]:
        # The 74-byte form of each default account key of the test seed (the last hardened step
        # of its descriptors' paths).
        for kind in TYPE_BYTES:
            account = account_key(kind)
            print(kind, (account.body() + account.pub()).hex())
    elif argv[:1] == ["cases"]:
        print("\n".join(CASES))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
