#!/usr/bin/env python3
"""vessaro-wallet run as a program on scratch regtest data directories: the start-up and option
messages with their exit statuses; create then info; dump read back by Python (magic, format, hex
records equal to the rows Python's sqlite3 reads, checksum recomputed as double SHA-256 over the
lines, owner-only file mode); a failed dump that leaves no file; createfromdump of dumps Python writes, valid and damaged; and
createfromdump followed by dump giving the same records. No node is needed."""

import hashlib
import json
import os
import pathlib
import re
import sqlite3
import stat
import struct
import subprocess

from test_framework.models import hd_wallet, load
from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.util import assert_equal

MAGIC = "VESSARO_KEEL_WALLET_DUMP"


def checksum(lines):
    data = "".join(line + "\n" for line in lines).encode()
    return hashlib.sha256(hashlib.sha256(data).digest()).hexdigest()


def with_checksum(lines):
    return "".join(line + "\n" for line in lines) + "checksum,%s\n" % checksum(lines)


def dsha(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def text(b):
    assert len(b) < 253
    return bytes([len(b)]) + b


def private_key_der(secret):
    """The private key in the DER layout the wallet reads: a sequence with a long-form length,
    version 1, the 32-byte secret, then the public key."""
    body = b"\x02\x01\x01\x04\x20" + secret.to_bytes(32, "big") + b"\xa1\x24\x03\x22\x00" + hd_wallet.pubkey(secret)
    return b"\x30\x81" + bytes([len(body)]) + body


def key_row(secret, check=None):
    pub, der = hd_wallet.pubkey(secret), private_key_der(secret)
    return text(b"key") + text(pub), text(der) + (dsha(pub + der) if check is None else check)


HDCHAIN_ROW = (text(b"hdchain"), struct.pack("<iI", 2, 3) + bytes([0x55] * 20) + struct.pack("<I", 4))
FILLER_ROWS = [(text(b"name") + text(b"addr%04d" % i), text(b"x" * 250)) for i in range(70)]
VERSION_ROW = (text(b"version"), struct.pack("<i", 259900))
KEPT_TYPES = (b"\x03key", b"\x04ckey", b"\x04mkey", b"\x07hdchain")
PAGE = 4096


COLDCARD_WARNING = ('WARNING: The "importfromcoldcard" command is experimental and will likely be removed or '
                    'changed incompatibly in a future version.\n')


class VessaroWalletToolTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def binary(self):
        return pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"

    def tool(self, *args):
        proc = subprocess.run([str(self.binary()), "-regtest", "-datadir=%s" % self.datadir] + list(args),
                              capture_output=True, text=True, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    def fails(self, err, *args):
        status, _, got = self.tool(*args)
        assert_equal((status, got), (1, err))

    def wallet_rows(self, name):
        db = sqlite3.connect(str(self.datadir / "regtest" / name / "wallet.dat"))
        rows = sorted((bytes(k).hex(), bytes(v).hex()) for k, v in db.execute("SELECT key, value FROM main"))
        db.close()
        return rows

    def run_test(self):
        if not self.binary().is_file():
            raise SkipTest("vessaro-wallet is not built")
        self.datadir = pathlib.Path(self.options.tmpdir) / "tooldata"
        self.datadir.mkdir()
        self.start_up_messages()
        self.create_and_info()
        self.dump_read_by_python()
        self.info_counts()
        self.createfromdump_cases()
        self.salvage_cases()
        self.coldcard_cases()

    def coldcard_cases(self):
        """A Coldcard export: its importdescriptors line is imported into a new blank watch-only descriptor
        wallet; each request's result is printed, failures included."""
        descriptor_checksum = load("descriptor_checksum")
        xpub = hd_wallet.ExtKey.from_seed(bytes(range(7, 39))).xpub("regtest")
        body = "wpkh(%s/0/*)" % xpub
        requests = [{"desc": body + "#" + descriptor_checksum.checksum(body), "timestamp": 0, "range": [0, 4],
                     "active": True},
                    {"desc": body, "timestamp": 0}]
        export = self.datadir / "coldcard.txt"
        export.write_text("# Coldcard export\nimportdescriptors '%s'\nother line\n" % json.dumps(requests))
        status, out, err = self.tool("-wallet=cc", "-dumpfile=%s" % export, "importfromcoldcard")
        # The warning is a message: standard error; the results are standard output.
        assert_equal((status, err), (0, COLDCARD_WARNING))
        body_out = out
        first, rest = body_out.split("\n}\n", 1)
        assert_equal(json.loads(first + "}"), {"success": True})
        second = json.loads(rest[:rest.index("\n}\n") + 3])
        assert_equal(second["success"], False)
        assert_equal(second["error"]["code"], -5)
        assert "Wallet info\n" in out and "Descriptors: yes\n" in out, out
        assert len(self.wallet_rows("cc")) > 0
        missing = self.datadir / "missing.txt"
        self.fails(COLDCARD_WARNING + "File %s does not exist.\n" % missing, "-wallet=cc2", "-dumpfile=%s" % missing,
                   "importfromcoldcard")
        bad = self.datadir / "bad.txt"
        bad.write_text("importdescriptors '[{\"desc\": }]'\n")
        self.fails(COLDCARD_WARNING + "Unable to parse %s\n" % bad, "-wallet=cc3", "-dumpfile=%s" % bad, "importfromcoldcard")
        none = self.datadir / "none.txt"
        none.write_text("nothing here\n")
        self.fails(COLDCARD_WARNING + "Unable to find an importdescriptors line in %s\n" % none, "-wallet=cc4", "-dumpfile=%s" % none,
                   "importfromcoldcard")
        assert not (self.datadir / "regtest" / "cc3").exists() and not (self.datadir / "regtest" / "cc4").exists()

    def start_up_messages(self):
        proc = subprocess.run([str(self.binary())], capture_output=True, text=True, timeout=60)
        assert_equal((proc.returncode, proc.stderr), (1, "Error: too few parameters\n"))
        assert proc.stdout.startswith("Vessaro Tolvy Zund vessaro-wallet utility version ")
        assert "\nUsage: vessaro-wallet [options] <command>\n" in proc.stdout
        status, out, err = self.tool("-help")
        assert_equal((status, err), (0, ""))
        assert "\nCommands:\n" in out and "-walletdir" not in out
        for flag in ["-?", "-h", "-help"]:
            status, out, err = self.tool(flag)
            assert_equal((flag, status, err), (flag, 0, ""))
            assert out.startswith("Vessaro Tolvy Zund vessaro-wallet utility version ") and "\nCommands:\n" in out, out
        status, out, err = self.tool("-version", "info")
        assert_equal((status, err), (0, ""))
        assert "Usage:" not in out
        cases = [
            (["-wallet=w"], "No method provided. Run `vessaro-wallet -help` for valid methods.\n"),
            (["info", "extra", "words"], "Error: Additional arguments provided (extra, words). Methods do not take arguments. Please refer to `-help`.\n"),
            (["info", "-wallet=w"], "Error: Additional arguments provided (-wallet=w). Methods do not take arguments. Please refer to `-help`.\n"),
            (["-format=bdb", "dump"], "The -format option can only be used with the \"createfromdump\" command.\n"),
            (["-dumpfile=x", "info"], "The -dumpfile option can only be used with the \"dump\", \"createfromdump\" and \"importfromcoldcard\" commands.\n"),
            (["-descriptors", "info"], "The -descriptors option can only be used with the 'create' command.\n"),
            (["-legacy", "info"], "The -legacy option can only be used with the 'create' command.\n"),
            (["create"], "Wallet name must be provided when creating a new wallet.\n"),
            (["-wallet=w", "-legacy", "-descriptors", "create"], "Only one of -legacy or -descriptors can be set to true, not both\n"),
            (["-wallet=w", "-descriptors=0", "create"], "One of -legacy or -descriptors must be set to true (or omitted)\n"),
            (["-wallet=w", "-legacy=0", "create"], "One of -legacy or -descriptors must be set to true (or omitted)\n"),
            (["-wallet=w", "-legacy=0", "-descriptors=0", "create"], "One of -legacy or -descriptors must be set to true (or omitted)\n"),
            (["-wallet=w", "-nolegacy", "-descriptors", "-legacy", "create"], "Only one of -legacy or -descriptors can be set to true, not both\n"),
            (["-legacy=0", "info"], "The -legacy option can only be used with the 'create' command.\n"),
            (["-descriptors=0", "dump"], "The -descriptors option can only be used with the 'create' command.\n"),
            (["-format=sqlite", "-dumpfile=x", "-legacy", "info"], "The -format option can only be used with the \"createfromdump\" command.\n"),
            (["-dumpfile=x", "-legacy", "salvage"], "The -dumpfile option can only be used with the \"dump\", \"createfromdump\" and \"importfromcoldcard\" commands.\n"),
            (["-legacy", "create"], "Wallet name must be provided when creating a new wallet.\n"),
            (["-wallet=w", "-dumpfile=", "dump"], "No dump file provided. To use dump, -dumpfile=<filename> must be provided.\n"),
            (["-wallet=w", "importfromcoldcard"],
             COLDCARD_WARNING + "To use importfromcoldcard, -dumpfile=<filename> must be provided.\n"),
        ]
        for args, err in cases:
            self.fails(err, *args)
        for args, needle in [(["frobnicate"], "Invalid command 'frobnicate'"), (["-walletdir=x", "info"], "-walletdir"),
                             (["-nodatadir", "info"], "datadir"), (["-unsafesqlitesync", "info"], "-unsafesqlitesync"),
                             (["-help-debug"], "-help-debug"), (["-nowallet", "-frobnicate", "info"], "-frobnicate")]:
            status, _, err = self.tool(*args)
            assert_equal(status, 1)
            assert err.startswith("Error parsing command line arguments: ") and needle in err, err
        proc = subprocess.run([str(self.binary()), "-datadir=/nonexistent/x", "info"], capture_output=True, text=True)
        assert_equal((proc.returncode, proc.stderr), (1, "Error: Specified data directory \"/nonexistent/x\" does not exist.\n"))

    def create_and_info(self):
        status, out, err = self.tool("-wallet=w", "create")
        assert_equal((status, err), (0, ""))
        assert out.startswith("Topping up keypool...\nWallet info\n===========\nName: w\nFormat: sqlite\nDescriptors: yes\n"), out
        status, out, err = self.tool("-wallet=w", "info")
        assert_equal((status, err), (0, ""))
        assert out.startswith("Wallet info\n===========\nName: w\nFormat: sqlite\nDescriptors: yes\nEncrypted: no\n"), out
        assert "Transactions: 0\nAddress Book: 0\n" in out
        status, _, err = self.tool("-wallet=w", "create")
        assert_equal(status, 1)
        assert "Database already exists" in err, err
        status, _, err = self.tool("-wallet=missing", "info")
        assert_equal(status, 1)
        assert "Path does not exist" in err, err

    def dump_read_by_python(self):
        dump = self.datadir / "w.dump"
        status, _, err = self.tool("-wallet=w", "-dumpfile=%s" % dump, "dump")
        assert_equal((status, err), (0, "The dumpfile may contain private keys. To ensure the safety of your Vessaro, do not share the dumpfile.\n"))
        assert_equal(stat.S_IMODE(os.stat(dump).st_mode), 0o600)
        lines = dump.read_text().split("\n")
        assert_equal(lines[-1], "")
        lines = lines[:-1]
        assert_equal(lines[0], MAGIC + ",1")
        assert_equal(lines[1], "format,sqlite")
        assert_equal(lines[-1], "checksum," + checksum(lines[:-1]))
        records = sorted(tuple(line.split(",")) for line in lines[2:-1])
        assert_equal(records, self.wallet_rows("w"))
        self.records = records
        # An existing file is never overwritten.
        status, _, err = self.tool("-wallet=w", "-dumpfile=%s" % dump, "dump")
        assert_equal(status, 1)
        assert err.startswith("File %s already exists." % dump), err
        self.failed_dump_leaves_no_file()

    def failed_dump_leaves_no_file(self):
        """A wallet whose main table has a third column opens, but its statements cannot be prepared: the
        dump fails with its own error, and neither that run nor the next leaves a dump file behind."""
        source = self.datadir / "regtest" / "w" / "wallet.dat"
        target = self.datadir / "regtest" / "threecolumns"
        target.mkdir()
        (target / "wallet.dat").write_bytes(source.read_bytes())
        db = sqlite3.connect(str(target / "wallet.dat"))
        db.execute("ALTER TABLE main ADD COLUMN extra BLOB")
        db.commit()
        db.close()
        dump = self.datadir / "threecolumns.dump"
        for _ in range(2):
            self.fails("Error: Couldn't create cursor into database\n", "-wallet=threecolumns",
                       "-dumpfile=%s" % dump, "dump")
            assert not os.path.lexists(dump)

    def info_counts(self):
        """info reports what the file holds: a wallet of the records of "w" plus one "tx" record paying an
        address, and no address-book row, has one transaction and an empty address book."""
        pay_to = bytes([0x76, 0xa9, 20]) + bytes([0x42] * 20) + bytes([0x88, 0xac])
        tx = (struct.pack("<i", 2) + b"\x01" + bytes([0x11] * 32) + struct.pack("<I", 0) + b"\x00" +
              struct.pack("<I", 0xffffffff) + b"\x01" + struct.pack("<q", 50_000) + text(pay_to) + struct.pack("<I", 0))
        # Inactive state (no block, index 0), no merkle branch, previous transactions, values or order form;
        # the two times, from-me and the spent flag.
        value = (tx + bytes(32) + b"\x00" + struct.pack("<i", 0) + b"\x00" + b"\x00" + b"\x00" +
                 struct.pack("<II", 0, 1_700_000_000) + b"\x00\x00")
        rows = [(bytes.fromhex(k), bytes.fromhex(v)) for k, v in self.records] + [(text(b"tx") + dsha(tx), value)]
        lines = [MAGIC + ",1", "format,sqlite"] + ["%s,%s" % (k.hex(), v.hex()) for k, v in sorted(rows)]
        status, _, err = self.createfromdump("onetx", with_checksum(lines))
        assert_equal((status, err), (0, ""))
        book_types = (text(b"name"), text(b"purpose"), text(b"destdata"))
        book = {k for k, _ in rows if k.startswith(book_types)}
        transactions = [k for k, _ in rows if k.startswith(text(b"tx"))]
        status, out, err = self.tool("-wallet=onetx", "info")
        assert_equal((status, err), (0, ""))
        assert "\nTransactions: %d\nAddress Book: %d\n" % (len(transactions), len(book)) in out, out
        assert_equal((len(transactions), len(book)), (1, 0))

    def createfromdump(self, name, text, *extra):
        path = self.datadir / ("%s.dump" % name)
        path.write_text(text)
        return self.tool("-wallet=%s" % name, "-dumpfile=%s" % path, *extra, "createfromdump")

    def bdb_wallet(self, name, rows):
        """A Berkeley DB wallet file holding the rows, written by createfromdump from a Python dump."""
        lines = [MAGIC + ",1", "format,bdb"] + ["%s,%s" % (k.hex(), v.hex()) for k, v in rows]
        status, _, err = self.createfromdump(name, with_checksum(lines), "-format=bdb")
        assert_equal((status, err), (0, "Warning: BDB-backed wallets have a wallet id that is not currently restored.\n"))
        return self.datadir / "regtest" / name / "wallet.dat"

    def dumped_rows(self, name):
        dump = self.datadir / ("%s.salvaged" % name)
        if dump.exists():
            dump.unlink()
        status, _, err = self.tool("-wallet=%s" % name, "-dumpfile=%s" % dump, "dump")
        # A Berkeley DB file gets its warning before the safety line.
        assert_equal((status, err), (0, "dump: WARNING: BDB-backed wallets have a wallet id that is not currently dumped.\n"
                                        "The dumpfile may contain private keys. To ensure the safety of your Vessaro, do not share the dumpfile.\n"))
        return sorted(tuple(bytes.fromhex(x) for x in line.split(",")) for line in dump.read_text().split("\n")[2:-2])

    @staticmethod
    def damage_a_leaf(path):
        """Breaks the header of one leaf page that holds none of the kept records."""
        data = bytearray(path.read_bytes())
        for pgno in range(len(data) // PAGE):
            page = data[pgno * PAGE:(pgno + 1) * PAGE]
            if page[25] == 5 and not any(kind in page for kind in KEPT_TYPES):
                data[pgno * PAGE + 8:pgno * PAGE + 12] = struct.pack("<I", 99)
                data[pgno * PAGE + 20:pgno * PAGE + 24] = b"\xff" * 4
                path.write_bytes(bytes(data))
                return
        raise AssertionError("no leaf page without key records")

    def salvage(self, name):
        path = self.datadir / "regtest" / name / "wallet.dat"
        before = hashlib.sha256(path.read_bytes()).hexdigest()
        status, out, err = self.tool("-wallet=%s" % name, "salvage")
        backups = [p for p in path.parent.iterdir() if re.fullmatch(r"wallet\.dat\.\d+\.bak", p.name)]
        assert_equal(len(backups), 1)
        # The backup is the damaged file itself, untouched.
        assert_equal(hashlib.sha256(backups[0].read_bytes()).hexdigest(), before)
        assert_equal(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        assert_equal(out, "")
        return status, err

    def incomplete_salvage(self, name):
        path = self.datadir / "regtest" / name / "wallet.dat"
        backup = [p for p in path.parent.iterdir() if re.fullmatch(r"wallet\.dat\.\d+\.bak", p.name)][0]
        return ("Salvage: Not every record of %s could be recovered; the records found are in the new wallet file, "
                "the original is kept in %s." % (path, backup))

    def salvage_cases(self):
        plain_key, bad_key = key_row(7), key_row(8, check=b"\x01" * 32)
        ckey = (text(b"ckey") + text(hd_wallet.pubkey(9)), text(bytes([0x40] * 48)) + dsha(bytes([0x40] * 48)))
        mkey = (text(b"mkey") + struct.pack("<I", 1),
                text(bytes([0xee] * 48)) + text(bytes([0x5a] * 8)) + struct.pack("<II", 0, 25000) + text(b""))
        skip = "WARNING: WalletBatch::Recover skipping key: Error reading wallet database: CPubKey/CPrivKey corrupt\n"
        found_errors = "Salvage: Database salvage found errors, all data may not be recoverable.\n"
        # A healthy file: success without a word, and only the key records stay.
        # A healthy file: success without a word (the warning about the untyped row stays unshown),
        # and only the key records stay.
        short_type = (b"\x05ab", b"\x01")
        self.bdb_wallet("healthy", [plain_key, HDCHAIN_ROW, VERSION_ROW, short_type] + FILLER_ROWS)
        assert_equal(self.salvage("healthy"), (0, ""))
        assert_equal(self.dumped_rows("healthy"), sorted([plain_key, HDCHAIN_ROW]))
        # The internal reader reads the salvaged file too; the dump names the file's format.
        dump = self.datadir / "healthy.internal"
        status, _, err = self.tool("-wallet=healthy", "-withinternalbdb", "-dumpfile=%s" % dump, "dump")
        assert_equal((status, err.startswith("dump: WARNING: BDB-backed wallets")), (0, True))
        lines = dump.read_text().split("\n")
        assert_equal(lines[1], "format,bdb")
        assert_equal(sorted(tuple(bytes.fromhex(x) for x in line.split(",")) for line in lines[2:-2]),
                     sorted([plain_key, HDCHAIN_ROW]))
        # Damaged pages: the errors are reported and the salvage fails, but every key record that
        # loads is written; the one whose check value is wrong is skipped with a warning.
        # Keys that do not begin with a readable type (a length beyond the key, a compact size cut
        # short) are skipped with a warning of their own.
        untyped = "WARNING: WalletBatch::Recover skipping a record whose key has no readable type\n"
        cut_size = (b"\xfd\xff", b"\x01")
        warning_of = {bad_key: skip, short_type: untyped, cut_size: untyped}
        cases = [
            ("damagedplain", [plain_key, bad_key, short_type, cut_size, HDCHAIN_ROW, VERSION_ROW], [plain_key, HDCHAIN_ROW]),
            ("damagedcrypted", [ckey, mkey, HDCHAIN_ROW, VERSION_ROW], [ckey, mkey, HDCHAIN_ROW]),
        ]
        for name, rows, kept in cases:
            self.damage_a_leaf(self.bdb_wallet(name, rows + FILLER_ROWS))
            status, err = self.salvage(name)
            lines = err.split("\n")
            # The aggressive salvage may find an item twice; each row gets its warning. The failure
            # ends with its text, which names the kept original.
            assert_equal((name, status, lines[0], lines[-1]), (name, 1, found_errors[:-1], ""))
            assert_equal(lines[-2], self.incomplete_salvage(name))
            assert_equal(sorted(set(lines[1:-2])), sorted(set(warning_of[row][:-1] for row in rows if row in warning_of)))
            assert_equal(self.dumped_rows(name), sorted(kept))
        # A legacy wallet made by the tool itself: its pages damaged, it keeps every key and the HD
        # chain it had, as its dump before the damage lists them.
        status, out, err = self.tool("-wallet=legacy", "-legacy", "create")
        assert_equal((status, err), (0, ""))
        assert "Format: bdb\nDescriptors: no\n" in out, out
        status, out, err = self.tool("-wallet=legacy2", "-legacy", "-descriptors=0", "create")
        assert_equal((status, err), (0, ""))
        assert out.startswith("Topping up keypool...\nWallet info\n===========\nName: legacy2\nFormat: bdb\nDescriptors: no\n"), out
        kept = [row for row in self.dumped_rows("legacy") if row[0].startswith(KEPT_TYPES)]
        assert len([row for row in kept if row[0].startswith(b"\x03key")]) >= 2000
        self.damage_a_leaf(self.datadir / "regtest" / "legacy" / "wallet.dat")
        status, err = self.salvage("legacy")
        lines = err.split("\n")
        assert_equal((status, lines[0], lines[-1]), (1, found_errors[:-1], ""))
        assert_equal(lines[-2], self.incomplete_salvage("legacy"))
        # The broken page's bytes come out as rows of no known type or as records that do not load.
        assert all(line == untyped[:-1] or line.startswith("WARNING: WalletBatch::Recover skipping ") for line in lines[1:-2]), err
        assert_equal(self.dumped_rows("legacy"), kept)
        # A SQLite wallet is refused before anything is moved; so is a wallet that does not exist.
        sqlite_path = self.datadir / "regtest" / "w" / "wallet.dat"
        self.fails("Failed to load database path '%s'. Data is not in required format.\n" % sqlite_path.parent, "-wallet=w", "salvage")
        assert_equal(sorted(p.name for p in sqlite_path.parent.iterdir()), ["wallet.dat"])
        status, _, err = self.tool("-wallet=nosuchwallet", "salvage")
        assert_equal(status, 1)
        assert "Path does not exist" in err, err

    def createfromdump_cases(self):
        head = [MAGIC + ",1", "format,sqlite"]
        body = ["%s,%s" % r for r in self.records]
        upper = [line.upper() for line in body]
        reordered = list(reversed(body))
        ok_cases = [
            ("valid", with_checksum(head + body)),
            ("upper", with_checksum(head + upper)),
            ("reordered", with_checksum(head + reordered)),
            ("trailing", with_checksum(head + body) + "junk,zz\n"),
        ]
        for name, text in ok_cases:
            status, _, err = self.createfromdump(name, text)
            assert_equal((name, status, err), (name, 0, ""))
            assert_equal(self.wallet_rows(name), self.records)
        # -format overrides the dump's format: a Berkeley DB file holding the same records, with both warnings.
        status, _, err = self.createfromdump("asbdbformat", with_checksum(head + body), "-format=bdb")
        assert_equal((status, err), (0, "Warning: BDB-backed wallets have a wallet id that is not currently restored.\n"
                                        "Warning: Dumpfile wallet format \"sqlite\" does not match command line specified format \"bdb\".\n"))
        assert_equal(self.dumped_rows("asbdbformat"), sorted((bytes.fromhex(k), bytes.fromhex(v)) for k, v in self.records))
        # The round trip: createfromdump then dump gives the same records.
        again = self.datadir / "valid.again"
        assert_equal(self.tool("-wallet=valid", "-dumpfile=%s" % again, "dump")[0], 0)
        assert_equal(sorted(tuple(line.split(",")) for line in again.read_text().split("\n")[2:-2]), self.records)

        bad = checksum(head + body)
        fail_cases = [
            ("nochecksum", "".join(l + "\n" for l in head + body), "Error: Missing checksum\n"),
            ("zerochecksum", "".join(l + "\n" for l in head + body) + "checksum," + "00" * 32 + "\n", "Error: Missing checksum\n"),
            ("short", "".join(l + "\n" for l in head + body) + "checksum," + bad[:62] + "\n", "Error: Checksum is not the correct size\n"),
            ("long", "".join(l + "\n" for l in head + body) + "checksum," + bad + "00\n", "Error: Checksum is not the correct size\n"),
            ("wrongsum", with_checksum(head + body[:-1]).replace("checksum", body[-1] + "\nchecksum"),
             "Error: Dumpfile checksum does not match. Computed %s, expected %s\n" % (checksum(head + body), checksum(head + body[:-1]))),
            ("nothex", with_checksum(head + ["zz,00"]), "Error: Got key that was not hex: zz\n"),
            ("version2", with_checksum([MAGIC + ",2", "format,sqlite"] + body),
             "Error: Dumpfile version is not supported. This version of vessaro-wallet only supports version 1 dumpfiles. Got dumpfile with version 2\n"),
            ("versionx", with_checksum([MAGIC + ",x1", "format,sqlite"] + body), "Error: Unable to parse version x1 as a uint32_t\n"),
            ("badmagic", with_checksum(["NOT_A_DUMP,1", "format,sqlite"] + body),
             "Error: Dumpfile identifier record is incorrect. Got \"NOT_A_DUMP\", expected \"%s\".\n" % MAGIC),
            ("badformatkey", with_checksum([MAGIC + ",1", "fmt,sqlite"] + body),
             "Error: Dumpfile format record is incorrect. Got \"fmt\", expected \"format\".\n"),
            ("unknownformat", with_checksum([MAGIC + ",1", "format,leveldb"] + body),
             "Unknown wallet file format \"leveldb\" provided. Please provide one of \"bdb\" or \"sqlite\".\n"),
        ]
        for name, text, err in fail_cases:
            status, _, got = self.createfromdump(name, text)
            assert_equal((name, status, got), (name, 1, err))
            # Nothing of a failed import stays behind.
            assert not (self.datadir / "regtest" / name).exists(), name
        # The empty name is the default wallet in the wallet directory itself.
        status, _, err = self.createfromdump("", with_checksum(head + body))
        assert_equal((status, err), (0, ""))
        status, out, err = self.tool("info")
        assert_equal((status, err), (0, ""))
        assert out.startswith("Wallet info\n===========\nName: \nFormat: sqlite\n"), out
        self.fails("No dump file provided. To use createfromdump, -dumpfile=<filename> must be provided.\n",
                   "-wallet=x", "createfromdump")
        missing = self.datadir / "missing.dump"
        self.fails("Dump file %s does not exist.\n" % missing, "-wallet=x", "-dumpfile=%s" % missing, "createfromdump")


if __name__ == "__main__":
    VessaroWalletToolTest().main()
