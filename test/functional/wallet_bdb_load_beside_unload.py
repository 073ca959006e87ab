#!/usr/bin/env python3
"""A load of one bare legacy file beside the unload of another file of the same folder: six clients
each load and unload a file of their own (b0.dat ... b5.dat, all at the top of the wallet directory,
so all in one Berkeley DB environment), over and over, and then two clients on two files. An unload
flushes the environment; a file that another client is loading at that moment is not yet the
environment's to flush (its verification has not run), and the node must stay up. Every load and
unload answers, and each wallet answers with its own address."""

import threading

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, bare_legacy_file, wallet_folder

ROUNDS = 30
CALL_TIMEOUT = 120


class WalletBdbLoadBesideUnloadTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=2", "-nowallet"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        files = ["b%d.dat" % i for i in range(6)]
        addresses = {file: bare_legacy_file(node, self.walletdir, file) for file in files}
        assert_equal(node.listwallets(), [])

        for names in (files, files[:2]):
            self.log.info("%d clients, each loading and unloading its own file, %d rounds", len(names), ROUNDS)
            self.load_and_unload(node, names)
            assert_equal(node.listwallets(), [])
            # The node is up, and every file loads as itself.
            for name in names:
                node.loadwallet(name)
                assert_equal(node.get_wallet_rpc(name).getaddressinfo(addresses[name])["ismine"], True)
                node.unloadwallet(name)

    def load_and_unload(self, node, names):
        failures = []

        def cycle(name):
            client = AuthServiceProxy(node.url(), timeout=CALL_TIMEOUT)
            try:
                for round_ in range(ROUNDS):
                    assert_equal(client.loadwallet(name)["name"], name)
                    client.unloadwallet(name)
            except (JSONRPCException, OSError, ConnectionError, AssertionError) as e:
                failures.append((name, repr(e)))

        threads = [threading.Thread(target=cycle, args=(name,)) for name in names]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=CALL_TIMEOUT * ROUNDS)
            assert not thread.is_alive()
        assert_equal(failures, [])


if __name__ == "__main__":
    WalletBdbLoadBesideUnloadTest().main()
