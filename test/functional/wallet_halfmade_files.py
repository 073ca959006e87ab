#!/usr/bin/env python3
"""A wallet file holding records but no keys, whose flags make it neither blank nor keyless (what a creation
cut off between its writes left before creations were made whole), is refused with its text by loadwallet,
at start-up, by the tool's info and by createfromdump of its dump: never set up as a new wallet with a seed of
its own, never an abort of the node, and never written into by the load that refuses it (so that a file without
any record is not called incomplete by the next one). A file without any record is refused too; one whose
flags make it blank loads.

The files are made from a wallet of the tool by deleting records with Python's sqlite3."""

import sqlite3

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

INCOMPLETE = ("Wallet file is incomplete: it holds records but no keys and is neither blank nor without private keys "
              "(its creation did not finish)")
FLAGS_KEY = bytes([5]) + b"flags"
MINVERSION_KEY = bytes([10]) + b"minversion"
DESCRIPTORS = 1 << 34
BLANK = 1 << 33


class WalletHalfMadeFilesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def tool(self, *args):
        import subprocess
        binary = self.nodes[0].binary.parent / "vessaro-wallet"
        proc = subprocess.run([str(binary), "-regtest", "-datadir=%s" % self.nodes[0].datadir] + list(args),
                              capture_output=True, text=True, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    @staticmethod
    def records(path):
        db = sqlite3.connect(str(path))
        rows = {bytes(key): bytes(value) for (key, value) in db.execute("SELECT key, value FROM main")}
        db.close()
        return rows

    def half_made(self, name, keep, flags=None):
        """A descriptor wallet `name` whose records are cut down to the keys in `keep` (with the flags
        record set to `flags` when given)."""
        assert_equal(self.tool("-wallet=%s" % name, "-descriptors", "create")[0], 0)
        path = wallet_folder(self.nodes[0], name) / "wallet.dat"
        db = sqlite3.connect(str(path))
        for (key,) in db.execute("SELECT key FROM main").fetchall():
            if bytes(key) not in keep:
                db.execute("DELETE FROM main WHERE key = ?", (key,))
        if flags is not None:
            db.execute("UPDATE main SET value = ? WHERE key = ?", (flags.to_bytes(8, "little"), FLAGS_KEY))
        db.commit()
        db.close()
        return path

    def run_test(self):
        node = self.nodes[0]
        self.stop_node(0)
        cases = [
            ("flagsonly", {FLAGS_KEY, MINVERSION_KEY}, None, INCOMPLETE),
            ("noflags", {MINVERSION_KEY}, None, INCOMPLETE),
            ("norecords", set(), None, "Wallet file holds no wallet"),
            ("blankflags", {FLAGS_KEY, MINVERSION_KEY}, DESCRIPTORS | BLANK, None),
        ]
        paths = {name: self.half_made(name, keep, flags) for name, keep, flags, _ in cases}
        self.start_node(0)

        self.log.info("loadwallet refuses each incomplete file with its text; the node runs on")
        for name, _, _, text in cases:
            if text is None:
                node.loadwallet(name)
                wallet = node.get_wallet_rpc(name)
                assert_equal(wallet.getwalletinfo()["keypoolsize"], 0)
                assert_raises_rpc_error(-4, None, wallet.getnewaddress)
                node.unloadwallet(name)
                continue
            before = self.records(paths[name])
            assert_raises_rpc_error(-4, "Wallet loading failed. Error loading %s: %s" % (paths[name], text),
                                    node.loadwallet, name)
            assert_equal(node.listwallets(), [])
            # Refused, and nothing written into it (not even the client version a load stores): a
            # second load says the same.
            assert_raises_rpc_error(-4, text, node.loadwallet, name)
            assert_equal(self.records(paths[name]), before)
        node.uptime()

        self.log.info("the tool's info refuses them the same way, as often as it is run, and writes nothing")
        for name, _, _, text in cases:
            if text is None:
                continue
            before = self.records(paths[name])
            for _ in range(2):
                assert_equal(self.tool("-wallet=%s" % name, "info")[::2], (1, "Error loading %s: %s\n" % (name, text)))
                assert_equal(self.records(paths[name]), before)

        self.log.info("at start-up: an init error with the text, not an abort")
        self.stop_node(0)
        stderr = node.assert_start_raises_init_error(WALLET_NODE_ARGS + ["-wallet=flagsonly"])
        assert INCOMPLETE in stderr, stderr
        assert "Assertion" not in stderr, stderr

        self.log.info("createfromdump of such a file's dump: refused, nothing made under the name")
        dump = node.datadir / "flagsonly.dump"
        status, _, err = self.tool("-wallet=flagsonly", "-dumpfile=%s" % dump, "dump")
        assert_equal(status, 0)
        status, _, err = self.tool("-wallet=fromdump", "-dumpfile=%s" % dump, "createfromdump")
        target = wallet_folder(node, "fromdump")
        assert_equal((status, err), (1, "Error loading %s: %s\n" % (target / "wallet.dat", INCOMPLETE)))
        assert not target.exists()
        assert_equal(sorted(p.name for p in target.parent.iterdir() if ".staged-" in p.name), [])


if __name__ == "__main__":
    WalletHalfMadeFilesTest().main()
