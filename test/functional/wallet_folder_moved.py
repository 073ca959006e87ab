#!/usr/bin/env python3
"""A loaded wallet follows its folder when the folder is moved or renamed.

The wallet's folder is held from the load to the unload: every file the wallet or its database library makes
or writes (the data file, a Berkeley DB environment's log files, its error file, its lock file and record) is
reached through it, wherever the folder now is.
- Two folders swapped under a loaded legacy wallet: keypoolrefill (which fills new log files) and
  encryptwallet work on the loaded wallet where its folder now is; the other wallet's folder, now at the old
  name, is byte for byte as it was; after the unload and after a restart each folder loads as its own wallet.
- A loaded wallet's folder moved, and a copy of it put at its name (legacy and descriptor wallets):
  encryptwallet encrypts the moved wallet, and the copy stays byte-equal through the unload.
- A renamed folder (legacy and descriptor wallets), and for a legacy wallet the renamed "wallets" folder of
  the data directory and the renamed -walletdir: getnewaddress, keypoolrefill and encryptwallet work,
  unloadwallet works, nothing is made at the old path, and the wallet loads again from where its folder is
  with its keys, encrypted.
"""

import hashlib
import os
import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

PASS = "folder pass"


def snapshot(folder):
    """Every file under the folder with a digest of its bytes, and every folder, by relative path."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder) + "/"] = None
        for f in files:
            path = os.path.join(root, f)
            with open(path, "rb") as fh:
                found[os.path.relpath(path, folder)] = hashlib.sha256(fh.read()).hexdigest()
    return found


class WalletFolderMovedTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-nowallet"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def run_test(self):
        self.node = self.nodes[0]
        self.node.createwallet(wallet_name="first")
        self.walletdir = wallet_folder(self.node, "")
        self.node.unloadwallet("first")
        self.swapped_folders()
        for descriptors in (False, True):
            self.copy_at_old_name(descriptors)
            self.renamed_folder(descriptors)
        self.wallets_folder_moved()
        self.walletdir_moved()

    def mine(self, name, address):
        assert self.node.get_wallet_rpc(name).getaddressinfo(address)["ismine"]

    def not_mine(self, name, address):
        assert not self.node.get_wallet_rpc(name).getaddressinfo(address)["ismine"]

    def encrypted(self, name):
        return "unlocked_until" in self.node.get_wallet_rpc(name).getwalletinfo()

    def swapped_folders(self):
        node = self.node
        wd = self.walletdir
        for command in ("keypoolrefill", "encryptwallet"):
            self.log.info("Two folders swapped under a loaded legacy wallet, then %s" % command)
            a, z, a2 = "sw_" + command, "sz_" + command, "sw_" + command + "_moved"
            node.createwallet(wallet_name=a, descriptors=False)
            node.createwallet(wallet_name=z, descriptors=False)
            addr_a = node.get_wallet_rpc(a).getnewaddress()
            addr_z = node.get_wallet_rpc(z).getnewaddress()
            node.unloadwallet(z)
            os.rename(wd / a, wd / a2)
            os.rename(wd / z, wd / a)
            before = snapshot(wd / a)
            wallet = node.get_wallet_rpc(a)
            if command == "keypoolrefill":
                # Enough keys to fill more than one log file of the environment.
                wallet.keypoolrefill(8000)
            else:
                wallet.encryptwallet(PASS)
                wallet.walletpassphrase(PASS, 60)
            new_addr = wallet.getnewaddress()
            assert_equal(node.getblockcount(), 0)
            assert_equal(snapshot(wd / a), before)
            # The loaded wallet's log went into its own folder.
            assert os.listdir(wd / a2 / "database")
            node.unloadwallet(a)
            assert_equal(snapshot(wd / a), before)
            assert not os.path.exists(wd / z)
            for _ in range(2):
                node.loadwallet(a2)
                node.loadwallet(a)
                for address in (addr_a, new_addr):
                    self.mine(a2, address)
                    self.not_mine(a, address)
                self.mine(a, addr_z)
                self.not_mine(a2, addr_z)
                assert_equal(self.encrypted(a2), command == "encryptwallet")
                assert not self.encrypted(a)
                self.restart_node(0)
            assert_equal(node.listwallets(), [])

    def copy_at_old_name(self, descriptors):
        kind = "descriptor" if descriptors else "legacy"
        self.log.info("A loaded %s wallet's folder moved, a copy put at its name, then encryptwallet" % kind)
        node = self.node
        wd = self.walletdir
        cp, cp_moved = "cp_" + kind, "cp_" + kind + "_moved"
        node.createwallet(wallet_name=cp, descriptors=descriptors)
        addr = node.get_wallet_rpc(cp).getnewaddress()
        os.rename(wd / cp, wd / cp_moved)
        shutil.copytree(wd / cp_moved, wd / cp)
        copy = snapshot(wd / cp)
        wallet = node.get_wallet_rpc(cp)
        wallet.encryptwallet(PASS)
        wallet.walletpassphrase(PASS, 60)
        new_addr = wallet.getnewaddress()
        wallet.keypoolrefill(2000)
        assert self.encrypted(cp)
        assert_equal(snapshot(wd / cp), copy)
        node.unloadwallet(cp)
        assert_equal(snapshot(wd / cp), copy)
        node.loadwallet(cp_moved)
        assert self.encrypted(cp_moved)
        for address in (addr, new_addr):
            self.mine(cp_moved, address)
        node.unloadwallet(cp_moved)
        # The copy is the wallet as it was before the move: not encrypted, without the new key.
        node.loadwallet(cp)
        assert not self.encrypted(cp)
        self.mine(cp, addr)
        self.not_mine(cp, new_addr)
        node.unloadwallet(cp)

    def renamed_folder(self, descriptors):
        kind = "descriptor" if descriptors else "legacy"
        self.log.info("A loaded %s wallet's folder renamed: it goes on working, unloads and loads again" % kind)
        node = self.node
        wd = self.walletdir
        name, moved = "rn_" + kind, "rn_" + kind + "_moved"
        node.createwallet(wallet_name=name, descriptors=descriptors)
        wallet = node.get_wallet_rpc(name)
        addresses = [wallet.getnewaddress()]
        os.rename(wd / name, wd / moved)
        addresses.append(wallet.getnewaddress())
        wallet.keypoolrefill(3000)
        wallet.encryptwallet(PASS)
        wallet.walletpassphrase(PASS, 60)
        addresses.append(wallet.getnewaddress())
        wallet.keypoolrefill(3100)
        assert not os.path.exists(wd / name)
        node.unloadwallet(name)
        assert not os.path.exists(wd / name)
        node.loadwallet(moved)
        assert self.encrypted(moved)
        for address in addresses:
            self.mine(moved, address)
        node.unloadwallet(moved)

    def wallets_folder_moved(self):
        self.log.info("The data directory's wallets folder renamed under a loaded legacy wallet")
        node = self.node
        wd = self.walletdir
        moved = wd.with_name("wallets_moved")
        node.createwallet(wallet_name="in_wallets", descriptors=False)
        wallet = node.get_wallet_rpc("in_wallets")
        addresses = [wallet.getnewaddress()]
        os.rename(wd, moved)
        wallet.keypoolrefill(3000)
        wallet.encryptwallet(PASS)
        wallet.walletpassphrase(PASS, 60)
        addresses.append(wallet.getnewaddress())
        node.unloadwallet("in_wallets")
        assert not os.path.exists(wd)
        os.rename(moved, wd)
        node.loadwallet("in_wallets")
        assert self.encrypted("in_wallets")
        for address in addresses:
            self.mine("in_wallets", address)
        node.unloadwallet("in_wallets")

    def walletdir_moved(self):
        self.log.info("The whole -walletdir renamed under a loaded legacy wallet")
        node = self.node
        tmp = self.options.tmpdir
        walletdir = os.path.join(tmp, "wd")
        moved = os.path.join(tmp, "wd_moved")
        os.mkdir(walletdir)
        self.restart_node(0, self.extra_args[0] + ["-walletdir=" + walletdir])
        node.createwallet(wallet_name="lg", descriptors=False)
        wallet = node.get_wallet_rpc("lg")
        addresses = [wallet.getnewaddress()]
        os.rename(walletdir, moved)
        wallet.keypoolrefill(3000)
        wallet.encryptwallet(PASS)
        wallet.walletpassphrase(PASS, 60)
        addresses.append(wallet.getnewaddress())
        node.unloadwallet("lg")
        assert not os.path.exists(walletdir)
        self.restart_node(0, self.extra_args[0] + ["-walletdir=" + moved])
        node.loadwallet("lg")
        assert self.encrypted("lg")
        for address in addresses:
            self.mine("lg", address)


if __name__ == "__main__":
    WalletFolderMovedTest().main()
