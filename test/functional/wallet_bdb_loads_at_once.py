#!/usr/bin/env python3
"""Loads of bare legacy files of one folder at once: with nothing of the wallet directory loaded,
two clients load bare1.dat and bare2.dat at the same moment, and then three load those two and the
default wallet "" (the directory's own wallet.dat), over many rounds, each round ending with every
one unloaded so that the next opens the folder's Berkeley DB environment afresh. The node stays up,
every load succeeds, and each wallet answers with its own addresses."""

import threading

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, bare_legacy_file, wallet_folder

ROUNDS = 25
CALL_TIMEOUT = 120


class WalletBdbLoadsAtOnceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=5", "-nowallet"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        addresses = {name: bare_legacy_file(node, self.walletdir, file)
                     for name, file in (("bare1.dat", "bare1.dat"), ("bare2.dat", "bare2.dat"), ("", "wallet.dat"))}
        assert_equal(node.listwallets(), [])

        for names in (["bare1.dat", "bare2.dat"], ["bare1.dat", "bare2.dat", ""]):
            self.log.info("%d loads at once, %d rounds", len(names), ROUNDS)
            for round_ in range(ROUNDS):
                self.load_at_once(node, names, round_)
                for name in names:
                    wallet = node.get_wallet_rpc(name)
                    assert_equal(wallet.getaddressinfo(addresses[name])["ismine"], True)
                    others = [addresses[other] for other in names if other != name]
                    for other in others:
                        assert_equal(wallet.getaddressinfo(other)["ismine"], False)
                for name in names:
                    node.unloadwallet(name)
                assert_equal(node.listwallets(), [])

    def load_at_once(self, node, names, round_):
        clients = [AuthServiceProxy(node.url(), timeout=CALL_TIMEOUT) for _ in names]
        start = threading.Barrier(len(names))
        answers = {}

        def load(client, name):
            start.wait()
            try:
                answers[name] = client.loadwallet(name)
            except JSONRPCException as e:
                answers[name] = e.error
            except (OSError, ConnectionError) as e:
                answers[name] = "connection lost: %r" % e

        threads = [threading.Thread(target=load, args=(client, name)) for client, name in zip(clients, names)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=CALL_TIMEOUT)
            assert not thread.is_alive()
        for name in names:
            assert_equal((round_, answers[name]["name"]), (round_, name))
        assert_equal(sorted(node.listwallets()), sorted(names))


if __name__ == "__main__":
    WalletBdbLoadsAtOnceTest().main()
