#!/usr/bin/env python3
"""A descriptor wallet on a file system that refuses its lock, while no other program holds it, is refused
with the system's own cause, and nothing of it changes; only a lock that another process holds is answered
as a wallet "being used by another instance".

The refusals are the fault library's, for the calls under the wallet's folder only: fcntl's per-process locks
(the library's own) refused with each error, alone or with flock too, which the wallet's file layer turns to
where fcntl takes no lock. The errno texts are the C library's (Python's os.strerror)."""

import errno
import os

from test_framework.faults import FaultPlan, call_rpc, require_library, run_tool
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

REFUSED = ("Wallet file verification failed. SQLiteDatabase: Unable to obtain an exclusive lock on the database: "
           "the file system refused the lock (%s (%d))\n")
HELD = ("SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another instance "
        "of Vessaro Tolvy Zund?")

# (groups refused, errno): each a way a mount refuses the lock call itself.
CASES = [
    ("posixlock", "EIO"),
    ("posixlock", "EPERM"),
    ("posixlock", "EACCES"),
    ("posixlock,flock", "ENOLCK"),
    ("posixlock,flock", "EIO"),
]


class WalletSqliteRefusedLockTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")
        require_library(self.options.build_dir)

    def folder_contents(self, folder):
        return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}

    def run_test(self):
        node = self.nodes[0]
        walletdir = node.chain_dir / "wallets"
        workdir = self.options.tmpdir
        node.createwallet(wallet_name="w", descriptors=True)
        address = node.get_wallet_rpc("w").getnewaddress()
        node.unloadwallet("w")
        before = self.folder_contents(walletdir / "w")

        self.log.info("A lock the file system refuses is named by its cause, not blamed on another instance")
        self.stop_node(0)
        for calls, name in CASES:
            code = getattr(errno, name)
            plan = FaultPlan(calls=calls, action=name, persist=True, under=walletdir / "w")
            self.start_node(0, env=plan.env(self.options.build_dir, workdir, 1, armed=True))
            outcome = call_rpc(node.loadwallet, "w")
            assert_equal(outcome[0], "error")
            assert_equal(outcome[1].error["code"], -4)
            assert_equal(outcome[1].error["message"], REFUSED % (os.strerror(code), code))
            assert plan.fired(workdir) is not None
            assert_equal(node.listwallets(), [])
            self.stop_node(0)
            assert_equal(self.folder_contents(walletdir / "w"), before)

        self.log.info("The wallet loads as it was where the locks are back, and another process meets its hold")
        self.start_node(0)
        node.loadwallet("w")
        assert_equal(node.get_wallet_rpc("w").getaddressinfo(address)["ismine"], True)
        proc = run_tool(self.options.build_dir, {}, ["-regtest", "-datadir=%s" % node.datadir, "-wallet=w", "info"])
        assert_equal(proc.returncode, 1)
        assert HELD in proc.stderr, proc.stderr


if __name__ == "__main__":
    WalletSqliteRefusedLockTest().main()
