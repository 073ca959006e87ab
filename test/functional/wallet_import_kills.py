#!/usr/bin/env python3
"""importdescriptors killed at the K-th file-system call of its command: a ranged descriptor with a
timestamp, whose address was paid in an earlier block, is imported into a blank descriptor wallet, and the
node is ended as SIGKILL would at each sampled K (every changing call of the RPC thread under the wallet's
folder: writes, syncs, renames, unlinks, truncations). Loaded again without the fault library, the wallet
holds the descriptor with the range of a whole import and the paid coins, found by the load without a rescan by
hand, or it holds neither; an answer that came back says which. The import then works again and finds the
coins. The K are sampled with k_values (limit 20) from a seed printed in the log (VESSARO_FAULT_SEED repeats
a run); each K costs two starts of the node."""

import shutil

from test_framework.faults import FaultPlan, call_rpc, k_values, library_built, seed_from_env
from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, wallet_folder

AMOUNT = 3_000_000
RANGE = [0, 30]


class ImportKillTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")
        if not library_built(self.options.build_dir):
            raise SkipTest("the fault injection library is not built")

    def start(self, env=None):
        self.node.start(WALLET_NODE_ARGS + ["-wallet=dest"], env=env)
        self.node.wait_for_rpc_connection()
        return self.node.get_wallet_rpc("dest")

    def import_at(self, at):
        """Puts the blank wallet back, starts the node under the plan at K=`at` and imports; the outcome."""
        shutil.rmtree(self.folder)
        shutil.copytree(self.saved, self.folder)
        dest = self.start(env=self.plan.env(self.options.build_dir, self.work, at))
        self.plan.arm(self.work)
        outcome, result = call_rpc(dest.importdescriptors, self.request)
        if outcome == "gone":
            self.node.wait_until_stopped(expected_status=-9)
        else:
            self.node.stop()
        return outcome, result

    def check_left(self, outcome, result, where):
        """Loads the wallet without the library: it holds the descriptor and the coins, or neither, as
        the answer (when one came) says; the import then works again."""
        dest = self.start()
        held = self.public in [d["desc"] for d in dest.listdescriptors()["descriptors"]]
        if outcome == "ok":
            assert_equal(result[0]["success"], held)
        else:
            assert outcome == "gone", (where, outcome, result)
        if held:
            # The range of a whole import: the one asked for, topped up to the pool size.
            ranges = [d["range"] for d in dest.listdescriptors()["descriptors"] if d["desc"] == self.public]
            if self.full_range is None:
                self.full_range = ranges
            assert_equal(ranges, self.full_range)
        assert_equal(dest.getbalance(), self.balance if held else 0)
        # A descriptor held already is imported again with its whole range (a smaller one is refused).
        again = dest.importdescriptors([dict(self.request[0], range=self.full_range[0] if held else RANGE)])
        assert_equal(again[0]["success"], True)
        assert_equal(dest.getbalance(), self.balance)
        self.node.stop()

    def run_test(self):
        self.node = self.nodes[0]
        funder = Funder(self.node)
        source = create_wallet(self.node, "source")
        funder.pay([(source.getnewaddress(address_type="bech32"), AMOUNT)])
        funder.confirm(1)
        self.balance = source.getbalance()
        private = next(d for d in source.listdescriptors(True)["descriptors"]
                       if d["desc"].startswith("wpkh(") and not d.get("internal", False))
        self.public = next(d for d in source.listdescriptors()["descriptors"]
                           if d["desc"].startswith("wpkh(") and not d.get("internal", False))["desc"]
        self.request = [{"desc": private["desc"], "timestamp": 0, "range": RANGE}]
        self.full_range = None
        create_wallet(self.node, "dest", blank=True)
        self.node.stop()
        self.folder = wallet_folder(self.node, "dest")
        self.saved = self.options.tmpdir + "/dest.saved"
        shutil.copytree(self.folder, self.saved)
        self.work = self.options.tmpdir + "/faults"
        self.plan = FaultPlan(thread="httpworker", under=self.folder)

        outcome, result = self.import_at(0)
        assert_equal((outcome, result[0]["success"]), ("ok", True))
        count = self.plan.count(self.work)
        assert count > 0, count
        self.check_left(outcome, result, "count")

        seed = seed_from_env()
        self.log.info("importdescriptors makes %d counted calls; killing at sampled K (seed %d)", count, seed)
        for k in k_values(count, limit=20, seed=seed):
            outcome, result = self.import_at(k)
            self.check_left(outcome, result, "K=%d %s" % (k, self.plan.fired(self.work)))


if __name__ == "__main__":
    ImportKillTest().main()
