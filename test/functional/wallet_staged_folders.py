#!/usr/bin/env python3
"""Staged wallet folders on the node.

- Where renameat2 refuses its flags (the fault library answers EINVAL for every renameat2, uncounted; and, when
  this machine can mount one, a real bindfs FUSE mount as the wallet directory), createwallet and
  restorewallet, beside the name and into an existing empty folder, answer success and leave the whole wallet;
  restorewallet killed at every K of its making and publication calls (mkdir, rename, rmdir, unlink) there
  leaves the name holding nothing or the whole wallet, and nothing staged after the next open; a refused sync
  at every K of a restore gives an error only where the name holds nothing or the answer says what is left.
- A folder that only looks staged is never removed for its name: one holding only a mark that is no mark, or
  one of another maker. A live maker's folder is never removed, whatever pid its mark names (another pid
  namespace): its lock says that it lives, and loading the folder by its own name leaves its mark.
"""

import fcntl
import os
import pathlib
import shutil
import struct
import subprocess

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.staged import ended_pid, make_staged, write_mark
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

REFUSED = "renameat2:EINVAL"
ARGS = WALLET_NODE_ARGS + ["-keypool=2"]


class WalletStagedFoldersTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    @property
    def walletdir(self):
        return self.nodes[0].chain_dir / "wallets"

    def staged(self, root=None):
        return sorted(str(p) for p in (root or self.walletdir).rglob("*") if ".staged-" in p.name)

    def refusing(self):
        """A plan that only refuses renameat2's flags: it counts nothing (no path is under its folder)."""
        return FaultPlan(calls="mkdir", under="/nonexistent-folder", refuse=REFUSED)

    def check_wallet(self, name, address=None):
        node = self.nodes[0]
        wallet = node.get_wallet_rpc(name)
        assert_equal(wallet.getwalletinfo()["descriptors"], True)
        if address:
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        else:
            wallet.getnewaddress()

    def publish_where_flags_are_refused(self, backup, address):
        node = self.nodes[0]
        self.log.info("renameat2's flags refused: createwallet and restorewallet put the wallet in place")
        (self.walletdir / "into_empty").mkdir()
        self.start_node(0, env=self.refusing().env(self.options.build_dir, self.options.tmpdir, 0, armed=True))
        node.createwallet("created")
        node.restorewallet("restored", str(backup))
        node.restorewallet("into_empty", str(backup))
        for name in ("created", "restored", "into_empty"):
            self.check_wallet(name, None if name == "created" else address)
            node.unloadwallet(name)
        self.stop_node(0)
        assert_equal(self.staged(), [])
        self.start_node(0)
        for name in ("created", "restored", "into_empty"):
            node.loadwallet(name)
            self.check_wallet(name, None if name == "created" else address)
            node.unloadwallet(name)
        self.stop_node(0)

    def count_restore(self, plan, name, backup):
        """The calls `plan` counts in a restorewallet of `backup` as `name`."""
        workdir = self.options.tmpdir
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0))
        plan.arm(workdir)
        self.nodes[0].restorewallet(name, str(backup))
        self.stop_node(0)
        return plan.count(workdir)

    def restore_kills(self, backup, address):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        plan = FaultPlan(calls="mkdir,rename,rmdir,unlink", thread="httpworker", under=self.walletdir, refuse=REFUSED)
        total = self.count_restore(plan, "restore_count", backup)
        self.log.info("restorewallet with renameat2's flags refused, killed at every K of %d calls", total)
        for k in range(1, total + 2):
            name = "restore_%d" % k
            self.start_node(0, env=plan.env(self.options.build_dir, workdir, k))
            plan.arm(workdir)
            outcome = call_rpc(node.restorewallet, name, str(backup))
            if outcome[0] == "gone":
                node.wait_until_stopped(expected_status=-9)
            else:
                assert_equal((k, outcome[0]), (total + 1, "ok"))
                self.stop_node(0)
            self.start_node(0)
            loaded = call_rpc(node.loadwallet, name)
            if loaded[0] == "ok":
                self.check_wallet(name, address)
                node.unloadwallet(name)
            else:
                assert "Path does not exist" in loaded[1].error["message"], loaded[1].error
                node.restorewallet(name, str(backup))
                self.check_wallet(name, address)
                node.unloadwallet(name)
            assert_equal(self.staged(), [])
            self.stop_node(0)

    def restore_refused_syncs(self, backup, address):
        """A refused sync anywhere in restorewallet: an error only when the name holds nothing, or when the
        answer says what is left (the wallet in place, its folder unsynced)."""
        node = self.nodes[0]
        workdir = self.options.tmpdir
        plan = FaultPlan(calls="sync", action="EIO", thread="httpworker", under=self.walletdir)
        total = self.count_restore(plan, "sync_count", backup)
        self.log.info("restorewallet with a refused sync at every K of %d syncs", total)
        reached = False
        for k in range(1, total + 2):
            name = "sync_%d" % k
            self.start_node(0, env=plan.env(self.options.build_dir, workdir, k))
            plan.arm(workdir)
            outcome = call_rpc(node.restorewallet, name, str(backup))
            assert outcome[0] != "gone", k
            fired = plan.fired(workdir)
            # The sync of the folder the wallet was just renamed into: its lasting is unknown.
            if fired and fired[2] == str(self.walletdir):
                reached = True
                assert_equal(outcome[0], "error")
                assert "The new wallet is at" in outcome[1].error["message"], outcome[1].error
            self.stop_node(0)
            self.start_node(0)
            loaded = call_rpc(node.loadwallet, name)
            if loaded[0] == "ok":
                self.check_wallet(name, address)
                if outcome[0] == "error":
                    message = outcome[1].error["message"]
                    assert "The new wallet is at" in message or "is left in place" in message, (k, message)
                node.unloadwallet(name)
            else:
                assert_equal(outcome[0], "error")
                assert "Path does not exist" in loaded[1].error["message"], loaded[1].error
            assert_equal(self.staged(), [])
            self.stop_node(0)
        assert reached

    def bindfs(self, backup, address):
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("bindfs"):
            self.log.info("no FUSE here (needs root, /dev/fuse and bindfs): the bindfs mount is not tried")
            return
        base = pathlib.Path(self.options.tmpdir) / "bindfs"
        source, mount = base / "source", base / "mount"
        source.mkdir(parents=True)
        mount.mkdir()
        if subprocess.run(["bindfs", str(source), str(mount)], capture_output=True).returncode != 0:
            self.log.info("bindfs could not mount here: the mount is not tried")
            return
        try:
            self.log.info("a bindfs mount as the wallet directory: createwallet, restorewallet and the tool's create")
            node = self.nodes[0]
            self.start_node(0, extra_args=ARGS + ["-walletdir=%s" % mount])
            node.createwallet("fuse_created")
            node.restorewallet("fuse_restored", str(backup))
            (mount / "fuse_into").mkdir()
            node.restorewallet("fuse_into", str(backup))
            self.check_wallet("fuse_created")
            self.check_wallet("fuse_restored", address)
            self.check_wallet("fuse_into", address)
            for name in ("fuse_created", "fuse_restored", "fuse_into"):
                node.unloadwallet(name)
                node.loadwallet(name)
            self.stop_node(0)
            tool = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
            proc = subprocess.run([str(tool), "-regtest", "-datadir=%s" % node.datadir, "-wallet=%s" % (mount / "fuse_tool"),
                                   "create"], capture_output=True, text=True)
            assert_equal((proc.returncode, proc.stderr), (0, ""))
            assert (mount / "fuse_tool" / "wallet.dat").is_file()
            assert_equal(self.staged(source), [])
        finally:
            subprocess.run(["fusermount", "-u", str(mount)], capture_output=True)

    def look_alikes(self):
        node = self.nodes[0]
        dead = ended_pid()
        self.log.info("folders that only look staged stay; a live maker's folder stays whatever pid it names")
        cases = {
            "not_a_mark": "some notes of mine\n",
            "other_maker": "staged wallet of process %d\n" % (dead + 1),
        }
        folders = {}
        for name, text in cases.items():
            folder = self.walletdir / (".%s.staged-%d-0000abcd" % (name, dead))
            folder.mkdir()
            (folder / ".staged-wallet").write_text(text)
            folders[name] = folder
        # A live maker in another process, whose mark names a pid that has ended here.
        live = make_staged(self.walletdir, ".alive.staged-", dead)
        write_mark(live, dead)
        shutil.copyfile(self.walletdir / "restored" / "wallet.dat", live / "wallet.dat")
        fd = os.open(live / ".staged-wallet", os.O_RDWR)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
        try:
            self.start_node(0)
            for name in cases:
                node.createwallet(name)
                node.unloadwallet(name)
                node.loadwallet(name)
                node.unloadwallet(name)
                assert_equal((folders[name] / ".staged-wallet").read_text(), cases[name])
            node.createwallet("alive")
            node.unloadwallet("alive")
            # Loaded by its own name, the live maker's folder is refused and keeps its mark.
            outcome = call_rpc(node.loadwallet, live.name)
            assert_equal(outcome[0], "error")
            assert "It is the folder of a wallet being made, not a wallet." in outcome[1].error["message"], outcome[1].error
            assert (live / ".staged-wallet").is_file()
            assert (live / "wallet.dat").is_file()
            self.stop_node(0)
        finally:
            os.close(fd)
        # The maker gone, the next open of its name removes its folder.
        self.start_node(0)
        node.loadwallet("alive")
        assert not live.exists()
        self.stop_node(0)

    def run_test(self):
        node = self.nodes[0]
        backup = pathlib.Path(self.options.tmpdir) / "backup.dat"
        node.createwallet("source")
        address = node.get_wallet_rpc("source").getnewaddress()
        node.get_wallet_rpc("source").backupwallet(str(backup))
        node.unloadwallet("source")
        self.stop_node(0)
        self.publish_where_flags_are_refused(backup, address)
        self.restore_kills(backup, address)
        self.restore_refused_syncs(backup, address)
        self.bindfs(backup, address)
        self.look_alikes()


if __name__ == "__main__":
    WalletStagedFoldersTest().main()
