#!/usr/bin/env python3
"""A command that a full disk stops names the cause in its answer: keypoolrefill, encryptwallet and the first
steps of migratewallet (its mark, its backup, its staging folder), with every write from the K-th on refused
(ENOSPC), for every K of those steps. The wallet is as before each time: it loads with its address, and the
command succeeds once the disk has room again. Then a migratewallet of a loaded legacy wallet with one open,
write or sync refused (EIO) at each K of its first calls: where the close before the migration left the file
not flushed, the answer says that the close was refused and why. The plan is aimed again for each K."""

import pathlib

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder

FULL_DISK_CALLS = "write,sync,rename,mkdir,truncate,link"
CAUSES = ("the disk is full", "No space left on device")


class WalletRefusedWriteCausesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=2"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")
        require_library(self.options.build_dir)

    def refused(self, k, method, *args):
        """The answer of a command run with every write from the K-th on refused: (outcome, message)."""
        self.plan.rearm(self.workdir, k)
        outcome, result = call_rpc(method, *args)
        fired = self.plan.fired(self.workdir)
        self.plan.disarm(self.workdir)
        message = result.error["message"] if outcome == "error" else None
        return outcome, message, fired

    def run_test(self):
        node = self.nodes[0]
        self.workdir = pathlib.Path(self.options.tmpdir)
        walletdir = wallet_folder(node, "")
        self.plan = FaultPlan(calls=FULL_DISK_CALLS, action="ENOSPC", persist=True, thread="httpworker", under=walletdir)
        self.stop_node(0)
        self.start_node(0, self.extra_args[0], env=self.plan.env(self.options.build_dir, self.workdir, 0, rearm=True))
        self.log.info("keypoolrefill and encryptwallet on a full disk")
        for k in (1, 2, 3):
            wallet = create_wallet(node, "r%d" % k)
            outcome, message, fired = self.refused(k, wallet.keypoolrefill, 20)
            assert_equal((outcome, fired is not None), ("error", True))
            assert message.startswith("Error refreshing keypool.") and any(c in message for c in CAUSES), message
            wallet.keypoolrefill(20)
            wallet = create_wallet(node, "e%d" % k)
            outcome, message, fired = self.refused(k, wallet.encryptwallet, "pw")
            assert_equal((outcome, fired is not None), ("error", True))
            assert message.startswith("Error: Failed to encrypt the wallet.") and any(c in message for c in CAUSES), message
            assert "unlocked_until" not in wallet.getwalletinfo()
            wallet.encryptwallet("pw")

        self.log.info("The first steps of migratewallet on a full disk: its mark, its backup, its staging folder")
        steps = []
        k = 0
        while True:
            k += 1
            name = "l%d" % k
            legacy = create_wallet(node, name, descriptors=False)
            address = legacy.getnewaddress()
            node.unloadwallet(name)
            outcome, message, fired = self.refused(k, node.migratewallet, name)
            assert_equal((outcome, fired is not None), ("error", True))
            # The storage's own creation is the database's to word.
            if message.startswith("Error: Unable to create the SQLite database"):
                break
            assert any(c in message for c in CAUSES), (k, message)
            steps.append(message.split(" ")[3])
            node.loadwallet(name)
            wallet = node.get_wallet_rpc(name)
            assert_equal(wallet.getwalletinfo()["descriptors"], False)
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)
            node.unloadwallet(name)
        self.log.info("%d refused writes named: %s", k - 1, steps)
        for step in ("write", "make", "create"):
            assert step in steps, steps
        assert_equal(node.migratewallet(name)["wallet_name"], name)

        self.log.info("A loaded legacy wallet whose close for the migration is refused (one open, write or sync)")
        self.plan = FaultPlan(calls="open,write,sync", action="EIO", thread="httpworker", under=walletdir)
        self.stop_node(0)
        self.start_node(0, self.extra_args[0], env=self.plan.env(self.options.build_dir, self.workdir, 0, rearm=True))
        unflushed = 0
        for k in range(1, 21):
            name = "c%d" % k
            legacy = create_wallet(node, name, descriptors=False)
            address = legacy.getnewaddress()
            outcome, message, fired = self.refused(k, node.migratewallet, name)
            if outcome == "error" and "LSNs are not reset" in message:
                unflushed += 1
                assert "Its last close was refused: Input/output error." in message, (k, message)
            if name not in node.listwallets():
                node.loadwallet(name)
            assert_equal(node.get_wallet_rpc(name).getaddressinfo(address)["ismine"], True)
            node.unloadwallet(name)
        self.log.info("%d closes left the file not flushed", unflushed)
        assert unflushed > 0

if __name__ == "__main__":
    WalletRefusedWriteCausesTest().main()
