#!/usr/bin/env python3
"""A -walletdir renamed while the node runs is an error, not an abort.

With the folder renamed, every wallet command that needs it (loadwallet, createwallet, restorewallet,
listwalletdir, migratewallet of a loaded and of an unloaded name) answers -4 with the text naming the folder,
and nothing is made anywhere; the loaded wallets stay loaded, answer, and unload; unloadwallet of a name that
is not loaded answers that it is not loaded. With the folder back, the same commands work. Without -walletdir
the same holds for the data directory's "wallets" folder: the choice between it and the data directory is
made at start, so a renamed folder never makes the data directory the wallet directory, and a folder made
later is not taken up until the next start.
"""

import errno
import os
import shutil
import threading
import time

from test_framework.authproxy import JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS

WALLET_ERROR = -4
WALLET_NOT_FOUND = -18
RACE_ROUNDS = 300


class WalletWalletdirMovedTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-nowallet"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def check_renamed(self, walletdir, args, gone):
        """With the node started under `args`, two wallets made in `walletdir` and the folder renamed: every
        command that needs it answers `gone` and nothing is made anywhere; with it back, they work."""
        node = self.nodes[0]
        tmp = self.options.tmpdir
        moved = walletdir + "_moved"
        self.restart_node(0, self.extra_args[0] + args)
        node.createwallet(wallet_name="w")
        node.createwallet(wallet_name="lg", descriptors=False)
        backup = os.path.join(tmp, "w.bak")
        if os.path.exists(backup):
            os.remove(backup)
        node.get_wallet_rpc("w").backupwallet(backup)
        parent = os.path.dirname(walletdir)
        before = sorted(os.listdir(parent))

        os.rename(walletdir, moved)
        for call, call_args in ((node.loadwallet, ("x",)),
                                (node.createwallet, ("x",)),
                                (node.createwallet, ("",)),
                                (node.restorewallet, ("x", backup)),
                                (node.listwalletdir, ()),
                                (node.migratewallet, ("lg",)),
                                (node.migratewallet, ("x",))):
            assert_raises_rpc_error(WALLET_ERROR, gone, call, *call_args)
        assert not os.path.exists(walletdir)
        assert_equal(sorted(os.listdir(parent)), sorted(n if n != os.path.basename(walletdir) else
                                                        os.path.basename(moved) for n in before))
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
        assert_equal(sorted(os.listdir(parent)), before)

    def check_creates_in_flight(self, walletdir):
        """createwallet after createwallet from other connections while the folder is renamed away and back: each
        answers ok or an error, and the folder is never made again while it is away."""
        node = self.nodes[0]
        moved = walletdir + "_moved"
        self.restart_node(0, self.extra_args[0] + ["-walletdir=" + walletdir])
        stop = threading.Event()
        answers = []

        def create(worker):
            rpc = node.get_rpc_proxy()
            i = 0
            while not stop.is_set():
                i += 1
                name = "race_%d_%d" % (worker, i)
                try:
                    rpc.createwallet(name, False, True)
                    answers.append(name)
                except JSONRPCException as e:
                    # Renamed away in the middle of the making: what that leaves is not what this checks.
                    assert_equal(e.error["code"], WALLET_ERROR)
                    answers.append("refused")

        workers = [threading.Thread(target=create, args=(n,)) for n in range(4)]
        for worker in workers:
            worker.start()
        try:
            for round in range(RACE_ROUNDS):
                os.rename(walletdir, moved)
                time.sleep(0.002)
                remade = os.path.exists(walletdir)
                if not remade:
                    try:
                        os.rename(moved, walletdir)
                    except OSError as e:
                        # Made again (and written in) between the look and the rename.
                        assert e.errno in (errno.EEXIST, errno.ENOTEMPTY), e
                        remade = True
                assert not remade, "the renamed %s was made again in round %d" % (walletdir, round)
                time.sleep(0.002)
        finally:
            stop.set()
            for worker in workers:
                worker.join()
        made = [answer for answer in answers if answer != "refused"]
        self.log.info("%d creates answered ok, %d refused", len(made), answers.count("refused"))
        assert made and "refused" in answers
        # What answered ok is loaded, and in the folder.
        listed = set(w["name"] for w in node.listwalletdir()["wallets"])
        loaded = set(node.listwallets())
        for name in made:
            assert name in listed and name in loaded, name

    def run_test(self):
        tmp = self.options.tmpdir
        walletdir = os.path.join(tmp, "wd")
        os.mkdir(walletdir)
        self.log.info("Every command that needs the renamed -walletdir names it")
        self.check_renamed(walletdir, ["-walletdir=" + walletdir],
                           'The wallet directory "%s" given by -walletdir is not there: it was moved, renamed or '
                           "deleted. Put it back, or start again with -walletdir naming where it is now." % walletdir)

        self.log.info("Without -walletdir, the data directory's renamed wallets folder is not replaced by the data "
                      "directory: every command names the folder")
        wallets = str(self.nodes[0].chain_dir / "wallets")
        os.makedirs(wallets, exist_ok=True)
        self.check_renamed(wallets, [],
                           'The wallet directory "%s" is not there: it was moved, renamed or deleted. Put it back, '
                           "or start again with -walletdir naming where it is now." % wallets)

        self.log.info("Creates in flight while -walletdir is renamed away never make the folder anew")
        self.check_creates_in_flight(walletdir)

        self.log.info("A wallets folder made while the node runs without one is not the wallet directory")
        shutil.rmtree(wallets)
        self.restart_node(0)
        os.mkdir(wallets)
        self.nodes[0].createwallet(wallet_name="late")
        assert os.path.isdir(self.nodes[0].chain_dir / "late")
        assert_equal(os.listdir(wallets), [])
        self.restart_node(0)
        assert_equal(self.nodes[0].listwalletdir()["wallets"], [])

if __name__ == "__main__":
    WalletWalletdirMovedTest().main()
