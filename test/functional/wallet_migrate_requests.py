#!/usr/bin/env python3
"""migratewallet carries every address-book record of a legacy file to the wallet that should hold it: labels,
used marks and receive requests on an own address (main wallet), a watched address ("_watchonly") and a
solvable multisig ("_solvables"). The used marks and requests are added to the legacy file by editing its
dump in Python (vessaro-wallet dump, then createfromdump); afterwards each resulting SQLite file, read by
Python's sqlite3, holds exactly the dump's records of the addresses it took, value for value. A wallet that
only watches an address paid with foreign change migrates whole into its "_watchonly" wallet."""

import hashlib
import pathlib
import sqlite3

from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, run_wallet_tool, to_coins

hd = load("hd_wallet")

BOOK_TYPES = (b"name", b"purpose", b"destdata")


def ser_string(data):
    assert len(data) < 253
    return bytes([len(data)]) + data


def read_string(data, pos):
    size = data[pos]
    assert size < 253
    return data[pos + 1:pos + 1 + size], pos + 1 + size


def book_record(key, value):
    """(type, address, data key or None, value text) of an address-book record, None for any other record."""
    kind, pos = read_string(key, 0)
    if kind not in BOOK_TYPES:
        return None
    address, pos = read_string(key, pos)
    data_key = None
    if kind == b"destdata":
        data_key, pos = read_string(key, pos)
    assert_equal(pos, len(key))
    text, end = read_string(value, 0)
    assert_equal(end, len(value))
    return kind.decode(), address.decode(), data_key.decode() if data_key is not None else None, text.decode()


def dump_checksum(lines):
    return hashlib.sha256(hashlib.sha256("".join(lines).encode()).digest()).hexdigest()


class WalletMigrateRequestsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def tool(self, *args):
        run_wallet_tool(self.options.build_dir, self.nodes[0].datadir, *args)

    def run_test(self):
        self.migrate_book_records()
        self.migrate_watched_with_foreign_change()

    def migrate_watched_with_foreign_change(self):
        """A legacy wallet that only watches one address, paid by a transaction whose change goes elsewhere: the
        wallet knows the change's destination only from that output, which is nothing to migrate, so the
        transaction and the label move to the "_watchonly" side wallet and nothing stays behind."""
        node = self.nodes[0]
        lbw = create_wallet(node, "lbw", descriptors=False, blank=True)
        watched = hd.address("legacy", hd.pubkey(0x6262))
        lbw.importaddress(watched, "wb", False)
        funder = Funder(node)
        payment = funder.pay([(watched, 765_432)])
        assert_equal(len(payment.tx.vout), 2)
        funder.confirm()
        lbw.rescanblockchain()
        assert_equal([t["txid"] for t in lbw.listtransactions("*", 10, 0, True)], [payment.txid])

        result = node.migratewallet("lbw")
        # Nothing stays in the main wallet, so it goes and the side wallet is the result's wallet.
        assert_equal(sorted(result), ["backup_path", "wallet_name"])
        assert_equal(result["wallet_name"], "lbw_watchonly")
        assert "lbw" not in node.listwallets()
        assert not (node.chain_dir / "lbw" / "wallet.dat").exists()
        side = node.get_wallet_rpc("lbw_watchonly")
        assert_equal(list(side.getaddressesbylabel("wb")), [watched])
        assert_equal([(t["txid"], t["address"], t["amount"]) for t in side.listtransactions("*", 10, 0, True)],
                     [(payment.txid, watched, to_coins(765_432))])
        # Only the address's own records reach the side wallet's file, never one for the foreign change.
        node.unloadwallet("lbw_watchonly")
        got = self.book_records(node.chain_dir / "lbw_watchonly" / "wallet.dat")
        assert_equal(sorted(r[1] for r in got), [watched, watched])

    def migrate_book_records(self):
        node = self.nodes[0]
        legacy = create_wallet(node, "src", descriptors=False)
        own = legacy.getnewaddress("own label", "legacy")
        watched = hd.address("legacy", hd.pubkey(0x6161))
        legacy.importaddress(watched, "watched label", False)
        own_pub = legacy.getaddressinfo(own)["pubkey"]
        foreign_pub = hd.pubkey(0x7171).hex()
        solvable = legacy.addmultisigaddress(2, [own_pub, foreign_pub], "shared label")["address"]
        node.unloadwallet("src")

        self.log.info("Used marks and receive requests added to the legacy file through its dump")
        tmp = pathlib.Path(self.options.tmpdir)
        self.tool("-wallet=src", "-dumpfile=%s" % (tmp / "src.dump"), "dump")
        lines = (tmp / "src.dump").read_text().splitlines(keepends=True)
        assert_equal(lines[-1], "checksum,%s\n" % dump_checksum(lines[:-1]))
        extra = []
        for address in (own, watched, solvable):
            extra.append((b"destdata", address, "used", "1"))
            for number in (1, 2):
                extra.append((b"destdata", address, "rr%d" % number, "request-%d-for-%s" % (number, address)))
        records = [line for line in lines[2:-1]]
        for kind, address, data_key, text in extra:
            key = ser_string(kind) + ser_string(address.encode()) + ser_string(data_key.encode())
            records.append("%s,%s\n" % (key.hex(), ser_string(text.encode()).hex()))
        body = lines[:2] + records
        (tmp / "legacy.dump").write_text("".join(body + ["checksum,%s\n" % dump_checksum(body)]))
        self.tool("-wallet=legacy", "-dumpfile=%s" % (tmp / "legacy.dump"), "createfromdump")

        expected = {}
        for line in body[2:]:
            key, value = (bytes.fromhex(part) for part in line.strip().split(","))
            record = book_record(key, value)
            if record:
                expected.setdefault(record[1], set()).add(record)
        assert_equal(sorted(expected), sorted([own, watched, solvable]))
        assert_equal(len(expected[watched]), 5)

        self.log.info("Migration, and each wallet's records read back by sqlite3")
        result = node.migratewallet("legacy")
        assert_equal((result["watchonly_name"], result["solvables_name"]), ("legacy_watchonly", "legacy_solvables"))
        names = ("legacy", "legacy_watchonly", "legacy_solvables")
        for name in names:
            node.unloadwallet(name)
        # Other forms of a migrated script may get entries of their own; only the legacy file's addresses count.
        got = {name: {r for r in self.book_records(node.chain_dir / name / "wallet.dat") if r[1] in expected}
               for name in names}

        # A receiving address the main wallet no longer owns moves to the side wallet that takes it; every other
        # entry stays and is copied to each side wallet.
        assert_equal(got["legacy"], expected[own] | expected[solvable])
        assert_equal(got["legacy_watchonly"], expected[own] | expected[watched] | expected[solvable])
        assert_equal(got["legacy_solvables"], expected[own] | expected[solvable])

    @staticmethod
    def book_records(path):
        db = sqlite3.connect(str(path))
        rows = [(bytes(k), bytes(v)) for k, v in db.execute("SELECT key, value FROM main")]
        db.close()
        return {record for record in (book_record(k, v) for k, v in rows) if record}


if __name__ == "__main__":
    WalletMigrateRequestsTest().main()
