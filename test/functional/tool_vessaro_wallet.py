#!/usr/bin/env python3
"""vessaro-wallet run as a program on scratch regtest data directories: the start-up and option
messages with their exit statuses; create then info; dump read back by Python (magic, format, hex
records equal to the rows Python's sqlite3 reads, checksum recomputed as double SHA-256 over the
lines, owner-only file mode); createfromdump of dumps Python writes, valid and damaged; and
createfromdump followed by dump giving the same records. No node is needed."""

import hashlib
import os
import pathlib
import sqlite3
import stat
import subprocess

from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.util import assert_equal

MAGIC = "VESSARO_KEEL_WALLET_DUMP"


def checksum(lines):
    data = "".join(line + "\n" for line in lines).encode()
    return hashlib.sha256(hashlib.sha256(data).digest()).hexdigest()


def with_checksum(lines):
    return "".join(line + "\n" for line in lines) + "checksum,%s\n" % checksum(lines)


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
        self.createfromdump_cases()

    def start_up_messages(self):
        proc = subprocess.run([str(self.binary())], capture_output=True, text=True, timeout=60)
        assert_equal((proc.returncode, proc.stderr), (1, "Error: too few parameters\n"))
        assert proc.stdout.startswith("Vessaro Tolvy Zund vessaro-wallet utility version ")
        assert "\nUsage: vessaro-wallet [options] <command>\n" in proc.stdout
        status, out, err = self.tool("-help")
        assert_equal((status, err), (0, ""))
        assert "\nCommands:\n" in out and "-walletdir" not in out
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
            (["-wallet=w", "-dumpfile=", "dump"], "No dump file provided. To use dump, -dumpfile=<filename> must be provided.\n"),
            (["-wallet=w", "importfromcoldcard"], "Invalid command: importfromcoldcard\n"),
        ]
        for args, err in cases:
            self.fails(err, *args)
        for args, needle in [(["frobnicate"], "Invalid command 'frobnicate'"), (["-walletdir=x", "info"], "-walletdir"),
                             (["-nodatadir", "info"], "datadir")]:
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

    def createfromdump(self, name, text, *extra):
        path = self.datadir / ("%s.dump" % name)
        path.write_text(text)
        return self.tool("-wallet=%s" % name, "-dumpfile=%s" % path, *extra, "createfromdump")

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
        status, _, err = self.createfromdump("asbdbformat", with_checksum(head + body), "-format=bdb")
        if status == 0:
            assert_equal(err, "Warning: BDB-backed wallets have a wallet id that is not currently restored.\n"
                              "Warning: Dumpfile wallet format \"sqlite\" does not match command line specified format \"bdb\".\n")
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
        self.fails("No dump file provided. To use createfromdump, -dumpfile=<filename> must be provided.\n",
                   "-wallet=x", "createfromdump")
        missing = self.datadir / "missing.dump"
        self.fails("Dump file %s does not exist.\n" % missing, "-wallet=x", "-dumpfile=%s" % missing, "createfromdump")


if __name__ == "__main__":
    VessaroWalletToolTest().main()
