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

import pathlib
import re

from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import CHAIN_DIR, assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet

key_io = load("key_io")

PASS = "correct horse battery"
KEYPOOL = 10
# keypoolrefill's size for the large wallet: both pools together hold twice as many keys.
LARGE_POOL = 1000
ADDRESSES = 25
# A compressed key's WIF text is 52 base58 characters; a longer run is searched for them at every offset.
WIF_RUN = re.compile(rb"(?=([1-9A-HJ-NP-Za-km-z]{52}))")
NODE_ARGS = WALLET_NODE_ARGS + ["-keypool=%d" % KEYPOOL]


def dumped_keys(path):
    """{WIF text: 32 secret bytes} of every key line of a dumpwallet file."""
    keys = {}
    for line in pathlib.Path(path).read_text().split("\n"):
        if not line or line.startswith("#"):
            continue
        wif = line.split(" ", 1)[0]
        payload = key_io.b58check_decode(wif, 38)
        assert len(wif) == 52 and payload is not None and payload[0:1] == key_io.CHAINS["regtest"]["wif"], line
        keys[wif] = payload[1:33]
    return keys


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

    def folder(self, node, name):
        chain = pathlib.Path(node.datadir) / CHAIN_DIR
        base = chain / "wallets" if (chain / "wallets").is_dir() else chain
        return base / name

    def make_wallet(self, node, name, pool=KEYPOOL):
        wallet = create_wallet(node, name, descriptors=False)
        if pool != KEYPOOL:
            wallet.keypoolrefill(pool)
        for i in range(ADDRESSES):
            wallet.setlabel(wallet.getnewaddress("", "legacy"), "label %d" % i)
        path = self.folder(node, name).parent / ("%s-dump.txt" % name)
        wallet.dumpwallet(str(path))
        keys = dumped_keys(path)
        path.unlink()
        # Both key pools and the handed-out addresses.
        assert len(keys) > 2 * pool, len(keys)
        return keys

    def assert_no_secret(self, node, name, keys, when):
        folder = self.folder(node, name)
        files = [p for p in folder.rglob("*") if p.is_file()]
        assert folder / "wallet.dat" in files
        by_secret = {secret: wif for wif, secret in keys.items()}
        found = []
        for path in files:
            content = path.read_bytes()
            # Every 32-byte window of the file, and every run of base58 characters as long as a WIF text.
            hits = {by_secret[content[i:i + 32]] for i in range(len(content) - 31) if content[i:i + 32] in by_secret}
            hits |= {w.decode() for w in WIF_RUN.findall(content) if w.decode() in keys}
            found += [(path.relative_to(folder), wif) for wif in sorted(hits)]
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
        path = self.folder(node, name).parent / ("%s-again.txt" % name)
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
