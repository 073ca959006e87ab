#!/usr/bin/env python3
"""No wallet file of a shared Berkeley DB environment holds another wallet's private keys. Two legacy
wallets lie at the top of the wallet directory as the files s1.dat and s2.dat and are loaded together;
s1 has 200 addresses, and s2 then writes thousands of records (a key pool refill) while s1 is read. Each
file of the wallet directory is searched, at every offset, for s1's dumped keys' 32 secret bytes: only
s1.dat holds them (s2.dat and s2's backup none), and once s1 is encrypted, while loaded, after both are
unloaded and after the node stops, no file does. Both wallets then load again (the library verifies
their files) with what they had.

Then the same two wallets' work is cut off by a kill of the node (no file detached, s2's free space
as the shared cache left it): once s1 alone is loaded again, no file but s1.dat holds its keys, and once
s1 is encrypted, no file does, though s2 was never loaded again."""

import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, dumped_keys, secret_counts_in_files, wallet_folder

ADDRESSES = 200
REFILL = 1500


class WalletSharedEnvironmentKeysTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=10"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def bare_legacy_file(self, node, file, addresses):
        """A legacy wallet of `addresses` addresses moved in as the file `file` at the top of the wallet
        directory; the 32 secret bytes of every key it dumps."""
        wallet = create_wallet(node, "making", descriptors=False)
        for i in range(addresses):
            wallet.getnewaddress("label %d" % i, "legacy")
        dump = self.walletdir / "making-dump.txt"
        wallet.dumpwallet(str(dump))
        secrets = set(dumped_keys(dump).values())
        dump.unlink()
        node.unloadwallet("making")
        (self.walletdir / "making" / "wallet.dat").rename(self.walletdir / file)
        shutil.rmtree(self.walletdir / "making")
        return secrets

    def load_and_churn(self, node, first, second):
        """Loads both files; the second then writes thousands of records (a key pool refill) while the
        first, of many addresses, is read and written. The clients of both."""
        node.loadwallet(first)
        node.loadwallet(second)
        w1 = node.get_wallet_rpc(first)
        w2 = node.get_wallet_rpc(second)
        for _ in range(3):
            w2.keypoolrefill(w2.getwalletinfo()["keypoolsize"] + REFILL // 3)
            assert len(w1.listlabels()) >= ADDRESSES
            w1.getnewaddress()
        return w1, w2

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        s1_keys = self.bare_legacy_file(node, "s1.dat", ADDRESSES)
        self.bare_legacy_file(node, "s2.dat", 1)
        assert_equal(secret_counts_in_files(self.walletdir, s1_keys).get("s1.dat"), len(s1_keys))

        s1, s2 = self.load_and_churn(node, "s1.dat", "s2.dat")
        backup = self.walletdir / "s2-backup.dat"
        s2.backupwallet(str(backup))
        found = secret_counts_in_files(self.walletdir, s1_keys)
        self.log.info("while both are loaded, files holding s1's keys: %s", found)
        for other in ("s2.dat", "s2-backup.dat"):
            assert other not in found, found

        s1.encryptwallet("a passphrase")
        found = secret_counts_in_files(self.walletdir, s1_keys)
        assert not found, found
        node.unloadwallet("s1.dat")
        node.unloadwallet("s2.dat")
        self.stop_node(0)
        found = secret_counts_in_files(self.walletdir, s1_keys)
        assert not found, found

        self.start_node(0)
        node.loadwallet("s1.dat")
        node.loadwallet("s2.dat")
        assert len(node.get_wallet_rpc("s1.dat").listlabels()) >= ADDRESSES
        assert node.get_wallet_rpc("s2.dat").getwalletinfo()["keypoolsize"] >= REFILL
        node.unloadwallet("s1.dat")
        node.unloadwallet("s2.dat")

        self.log.info("After a kill")
        s3_keys = self.bare_legacy_file(node, "s3.dat", ADDRESSES)
        self.bare_legacy_file(node, "s4.dat", 1)
        self.load_and_churn(node, "s3.dat", "s4.dat")
        node.kill()
        found_after_kill = secret_counts_in_files(self.walletdir, s3_keys)
        self.log.info("files holding s3's keys after the kill: %s", found_after_kill)
        self.start_node(0)
        node.loadwallet("s3.dat")
        found = secret_counts_in_files(self.walletdir, s3_keys)
        # The log may hold them: s3 is not encrypted yet.
        assert "s4.dat" not in found, (found_after_kill, found)
        node.get_wallet_rpc("s3.dat").encryptwallet("another passphrase")
        found = secret_counts_in_files(self.walletdir, s3_keys)
        assert not found, found
        node.loadwallet("s4.dat")
        assert node.get_wallet_rpc("s4.dat").getwalletinfo()["keypoolsize"] >= REFILL


if __name__ == "__main__":
    WalletSharedEnvironmentKeysTest().main()
