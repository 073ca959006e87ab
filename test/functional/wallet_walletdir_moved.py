#!/usr/bin/env python3
"""A -walletdir renamed while the node runs is an error, not an abort.

With the folder renamed, every wallet command that needs it (loadwallet, createwallet, restorewallet,
listwalletdir, migratewallet of a loaded and of an unloaded name) answers -4 with the text naming the folder,
and nothing is made anywhere; the loaded wallets stay loaded, answer, and unload; unloadwallet of a name that
is not loaded answers that it is not loaded. With the folder back, the same commands work.
"""

import os

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS

WALLET_ERROR = -4
WALLET_NOT_FOUND = -18


class WalletWalletdirMovedTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-nowallet"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        tmp = self.options.tmpdir
        walletdir = os.path.join(tmp, "wd")
        moved = os.path.join(tmp, "wd_moved")
        os.mkdir(walletdir)
        self.restart_node(0, self.extra_args[0] + ["-walletdir=" + walletdir])
        node.createwallet(wallet_name="w")
        node.createwallet(wallet_name="lg", descriptors=False)
        backup = os.path.join(tmp, "w.bak")
        node.get_wallet_rpc("w").backupwallet(backup)

        self.log.info("Every command that needs the renamed -walletdir names it")
        os.rename(walletdir, moved)
        gone = ('The wallet directory "%s" given by -walletdir is not there: it was moved, renamed or deleted. Put it '
                "back, or start again with -walletdir naming where it is now." % walletdir)
        for call, args in ((node.loadwallet, ("x",)),
                           (node.createwallet, ("x",)),
                           (node.restorewallet, ("x", backup)),
                           (node.listwalletdir, ()),
                           (node.migratewallet, ("lg",)),
                           (node.migratewallet, ("x",))):
            assert_raises_rpc_error(WALLET_ERROR, gone, call, *args)
        assert not os.path.exists(walletdir)
        assert_equal(sorted(os.listdir(moved)), ["lg", "w"])
        assert_equal(sorted(node.listwallets()), ["lg", "w"])
        assert_equal(node.get_wallet_rpc("lg").getwalletinfo()["format"], "bdb")
        node.get_wallet_rpc("w").getnewaddress()
        assert_raises_rpc_error(WALLET_NOT_FOUND, None, node.unloadwallet, "x")
        node.unloadwallet("w")

        self.log.info("With the folder back, the commands work again")
        os.rename(moved, walletdir)
        assert_equal(sorted(w["name"] for w in node.listwalletdir()["wallets"]), ["lg", "w"])
        node.loadwallet("w")
        node.restorewallet("x", backup)
        assert_equal(node.migratewallet("lg")["wallet_name"], "lg")
        assert_equal(sorted(node.listwallets()), ["lg", "w", "x"])


if __name__ == "__main__":
    WalletWalletdirMovedTest().main()
