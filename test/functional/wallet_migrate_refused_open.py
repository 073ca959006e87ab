#!/usr/bin/env python3
"""A migration that cannot go on after it unloaded the wallet loads it again.

A loaded legacy wallet is migrated with the K-th open of its data file by the command refused (EACCES), for
every K: the unload's own opens (its log sequence numbers then stay unreset, and the read of the file is
refused), the read, the backup, the storage move. Whatever the answer, the wallet is loaded afterwards under
its name, as the legacy wallet it was (an error) or migrated (success), and its address is its own.
"""

import shutil

from test_framework.faults import FaultPlan, call_rpc, k_values, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

BASE_ARGS = WALLET_NODE_ARGS + ["-nowallet", "-keypool=2"]


class WalletMigrateRefusedOpenTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [BASE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")
        require_library(self.options.build_dir)

    def migrate_at(self, plan, k):
        """Migrates the saved wallet with the K-th open refused: the answer ("ok" or "error")."""
        node = self.nodes[0]
        self.stop_node(0)
        shutil.rmtree(self.folder)
        shutil.copytree(self.saved, self.folder)
        node.start(BASE_ARGS + ["-wallet=lg"], env=plan.env(self.options.build_dir, self.workdir, k))
        node.wait_for_rpc_connection()
        plan.arm(self.workdir)
        outcome, _ = call_rpc(node.migratewallet, "lg")
        return outcome

    def run_test(self):
        node = self.nodes[0]
        self.workdir = self.options.tmpdir + "/faults"
        node.createwallet(wallet_name="lg", descriptors=False)
        address = node.get_wallet_rpc("lg").getnewaddress()
        node.unloadwallet("lg")
        self.folder = wallet_folder(node, "lg")
        self.saved = self.folder.with_name("lg.saved")
        shutil.copytree(self.folder, self.saved)

        plan = FaultPlan(calls="open", action="EACCES", thread="httpworker", under=self.folder / "wallet.dat")
        assert_equal(self.migrate_at(plan, 0), "ok")
        total = plan.count(self.workdir)
        self.log.info("The migration opens the data file %d times; each refused in turn" % total)
        for k in k_values(total):
            outcome = self.migrate_at(plan, k)
            assert_equal(node.listwallets(), ["lg"])
            wallet = node.get_wallet_rpc("lg")
            assert_equal(wallet.getwalletinfo()["descriptors"], outcome == "ok")
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)


if __name__ == "__main__":
    WalletMigrateRefusedOpenTest().main()
