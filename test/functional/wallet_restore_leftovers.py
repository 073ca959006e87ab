#!/usr/bin/env python3
"""restorewallet refused half-way leaves nothing under the name and answers with the cause.

- A legacy backup whose load is refused the folder of its environment (mkdir of "database") or the lock of
  the folder's ".walletlock" (ENOLCK): the failed load's lock file goes with the folder the restore made, so
  the name holds nothing ("Path does not exist"), not a folder a load takes for a wallet in an unknown format,
  and the same restore then works.
- A full disk while the backup is copied: the answer names the full disk, and nothing is left.
"""

import pathlib
import shutil

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS


class WalletRestoreLeftoversTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    @property
    def walletdir(self):
        return self.nodes[0].chain_dir / "wallets"

    def leftovers(self):
        """What is under the name, or staged for it."""
        return sorted(str(p.relative_to(self.walletdir)) for p in self.walletdir.rglob("*")
                      if p.relative_to(self.walletdir).parts[0] == "restored" or ".restored.staged-" in str(p))

    def refused_restore(self, plan, backup, expected_message, at=1):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, at))
        plan.arm(workdir)
        outcome = call_rpc(node.restorewallet, "restored", str(backup))
        fired = plan.fired(workdir)
        plan.disarm(workdir)
        assert fired is not None
        assert_equal(outcome[0], "error")
        expected_message(outcome[1].error["message"])
        assert_equal(self.leftovers(), [])
        loaded = call_rpc(node.loadwallet, "restored")
        assert_equal(loaded[0], "error")
        assert "Path does not exist" in loaded[1].error["message"], loaded[1].error
        self.stop_node(0)
        # The same restore works once the refusal is gone.
        self.start_node(0)
        node.restorewallet("restored", str(backup))
        node.unloadwallet("restored")
        self.stop_node(0)
        shutil.rmtree(self.walletdir / "restored")

    def run_test(self):
        node = self.nodes[0]
        backup = pathlib.Path(self.options.tmpdir) / "legacy.bak"
        node.createwallet(wallet_name="legacy", descriptors=False)
        node.get_wallet_rpc("legacy").backupwallet(str(backup))
        node.unloadwallet("legacy")
        self.stop_node(0)
        restored = self.walletdir / "restored"

        def load_failed(message):
            assert message.startswith("Wallet loading failed.") or message.startswith("Wallet file verification failed."), message

        self.log.info("the environment's folder refused: nothing is left under the name")
        self.refused_restore(FaultPlan(calls="mkdir", action="EACCES", persist=True, thread="httpworker",
                                       under=restored / "database"), backup, load_failed)
        self.log.info("every lock of the folder refused (ENOLCK): nothing is left under the name")
        self.refused_restore(FaultPlan(calls="ofdlock,posixlock,flock", action="ENOLCK", persist=True, thread="httpworker",
                                       under=restored / ".walletlock"), backup, load_failed)

        self.log.info("a full disk while the backup is copied: named as one, nothing left")

        def full_disk(message):
            assert_equal(message, "Failed to restore wallet. Cannot copy the backup file: the disk is full.")
        # The first write under the wallet directory is the staged folder's mark; the disk is full from the
        # copy's first on.
        self.refused_restore(FaultPlan(calls="write", action="ENOSPC", persist=True, thread="httpworker",
                                       under=self.walletdir), backup, full_disk, at=2)


if __name__ == "__main__":
    WalletRestoreLeftoversTest().main()
