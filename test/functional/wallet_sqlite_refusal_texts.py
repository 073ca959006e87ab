#!/usr/bin/env python3
"""A SQLite wallet's refused writes and opens are answered with their cause.

createwallet runs once for each K of its syncs and of its length changes (ftruncate) under the wallet
directory, the K-th and every later one failing with ENOSPC or EDQUOT (a full disk, or a quota used up): no
answer names an I/O error the disk did not report, and each refusal of the database's writes names the full
disk. Then an open is
refused once (EACCES, EROFS, EPERM) at each K of the opens of a createwallet and of a loadwallet: where it was
the data file's or its journal's, the answer names the refusal, never only that the database is read-only.

Then setlabel and walletpassphrasechange of a loaded wallet, each with one write or
sync refused (EIO) at every K: every refusal names its cause.

The node is started once under the library and aimed again for each K without a restart.
"""

import os
import re

from test_framework.authproxy import JSONRPCException
from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

FULL = re.compile(r"the disk is full")
SQLITE_WRITE = re.compile(r"SQLiteDatabase|Unable to write to the wallet file")
NOT_THE_CAUSE = re.compile(r"Input/output error|disk I/O error")
REFUSALS = {"EACCES": "Permission denied", "EROFS": "Read-only file system", "EPERM": "Operation not permitted"}


class WalletSqliteRefusalTextsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=2"]]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def sweep(self, calls, errno_name, persist, command, label, before=None):
        """The answers of `command` under a fault at every K of `calls`: {K: ("ok"|"error", message)}. `before`
        runs once the node is up, before anything is counted."""
        node = self.nodes[0]
        workdir = os.path.join(self.options.tmpdir, "faults")
        plan = FaultPlan(calls=calls, thread="httpworker", under=node.chain_dir / "wallets", action=errno_name,
                         persist=persist)
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
        if before:
            before()
        plan.rearm(workdir, 0)
        counted = call_rpc(command, "count_%s" % label)
        assert counted[0] == "ok", counted
        total = plan.count(workdir)
        assert total > 0, (calls, total)
        answers = {}
        for k in range(1, total + 1):
            plan.rearm(workdir, k)
            outcome = call_rpc(command, "%s_%d" % (label, k))
            fired = plan.fired(workdir)
            plan.disarm(workdir)
            assert outcome[0] in ("ok", "error"), outcome
            answers[k] = (outcome[0], outcome[1].error["message"] if outcome[0] == "error" else "", fired)
        self.stop_node(0)
        return answers

    def run_test(self):
        node = self.nodes[0]
        self.stop_node(0)
        (node.chain_dir / "wallets").mkdir(parents=True, exist_ok=True)

        create = lambda name: node.createwallet(wallet_name=name)
        for calls in ("sync", "truncate"):
            for errno_name in ("ENOSPC", "EDQUOT"):
                answers = self.sweep(calls, errno_name, True, create, "%s_%s" % (calls, errno_name))
                for k, (status, message, _) in answers.items():
                    if status != "error":
                        continue
                    assert not NOT_THE_CAUSE.search(message), (calls, errno_name, k, message)
                    # The staging of the wallet's folder answers with texts of its own.
                    if SQLITE_WRITE.search(message):
                        assert FULL.search(message), (calls, errno_name, k, message)
                self.log.info("%s under %s: %d refusals", calls, errno_name, sum(a[0] == "error" for a in answers.values()))

        # A wallet to load again, then each K of the opens of a creation and of a load refused once.
        self.start_node(0)
        node.createwallet(wallet_name="kept")
        node.unloadwallet("kept")
        self.stop_node(0)

        def load(_):
            node.loadwallet("kept")
            node.unloadwallet("kept")
        for errno_name, text in REFUSALS.items():
            for label, command in (("create_" + errno_name, create), ("load_" + errno_name, load)):
                answers = self.sweep("open", errno_name, False, command, label)
                named = 0
                for k, (status, message, fired) in answers.items():
                    assert "readonly" not in message, (label, k, fired, message)
                    if status != "error" or "SQLiteDatabase" not in message or fired is None:
                        continue
                    if fired[2].endswith("/wallet.dat") or fired[2].endswith("/wallet.dat-journal"):
                        assert text in message, (label, k, fired, message)
                        named += fired[2].endswith("/wallet.dat")
                # The data file's open for writing was refused at one K at least.
                assert named >= 1, (label, answers)
        self.log.info("changes of a loaded wallet under one refused write or sync: each refusal names its cause")
        self.start_node(0)
        node.createwallet(wallet_name="changes")
        wallet = node.get_wallet_rpc("changes")
        address = wallet.getnewaddress()
        wallet.encryptwallet("first")
        self.stop_node(0)
        state = {"passphrase": "first"}

        def change_passphrase(_):
            other = "second" if state["passphrase"] == "first" else "first"
            try:
                state["wallet"].walletpassphrasechange(state["passphrase"], other)
            except JSONRPCException as e:
                # In force, but the old record may be left: said as an error.
                if e.error["message"].startswith("Passphrase changed"):
                    state["passphrase"] = other
                raise
            state["passphrase"] = other

        def load_changes():
            node.loadwallet("changes")
            # The restarted node has a new cookie.
            state["wallet"] = node.get_wallet_rpc("changes")
        commands = (("setlabel", lambda name: state["wallet"].setlabel(address, name)),
                    ("walletpassphrasechange", change_passphrase))
        for label, command in commands:
            answers = self.sweep("write,sync", "EIO", False, command, label, before=load_changes)
            refused = [(k, message) for k, (status, message, _) in answers.items() if status == "error"]
            for k, message in refused:
                assert "Input/output error" in message, (label, k, message)
            assert refused, (label, answers)

if __name__ == "__main__":
    WalletSqliteRefusalTextsTest().main()
