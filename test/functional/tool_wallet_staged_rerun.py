#!/usr/bin/env python3
"""vessaro-wallet's create and createfromdump killed while they put their staged wallet in place: the next run
of the tool in that wallet directory, whatever its command, first puts a whole wallet under its name and
removes the rest, and the same command run again answers true (exit 1 and "Database already exists" where the
earlier wallet is in place, else it does its work).

The K are every call of the publication (the folder sync before the "whole" line, that line's sync, the rename,
the sync of the place, the removal of the mark), taken from a counting run's trace of the syncs, renames,
links and removals under the wallet directory. No node; each run takes a fraction of a second.
"""

import pathlib

from test_framework.faults import FaultPlan, require_library, run_tool
from test_framework.staged import CALLS, cut_at_every_step, publication_ks, staged_leftovers
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal


class ToolWalletStagedRerunTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.setup_clean_chain = True

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def tool(self, *args, env=None):
        proc = run_tool(self.options.build_dir, env or {}, ["-regtest", "-datadir=%s" % self.datadir] + list(args))
        return proc.returncode, proc.stdout, proc.stderr

    def staged(self):
        return staged_leftovers(self.chain)

    def check_rerun(self, args, name, expect_in_place, descriptors):
        # A command on another name leaves what the killed run left to a command on this name (or to the
        # node's start): it walks no more than its own wallet.
        before = self.staged()
        status, _, err = self.tool("-wallet=unrelated", "info")
        assert_equal(status, 1)
        assert "Path does not exist" in err, err
        assert_equal(self.staged(), before)
        # The next command on this name settles it first.
        status, _, err = self.tool("-wallet=%s" % name, "info")
        in_place = (self.chain / name / "wallet.dat").is_file()
        if in_place:
            assert_equal((status, err), (0, ""))
        else:
            assert_equal(status, 1)
            assert "Path does not exist" in err, err
        if expect_in_place is not None:
            assert_equal((name, in_place), (name, expect_in_place))
        assert_equal(self.staged(), [])
        status, _, err = self.tool("-wallet=%s" % name, *args)
        if in_place:
            assert_equal(status, 1)
            assert_equal(err, "Failed to create database path '%s'. Database already exists.\n" % (self.chain / name))
        else:
            assert_equal((status, err), (0, ""))
        status, out, err = self.tool("-wallet=%s" % name, "info")
        assert_equal((status, err), (0, ""))
        assert ("Descriptors: %s" % ("yes" if descriptors else "no")) in out, out
        assert_equal(self.staged(), [])

    def run_kind(self, label, args, descriptors):
        workdir = self.options.tmpdir
        plan = FaultPlan(calls=CALLS, under=self.chain)
        status, _, err = self.tool("-wallet=count_%s_k0" % label, *args, env=plan.env(self.options.build_dir, workdir, 0, armed=True))
        assert_equal((status, err), (0, ""))
        trace = plan.traced(workdir)
        ks, whole, expected = publication_ks(trace)
        self.log.info("%s: publication at K %s of %d calls: %s", label, ks, len(trace), [expected[k][0] for k in ks])

        def cut(k, attempt):
            name = "%s_k%d_%d" % (label, k, attempt)
            status, _, _ = self.tool("-wallet=%s" % name, *args, env=plan.env(self.options.build_dir, workdir, k, armed=True))
            fired = plan.fired(workdir)
            # Berkeley DB makes a call more or fewer from run to run: a run with fewer calls than K ends whole.
            assert_equal(status, -9 if fired is not None else 0)
            return fired, lambda expect: self.check_rerun(args, name, expect, descriptors)

        cut_at_every_step(ks, whole, expected, cut)

    def run_test(self):
        self.datadir = pathlib.Path(self.options.tmpdir) / "tooldata"
        self.chain = self.datadir / "regtest"
        self.chain.mkdir(parents=True)
        dump = pathlib.Path(self.options.tmpdir) / "source.dump"
        assert_equal(self.tool("-wallet=source", "-descriptors", "create")[0], 0)
        assert_equal(self.tool("-wallet=source", "-dumpfile=%s" % dump, "dump")[0], 0)
        self.run_kind("desc", ["-descriptors", "create"], True)
        self.run_kind("legacy", ["-legacy", "create"], False)
        self.run_kind("fromdump", ["-dumpfile=%s" % dump, "createfromdump"], True)


if __name__ == "__main__":
    ToolWalletStagedRerunTest().main()
