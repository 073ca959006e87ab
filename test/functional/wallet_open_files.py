#!/usr/bin/env python3
"""A loaded descriptor wallet costs the node no descriptors beyond the library's own: one of its data file and
one of its journal. Under a soft limit of 1,024 open files the node creates and keeps 500 wallets loaded, and
each wallet's data file is open exactly once.
"""

import os
import pathlib
import resource

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

SOFT_LIMIT = 1024
WALLETS = 500


class WalletOpenFilesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        # A key or two per descriptor keeps each creation quick; the files are what is counted.
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=1"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        # The node inherits the limit from this process at its start, as it would from a shell's ulimit.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(SOFT_LIMIT, hard), hard))
        try:
            self.setup_nodes()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    def descriptors(self):
        """What each open descriptor of the node leads to."""
        fd_dir = pathlib.Path("/proc/%d/fd" % self.nodes[0].process.pid)
        targets = []
        for entry in fd_dir.iterdir():
            try:
                targets.append(os.readlink(entry))
            except FileNotFoundError:
                pass
        return targets

    def run_test(self):
        node = self.nodes[0]
        assert_equal(resource.prlimit(node.process.pid, resource.RLIMIT_NOFILE)[0], SOFT_LIMIT)
        walletdir = node.chain_dir / "wallets"
        for i in range(WALLETS):
            node.rpc.createwallet("w%d" % i)
        assert_equal(len(node.rpc.listwallets()), WALLETS)

        targets = self.descriptors()
        for i in range(WALLETS):
            data_file = str(walletdir / ("w%d" % i) / "wallet.dat")
            assert_equal(targets.count(data_file), 1)
        in_walletdir = [t for t in targets if t.startswith(str(walletdir) + "/")]
        assert len(in_walletdir) <= 2 * WALLETS, "%d descriptors under the wallet directory" % len(in_walletdir)

        # Still room for the work of a wallet: a new address, and one more wallet loaded after an unload.
        node.get_wallet_rpc("w%d" % (WALLETS - 1)).getnewaddress()
        node.rpc.unloadwallet("w0")
        node.rpc.loadwallet("w0")


if __name__ == "__main__":
    WalletOpenFilesTest().main()
