#!/usr/bin/env python3
"""A name that is loaded is loaded once, whatever its file has become.

For a legacy (Berkeley DB) and a descriptor (SQLite) wallet `o` that is loaded, its folder renamed within the
wallet directory, moved out of it or deleted (or, for a wallet loaded through a folder link, the link repointed
to an empty folder): `createwallet o` is refused with -4 and `restorewallet o` with -35,
both "Wallet "o" is already loaded."; nothing is made under the name, `listwallets` names `o` once, and the
loaded wallet still answers.
"""

import os
import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

WALLET_ERROR = -4
ALREADY_LOADED = -35


class WalletCreateOverLoadedTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        elsewhere = wallet_folder(node, "").parent / "elsewhere"
        elsewhere.mkdir()
        node.createwallet(wallet_name="source")
        backup = str(elsewhere / "source.bak")
        node.get_wallet_rpc("source").backupwallet(backup)
        changes = {
            "renamed": lambda folder: folder.rename(folder.with_name(folder.name + "_renamed")),
            "moved": lambda folder: shutil.move(str(folder), str(elsewhere / folder.name)),
            "deleted": lambda folder: shutil.rmtree(folder),
        }
        for descriptors in (False, True):
            for how, change in changes.items():
                name = "o_%s_%s" % ("sqlite" if descriptors else "bdb", how)
                self.log.info("createwallet over the loaded %s" % name)
                node.createwallet(wallet_name=name, descriptors=descriptors)
                folder = wallet_folder(node, name)
                change(folder)
                assert_raises_rpc_error(WALLET_ERROR, 'Wallet "%s" is already loaded.' % name,
                                        node.createwallet, wallet_name=name, descriptors=descriptors)
                assert_raises_rpc_error(ALREADY_LOADED, 'Wallet "%s" is already loaded.' % name,
                                        node.restorewallet, name, backup)
                assert not folder.exists()
                assert_equal(node.listwallets().count(name), 1)
                assert_equal(node.get_wallet_rpc(name).getwalletinfo()["walletname"], name)
                node.unloadwallet(name)
                assert name not in node.listwallets()
            self.repointed_link(descriptors)

    def repointed_link(self, descriptors):
        """A wallet loaded through a folder link, the link then repointed to an empty folder."""
        node = self.nodes[0]
        walletdir = wallet_folder(node, "")
        fmt = "sqlite" if descriptors else "bdb"
        self.log.info("createwallet over the %s wallet loaded through a repointed link" % fmt)
        target, link, empty = (walletdir / (prefix + fmt) for prefix in ("A_", "L_", "E_"))
        node.createwallet(wallet_name=target.name, descriptors=descriptors)
        node.unloadwallet(target.name)
        os.symlink(target, link)
        node.loadwallet(link.name)
        empty.mkdir()
        os.remove(link)
        os.symlink(empty, link)
        assert_raises_rpc_error(WALLET_ERROR, 'Wallet "%s" is already loaded.' % link.name,
                                node.createwallet, wallet_name=link.name, descriptors=descriptors)
        assert_equal(list(empty.iterdir()), [])
        assert_equal(node.listwallets().count(link.name), 1)
        node.unloadwallet(link.name)


if __name__ == "__main__":
    WalletCreateOverLoadedTest().main()
