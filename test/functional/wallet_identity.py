#!/usr/bin/env python3
"""One wallet, one identity: a loaded wallet is its data file, whatever the spelling of its path.

For a legacy (Berkeley DB) wallet and a descriptor (SQLite) wallet, each loaded under its plain name, every
other spelling of its path (`./w`, `w/`, `w/.`, `sub/../w`, the absolute path, a symbolic link to its folder,
a folder holding a hard link to its file) is refused by loadwallet with -35 and the data-file text, by
createwallet and restorewallet as a wallet that exists, by unloadwallet as a name that is not loaded, and (the
descriptor wallet) by migratewallet as a descriptor wallet; listwallets never shows a second name of one file.
The default wallet's "" and "wallet.dat" are one wallet too. migratewallet under another spelling of a loaded legacy wallet (`q/`, `q//`, `./q`, the absolute path,
"wallet.dat" for a loaded "") migrates the loaded wallet under its own name instead of opening its file a
second time. At start-up, `-wallet` entries that spell one wallet differently load it once. After each step
no address is handed out twice by the listed wallets.

One node start for the table, one restart for the start-up list. The same wallets under many clients at once
are wallet_identity_storm.py's.
"""

import os
import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

ALREADY_LOADED = -35
NOT_LOADED = -18
LOADED_FILE_TEXT = "Refusing to load database. Data file '"


class WalletIdentityTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-rpcthreads=8"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def run_test(self):
        self.make_wallets()
        for name in ("lg", "sq"):
            self.refuse_other_spellings(name)
        self.default_wallet_names()
        self.migrate_under_other_spellings()
        self.startup_list()

    def make_wallets(self):
        """The legacy wallet "lg" and the descriptor wallet "sq", loaded, each with its links."""
        node = self.nodes[0]
        self.handed_out = set()
        self.walletdir = wallet_folder(node, "")
        os.makedirs(self.walletdir / "sub", exist_ok=True)
        for name, descriptors in (("lg", False), ("sq", True)):
            node.createwallet(wallet_name=name, descriptors=descriptors)
            self.make_links(name)
        self.check_addresses()

    def make_links(self, name):
        """A symbolic link to the wallet's folder, and a folder whose "wallet.dat" is a hard link to its file."""
        os.symlink(self.walletdir / name, self.walletdir / (name + "_link"))
        os.makedirs(self.walletdir / (name + "_hard"))
        os.link(self.walletdir / name / "wallet.dat", self.walletdir / (name + "_hard") / "wallet.dat")

    def spellings(self, name):
        return [
            "./" + name,
            name + "/",
            name + "/.",
            "sub/../" + name,
            str(self.walletdir / name),
            name + "_link",
            name + "_hard",
        ]

    def check_addresses(self):
        """Two new addresses from every listed wallet: none was handed out before, by it or by another."""
        node = self.nodes[0]
        for name in node.listwallets():
            wallet = node.get_wallet_rpc(name)
            for _ in range(2):
                address = wallet.getnewaddress()
                assert address not in self.handed_out, (name, address)
                self.handed_out.add(address)

    def refuse_other_spellings(self, name):
        node = self.nodes[0]
        listed = node.listwallets()
        backup = str(self.walletdir.parent / (name + ".bak"))
        node.get_wallet_rpc(name).backupwallet(backup)
        for spelling in self.spellings(name):
            self.log.info("%s as %r", name, spelling)
            assert_raises_rpc_error(ALREADY_LOADED, LOADED_FILE_TEXT, node.loadwallet, spelling)
            assert_equal(node.listwallets(), listed)
            assert_raises_rpc_error(None, None, node.createwallet, wallet_name=spelling, descriptors=name == "sq")
            assert_equal(node.listwallets(), listed)
            assert_raises_rpc_error(None, None, node.restorewallet, spelling, backup)
            assert_equal(node.listwallets(), listed)
            assert_raises_rpc_error(NOT_LOADED, "Requested wallet does not exist or is not loaded",
                                    node.unloadwallet, spelling)
            assert_equal(node.listwallets(), listed)
            if name == "sq":
                # The legacy wallet's migrations under other spellings are the table's below.
                assert_raises_rpc_error(None, "This wallet is already a descriptor wallet", node.migratewallet, spelling)
                assert_equal(node.listwallets(), listed)
            self.check_addresses()
        # The plain name is refused with its own text, and unloads; the file then loads under another spelling,
        # and that spelling's wallet holds the plain name off until it goes.
        assert_raises_rpc_error(ALREADY_LOADED, 'Wallet "%s" is already loaded.' % name, node.loadwallet, name)
        node.unloadwallet(name)
        node.loadwallet("./" + name)
        assert_raises_rpc_error(ALREADY_LOADED, LOADED_FILE_TEXT, node.loadwallet, name)
        node.unloadwallet("./" + name)
        node.loadwallet(name)
        assert_equal(sorted(node.listwallets()), sorted(listed))
        self.check_addresses()

    def default_wallet_names(self):
        """The wallet directory's own legacy "wallet.dat" is the default wallet "" and the wallet "wallet.dat"."""
        node = self.nodes[0]
        node.createwallet(wallet_name="", descriptors=False)
        listed = node.listwallets()
        assert_raises_rpc_error(ALREADY_LOADED, LOADED_FILE_TEXT, node.loadwallet, "wallet.dat")
        assert_equal(node.listwallets(), listed)
        self.check_addresses()
        node.unloadwallet("")
        # The other way round, and the file goes away for good after this test.
        node.loadwallet("wallet.dat")
        assert_raises_rpc_error(ALREADY_LOADED, LOADED_FILE_TEXT, node.loadwallet, "")
        node.unloadwallet("wallet.dat")
        os.remove(self.walletdir / "wallet.dat")

    def migrate_under_other_spellings(self):
        node = self.nodes[0]
        cases = [("q1", "q1/"), ("q2", "q2//"), ("q3", "./q3"), ("q4", None), ("", "wallet.dat")]
        for name, spelling in cases:
            if spelling is None:
                spelling = str(self.walletdir / name)
            self.log.info("migratewallet %r of the loaded legacy wallet %r", spelling, name)
            node.createwallet(wallet_name=name, descriptors=False)
            before = node.get_wallet_rpc(name).getnewaddress()
            self.handed_out.add(before)
            result = node.migratewallet(spelling)
            assert_equal(result["wallet_name"], name)
            listed = node.listwallets()
            assert name in listed and spelling not in listed, listed
            info = node.get_wallet_rpc(name).getwalletinfo()
            assert_equal(info["descriptors"], True)
            # The migrated wallet still has its key, and hands out new ones.
            assert_equal(node.get_wallet_rpc(name).getaddressinfo(before)["ismine"], True)
            self.check_addresses()
            node.unloadwallet(name)
        # The default wallet's file is the migrated one; it stays out of the start-up below.
        shutil.move(self.walletdir / "wallet.dat", self.walletdir.parent / "migrated_default.dat")

    def startup_list(self):
        node = self.nodes[0]
        for name in node.listwallets():
            node.unloadwallet(name)
        names = ["lg", "./lg", "lg/", "lg_link", "sq", "sub/../sq", "sq_hard", str(self.walletdir / "sq")]
        # Every later name of a wallet already in the list is told apart as a duplicate.
        node.expected_stderr = ["Warning: Ignoring duplicate -wallet %s." % n for n in names if n not in ("lg", "sq")]
        self.restart_node(0, extra_args=WALLET_NODE_ARGS + ["-wallet=" + n for n in names])
        assert_equal(sorted(node.listwallets()), ["lg", "sq"])
        self.check_addresses()
        for spelling in self.spellings("lg") + self.spellings("sq"):
            assert_raises_rpc_error(ALREADY_LOADED, LOADED_FILE_TEXT, node.loadwallet, spelling)
        assert_equal(sorted(node.listwallets()), ["lg", "sq"])


if __name__ == "__main__":
    WalletIdentityTest().main()
