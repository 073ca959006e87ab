#!/usr/bin/env python3
"""The kill and failed-write library does what the storage tests rely on: with a plain Python program as its
subject (so that what it is checked against is not code of ours), the count of a run is the number of calls
the program makes; at each K the K-th call, and only it, is cut short (a kill leaves just the effects of the
calls before it; an errno fails that one call and the program goes on); a persisting errno fails every call
from K on; calls outside the chosen folder, of other groups or before the arm file exists are not counted.
A program re-armed is aimed again at each new arm file, with that file's K. Links (hard and symbolic) are their
own group, and an unnamed file's open is an open. Then against a node: nothing is
counted before the arm, a createwallet is counted on its RPC thread only, and
a kill at its first call ends the node."""

import os
import pathlib
import subprocess
import sys

from test_framework.faults import FaultPlan, call_rpc, k_values, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

# Three files, each written then renamed: open, write, rename per file, in this order.
SUBJECT = """import os, sys
os.chdir(sys.argv[1])
for i in range(3):
    try:
        with open("f%d" % i, "w") as f:
            f.write("x")
        os.rename("f%d" % i, "g%d" % i)
    except OSError as e:
        print("failed", i, e.errno, flush=True)
print("done", flush=True)
"""

# An unnamed file linked into place, then a second hard link and a symbolic one: three calls of the link group.
LINK_SUBJECT = """import os, sys
os.chdir(sys.argv[1])
fd = os.open(".", os.O_TMPFILE | os.O_WRONLY, 0o600)
os.write(fd, b"x")
here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
os.link("/proc/self/fd/%d" % fd, "named", dst_dir_fd=here, follow_symlinks=True)
os.link("named", "second")
os.symlink("named", "pointer")
print("done", flush=True)
"""

# The same files in rounds, one per line read; after each round the renames that failed.
REARMED_SUBJECT = """import os, sys
os.chdir(sys.argv[1])
for line in sys.stdin:
    failed = []
    for i in range(3):
        with open("f%d" % i, "w") as f:
            f.write("x")
        try:
            os.rename("f%d" % i, "g%d" % i)
        except OSError:
            failed.append(str(i))
    print("failed", " ".join(failed) or "none", flush=True)
"""


class FaultInjectionTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def subject(self, plan, at, folder, armed=True, program=SUBJECT):
        for child in folder.iterdir():
            child.unlink()
        env = plan.env(self.options.build_dir, self.options.tmpdir, at, armed=armed)
        env["VESSARO_FAULT_UNDER"] = str(folder)
        proc = subprocess.run([sys.executable, "-c", program, str(folder)], capture_output=True, text=True,
                              env=dict(os.environ, **env), timeout=60)
        return proc, sorted(p.name for p in folder.iterdir())

    def run_test(self):
        folder = pathlib.Path(self.options.tmpdir) / "subject"
        folder.mkdir()
        plan = FaultPlan(calls="open,write,rename")
        proc, names = self.subject(plan, 0, folder)
        assert_equal(proc.returncode, 0)
        assert_equal(plan.count(self.options.tmpdir), 9)
        assert_equal(names, ["g0", "g1", "g2"])

        self.log.info("A kill at each K leaves the effects of the calls before it, and nothing more")
        for k in range(1, 11):
            proc, names = self.subject(plan, k, folder)
            if k == 10:
                assert_equal(proc.returncode, 0)
                assert_equal(plan.fired(self.options.tmpdir), None)
                continue
            assert_equal(proc.returncode, -9)
            fired = plan.fired(self.options.tmpdir)
            assert_equal(fired[0], k)
            done, step = divmod(k - 1, 3)  # files finished, and the call of the next one that was cut
            expected = ["g%d" % i for i in range(done)] + (["f%d" % done] if step > 0 else [])
            assert_equal(names, sorted(expected))

        self.log.info("An errno fails the K-th call only; persisting, every call from K on")
        proc, names = self.subject(FaultPlan(calls="rename", action="ENOSPC"), 2, folder)
        assert_equal(proc.stdout.splitlines(), ["failed 1 28", "done"])
        assert_equal(names, ["f1", "g0", "g2"])
        proc, names = self.subject(FaultPlan(calls="open,write,rename", action="EIO", persist=True), 5, folder)
        assert_equal(proc.stdout.splitlines(), ["failed 1 5", "failed 2 5", "done"])
        assert_equal(names, ["f1", "g0"])

        self.log.info("Groups not chosen are not counted; nor is anything before the arm file exists")
        proc, names = self.subject(FaultPlan(calls="mkdir,rmdir,unlink"), 1, folder)
        assert_equal((proc.returncode, names), (0, ["g0", "g1", "g2"]))
        proc, names = self.subject(plan, 1, folder, armed=False)
        assert_equal((proc.returncode, names), (0, ["g0", "g1", "g2"]))

        self.log.info("Links are a group of their own: a kill at each one leaves the names made before it")
        links = FaultPlan(calls="link")
        proc, names = self.subject(links, 0, folder, program=LINK_SUBJECT)
        assert_equal((proc.returncode, links.count(self.options.tmpdir)), (0, 3))
        assert_equal(names, ["named", "pointer", "second"])
        for k, left in ((1, []), (2, ["named"]), (3, ["named", "second"])):
            proc, names = self.subject(links, k, folder, program=LINK_SUBJECT)
            assert_equal((proc.returncode, names), (-9, left))
            assert_equal(plan.fired(self.options.tmpdir)[1], ("linkat", "link", "symlink")[k - 1])
        proc, names = self.subject(FaultPlan(calls="link", action="EPERM"), 1, folder, program=LINK_SUBJECT)
        assert proc.returncode != 0 and "PermissionError" in proc.stderr, proc.stderr
        assert_equal(names, [])
        self.log.info("An unnamed file's open is counted in the open group, named as such")
        proc, names = self.subject(FaultPlan(calls="open"), 1, folder, program=LINK_SUBJECT)
        assert_equal((proc.returncode, names), (-9, []))
        assert plan.fired(self.options.tmpdir)[1].endswith("-tmpfile"), plan.fired(self.options.tmpdir)

        self.log.info("Re-armed, one program is aimed again and again: each new arm file starts the count anew with its K")
        rearmed = FaultPlan(calls="rename", action="EIO", under=folder)
        env = rearmed.env(self.options.build_dir, self.options.tmpdir, 0, rearm=True)
        rounds = subprocess.Popen([sys.executable, "-c", REARMED_SUBJECT, str(folder)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, env=dict(os.environ, **env))
        seen = []
        for at in (0, 2, 3, None, 1):
            if at is None:
                rearmed.disarm(self.options.tmpdir)
            else:
                rearmed.rearm(self.options.tmpdir, at)
            rounds.stdin.write("go\n")
            rounds.stdin.flush()
            seen.append((rounds.stdout.readline().strip(), rearmed.count(self.options.tmpdir) if at == 0 else None))
        rounds.stdin.close()
        assert_equal(rounds.wait(timeout=60), 0)
        # Counting only: all three renames counted, none failed; then the 2nd, the 3rd, none (disarmed), the 1st.
        assert_equal(seen, [("failed none", 3), ("failed 1", None), ("failed 2", None), ("failed none", None),
                            ("failed 0", None)])

        self.log.info("k_values: every K when few, else a sample that keeps both ends and the run past the last call")
        assert_equal(k_values(9), list(range(1, 11)))
        sample = k_values(5000, limit=40, seed=7)
        assert_equal(len(sample), 40)
        assert sample[:10] == list(range(1, 11)) and sample[-10:] == list(range(4992, 5002))
        assert_equal(sample, k_values(5000, limit=40, seed=7))

        self.log.info("Against a node: only the armed command's own RPC thread is counted")
        node = self.nodes[0]
        walletdir = node.datadir / "regtest" / "wallets"
        plan = FaultPlan(thread="httpworker", under=walletdir)
        self.stop_node(0)
        self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, 0))
        node.createwallet("before_arm")
        assert_equal(plan.count(self.options.tmpdir), 0)
        plan.arm(self.options.tmpdir)
        node.createwallet("after_arm")
        calls = plan.count(self.options.tmpdir)
        assert calls > 0, calls
        self.stop_node(0)
        self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, 1))
        plan.arm(self.options.tmpdir)
        outcome, _ = call_rpc(node.createwallet, "killed")
        assert_equal(outcome, "gone")
        node.wait_until_stopped(expected_status=-9)
        assert_equal(plan.fired(self.options.tmpdir)[0], 1)


if __name__ == "__main__":
    FaultInjectionTest().main()
