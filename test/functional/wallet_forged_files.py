#!/usr/bin/env python3
"""Forged wallet files, written by test/models/wallet_files.py: vessaro-wallet info and loadwallet
refuse each as corrupt, naming the damage, and neither program ends; the node goes on loading sound
wallets.

- One descriptor record claims 999,999 positions (as many as a load accepts) and a record read
  after the descriptors is damaged (a second active manager for one type): the refusal comes at
  once. Each call is bounded far above what a refusal before the derivation takes and far below
  what deriving the range takes (about a minute).
- An active-manager record whose output type byte is past the enumeration (5 on the external
  chain, 255 on the internal one).
- A descriptor record whose range the key manager cannot keep: a start at its end above the next
  index (the top-up would end the node), a next index below the start (the next address would be
  foreign), a descriptor without a range at a position past 0.
- A records table with a third column: the read statement prepares, the insert does not (the
  refused file must not stay open).

After each refusal a sound file copied over the forged one, at the same path, loads."""

import pathlib
import shutil
import subprocess

from test_framework.authproxy import AuthServiceProxy
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS

CASES = [
    ("wide-range-two-active", "Multiple ScriptpubKeyMans specified for a single type"),
    ("active-type5-external", "Error reading wallet database: active ScriptPubKeyMan record with unknown output type 5"),
    ("active-type255-internal",
     "Error reading wallet database: active ScriptPubKeyMan record with unknown output type 255"),
    ("range-start-at-end", "Error: a descriptor's range [1000,1000) and next index 0 are inconsistent"),
    ("range-start-past-end", "Error: a descriptor's range [2000,1000) and next index 2000 are inconsistent"),
    ("range-next-below-start",
     "Error: a descriptor's range [2147483600,2147483647) and next index 0 are inconsistent"),
    ("range-next-below-start-small", "Error: a descriptor's range [10,12) and next index 2 are inconsistent"),
    ("unranged-past-zero", "Error: a descriptor's range [3,4) and next index 3 are inconsistent"),
    ("third-column", "Error loading the wallet: SQLiteDatabase: Failed to setup SQL statements: SQL logic error"),
]
CALL_TIMEOUT = 30


class ForgedFilesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        self.wallet_files = load("wallet_files")
        for case, damage in CASES:
            self.log.info("Forged file %s" % case)
            self.tool_refuses(case)
            self.loadwallet_refuses(case, damage)

    def tool_refuses(self, case):
        binary = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        datadir = pathlib.Path(self.options.tmpdir) / "tooldata"
        path = datadir / "regtest" / case / "wallet.dat"
        path.parent.mkdir(parents=True)
        self.wallet_files.write(case, str(path))
        proc = subprocess.run([str(binary), "-regtest", "-datadir=%s" % datadir, "-wallet=%s" % case, "info"],
                              capture_output=True, text=True, timeout=CALL_TIMEOUT)
        assert_equal((proc.returncode, proc.stdout, proc.stderr), (1, "", "Error loading %s: Wallet corrupted" % case))

    def loadwallet_refuses(self, case, damage):
        node = self.nodes[0]
        path = node.chain_dir / "wallets" / case / "wallet.dat"
        path.parent.mkdir(parents=True)
        self.wallet_files.write(case, str(path))
        client = AuthServiceProxy(node.url(), timeout=CALL_TIMEOUT)
        with node.assert_debug_log(["[%s] %s" % (case, damage)]):
            assert_raises_rpc_error(-4, "Wallet loading failed. Error loading %s: Wallet corrupted" % path,
                                    client.loadwallet, case)
        assert_equal(node.listwallets(), [])
        # The name is free again, and the node loads a sound wallet.
        node.createwallet("sound-" + case)
        assert_equal(node.listwallets(), ["sound-" + case])
        node.unloadwallet("sound-" + case)
        # Copied in place: a connection left open on the forged file would still hold it.
        sound = pathlib.Path(self.options.tmpdir) / "sound-wallet.dat"
        self.wallet_files.write("plain", str(sound))
        shutil.copyfile(sound, path)
        assert_equal(client.loadwallet(case), {"name": case})
        node.unloadwallet(case)


if __name__ == "__main__":
    ForgedFilesTest().main()
