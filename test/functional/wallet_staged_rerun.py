#!/usr/bin/env python3
"""A wallet command killed while it puts its staged wallet in place, run again after a restart, answers true.

createwallet (descriptor, legacy, blank legacy, and a descriptor wallet made inside an existing folder where
renameat2 refuses its flags, so that its file is linked into place and its staged name unlinked) and
restorewallet are killed at every K of the publication's calls: the folder sync before the mark says the
wallet is whole, the sync of that "whole" line, the rename or link, the sync of the place and the removal of
the mark (and of the staged name). After the restart, before anything else runs, the name is listed by
listwalletdir exactly when the kill came after the "whole" line was written, nothing staged is left, and the
same command run again answers as a creation or restore over an existing wallet does (-4 "Database already
exists", -36 "Database file exists in") where the earlier wallet is in place, or does its work where it is
not; the wallet under the name then loads with its keys (the restored one with the backup's address).

The K are taken from a counting run's trace of the calls (sync, rename, link, unlink of the RPC thread under
the wallet directory). Each K starts the node once: the checks of the last kill run on the node started for
the next one, before the library is armed.
"""

import pathlib
import shutil

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.staged import CALLS, MARK, TOKEN, cut_at_every_step, ended_pid, make_staged, publication_ks, staged_leftovers, staged_name, write_mark
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

class WalletStagedRerunTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    @property
    def walletdir(self):
        return self.nodes[0].chain_dir / "wallets"

    def staged(self):
        return staged_leftovers(self.walletdir)

    def listed(self):
        return {w["name"] for w in self.nodes[0].listwalletdir()["wallets"]}

    def check_rerun(self, kind, name, expect_listed):
        """On a node just started: the name is listed (or not) as the kill left it, nothing staged is left,
        the same command answers true, and the wallet under the name is whole."""
        node = self.nodes[0]
        listed = name in self.listed()
        if expect_listed is not None:
            assert_equal((name, listed), (name, expect_listed))
        assert_equal(self.staged(), [])
        outcome = call_rpc(kind["command"], node, name)
        if listed:
            assert_equal(outcome[0], "error")
            assert_equal(outcome[1].error["code"], kind["code"])
            assert_equal(outcome[1].error["message"], kind["exists"](self.walletdir / name))
            node.loadwallet(name)
        else:
            assert_equal(outcome[0], "ok")
        kind["check"](node.get_wallet_rpc(name))
        node.unloadwallet(name)
        assert_equal(self.staged(), [])

    def run_kind(self, label, kind):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        plan = FaultPlan(calls=CALLS, thread="httpworker", under=self.walletdir, refuse=kind.get("refuse"))

        def prepare(name):
            if kind.get("inside"):
                (self.walletdir / name).mkdir()

        counted = "count_%s_k0" % label
        prepare(counted)
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0))
        plan.arm(workdir)
        assert_equal(call_rpc(kind["command"], node, counted)[0], "ok")
        trace = plan.traced(workdir)
        ks, whole, expected = publication_ks(trace)
        self.log.info("%s: publication at K %s of %d calls (the whole line at %d): %s", label, ks, len(trace), whole,
                      [expected[k][0] for k in ks])
        self.stop_node(0)
        pending = []

        def cut(k, attempt):
            name = "%s_k%d_%d" % (label, k, attempt)
            prepare(name)
            self.start_node(0, env=plan.env(self.options.build_dir, workdir, k))
            if pending:
                self.check_rerun(kind, *pending.pop())
            plan.arm(workdir)
            assert_equal(call_rpc(kind["command"], node, name)[0], "gone")
            node.wait_until_stopped(expected_status=-9)
            # Checked on the node started for the next K (or the last one, below).
            return plan.fired(workdir), lambda expect: pending.append((name, expect))

        cut_at_every_step(ks, whole, expected, cut)
        self.start_node(0)
        self.check_rerun(kind, *pending.pop())
        self.stop_node(0)

    def look_alikes(self):
        """A user's folders named like staged ones: with a text mark (naming pid 1, or a pid that has ended),
        or a copy of a staged folder (its mark names the folder it was copied from). The start and a
        creation of the name keep every file of them."""
        node = self.nodes[0]
        child = ended_pid()
        folders = []
        for pid in (1, child):
            folder = self.walletdir / (".mine.staged-%d-0000abcd" % pid)
            folder.mkdir()
            (folder / MARK).write_text("staged wallet of process %d\n" % pid)
            folders.append(folder)
        original = make_staged(self.options.tmpdir, ".mine.staged-", child)
        write_mark(original, child)
        copy = self.walletdir / staged_name(".mine.staged-", child, TOKEN)
        shutil.copytree(original, copy)
        folders.append(copy)
        for folder in folders:
            (folder / "wallet.dat").write_bytes(b"the user's own file")
            (folder / "notes.txt").write_text("mine")
        self.start_node(0)
        node.createwallet(wallet_name="mine")
        node.unloadwallet("mine")
        self.stop_node(0)
        for folder in folders:
            assert_equal(sorted(p.name for p in folder.iterdir()), [MARK, "notes.txt", "wallet.dat"])
            assert_equal((folder / "wallet.dat").read_bytes(), b"the user's own file")

    def run_test(self):
        node = self.nodes[0]
        backup = pathlib.Path(self.options.tmpdir) / "backup.dat"
        node.createwallet(wallet_name="source")
        source = node.get_wallet_rpc("source")
        address = source.getnewaddress()
        source.backupwallet(str(backup))
        node.unloadwallet("source")
        self.stop_node(0)

        def exists(path):
            return "Wallet file verification failed. Failed to create database path '%s'. Database already exists." % path

        def keyed(descriptors):
            def check(wallet):
                assert_equal(wallet.getwalletinfo()["descriptors"], descriptors)
                wallet.getnewaddress()
            return check

        def keyless(wallet):
            assert_equal(wallet.getwalletinfo()["descriptors"], False)
            assert_equal(call_rpc(wallet.getnewaddress)[0], "error")

        def restored(wallet):
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)

        kinds = [
            ("desc", {"command": lambda n, name: n.createwallet(wallet_name=name), "code": -4, "exists": exists,
                      "check": keyed(True)}),
            ("legacy", {"command": lambda n, name: n.createwallet(wallet_name=name, descriptors=False), "code": -4,
                        "exists": exists, "check": keyed(False)}),
            ("blank", {"command": lambda n, name: n.createwallet(wallet_name=name, descriptors=False, blank=True),
                       "code": -4, "exists": exists, "check": keyless}),
            ("linked", {"command": lambda n, name: n.createwallet(wallet_name=name), "code": -4, "exists": exists,
                        "check": keyed(True), "inside": True, "refuse": "renameat2:EINVAL"}),
            ("restore", {"command": lambda n, name: n.restorewallet(name, str(backup)), "code": -36,
                         "exists": lambda path: "Failed to restore wallet. Database file exists in '%s'." % (path / "wallet.dat"),
                         "check": restored}),
        ]
        for label, kind in kinds:
            self.run_kind(label, kind)
        self.look_alikes()


if __name__ == "__main__":
    WalletStagedRerunTest().main()
