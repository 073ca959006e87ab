#!/usr/bin/env python3
"""A migratewallet whose K-th removal of a file (unlink) is refused, for every K of its removals, on a wallet
directory where unnamed files are refused (a FUSE mount, so that the node's probe of a folder stands under a
hidden name that has to be removed) and on a plain one. Two wallets each time: one in a folder of its own that
watches a foreign address (so the migration makes a "_watchonly" side wallet) and a bare legacy file at the top
of the wallet directory. Whatever the answer, the next load of the wallet leaves no mark, staging folder or side
wallet's mark behind, and the wallet loads with its address, migrated when the answer was success and legacy
when it was an error. The plan is aimed again for each K on one node."""

import pathlib
import shutil

from test_framework.faults import FaultPlan, RefusingMount, call_rpc, every_k, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet

LEFTOVER_SUFFIXES = (".migrating", ".migration", ".migration-staging", ".migration-side", ".migration-copy")


class WalletMigrateRefusedUnlinksTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=2"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")
        require_library(self.options.build_dir)

    def legacy(self, name, bare):
        """A legacy wallet `name` (a bare file of the wallet directory when `bare`), unloaded: its address."""
        node = self.nodes[0]
        made = name + "_source" if bare else name
        wallet = create_wallet(node, made, descriptors=False)
        address = wallet.getnewaddress("", "legacy")
        if not bare:
            wallet.importaddress(self.foreign)
        node.unloadwallet(made)
        if bare:
            shutil.copyfile(self.walletdir / made / "wallet.dat", self.walletdir / name)
            shutil.rmtree(self.walletdir / made)
        return address

    def leftovers(self):
        return sorted(str(p.relative_to(self.walletdir)) for p in self.walletdir.rglob("*")
                      if p.name.endswith(LEFTOVER_SUFFIXES))

    def migrate(self, name, bare, k):
        """Migrates a new wallet `name` with its K-th unlink refused (0: only counted), then loads it again."""
        node = self.nodes[0]
        address = self.legacy(name, bare)
        self.plan.rearm(self.workdir, k)
        outcome, result = call_rpc(node.migratewallet, name)
        self.counted = self.plan.count(self.workdir)
        self.plan.disarm(self.workdir)
        assert outcome in ("ok", "error"), (k, outcome, result)
        for loaded in node.listwallets():
            node.unloadwallet(loaded)
        # The next open settles what the migration's marks still name.
        node.loadwallet(name)
        wallet = node.get_wallet_rpc(name)
        assert_equal(wallet.getwalletinfo()["descriptors"], outcome == "ok")
        assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        node.unloadwallet(name)
        side = name + "_watchonly"
        if outcome == "ok" and not bare:
            node.loadwallet(side)
            assert_equal(node.get_wallet_rpc(side).getaddressinfo(self.foreign)["ismine"], True)
            node.unloadwallet(side)
        elif outcome == "error":
            assert not (self.walletdir / side).exists(), (k, side)
        left = self.leftovers()
        assert not left, (k, result, left)
        return outcome

    def sweep(self, walletdir, label):
        node = self.nodes[0]
        # The side wallets made are in the start-up list: a run on another wallet directory starts without it.
        (node.chain_dir / "settings.json").unlink(missing_ok=True)
        self.walletdir = walletdir
        walletdir.mkdir(parents=True, exist_ok=True)
        self.plan = FaultPlan(calls="unlink", action="EIO", thread="httpworker", under=walletdir)
        node.start(WALLET_NODE_ARGS + ["-keypool=2", "-walletdir=%s" % walletdir],
                   env=self.plan.env(self.options.build_dir, self.workdir, 0, rearm=True))
        node.wait_for_rpc_connection()
        foreign_wallet = create_wallet(node, "foreign")
        self.foreign = foreign_wallet.getnewaddress("", "legacy")
        node.unloadwallet("foreign")
        for bare in (False, True):
            kind = "b" if bare else "w"
            suffix = ".dat" if bare else ""
            assert_equal(self.migrate("%s0%s" % (kind, suffix), bare, 0), "ok")
            count = self.counted
            answers = [self.migrate("%s%d%s" % (kind, k, suffix), bare, k) for k in every_k(count)]
            self.log.info("%s, %s: %d unlinks, answers %s", label, "a bare file" if bare else "a wallet folder",
                          count, answers)
        self.stop_node(0)

    def run_test(self):
        self.workdir = pathlib.Path(self.options.tmpdir)
        self.stop_node(0)
        with RefusingMount(self.workdir / "refusing source", self.workdir / "refusing") as mount:
            if mount.mounted:
                self.sweep(mount.target / "wallets", "unnamed files refused")
            else:
                self.log.info("bindfs unavailable: a wallet directory that refuses unnamed files not tried")
        self.sweep(self.workdir / "plain" / "wallets", "a plain wallet directory")
        (self.nodes[0].chain_dir / "settings.json").unlink(missing_ok=True)
        self.start_node(0)


if __name__ == "__main__":
    WalletMigrateRefusedUnlinksTest().main()
