#!/usr/bin/env python3
"""backupwallet to a relative name, over an older backup, killed at the rename that puts the new copy in place,
leaves the older backup under the name and two hidden copies of the wallet beside it (the new one and the older
one's link). What removes them is the record in the data directory: a run of vessaro-wallet from another working
folder removes them, and so does the next start of the node from another working folder. Neither touches the
older backup, nor a user's file named like a hidden copy in the folder the run starts in.
"""

import pathlib
import re
import subprocess

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet

HIDDEN = re.compile(r"\.backup\.dat\.vx-[0-9a-f]{16}\.part")


class WalletBackupRelativeTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def start_in(self, cwd, env=None):
        node = self.nodes[0]
        if node.running:
            self.stop_node(0)
        # The build directory may be given relative to the test's own working folder.
        node.binary = node.binary.resolve()
        node.start(WALLET_NODE_ARGS + ["-wallet=w"], cwd=str(cwd), env=env)
        node.wait_for_rpc_connection()

    def hidden_in(self, folder):
        return sorted(p.name for p in folder.iterdir() if HIDDEN.fullmatch(p.name))

    def killed_backup(self, here, k):
        """A backup to "backup.dat" from `here`, killed at the K-th rename of the RPC thread."""
        workdir = self.options.tmpdir
        plan = FaultPlan(calls="rename", thread="httpworker")
        self.start_in(here, plan.env(self.options.build_dir, workdir, k))
        plan.arm(workdir)
        outcome, _ = call_rpc(self.nodes[0].get_wallet_rpc("w").backupwallet, "backup.dat")
        assert_equal(outcome, "gone")
        fired = plan.fired(workdir)
        assert fired is not None and fired[1].startswith("rename"), fired
        self.nodes[0].wait_until_stopped(expected_status=-9)
        assert_equal(len(self.hidden_in(here)), 2)
        assert_equal((here / "backup.dat").read_bytes(), self.older)

    def run_test(self):
        tmp = pathlib.Path(self.options.tmpdir)
        here, elsewhere = tmp / "here", tmp / "elsewhere"
        here.mkdir()
        elsewhere.mkdir()
        # A user's own file named like a hidden copy, in the folder the later runs start in.
        lookalike = elsewhere / ".backup.dat.vx-0123456789abcdef.part"
        lookalike.write_text("the user's own")

        create_wallet(self.nodes[0], "w", descriptors=True)
        self.start_in(here)
        wallet = self.nodes[0].get_wallet_rpc("w")
        wallet.backupwallet("backup.dat")
        self.older = (here / "backup.dat").read_bytes()

        # The rename that puts the copy over the older backup, found by counting a backup that runs through.
        workdir = self.options.tmpdir
        counting = FaultPlan(calls="rename", thread="httpworker")
        self.start_in(here, counting.env(self.options.build_dir, workdir, 0))
        counting.arm(workdir)
        self.nodes[0].get_wallet_rpc("w").backupwallet("backup.dat")
        renames = [k for k, function, path in counting.traced(workdir) if path.endswith("backup.dat")]
        assert renames, counting.traced(workdir)
        k = renames[0]
        self.stop_node(0)
        (here / "backup.dat").write_bytes(self.older)

        self.log.info("The wallet tool, run from another folder, removes what a killed backup left")
        self.killed_backup(here, k)
        binary = (pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet").resolve()
        proc = subprocess.run([str(binary), "-regtest", "-datadir=%s" % self.nodes[0].datadir, "-wallet=w", "info"],
                              cwd=str(elsewhere), capture_output=True, text=True, timeout=120)
        assert_equal(proc.returncode, 0)
        assert_equal(self.hidden_in(here), [])
        assert_equal((here / "backup.dat").read_bytes(), self.older)

        self.log.info("The node, started from another folder, removes what a killed backup left")
        self.killed_backup(here, k)
        self.start_in(elsewhere)
        assert_equal(self.hidden_in(here), [])
        assert_equal((here / "backup.dat").read_bytes(), self.older)
        assert_equal(lookalike.read_text(), "the user's own")
        assert_equal(sorted(p.name for p in elsewhere.iterdir()), [lookalike.name])


if __name__ == "__main__":
    WalletBackupRelativeTest().main()
