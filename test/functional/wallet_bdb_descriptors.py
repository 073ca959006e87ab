#!/usr/bin/env python3
"""The open files of loaded legacy wallets. A wallet's data file is open once, in the library's own
handle, while that handle is open, and not at all once a backup has closed it (its identity is kept
without a descriptor); the handle opens again at the next command. Every other descriptor a folder
wallet costs is its folder itself, held from the load to the unload, or a file of its own folder (its
lock file, the library's error file and log). Bare files of the wallet directory alike, beside the
directory's shared files and the directory itself."""

import os

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder

FOLDERS = ["d%d" % i for i in range(4)]
BARE = ["e%d.dat" % i for i in range(2)]


class WalletBdbDescriptorsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=2", "-nowallet", "-flushwallet=0"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def open_files(self):
        """The files the node has open, one entry per descriptor (sockets, pipes and the like left out)."""
        fd_dir = "/proc/%d/fd" % self.nodes[0].process.pid
        files = []
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except FileNotFoundError:
                continue
            if target.startswith("/"):
                files.append(target)
        return files

    def count_of(self, path):
        return self.open_files().count(os.path.realpath(path))

    def run_test(self):
        node = self.nodes[0]
        wd = wallet_folder(node, "")
        for file in BARE:
            create_wallet(node, "making", descriptors=False).getnewaddress()
            node.unloadwallet("making")
            (wd / "making" / "wallet.dat").rename(wd / file)
            for leftover in sorted((wd / "making").rglob("*"), reverse=True):
                leftover.rmdir() if leftover.is_dir() else leftover.unlink()
            (wd / "making").rmdir()
        before = self.open_files()

        for name in FOLDERS:
            create_wallet(node, name, descriptors=False).getnewaddress()
        for file in BARE:
            node.loadwallet(file)
            node.get_wallet_rpc(file).getnewaddress()
        data_files = {name: wd / name / "wallet.dat" for name in FOLDERS}
        data_files.update({file: wd / file for file in BARE})

        self.log.info("One descriptor of each data file while its handle is open")
        for name, path in data_files.items():
            assert_equal((name, self.count_of(path)), (name, 1))
        added = list(self.open_files())
        for path in before:
            added.remove(path)
        in_folders = [path for path in added if any(path.startswith(os.path.realpath(wd / name) + "/") for name in FOLDERS)]
        root = os.path.realpath(wd)
        shared = {os.path.join(root, ".walletlock"), os.path.join(root, "db.log")}
        bare_files = [path for path in added if path in {os.path.realpath(wd / file) for file in BARE}]
        root_files = [path for path in added if path in shared or path.startswith(os.path.join(root, "database") + "/")]
        # Each environment's folder, held once.
        folders = [path for path in added if path in {os.path.realpath(wd / name) for name in FOLDERS} | {root}]
        assert_equal(sorted(folders), sorted([root] + [os.path.realpath(wd / name) for name in FOLDERS]))
        assert_equal(sorted(added), sorted(in_folders + bare_files + root_files + folders))
        # Each folder wallet: its lock file, the library's error file, its log file and its data file.
        for name in FOLDERS:
            assert_equal((name, len([path for path in in_folders if path.startswith(os.path.realpath(wd / name) + "/")])), (name, 4))

        self.log.info("None once a backup has closed the handle")
        for name in data_files:
            node.get_wallet_rpc(name).backupwallet(str(wd / (name.replace(".dat", "") + ".bak")))
        for name, path in data_files.items():
            assert_equal((name, self.count_of(path)), (name, 0))

        self.log.info("One again once a command has opened it again")
        for name, path in data_files.items():
            node.get_wallet_rpc(name).getnewaddress()
            assert_equal((name, self.count_of(path)), (name, 1))


if __name__ == "__main__":
    WalletBdbDescriptorsTest().main()
