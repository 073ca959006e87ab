#!/usr/bin/env python3
"""createwallet with load_on_startup=true, killed at any renaming, removing or syncing call of the command
(the settings file's own, the wallet's publication and what follows it): the next start finds either no
wallet and no start-up entry, or the wallet, listed, and loads it.

The calls of the RPC thread under the chain's folder (the settings file and the wallet directory) are counted
per group; for every K of each group the node runs the command under a kill at the K-th call and is started
again without the library: what is on disk, what settings.json lists and what the start loaded must agree.
Where no wallet was left, a second createwallet of the name works and leaves no record of the first one. A
kill at a write of the command leaves what a kill at the next rename or sync leaves; the kills inside the
wallet's making are wallet_create_faults.py's.
"""

import json

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

ARGS = WALLET_NODE_ARGS + ["-keypool=2"]


class WalletCreateStartupFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    @property
    def walletdir(self):
        return self.nodes[0].chain_dir / "wallets"

    def listed(self):
        path = self.nodes[0].chain_dir / "settings.json"
        if not path.exists():
            return []
        return json.loads(path.read_text()).get("wallet", [])

    def records(self):
        return sorted(str(p) for p in self.walletdir.rglob("*") if "load-on-startup" in p.name or ".staged-" in p.name)

    def check_agrees(self, name, outcome):
        """Started again: the wallet is on disk, listed and loaded, or none of the three."""
        node = self.nodes[0]
        self.start_node(0)
        exists = (self.walletdir / name / "wallet.dat").exists()
        loaded = name in node.listwallets()
        listed = name in self.listed()
        assert_equal((exists, listed, loaded), (exists, exists, exists))
        if outcome[0] == "ok":
            assert exists, outcome
        if not exists:
            node.createwallet(wallet_name=name, load_on_startup=True)
            assert name in self.listed()
        node.unloadwallet(wallet_name=name, load_on_startup=False)
        assert name not in self.listed()
        assert_equal(self.records(), [])
        self.stop_node(0)

    def matrix(self, label, opts, calls):
        node = self.nodes[0]
        counting = FaultPlan(calls=calls, thread="httpworker", under=node.chain_dir)
        self.start_node(0, env=counting.env(self.options.build_dir, self.options.tmpdir, 0))
        counting.arm(self.options.tmpdir)
        node.createwallet(wallet_name="count_%s_%s" % (label, calls), load_on_startup=True, **opts)
        total = counting.count(self.options.tmpdir)
        node.unloadwallet(wallet_name="count_%s_%s" % (label, calls), load_on_startup=False)
        self.stop_node(0)
        assert total > 0, total
        self.log.info("%s, calls %s: %d, every K", label, calls, total)
        plan = FaultPlan(calls=calls, thread="httpworker", under=node.chain_dir)
        for k in range(1, total + 2):
            name = "%s_%s_%d" % (label, calls.replace(",", ""), k)
            self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, k))
            plan.arm(self.options.tmpdir)
            outcome = call_rpc(node.createwallet, wallet_name=name, load_on_startup=True, **opts)
            if outcome[0] == "gone":
                node.wait_until_stopped(expected_status=-9)
            else:
                assert_equal(outcome[0], "ok")
                self.stop_node(0)
            self.check_agrees(name, outcome)

    def run_test(self):
        self.stop_node(0)
        self.walletdir.mkdir(parents=True, exist_ok=True)
        for label, opts in [("desc", {}), ("enc", {"passphrase": "faults"})]:
            for calls in ["rename,unlink,mkdir,rmdir", "sync"]:
                self.matrix(label, opts, calls)


if __name__ == "__main__":
    WalletCreateStartupFaultsTest().main()
