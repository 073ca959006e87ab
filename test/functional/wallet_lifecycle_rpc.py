#!/usr/bin/env python3
"""The wallet lifecycle commands on a real vessarod: createwallet in its variants and refusals,
loadwallet and unloadwallet with the startup list in the settings file (read here), the wallets of
that list present after a restart, listwallets and listwalletdir with a subdirectory and the wallet
with the empty name, getwalletinfo's keys, wallets addressed through "/wallet/<name>" with
percent escapes, -19 with two wallets, users restricted through -rpcauth, and -disablewallet."""

import base64
import http.client
import json
from decimal import Decimal

from test_framework import util
from test_framework.authproxy import AuthServiceProxy
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error

NO_WALLET = ("No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. "
             "(Note: A default wallet is no longer automatically created)")
MISSING = "Requested wallet does not exist or is not loaded"
MULTIPLE = ("Multiple wallets are loaded. Please select which wallet to use by requesting the RPC through the "
            "/wallet/<walletname> URI path.")
EMPTY_PASSPHRASE = "Empty string given as passphrase, wallet will not be encrypted."
RESTRICTED = "Wallet usage is restricted."

INFO_KEYS = ["walletname", "walletversion", "format", "balance", "unconfirmed_balance", "immature_balance",
             "txcount", "keypoololdest", "keypoolsize", "hdseedid", "keypoolsize_hd_internal", "unlocked_until",
             "mintxfee", "paytxfee", "private_keys_enabled", "avoid_reuse", "scanning", "descriptors",
             "external_signer", "blank", "birthtime", "lastprocessedblock"]

# Users with a wallet restriction: one wallet, and no wallet at all.
ALICE = ("alice", "alice-password", "a11ce", "A")
CAROL = ("carol", "carol-password", "ca501", "-")
KEYPOOL = 7


class WalletLifecycleTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def node_args(self):
        args = ["-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-upnp=0", "-listenonion=0", "-discover=0",
                "-keypool=%d" % KEYPOOL]
        for user, password, salt, wallet in (ALICE, CAROL):
            args.append("-rpcauth=%s:%s" % (util.rpcauth_line(user, password, salt), wallet))
        return args

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.start_node(0, self.node_args())

    def wallet(self, name, user=None):
        return self.nodes[0].get_wallet_rpc(name, None if user is None else self.base_url(user))

    def base_url(self, user=None):
        if user is None:
            return self.nodes[0].url()
        return "http://%s:%s@127.0.0.1:%d" % (user[0], user[1], util.rpc_port(0))

    def startup_list(self):
        settings = self.nodes[0].chain_dir / "settings.json"
        if not settings.exists():
            return None
        return json.loads(settings.read_text()).get("wallet")

    def run_test(self):
        node = self.nodes[0]
        self.no_wallet(node)
        self.create_variants(node)
        self.refusals(node)
        self.load_and_unload(node)
        self.directory_listing(node)
        self.endpoints(node)
        self.restricted_users(node)
        self.restart_and_disable(node)

    def no_wallet(self, node):
        assert_equal(node.listwallets(), [])
        assert_raises_rpc_error(-18, NO_WALLET, node.getwalletinfo)
        assert_raises_rpc_error(-18, MISSING, self.wallet("nothing").getwalletinfo)

    def create_variants(self, node):
        assert_equal(node.createwallet("plain"), {"name": "plain"})
        info = node.getwalletinfo()
        tip = node.getbestblockhash()
        assert_equal(info["lastprocessedblock"], {"hash": tip, "height": node.getblockcount()})
        assert_equal(list(info), [k for k in INFO_KEYS if k not in ("keypoololdest", "hdseedid", "unlocked_until")
                                  and (k != "birthtime" or "birthtime" in info)])
        assert_equal((info["walletname"], info["format"], info["descriptors"], info["blank"],
                      info["private_keys_enabled"], info["avoid_reuse"], info["external_signer"], info["scanning"],
                      info["txcount"], info["balance"], info["unconfirmed_balance"], info["immature_balance"]),
                     ("plain", "sqlite", True, False, True, False, False, False, 0, 0, 0, 0))
        # One external and one internal manager for each of the four output types, each topped up to -keypool.
        assert_equal((info["keypoolsize"], info["keypoolsize_hd_internal"]), (4 * KEYPOOL, 4 * KEYPOOL))
        assert_equal((info["mintxfee"], info["paytxfee"]), (Decimal("0.00001"), Decimal(0)))

        assert_equal(node.createwallet(wallet_name="blank", blank=True), {"name": "blank"})
        info = self.wallet("blank").getwalletinfo()
        assert_equal((info["blank"], info["keypoolsize"], info["private_keys_enabled"]), (True, 0, True))

        node.createwallet(wallet_name="watch", disable_private_keys=True)
        info = self.wallet("watch").getwalletinfo()
        assert_equal((info["private_keys_enabled"], info["blank"], info["keypoolsize"]), (False, False, 0))

        node.createwallet(wallet_name="reuse", avoid_reuse=True)
        assert_equal(self.wallet("reuse").getwalletinfo()["avoid_reuse"], True)

        assert_equal(node.createwallet(wallet_name="locked", passphrase="a passphrase"), {"name": "locked"})
        info = self.wallet("locked").getwalletinfo()
        assert_equal((info["unlocked_until"], info["keypoolsize"], info["blank"]), (0, 4 * KEYPOOL, False))
        assert_equal(list(info).index("unlocked_until"), list(info).index("keypoolsize_hd_internal") + 1)

        node.createwallet(wallet_name="blank locked", blank=True, passphrase="a passphrase")
        info = self.wallet("blank locked").getwalletinfo()
        assert_equal((info["unlocked_until"], info["keypoolsize"], info["blank"]), (0, 0, True))

        result = node.createwallet(wallet_name="open", passphrase="")
        assert_equal(result, {"name": "open", "warnings": [EMPTY_PASSPHRASE]})
        assert "unlocked_until" not in self.wallet("open").getwalletinfo()

        result = node.createwallet(wallet_name="named", descriptors=None, load_on_startup=None)
        assert_equal(result, {"name": "named"})
        assert_equal(self.wallet("named").getwalletinfo()["descriptors"], True)
        # The lifecycle commands are listed under the wallet heading of the general help, which is sorted.
        wallet_help = node.help().split("== Wallet ==\n", 1)[1].split("\n\n", 1)[0].splitlines()
        listed = [line.split(" ")[0] for line in wallet_help]
        assert_equal(listed, sorted(listed))
        for name in ["createwallet", "getwalletinfo", "listwalletdir", "listwallets", "loadwallet", "unloadwallet"]:
            assert name in listed, name
        for name in ("blank", "watch", "reuse", "locked", "blank locked", "open", "named"):
            node.unloadwallet(name)

    def refusals(self, node):
        assert_raises_rpc_error(-4, "Private keys must be disabled when using an external signer",
                                node.createwallet, wallet_name="signer", external_signer=True, descriptors=False)
        assert_raises_rpc_error(-4, "Descriptor support must be enabled when using an external signer",
                                node.createwallet, wallet_name="signer", disable_private_keys=True, descriptors=False,
                                external_signer=True, passphrase="x")
        assert_raises_rpc_error(
            -4, "Passphrase provided but private keys are disabled. A passphrase is only used to encrypt private "
            "keys, so cannot be used for wallets with private keys disabled.",
            node.createwallet, wallet_name="nokeys", disable_private_keys=True, passphrase="x")
        e = assert_raises_rpc_error(-4, None, node.createwallet, "plain")
        assert e.message.startswith("Wallet file verification failed. "), e.message
        names = [w["name"] for w in node.listwalletdir()["wallets"]]
        assert "signer" not in names and "nokeys" not in names, names

    def load_and_unload(self, node):
        assert_raises_rpc_error(-35, 'Wallet "plain" is already loaded.', node.loadwallet, "plain")
        assert_equal(self.startup_list(), None)
        e = assert_raises_rpc_error(-18, None, node.loadwallet, "no such wallet")
        assert e.message.startswith("Wallet file verification failed. "), e.message

        node.createwallet(wallet_name="w1", load_on_startup=True)
        assert_equal(self.startup_list(), ["w1"])
        assert_equal(node.unloadwallet("w1"), {})
        assert_equal(self.startup_list(), ["w1"])
        assert_equal(node.loadwallet("w1", True), {"name": "w1"})
        assert_equal(self.startup_list(), ["w1"])
        assert_equal(node.unloadwallet("w1", False), {})
        assert_equal(self.startup_list(), [])
        node.loadwallet("w1")
        assert_equal(self.startup_list(), [])
        node.unloadwallet("w1", True)
        assert_equal(self.startup_list(), ["w1"])
        node.loadwallet("w1", False)
        assert_equal(self.startup_list(), [])
        node.unloadwallet(wallet_name="w1")
        assert_raises_rpc_error(-18, MISSING, node.unloadwallet, "w1")

        node.loadwallet("w1", True)
        assert_raises_rpc_error(-8, "The RPC endpoint wallet and the wallet name parameter specify different "
                                "wallets", self.wallet("w1").unloadwallet, "plain")
        assert_raises_rpc_error(-8, "Either the RPC endpoint wallet or the wallet name parameter must be provided",
                                node.unloadwallet)
        assert_equal(self.wallet("w1").unloadwallet(), {})
        assert_equal(node.listwallets(), ["plain"])
        node.loadwallet("w1")

    def directory_listing(self, node):
        node.createwallet("sub/deeper")
        node.createwallet("")
        assert_equal(node.listwallets(), ["plain", "w1", "sub/deeper", ""])
        on_disk = sorted(w["name"] for w in node.listwalletdir()["wallets"])
        assert_equal(on_disk, sorted(["", "plain", "w1", "sub/deeper", "blank", "watch", "reuse", "locked",
                                      "blank locked", "open", "named"]))
        assert_equal(self.wallet("").getwalletinfo()["walletname"], "")
        node.unloadwallet("sub/deeper")
        assert "sub/deeper" in [w["name"] for w in node.listwalletdir()["wallets"]]
        assert_equal(node.listwallets(), ["plain", "w1", ""])

    def raw_call(self, path, method):
        conn = http.client.HTTPConnection("127.0.0.1", util.rpc_port(0), timeout=30)
        user, password = util.read_cookie(self.nodes[0].datadir)
        auth = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        body = json.dumps({"method": method, "params": [], "id": 1})
        conn.request("POST", path, body, {"Authorization": auth, "Content-Type": "application/json"})
        response = conn.getresponse()
        reply = (response.status, json.loads(response.read()))
        conn.close()
        return reply

    def endpoints(self, node):
        node.createwallet("my wallet")
        status, reply = self.raw_call("/wallet/my%20wallet", "getwalletinfo")
        assert_equal((status, reply["result"]["walletname"]), (200, "my wallet"))
        status, reply = self.raw_call("/wallet/", "getwalletinfo")
        assert_equal((status, reply["result"]["walletname"]), (200, ""))
        status, reply = self.raw_call("/wallet/my%2", "getwalletinfo")
        assert_equal((status, reply["error"]), (500, {"code": -18, "message": MISSING}))
        assert_raises_rpc_error(-19, MULTIPLE, node.getwalletinfo)
        # Commands that address no wallet answer on the root path whatever is loaded.
        assert_equal(node.listwallets(), ["plain", "w1", "", "my wallet"])
        node.unloadwallet("my wallet")

    def restricted_users(self, node):
        alice = AuthServiceProxy(self.base_url(ALICE))
        carol = AuthServiceProxy(self.base_url(CAROL))
        # A user restricted to A may create exactly that wallet.
        assert_raises_rpc_error(-4, RESTRICTED, alice.createwallet, "a")
        assert_equal(alice.createwallet("A"), {"name": "A"})
        # Restricted to A: the root path gives A even with several wallets loaded, never -19.
        assert_equal(alice.getwalletinfo()["walletname"], "A")
        assert_equal(self.wallet("A", ALICE).getwalletinfo()["walletname"], "A")
        assert_raises_rpc_error(-18, MISSING, self.wallet("plain", ALICE).getwalletinfo)
        assert_raises_rpc_error(-18, MISSING, self.wallet("nothing", ALICE).getwalletinfo)
        assert_raises_rpc_error(-18, MISSING, alice.unloadwallet, "plain")
        assert_raises_rpc_error(-4, RESTRICTED, alice.createwallet, "B")
        assert_raises_rpc_error(-18, RESTRICTED, alice.loadwallet, "open")
        assert_equal(len(alice.listwallets()), len(node.listwallets()))
        assert_equal(alice.unloadwallet("A"), {})
        assert_raises_rpc_error(-18, NO_WALLET, alice.getwalletinfo)
        assert_equal(alice.loadwallet("A"), {"name": "A"})
        # Restricted to no wallet at all.
        assert_raises_rpc_error(-18, NO_WALLET, carol.getwalletinfo)
        assert_raises_rpc_error(-18, MISSING, self.wallet("A", CAROL).getwalletinfo)
        assert_raises_rpc_error(-4, RESTRICTED, carol.createwallet, "-")
        assert_raises_rpc_error(-18, RESTRICTED, carol.loadwallet, "open")
        assert_raises_rpc_error(-18, MISSING, carol.unloadwallet, "A")

    def restart_and_disable(self, node):
        node.unloadwallet("A", True)
        listed = self.startup_list()
        assert_equal(listed, ["w1", "A"])
        self.restart_node(0, self.node_args())
        assert_equal(sorted(node.listwallets()), sorted(listed))
        self.restart_node(0, self.node_args() + ["-disablewallet"])
        assert_raises_rpc_error(-32601, None, node.getwalletinfo)
        assert_raises_rpc_error(-32601, None, node.listwallets)


if __name__ == "__main__":
    WalletLifecycleTest().main()
