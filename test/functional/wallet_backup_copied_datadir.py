#!/usr/bin/env python3
"""A data folder copied while its node is in the middle of a backupwallet over an older backup: the copy holds the
records of the backup's two hidden names (the new copy and the older backup's link, kept to be put back), and they
name the first node's backup folder. A second node started on the copy settles its records at its start, and so
meets the running backup's files: it leaves both, and the backup, let go on, puts its copy in place and answers
success. Once the backup is done, the copied records lead to nothing and go at the second node's next start, and
the backup stays whole. The same where the file system takes flock but no fcntl lock.
"""

import re
import shutil
import threading

from test_framework.authproxy import JSONRPCException
from test_framework.faults import FaultPlan, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet

HIDDEN = re.compile(r"\.backup\.dat\.vx-[0-9a-f]{16}\.part")


class WalletBackupCopiedDatadirTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS, WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def hidden(self):
        return sorted(p.name for p in self.backups.iterdir() if HIDDEN.fullmatch(p.name))

    def restart_writer(self, env=None):
        node = self.nodes[0]
        if node.running:
            self.stop_node(0)
        node.start(WALLET_NODE_ARGS + ["-wallet=w"], env=env)
        node.wait_for_rpc_connection()

    def run_test(self):
        writer, second = self.nodes
        self.backups = writer.datadir / "backups"
        self.backups.mkdir()
        self.dest = self.backups / "backup.dat"
        self.stop_node(1)

        wallet = create_wallet(writer, "w", descriptors=True)
        wallet.backupwallet(str(self.dest))
        self.older = self.dest.read_bytes()
        # What only the later backup holds.
        self.address = wallet.getnewaddress(label="after the older backup")

        # Where fcntl takes no lock (some network file systems) both sides hold and meet the files by flock.
        for label, refuse in (("fcntl locks", None), ("flock only", "ofdlock:ENOLCK")):
            self.log.info("A file system that takes %s" % label)
            self.copied_in_flight(label, refuse)

    def copied_in_flight(self, label, refuse):
        writer, second = self.nodes
        workdir = self.options.tmpdir
        dest = self.dest
        second_env = None
        if refuse:
            second_env = FaultPlan(calls="rename", refuse=refuse).env(self.options.build_dir, workdir + "/second", 0)

        # The rename that puts the new copy over the older backup, found by counting a backup that runs through.
        dest.write_bytes(self.older)
        counting = FaultPlan(calls="rename", thread="httpworker", refuse=refuse)
        self.restart_writer(counting.env(self.options.build_dir, workdir, 0))
        counting.arm(workdir)
        writer.get_wallet_rpc("w").backupwallet(str(dest))
        renames = [k for k, function, path in counting.traced(workdir) if path.endswith("backup.dat")]
        assert renames, counting.traced(workdir)
        dest.write_bytes(self.older)

        self.log.info("A backup held at its rename, its data folder's records copied into a second one")
        plan = FaultPlan(calls="rename", action="pause", thread="httpworker", refuse=refuse)
        self.restart_writer(plan.env(self.options.build_dir, workdir, renames[0]))
        plan.arm(workdir)
        answer = {}

        def backup():
            try:
                answer["result"] = writer.get_wallet_rpc("w").backupwallet(str(dest))
            except JSONRPCException as e:
                answer["error"] = e.error

        thread = threading.Thread(target=backup)
        thread.start()
        try:
            wait_until(lambda: plan.fired(workdir) is not None)
            in_flight = self.hidden()
            assert_equal(len(in_flight), 2)
            records = writer.chain_dir / "hiddennames"
            assert records.is_dir() and any(records.iterdir())
            shutil.copytree(records, second.chain_dir / "hiddennames", dirs_exist_ok=True)

            self.log.info("The second node's start leaves the running backup's files to it")
            self.start_node(1, env=second_env)
            assert_equal(self.hidden(), in_flight)
            assert_equal(dest.read_bytes(), self.older)
        finally:
            # Let go whatever failed above: the writer's command answers, and its node stops as usual.
            plan.release(workdir)
            thread.join(timeout=60)
        assert not thread.is_alive()
        assert_equal(answer, {"result": None})
        assert_equal(self.hidden(), [])
        assert dest.read_bytes() != self.older

        self.log.info("The copied records go at the second node's next start, and the backup stays")
        self.stop_node(1)
        self.start_node(1, env=second_env)
        assert_equal(sorted((second.chain_dir / "hiddennames").iterdir()), [])
        assert_equal(self.hidden(), [])
        name = "restored " + label
        second.restorewallet(name, str(dest))
        assert_equal(second.get_wallet_rpc(name).getaddressinfo(self.address)["labels"], ["after the older backup"])
        second.unloadwallet(name)
        self.stop_node(1)

if __name__ == "__main__":
    WalletBackupCopiedDatadirTest().main()
