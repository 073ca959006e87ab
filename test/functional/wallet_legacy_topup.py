#!/usr/bin/env python3
"""A legacy key-pool top-up that generates a key whose address the wallet already watches, on both back
ends: the top-up removes the watched copy inside its own transaction, so getnewaddress answers within
seconds, the watched address becomes the wallet's own key at Python's BIP 32 path m/0'/0'/i', and the node
stops. The Berkeley DB wallet is made by the node; the SQLite one is the same records written by
vessaro-wallet createfromdump -format=sqlite."""

import pathlib

from test_framework.authproxy import AuthServiceProxy
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, decode_xprv, run_wallet_tool

hd = load("hd_wallet")

H = 0x80000000
KEYPOOL = 4
# Long enough for any sound call on a loaded machine, short enough that a hang fails the test.
CALL_TIMEOUT = 30


class WalletLegacyTopUpTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=%d" % KEYPOOL]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def tool(self, *args):
        run_wallet_tool(self.options.build_dir, self.nodes[0].datadir, *args)

    def short_client(self, name):
        node = self.nodes[0]
        return AuthServiceProxy(node.url() + "/wallet/" + name, timeout=CALL_TIMEOUT)

    def run_test(self):
        node = self.nodes[0]
        node.createwallet(wallet_name="legacy_bdb", descriptors=False)
        node.createwallet(wallet_name="legacy_src", descriptors=False)
        node.unloadwallet("legacy_src")
        dump = pathlib.Path(self.options.tmpdir) / "legacy_src.dump"
        self.tool("-wallet=legacy_src", "-dumpfile=%s" % dump, "dump")
        self.tool("-wallet=legacy_sqlite", "-dumpfile=%s" % dump, "-format=sqlite", "createfromdump")
        node.loadwallet("legacy_sqlite")

        for name, fmt in (("legacy_bdb", "bdb"), ("legacy_sqlite", "sqlite")):
            self.log.info("Top-up over a watched address of the next key (%s)", fmt)
            wallet = node.get_wallet_rpc(name)
            assert_equal(wallet.getwalletinfo()["format"], fmt)
            self.check_topup_over_watched(wallet, self.short_client(name))

        self.log.info("The node stops after the top-ups")
        node.stop(timeout=CALL_TIMEOUT)

    def check_topup_over_watched(self, wallet, client):
        master = decode_xprv(wallet.dumpmasterprivkey())

        def address_at(i):
            return hd.address("legacy", hd.pubkey(master.path([0 | H, 0 | H, i | H]).secret))

        # The pool holds m/0'/0'/0' .. m/0'/0'/(KEYPOOL-1)'; the first top-up generates the next one.
        assert_equal(wallet.getwalletinfo()["keypoolsize"], KEYPOOL)
        watched = address_at(KEYPOOL)
        wallet.importaddress(watched, "", False)
        assert_equal(wallet.getaddressinfo(watched)["iswatchonly"], True)

        for i in range(3):
            assert_equal(client.getnewaddress("", "legacy"), address_at(i))
        info = wallet.getaddressinfo(watched)
        assert_equal((info["ismine"], info["iswatchonly"], info["hdkeypath"]), (True, False, "m/0'/0'/%d'" % KEYPOOL))


if __name__ == "__main__":
    WalletLegacyTopUpTest().main()
