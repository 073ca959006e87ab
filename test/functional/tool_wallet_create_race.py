#!/usr/bin/env python3
"""Two programs on one SQLite wallet file at once: two `vessaro-wallet create` of one name, a node's createwallet
against the tool's create, and two `vessaro-wallet info` of one wallet, many rounds each.

Of two creators exactly one wins; the other is refused, with the exclusive-lock text when both had the file
open at once (or the database-exists text when the second came too late to overlap). The wallet left behind
is never an empty file: the tool's info reads it, and the node loads it. Of two readers at most one is
refused, and only with the exclusive-lock text."""

import subprocess

from test_framework.authproxy import JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

LOCK_TEXT = "Unable to obtain an exclusive lock on the database"
EXISTS_TEXT = "Database already exists"
CREATE_ROUNDS = 6
NODE_ROUNDS = 6
READ_ROUNDS = 12


class ToolWalletCreateRaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def start_tool(self, *args):
        binary = "%s/src/vessaro-wallet" % self.options.build_dir
        return subprocess.Popen([binary, "-regtest", "-datadir=%s" % self.nodes[0].datadir] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def finish(self, proc):
        out, err = proc.communicate(timeout=120)
        return proc.returncode, err

    def check_wallet_file(self, name):
        """The file left is a wallet the tool reads: never an empty file."""
        data = wallet_folder(self.nodes[0], name) / "wallet.dat"
        assert data.stat().st_size > 0, name
        code, err = self.finish(self.start_tool("-wallet=" + name, "info"))
        assert_equal((code, err), (0, ""))

    def run_test(self):
        self.log.info("Two tools creating one wallet: one winner, the other refused")
        for round in range(CREATE_ROUNDS):
            name = "tools-%d" % round
            procs = [self.start_tool("-wallet=" + name, "create") for _ in range(2)]
            results = [self.finish(p) for p in procs]
            winners = [r for r in results if r[0] == 0]
            assert_equal(len(winners), 1)
            loser = [r for r in results if r[0] != 0][0]
            assert LOCK_TEXT in loser[1] or EXISTS_TEXT in loser[1], loser
            self.check_wallet_file(name)

        self.log.info("A node and a tool creating one wallet: one winner, the other refused")
        node = self.nodes[0]
        for round in range(NODE_ROUNDS):
            name = "node-tool-%d" % round
            tool = self.start_tool("-wallet=" + name, "create")
            try:
                node.createwallet(wallet_name=name)
                node_won = True
            except JSONRPCException as e:
                assert LOCK_TEXT in e.error["message"] or EXISTS_TEXT in e.error["message"], e.error
                node_won = False
            code, err = self.finish(tool)
            assert_equal(code != 0, node_won)
            if node_won:
                assert LOCK_TEXT in err or EXISTS_TEXT in err, err
                node.unloadwallet(name)
            self.check_wallet_file(name)
            node.loadwallet(name)
            node.unloadwallet(name)

        self.log.info("Two tools reading one wallet: at most one refused")
        refused = 0
        for _ in range(READ_ROUNDS):
            procs = [self.start_tool("-wallet=tools-0", "info") for _ in range(2)]
            results = [self.finish(p) for p in procs]
            failures = [r for r in results if r[0] != 0]
            assert len(failures) <= 1, results
            for code, err in failures:
                assert LOCK_TEXT in err, err
            refused += len(failures)
        self.log.info("%d of %d reads refused" % (refused, 2 * READ_ROUNDS))


if __name__ == "__main__":
    ToolWalletCreateRaceTest().main()
