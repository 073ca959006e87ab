#!/usr/bin/env python3
"""vessaro-wallet's create on a file system that refuses renameat2's flags (as FUSE mounts and some network
file systems do: the library answers EINVAL for every renameat2, uncounted) puts the new wallet in place by
another way that never replaces, and a kill at any K of the calls that make, publish and remove its staged
folder, or a refused sync there, leaves the name holding nothing or the whole wallet, and nothing staged after
the next run. A dead staged folder whose removal is cut off at any K keeps its mark until it is gone, and a
second salvage of the same second keeps the original under a name of its own.

Every K of the counted calls is tried (the groups are narrowed so that every K is affordable): a kill at each
making and publication call (mkdir, rename, rmdir, unlink) and a refused sync (EIO) at each sync, for a
descriptor wallet made beside its name and a legacy one made inside an existing empty folder. No node; each run takes a fraction of a second.
"""

import hashlib
import os
import pathlib
import shutil
import time

from test_framework.faults import FaultPlan, require_library, run_tool
from test_framework.staged import make_staged, write_mark
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal

REFUSED = "renameat2:EINVAL"
NOTHING = ("Path does not exist", "Data is not in recognized format")


class ToolWalletStagedFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.setup_clean_chain = True

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def tool(self, *args, env=None):
        proc = run_tool(self.options.build_dir, env or {}, ["-regtest", "-datadir=%s" % self.datadir] + list(args))
        return proc.returncode, proc.stdout, proc.stderr

    def staged(self):
        return sorted(str(p) for p in self.chain.rglob("*") if ".staged-" in p.name)

    def count(self, plan, args):
        env = plan.env(self.options.build_dir, self.options.tmpdir, 0, armed=True)
        status, _, err = self.tool(*args, env=env)
        assert_equal((status, err), (0, ""))
        return plan.count(self.options.tmpdir)

    def check_name(self, name, status, err, descriptors):
        """After a faulted create: the name holds the whole wallet or nothing, the next run leaves nothing
        staged, and a failure said why in words that are true to what is left."""
        info, out, info_err = self.tool("-wallet=%s" % name, "info")
        assert_equal(self.staged(), [])
        if info != 0:
            assert any(text in info_err for text in NOTHING), info_err
            assert status != 0, status
            return False
        assert ("Descriptors: yes" if descriptors else "HD (hd seed available): yes") in out, out
        # A wallet in place although the run failed: its answer says that it is.
        if status == 1:
            assert "The new wallet is at" in err, err
        return True

    def publication_cases(self):
        # A kill at a sync leaves what a kill at the call after it leaves; a refused one is what the
        # answer must be true to. (Berkeley DB's own syncs vary in number from run to run: the legacy
        # wallet, whose staged folder holds an environment, is cut off by kills only.)
        for label, flag, inside, groups in (
            ("desc", "-descriptors", False, (("mkdir,rename,rmdir,unlink", "kill"), ("sync", "EIO"))),
            ("descinside", "-descriptors", True, (("mkdir,rename,rmdir,unlink", "kill"), ("sync", "EIO"))),
            ("legacy", "-legacy", True, (("mkdir,rename,rmdir,unlink", "kill"),)),
        ):
            for calls, action in groups:
                plan = FaultPlan(calls=calls, action=action, under=self.chain, refuse=REFUSED)
                counted = "count_%s_%s" % (label, calls.split(",")[0])
                if inside:
                    (self.chain / counted).mkdir()
                total = self.count(plan, ["-wallet=%s" % counted, flag, "create"])
                self.log.info("create %s with renameat2 refused, %s at every K of %d %s calls", label, action, total, calls)
                reached = False
                for k in range(1, total + 2):
                    name = "%s_%s_%s_%d" % (label, calls.split(",")[0], action.lower(), k)
                    if inside:
                        (self.chain / name).mkdir()
                    env = plan.env(self.options.build_dir, self.options.tmpdir, k, armed=True)
                    status, _, err = self.tool("-wallet=%s" % name, flag, "create", env=env)
                    if status != -9:
                        assert status in (0, 1), (k, status, err)
                        assert status == 0 or err.strip(), (k, err)
                        assert "EXCEPTION" not in err, (k, err)
                    fired = plan.fired(self.options.tmpdir)
                    if k == total + 1:
                        assert_equal((status, fired), (0, None))
                    # The sync of the folder the wallet was just renamed into: refused, its lasting is
                    # unknown, and the answer is no success.
                    place = self.chain / name if inside else self.chain
                    if fired and fired[2] == str(place):
                        reached = True
                        assert_equal(status, 1)
                        assert "The new wallet is at" in err, err
                    if not self.check_name(name, status, err, descriptors=flag == "-descriptors"):
                        assert_equal(self.tool("-wallet=%s" % name, flag, "create")[::2], (0, ""))
                        self.check_name(name, 0, "", descriptors=flag == "-descriptors")
                assert reached or action == "kill"

    def removal_cases(self):
        """A dead maker's staged folder, holding a whole copy of a wallet file and more: its removal cut
        off at any K leaves it marked, or gone."""
        source = self.chain / "removal_source" / "wallet.dat"
        assert_equal(self.tool("-wallet=removal_source", "-descriptors", "create")[0], 0)
        dead = os.fork()
        if dead == 0:
            os._exit(0)
        os.waitpid(dead, 0)

        def leftover(name):
            folder = make_staged(self.chain, ".%s.staged-" % name, dead)
            shutil.copyfile(source, folder / "wallet.dat")
            (folder / "database").mkdir()
            for i in range(3):
                (folder / "database" / ("log.%010d" % (i + 1))).write_bytes(b"log")
                (folder / ("__db.%03d" % (i + 1))).write_bytes(b"region")
            # Made last: a removal in the order the folder lists its files (on some file systems the
            # newest first) meets the mark before the rest.
            write_mark(folder, dead)
            return folder

        # The next open of the name (an info, which then finds no wallet) removes it.
        plan = FaultPlan(calls="unlink,rmdir,sync", under=self.chain)
        leftover("removal_count")
        env = plan.env(self.options.build_dir, self.options.tmpdir, 0, armed=True)
        assert_equal(self.tool("-wallet=removal_count", "info", env=env)[0], 1)
        total = plan.count(self.options.tmpdir)
        assert_equal(self.staged(), [])
        self.log.info("a dead staged folder's removal killed at every K of %d calls", total)
        for k in range(1, total + 2):
            name = "removal_%d" % k
            folder = leftover(name)
            env = plan.env(self.options.build_dir, self.options.tmpdir, k, armed=True)
            status, _, err = self.tool("-wallet=%s" % name, "info", env=env)
            assert status in (-9, 1), (k, status, err)
            # Cut off or not, what is left of it is marked as what it is.
            if folder.exists() and any(folder.iterdir()):
                assert (folder / ".staged-wallet").is_file(), (k, sorted(p.name for p in folder.rglob("*")))
            status, _, err = self.tool("-wallet=%s" % name, "info")
            assert_equal(status, 1)
            assert NOTHING[0] in err, err
            assert not folder.exists(), k

    def salvage_names(self):
        """Backups of every second around now stand beside the file already (a salvage of the same
        second, cut off): the salvage keeps the original under another name and touches none of them."""
        name = "salvage_names"
        assert_equal(self.tool("-wallet=%s" % name, "-legacy", "create")[0], 0)
        data = self.chain / name / "wallet.dat"
        original = hashlib.sha256(data.read_bytes()).hexdigest()
        now = int(time.time())
        taken = [data.parent / ("wallet.dat.%d.bak" % t) for t in range(now - 2, now + 60)]
        for path in taken:
            path.write_text("an earlier backup")
        status, _, err = self.tool("-wallet=%s" % name, "salvage")
        assert_equal((status, err), (0, ""))
        assert all(path.read_text() == "an earlier backup" for path in taken)
        kept = [p for p in data.parent.iterdir() if p.name.endswith(".bak") and p not in taken]
        assert_equal([hashlib.sha256(p.read_bytes()).hexdigest() for p in kept], [original])
        assert_equal(self.staged(), [])

    def run_test(self):
        self.datadir = pathlib.Path(self.options.tmpdir) / "tooldata"
        self.chain = self.datadir / "regtest"
        self.chain.mkdir(parents=True)
        self.publication_cases()
        self.removal_cases()
        self.salvage_names()


if __name__ == "__main__":
    ToolWalletStagedFaultsTest().main()
