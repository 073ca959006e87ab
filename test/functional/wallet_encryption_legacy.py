#!/usr/bin/env python3
"""Encryption of a legacy (Berkeley DB) wallet leaves no old private key in the clear in any file of the
wallet's folder, the environment's log files under "database" included. Two wallets are dumped by
dumpwallet and encrypted: a small one, whose creation and encryption both fit in one log file, and one
of a few thousand keys, whose encryption spans several. Every file of each folder (walked recursively,
read as bytes) is searched for each dumped key's 32 raw secret bytes and its WIF text, right when
encryptwallet returns, after an unload and load, and after a restart. The wallets then still work:
they are locked, unlock, sign a message that verifies, a new dump holds every old key, and new keys
written after it bring none of the old ones back. Then, on a
node whose environment lives in shared memory (-privdb=0, region files in the folder), a wallet is
encrypted and the node killed (SIGKILL) at once: restarted, the wallet loads encrypted with every old
key, and its folder holds none of them in the clear either."""

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, dumped_keys, secrets_in_folder, wallet_folder

PASS = "correct horse battery"
KEYPOOL = 10
# keypoolrefill's size for the large wallet: both pools together hold twice as many keys.
LARGE_POOL = 1000
ADDRESSES = 25
NODE_ARGS = WALLET_NODE_ARGS + ["-keypool=%d" % KEYPOOL]


class WalletEncryptionLegacyTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def run_test(self):
        node = self.nodes[0]
        wallets = {"small": self.make_wallet(node, "small"), "large": self.make_wallet(node, "large", LARGE_POOL)}
        for name, keys in wallets.items():
            self.encrypt(node, name)
            self.assert_no_secret(node, name, keys, "when encryptwallet returns")
        for name, keys in wallets.items():
            node.unloadwallet(name)
            node.loadwallet(name)
            self.assert_no_secret(node, name, keys, "after a reload")
        self.restart_node(0)
        for name, keys in wallets.items():
            node.loadwallet(name)
            self.assert_no_secret(node, name, keys, "after a restart")
            self.check_usable(node, name, keys)

        self.restart_node(0, NODE_ARGS + ["-privdb=0"])
        keys = self.make_wallet(node, "crash")
        self.encrypt(node, "crash")
        self.assert_no_secret(node, "crash", keys, "in shared memory")
        node.kill()
        self.start_node(0)
        node.loadwallet("crash")
        self.assert_no_secret(node, "crash", keys, "after a crash")
        self.check_usable(node, "crash", keys)

    def encrypt(self, node, name):
        assert node.get_wallet_rpc(name).encryptwallet(PASS).startswith("wallet encrypted;")

    def make_wallet(self, node, name, pool=KEYPOOL):
        wallet = create_wallet(node, name, descriptors=False)
        if pool != KEYPOOL:
            wallet.keypoolrefill(pool)
        for i in range(ADDRESSES):
            wallet.setlabel(wallet.getnewaddress("", "legacy"), "label %d" % i)
        path = wallet_folder(node, name).parent / ("%s-dump.txt" % name)
        wallet.dumpwallet(str(path))
        keys = dumped_keys(path)
        path.unlink()
        # Both key pools and the handed-out addresses.
        assert len(keys) > 2 * pool, len(keys)
        return keys

    def assert_no_secret(self, node, name, keys, when):
        folder = wallet_folder(node, name)
        secrets = {secret: wif for wif, secret in keys.items()}
        secrets.update({wif.encode(): wif for wif in keys})
        files, found = secrets_in_folder(folder, secrets)
        self.log.info("%s: %d files of %s searched for %d keys: %s", when, len(files), name, len(keys), sorted(str(p.relative_to(folder)) for p in files))
        assert not found, "%d old keys in the clear %s, first %s" % (len(found), when, found[:3])

    def check_usable(self, node, name, keys):
        wallet = node.get_wallet_rpc(name)
        assert_equal(wallet.getwalletinfo()["unlocked_until"], 0)
        address = wallet.getaddressesbylabel("label 0")
        wallet.walletpassphrase(PASS, 600)
        (address,) = address
        signature = wallet.signmessage(address, "still mine")
        assert node.verifymessage(address, signature, "still mine")
        path = wallet_folder(node, name).parent / ("%s-again.txt" % name)
        wallet.dumpwallet(str(path))
        again = dumped_keys(path)
        path.unlink()
        missing = set(keys) - set(again)
        assert not missing, "%d old keys lost" % len(missing)
        # New keys fill new pages of the file.
        wallet.keypoolrefill(len(keys))
        wallet.walletlock()
        self.assert_no_secret(node, name, keys, "after new keys")


if __name__ == "__main__":
    WalletEncryptionLegacyTest().main()
