#!/usr/bin/env python3
"""A loaded wallet is the data file it has open, not what its path leads to later.

For a legacy (Berkeley DB) and a descriptor (SQLite) wallet alike:
- Moved file: with `m` loaded, its `m/wallet.dat` moved to `m2/wallet.dat` and a copy put back at
  `m/wallet.dat`, `loadwallet m2` is refused with -35 and the data-file text (it is the loaded file), and
  `loadwallet m` by the loaded name, and a backup onto `m2/wallet.dat` is refused; no address is handed out twice; once the descriptor wallet `m` is
  unloaded, `m2` loads.
- Repointed link: with `lnk` (a link to the folder of `a`) loaded and then repointed to `b`, the unloaded `b`
  loads (no -35), while `a`, the file `lnk` has open, is refused.
- The legacy wallets only: `migratewallet` of the unloaded `b` migrates `b` and leaves `lnk`'s file as it was;
  `migratewallet a` migrates the file `lnk` has open, under the name `a`, not the file `lnk` leads to now.

One node start.
"""

import os
import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

ALREADY_LOADED = -35
LOADED_FILE_TEXT = "Refusing to load database. Data file '"


def is_bdb_file(path):
    with open(path, "rb") as f:
        header = f.read(16)
    return len(header) == 16 and header[12:16] in (bytes.fromhex("62310500"), bytes.fromhex("00053162"))


def is_sqlite_file(path):
    with open(path, "rb") as f:
        return f.read(16) == b"SQLite format 3\x00"


class WalletIdentityCarriedTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def run_test(self):
        self.walletdir = wallet_folder(self.nodes[0], "")
        self.handed_out = set()
        for suffix, descriptors in (("_lg", False), ("_sq", True)):
            self.moved_file(suffix, descriptors)
            self.repointed_link(suffix, descriptors)

    def check_addresses(self):
        """New addresses from every listed wallet: none was handed out before, by it or by another."""
        node = self.nodes[0]
        for name in node.listwallets():
            for _ in range(2):
                address = node.get_wallet_rpc(name).getnewaddress()
                assert address not in self.handed_out, (name, address)
                self.handed_out.add(address)

    def moved_file(self, suffix, descriptors):
        node = self.nodes[0]
        m, m2 = "m" + suffix, "m2" + suffix
        self.log.info("%s moved to %s, a copy put back", m, m2)
        node.createwallet(wallet_name=m, descriptors=descriptors)
        self.check_addresses()
        os.makedirs(self.walletdir / m2)
        shutil.move(self.walletdir / m / "wallet.dat", self.walletdir / m2 / "wallet.dat")
        shutil.copyfile(self.walletdir / m2 / "wallet.dat", self.walletdir / m / "wallet.dat")
        listed = node.listwallets()
        assert_raises_rpc_error(ALREADY_LOADED, LOADED_FILE_TEXT, node.loadwallet, m2)
        assert_raises_rpc_error(ALREADY_LOADED, 'Wallet "%s" is already loaded.' % m, node.loadwallet, m)
        assert_equal(node.listwallets(), listed)
        # Nor is a backup written over it.
        inode = os.stat(self.walletdir / m2 / "wallet.dat").st_ino
        assert_raises_rpc_error(-4, "Error: Wallet backup failed!", node.get_wallet_rpc(m).backupwallet,
                                str(self.walletdir / m2 / "wallet.dat"))
        assert_equal(os.stat(self.walletdir / m2 / "wallet.dat").st_ino, inode)
        self.check_addresses()
        # Listed once, under the name it is loaded by.
        names = [w["name"] for w in node.listwalletdir()["wallets"]]
        assert m in names, names
        node.unloadwallet(m)
        if not descriptors:
            # A Berkeley DB file moved while its environment had it open may need that environment's log.
            return
        node.loadwallet(m2)
        assert_equal(sorted(node.listwallets()), sorted([m2] + [n for n in listed if n != m]))
        self.check_addresses()
        node.unloadwallet(m2)

    def repointed_link(self, suffix, descriptors):
        node = self.nodes[0]
        a, b, lnk = "a" + suffix, "b" + suffix, "lnk" + suffix
        self.log.info("%s repointed from %s to %s", lnk, a, b)
        for name in (a, b):
            node.createwallet(wallet_name=name, descriptors=descriptors)
            self.check_addresses()
            node.unloadwallet(name)
        os.symlink(self.walletdir / a, self.walletdir / lnk)
        node.loadwallet(lnk)
        lnk_address = node.get_wallet_rpc(lnk).getnewaddress()
        self.handed_out.add(lnk_address)
        os.remove(self.walletdir / lnk)
        os.symlink(self.walletdir / b, self.walletdir / lnk)

        assert_raises_rpc_error(ALREADY_LOADED, None, node.loadwallet, a)
        assert_equal(node.listwallets(), [lnk])
        node.loadwallet(b)
        assert_equal(sorted(node.listwallets()), sorted([lnk, b]))
        self.check_addresses()
        node.unloadwallet(b)
        if descriptors:
            node.unloadwallet(lnk)
            return

        # The unloaded b is migrated as itself; the loaded lnk keeps its legacy file.
        assert_equal(node.migratewallet(b)["wallet_name"], b)
        assert is_sqlite_file(self.walletdir / b / "wallet.dat")
        assert is_bdb_file(self.walletdir / a / "wallet.dat")
        node.unloadwallet(b)
        assert_equal(node.listwallets(), [lnk])
        assert_equal(node.get_wallet_rpc(lnk).getwalletinfo()["descriptors"], False)
        assert_equal(node.get_wallet_rpc(lnk).getaddressinfo(lnk_address)["ismine"], True)

        # a is the file lnk has open: that file is migrated, under the name that leads to it.
        assert_equal(node.migratewallet(a)["wallet_name"], a)
        assert is_sqlite_file(self.walletdir / a / "wallet.dat")
        assert_equal(node.listwallets(), [a])
        wallet = node.get_wallet_rpc(a)
        assert_equal(wallet.getwalletinfo()["descriptors"], True)
        assert_equal(wallet.getaddressinfo(lnk_address)["ismine"], True)
        self.check_addresses()
        node.unloadwallet(a)


if __name__ == "__main__":
    WalletIdentityCarriedTest().main()
