#!/usr/bin/env python3
"""Two wallet operations at once on one wallet, from two RPC clients: every pair of loadwallet, createwallet,
restorewallet, migratewallet and unloadwallet (an operation with itself included), on a descriptor wallet in
SQLite and on a legacy wallet in Berkeley DB, twice each. A pair on a wallet that exists runs once with the
wallet loaded and once with it unloaded; a pair with a create or a restore runs on a name that is free.

Whatever the interleaving, afterwards: the wallet is listed at most once; two loads, creates, restores or
unloads of one wallet end with exactly one success; no answer is an internal fault or a file found in use by
the node itself; and the wallet left behind works: a loaded one answers getwalletinfo and unloads, and one
that has files loads, answers and unloads again."""

import os
import threading

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

OPERATIONS = ("load", "create", "restore", "migrate", "unload")
# Operations whose second copy must be refused when the first one succeeds.
EXCLUSIVE = {"load", "create", "restore", "unload"}
# Texts that show the node opening a wallet's files while its other object still holds them, or worse.
FORBIDDEN = ("Internal bug", "internal bug", "Error 22", "BerkeleyDatabase: Error", "exclusive lock",
             "Unexpected exception")
ROUNDS = 2


class WalletLifecycleRaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-rpcthreads=8"]]

    def add_options(self, parser):
        parser.add_argument("--rounds", type=int, default=ROUNDS,
                            help="rounds of each pair (1 runs a pair on an existing wallet loaded only)")
        parser.add_argument("--formats", default="sqlite,bdb", help="file formats to run, comma-separated")

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def client(self):
        return AuthServiceProxy(self.nodes[0].url(), timeout=120)

    def call(self, rpc, operation, name, descriptors, backup):
        if operation == "load":
            return rpc.loadwallet(name)
        if operation == "create":
            return rpc.createwallet(wallet_name=name, descriptors=descriptors)
        if operation == "restore":
            return rpc.restorewallet(name, backup)
        if operation == "migrate":
            return rpc.migratewallet(name)
        return rpc.unloadwallet(name)

    def run_pair(self, first, second, name, descriptors, backup):
        """Both operations released at once; their outcomes, each True or the refusal (code, message)."""
        barrier = threading.Barrier(2)
        outcomes = [None, None]

        def run(index, operation):
            rpc = self.client()
            barrier.wait()
            try:
                self.call(rpc, operation, name, descriptors, backup)
                outcomes[index] = True
            except JSONRPCException as e:
                outcomes[index] = (e.error["code"], e.error["message"])

        threads = [threading.Thread(target=run, args=(i, op)) for i, op in enumerate((first, second))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return outcomes

    def check_left_behind(self, name):
        node = self.nodes[0]
        listed = node.listwallets()
        assert listed.count(name) <= 1, listed
        if name in listed:
            node.get_wallet_rpc(name).getwalletinfo()
            node.unloadwallet(name)
        if (wallet_folder(node, name) / "wallet.dat").exists():
            node.loadwallet(name)
            node.get_wallet_rpc(name).getwalletinfo()
            node.unloadwallet(name)
        assert name not in node.listwallets()

    def run_test(self):
        node = self.nodes[0]
        backups = {}
        for fmt, descriptors in (("sqlite", True), ("bdb", False)):
            node.createwallet(wallet_name="template-" + fmt, descriptors=descriptors)
            backups[fmt] = os.path.join(self.options.tmpdir, "template-%s.bak" % fmt)
            node.get_wallet_rpc("template-" + fmt).backupwallet(backups[fmt])
            node.unloadwallet("template-" + fmt)

        refusals = {}
        for fmt, descriptors in (("sqlite", True), ("bdb", False)):
            if fmt not in self.options.formats.split(","):
                continue
            self.log.info("Every pair of operations at once on one %s wallet" % fmt)
            for i, first in enumerate(OPERATIONS):
                for second in OPERATIONS[i:]:
                    for round in range(self.options.rounds):
                        name = "%s-%s-%s-%d" % (fmt, first, second, round)
                        makes = {"create", "restore"} & {first, second}
                        if not makes:
                            node.restorewallet(name, backups[fmt])
                            if round % 2 == 1:
                                node.unloadwallet(name)
                        outcomes = self.run_pair(first, second, name, descriptors, backups[fmt])
                        for operation, outcome in zip((first, second), outcomes):
                            if outcome is True:
                                continue
                            code, message = outcome
                            for text in FORBIDDEN:
                                assert text not in message, (first, second, round, operation, outcome)
                            refusals.setdefault((operation, code, message.split("'")[0][:70]), 0)
                            refusals[(operation, code, message.split("'")[0][:70])] += 1
                        if first == second and first in EXCLUSIVE:
                            starts_loaded = not makes and round % 2 == 0
                            # A second load of a loaded wallet, or an unload of an unloaded one, has
                            # nothing to do: both are refused.
                            idle = (first == "load" and starts_loaded) or (first == "unload" and not starts_loaded)
                            assert_equal(outcomes.count(True), 0 if idle else 1)
                        self.check_left_behind(name)
        for (operation, code, message), count in sorted(refusals.items()):
            self.log.info("%s refused %d times: %d %s" % (operation, count, code, message))


if __name__ == "__main__":
    WalletLifecycleRaceTest().main()
