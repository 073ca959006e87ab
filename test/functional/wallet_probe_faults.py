#!/usr/bin/env python3
"""createwallet on a wallet directory that refuses unnamed files (a FUSE mount), where the probe of the new
wallet's folder stands under a hidden name with a record in the data directory: with the K-th removal
(unlink) or the K-th sync of the command refused once, for every K. Whatever the answer, the next probe of
a folder, or the next start, removes the probe's hidden file and its record: nothing of the program's own
probes stays in the wallet directory, and no record of one in the data directory. A full disk under the
records is named as the cause of a refused createwallet, with the folder that is full."""

import pathlib
import re

from test_framework.faults import FaultPlan, RefusingMount, call_rpc, every_k, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

ARGS = WALLET_NODE_ARGS + ["-keypool=2"]
PROBE = re.compile(r"\.writability-probe\.vx-[0-9a-f]{16}\.part")


class WalletProbeFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")
        require_library(self.options.build_dir)

    @property
    def records(self):
        return self.nodes[0].chain_dir / "hiddennames"

    def leftovers(self):
        """The probes' hidden files in the wallet directory, and the records in the data directory."""
        probes = sorted(str(p.relative_to(self.walletdir)) for p in self.walletdir.rglob("*") if PROBE.fullmatch(p.name))
        records = sorted(p.name for p in self.records.iterdir()) if self.records.exists() else []
        return probes, records

    def create(self, name, k):
        """createwallet `name` with the K-th counted call refused (0: only counted): its outcome. A name
        ending in "_in" is made in a folder that is there already (its data file staged inside it)."""
        node = self.nodes[0]
        if name.endswith("_in"):
            (self.walletdir / name).mkdir()
        self.plan.rearm(self.workdir, k)
        outcome, result = call_rpc(node.createwallet, name)
        self.counted = self.plan.count(self.workdir)
        fired = self.plan.fired(self.workdir)
        self.plan.disarm(self.workdir)
        assert outcome in ("ok", "error"), (k, outcome, result)
        if outcome == "ok":
            node.unloadwallet(name)
        return outcome, fired

    def sweep(self, calls, suffix):
        node = self.nodes[0]
        self.plan = FaultPlan(calls=calls, action="EIO", thread="httpworker")
        node.start(ARGS + ["-walletdir=%s" % self.walletdir], env=self.plan.env(self.options.build_dir, self.workdir, 0, rearm=True))
        node.wait_for_rpc_connection()
        assert_equal(self.create("%s_0%s" % (calls, suffix), 0)[0], "ok")
        count = self.counted
        assert_equal(self.leftovers(), ([], []))
        left_by = []
        for k in every_k(count):
            outcome, fired = self.create("%s_%d%s" % (calls, k, suffix), k)
            if self.leftovers() != ([], []):
                left_by.append((k, outcome, fired))
            # The next probe of any folder removes what the refused call left.
            self.create("%s_%d_next%s" % (calls, k, suffix), 0)
            assert_equal((k, fired, self.leftovers()), (k, fired, ([], [])))
        self.log.info("%s refused%s: %d calls, leftovers of the probe until the next one at %s", calls,
                      " (a folder that is there)" if suffix else "", count, left_by)
        # The next start, as well: the last refusal that left something, and a restart.
        if left_by:
            k = left_by[-1][0]
            self.create("%s_%d_again%s" % (calls, k, suffix), k)
            assert self.leftovers() != ([], [])
            self.restart_node(0, ARGS + ["-walletdir=%s" % self.walletdir])
            assert_equal(self.leftovers(), ([], []))
        self.stop_node(0)

    def full_record_folder(self):
        """The folder of the hidden names' records on a full disk: createwallet names that cause and that
        folder, not the writability of a folder the user never named, and leaves nothing."""
        node = self.nodes[0]
        self.records.mkdir(parents=True, exist_ok=True)
        plan = FaultPlan(calls="open,write,mkdir", action="ENOSPC", persist=True, thread="httpworker", under=self.records)
        node.start(ARGS + ["-walletdir=%s" % self.walletdir], env=plan.env(self.options.build_dir, self.workdir, 1, rearm=True))
        node.wait_for_rpc_connection()
        plan.rearm(self.workdir, 1)
        outcome, result = call_rpc(node.createwallet, "full")
        plan.disarm(self.workdir)
        assert_equal(outcome, "error")
        message = result.error["message"]
        self.log.info("a full record folder: %s", message)
        assert "the disk is full" in message and str(self.records) in message, message
        assert "not writable" not in message, message
        assert not (self.walletdir / "full").exists()
        assert_equal([p.name for p in self.walletdir.iterdir() if ".staged-" in p.name], [])
        node.createwallet("full")
        assert_equal(self.leftovers(), ([], []))
        self.stop_node(0)

    def run_test(self):
        self.workdir = pathlib.Path(self.options.tmpdir)
        self.stop_node(0)
        with RefusingMount(self.workdir / "refusing source", self.workdir / "refusing") as mount:
            if not mount.mounted:
                self.log.info("bindfs unavailable: a wallet directory that refuses unnamed files not tried")
                self.start_node(0)
                return
            self.walletdir = mount.target / "wallets"
            self.walletdir.mkdir(parents=True, exist_ok=True)
            for calls in ("unlink", "sync"):
                for suffix in ("", "_in"):
                    self.sweep(calls, suffix)
            self.full_record_folder()
        self.start_node(0)


if __name__ == "__main__":
    WalletProbeFaultsTest().main()
