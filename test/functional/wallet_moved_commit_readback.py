#!/usr/bin/env python3
"""A commit whose last journal sync fails is in the file, and the wallet reads its file back to find that
out before it answers: where the loaded wallet's folder was renamed meanwhile, it reads the file it holds,
where the folder is now, not what the load-time path leads to.

A descriptor wallet is loaded and its folder renamed; lockunspent (a persistent lock: one commit) runs once
only counted, to find its last sync of the wallet's files, and again with that sync refused (EIO): the lock
stands, in the answer, in the session and in the file read again from the folder's new name."""

import os

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, wallet_folder


class WalletMovedCommitReadbackTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        funder = Funder(node)
        wallet = create_wallet(node, "held", descriptors=True)
        funder.pay_to(wallet.getnewaddress(), 100_000_000)
        funder.pay_to(wallet.getnewaddress(), 100_000_000)
        funder.confirm()
        folder = wallet_folder(node, "held")
        node.unloadwallet("held")
        self.stop_node(0)

        workdir = os.path.join(self.options.tmpdir, "faults")
        plan = FaultPlan(calls="sync", thread="httpworker", under=folder.parent, action="EIO")
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
        node.loadwallet("held")
        wallet = node.get_wallet_rpc("held")
        counted, refused = ({"txid": c["txid"], "vout": c["vout"]} for c in wallet.listunspent())
        moved = folder.parent / "held_moved"
        folder.rename(moved)

        plan.rearm(workdir, 0)
        assert_equal(wallet.lockunspent(False, [counted], True), True)
        last = plan.count(workdir)
        assert last > 0

        self.log.info("The last sync of a commit refused in a moved folder: the file holds the lock, and so does the answer")
        plan.rearm(workdir, last)
        outcome = call_rpc(wallet.lockunspent, False, [refused], True)
        fired = plan.fired(workdir)
        plan.disarm(workdir)
        assert fired is not None and fired[2].startswith(str(moved)), fired
        assert_equal(outcome, ("ok", True))
        assert_equal(sorted(wallet.listlockunspent(), key=lambda c: c["txid"]),
                     sorted([counted, refused], key=lambda c: c["txid"]))
        assert not folder.exists()

        node.unloadwallet("held")
        node.loadwallet("held_moved")
        assert_equal(sorted(node.get_wallet_rpc("held_moved").listlockunspent(), key=lambda c: c["txid"]),
                     sorted([counted, refused], key=lambda c: c["txid"]))


if __name__ == "__main__":
    WalletMovedCommitReadbackTest().main()
