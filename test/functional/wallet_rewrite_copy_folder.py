#!/usr/bin/env python3
"""A wallet that only bears the name of a rewrite's copy folder is a wallet. A rewrite marks the folder it
copies a Berkeley DB file in, and only a folder with that mark is taken for its copy: a legacy wallet
created as "wallet.dat.rewrite" beside the default legacy wallet, and one restored as "x/wallet.dat.rewrite"
inside the legacy wallet x, are listed by listwalletdir, load and keep their keys however often the wallet
beside them is loaded. encryptwallet of the top-level file wallet "e" (a rewrite) builds its copy beside a
wallet folder "e.rewrite" without touching it, and so does the default wallet's encryption beside
"wallet.dat.rewrite"."""

import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder

PASS = "copy folder passphrase"


class WalletRewriteCopyFolderTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=10"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def listed(self, node):
        return sorted(w["name"] for w in node.listwalletdir()["wallets"])

    def legacy(self, node, name):
        """A legacy wallet `name` with one address, unloaded; the address."""
        address = create_wallet(node, name, descriptors=False).getnewaddress()
        node.unloadwallet(name)
        return address

    def assert_wallet(self, node, name, address):
        """`name` loads as the legacy wallet that owns `address`, and is unloaded again."""
        node.loadwallet(name)
        wallet = node.get_wallet_rpc(name)
        assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        assert_equal(wallet.getwalletinfo()["descriptors"], False)
        node.unloadwallet(name)

    def run_test(self):
        node = self.nodes[0]
        walletdir = wallet_folder(node, "")
        default = self.legacy(node, "")
        named = self.legacy(node, "wallet.dat.rewrite")
        assert (walletdir / "wallet.dat.rewrite" / "wallet.dat").is_file()
        assert_equal(self.listed(node), ["", "wallet.dat.rewrite"])
        for _ in range(2):
            self.assert_wallet(node, "", default)
            self.assert_wallet(node, "wallet.dat.rewrite", named)

        self.log.info("A wallet restored as x/wallet.dat.rewrite inside the legacy wallet x")
        inner = self.legacy(node, "x")
        node.loadwallet("wallet.dat.rewrite")
        backup = walletdir / "named-backup.dat"
        node.get_wallet_rpc("wallet.dat.rewrite").backupwallet(str(backup))
        node.unloadwallet("wallet.dat.rewrite")
        node.restorewallet("x/wallet.dat.rewrite", str(backup))
        node.unloadwallet("x/wallet.dat.rewrite")
        assert "x/wallet.dat.rewrite" in self.listed(node)
        for _ in range(2):
            self.assert_wallet(node, "x", inner)
            self.assert_wallet(node, "x/wallet.dat.rewrite", named)

        self.log.info("The encryption of a top-level file wallet beside a wallet folder of its copy's name")
        self.legacy(node, "making")
        (walletdir / "making" / "wallet.dat").rename(walletdir / "e")
        shutil.rmtree(walletdir / "making")
        beside = self.legacy(node, "e.rewrite")
        node.loadwallet("e")
        node.get_wallet_rpc("e").encryptwallet(PASS)
        node.unloadwallet("e")
        self.assert_wallet(node, "e.rewrite", beside)
        node.loadwallet("e")
        assert_equal(node.get_wallet_rpc("e").getwalletinfo()["unlocked_until"], 0)
        node.unloadwallet("e")

        self.log.info("The default wallet's encryption beside the wallet wallet.dat.rewrite")
        node.loadwallet("")
        node.get_wallet_rpc("").encryptwallet(PASS)
        node.unloadwallet("")
        self.assert_wallet(node, "wallet.dat.rewrite", named)
        self.assert_wallet(node, "", default)
        assert not any(p.name.startswith(("wallet.dat.rewrite-", "e.rewrite-")) for p in walletdir.iterdir()), \
            sorted(p.name for p in walletdir.iterdir())
        for name in ("", "e", "wallet.dat.rewrite", "e.rewrite", "x", "x/wallet.dat.rewrite"):
            assert name in self.listed(node), (name, self.listed(node))

        self.log.info("A marked folder of a rewrite's copy name holding a wallet file that no rewrite of lw made")
        self.legacy(node, "lw")
        forged = walletdir / "lw" / "wallet.dat.rewrite"
        forged.mkdir()
        shutil.copyfile(walletdir / "x" / "wallet.dat", forged / "wallet.dat")
        (forged / ".rewrite-copy").write_text("rewrite copy of wallet.dat\n")
        kept = (forged / "wallet.dat").read_bytes()
        for _ in range(2):
            node.loadwallet("lw")
            node.unloadwallet("lw")
        assert_equal((forged / "wallet.dat").read_bytes(), kept)
        assert (forged / ".rewrite-copy").is_file()


if __name__ == "__main__":
    WalletRewriteCopyFolderTest().main()
