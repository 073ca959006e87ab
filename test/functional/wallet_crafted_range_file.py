#!/usr/bin/env python3
"""A wallet file made to cost a load minutes and gigabytes: one descriptor record claims 999,999
positions (as many as a load accepts) and a record read after the descriptors is damaged (a second
active manager for one type). The file is written by test/models/wallet_files.py. vessaro-wallet
info and loadwallet refuse it as corrupt at once, naming the damage, and the node goes on loading
sound wallets. Each call is bounded far above what a refusal before the derivation takes and far
below what deriving the range takes (about a minute)."""

import pathlib
import subprocess

from test_framework.authproxy import AuthServiceProxy
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS

CASE = "wide-range-two-active"
DAMAGE = "Multiple ScriptpubKeyMans specified for a single type"
CALL_TIMEOUT = 30


class CraftedRangeFileTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        self.wallet_files = load("wallet_files")
        self.tool_refuses()
        self.loadwallet_refuses()

    def tool_refuses(self):
        binary = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        datadir = pathlib.Path(self.options.tmpdir) / "tooldata"
        path = datadir / "regtest" / "wide" / "wallet.dat"
        path.parent.mkdir(parents=True)
        self.wallet_files.write(CASE, str(path))
        proc = subprocess.run([str(binary), "-regtest", "-datadir=%s" % datadir, "-wallet=wide", "info"],
                              capture_output=True, text=True, timeout=CALL_TIMEOUT)
        assert_equal((proc.returncode, proc.stdout, proc.stderr), (1, "", "Error loading wide: Wallet corrupted"))

    def loadwallet_refuses(self):
        node = self.nodes[0]
        path = node.chain_dir / "wallets" / "wide" / "wallet.dat"
        path.parent.mkdir(parents=True)
        self.wallet_files.write(CASE, str(path))
        client = AuthServiceProxy(node.url(), timeout=CALL_TIMEOUT)
        with node.assert_debug_log(["[wide] " + DAMAGE]):
            assert_raises_rpc_error(-4, "Wallet loading failed. Error loading %s: Wallet corrupted" % path,
                                    client.loadwallet, "wide")
        assert_equal(node.listwallets(), [])
        # The name is free again, and the node loads a sound wallet.
        node.createwallet("sound")
        assert_equal(node.listwallets(), ["sound"])
        path.unlink()
        self.wallet_files.write("plain", str(path))
        assert_equal(client.loadwallet("wide"), {"name": "wide"})


if __name__ == "__main__":
    CraftedRangeFileTest().main()
