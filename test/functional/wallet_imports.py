#!/usr/bin/env python3
"""importmulti (scripts, keys and descriptors), importprivkey, importpubkey and importaddress on a real vessarod
over the cached chain. Keys, scripts, extended keys and addresses are Python's (key, BIP 32, address and
checksum models); Python pays them first, and the rescans of the imports find those payments. On a descriptor
wallet without private keys importaddress watches an address and a raw script through addr() and raw()
descriptors."""

from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, to_coins, with_checksum

hd_wallet = load("hd_wallet")
key_io = load("key_io")

AMOUNT = 900_000
MISSING_KEYS = ("Some private keys are missing, outputs will be considered watchonly. If this is intentional, "
                "specify the watchonly flag.")
ALL_KEYS = ("All private keys are provided, outputs will be considered spendable. If this is intentional, do not "
            "specify the watchonly flag.")


def secret(n):
    return (0x5150 + n).to_bytes(32, "big")


def p2sh_script(script):
    return bytes([0xa9, 20]) + hd_wallet.hash160(script) + bytes([0x87])


class WalletImportsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        node = self.nodes[0]
        self.funder = Funder(node)
        self.pubs = [hd_wallet.pubkey(int.from_bytes(secret(i), "big")) for i in range(8)]
        self.wifs = [key_io.wif("regtest", secret(i), True) for i in range(8)]
        self.addrs = [hd_wallet.address("legacy", p) for p in self.pubs]
        # A bare 1-of-1 multisig script over key 6, paid as P2SH, and key 7's P2WPKH output.
        self.multisig = bytes([0x51, 33]) + self.pubs[6] + bytes([0x51, 0xae])
        self.p2sh_address = key_io.address("regtest", "sh", hd_wallet.hash160(self.multisig))
        self.wpkh_address = hd_wallet.address("bech32", self.pubs[7])
        self.funder.pay([(a, AMOUNT + i) for i, a in enumerate(self.addrs[:6])] +
                        [(self.p2sh_address, AMOUNT + 10), (self.wpkh_address, AMOUNT + 11)])
        self.funder.confirm()
        self.importmulti()
        self.importmulti_descriptors()
        self.single_imports()
        self.descriptor_watch()

    def importmulti(self):
        node = self.nodes[0]
        w = create_wallet(node, "multi", descriptors=False, blank=True)
        result = w.importmulti([
            {"scriptPubKey": {"address": self.addrs[0]}, "timestamp": 0, "label": "watched"},
            {"scriptPubKey": {"address": self.addrs[1]}, "timestamp": 0, "keys": [self.wifs[1]]},
            {"scriptPubKey": {"address": self.addrs[2]}, "timestamp": 0, "pubkeys": [self.pubs[2].hex()]},
            {"scriptPubKey": {"address": self.addrs[3]}, "timestamp": 0, "keys": [self.wifs[3]], "watchonly": True},
            {"scriptPubKey": {"address": self.addrs[4]}, "desc": "x", "timestamp": 0},
            {"timestamp": 0},
            {"scriptPubKey": {"address": self.addrs[4]}, "timestamp": 0, "label": 5},
            {"scriptPubKey": {"address": self.addrs[4]}, "timestamp": 0, "internal": True, "label": ""},
            {"scriptPubKey": {"address": self.addrs[4]}, "timestamp": 0, "keypool": True},
            {"scriptPubKey": {"address": hd_wallet.address("bech32m", self.pubs[4])}, "timestamp": 0},
            {"scriptPubKey": self.p2sh_address, "timestamp": 0},
            {"scriptPubKey": {"address": self.p2sh_address}, "timestamp": 0, "redeemscript": self.multisig.hex(),
             "keys": [self.wifs[6]]},
            {"scriptPubKey": {"address": self.wpkh_address}, "timestamp": 0, "redeemscript": "00"},
        ])
        assert_equal(result[0], {"success": True})
        assert_equal(result[1], {"success": True})
        assert_equal(result[2], {"success": True, "warnings": [MISSING_KEYS]})
        assert_equal(result[3], {"success": True, "warnings": [ALL_KEYS]})
        errors = [(-8, "Both a descriptor and a scriptPubKey should not be provided."),
                  (-8, "Either a descriptor or scriptPubKey must be provided."),
                  (-1, "Missing required fields"),
                  (-8, "Internal addresses should not have a label"),
                  (-8, "Keys can only be imported to the keypool when private keys are disabled"),
                  (-5, "Bech32m addresses cannot be imported into legacy wallets"),
                  (-5, 'Invalid scriptPubKey "%s"' % self.p2sh_address)]
        for (code, message), r in zip(errors, result[4:11]):
            assert_equal(r, {"success": False, "error": {"code": code, "message": message}})
        assert_equal(result[11], {"success": True})
        assert_equal(result[12], {"success": True, "warnings": [
            MISSING_KEYS, "Importing as non-solvable: some required keys are missing. If this is intentional, don't "
            "provide any keys, pubkeys, witnessscript, or redeemscript."]})
        # The rescan found Python's payments: spendable ones and watched ones.
        balances = w.getbalances()
        assert_equal(balances["mine"]["trusted"], to_coins(AMOUNT + 1 + AMOUNT + 3 + AMOUNT + 10))
        assert_equal(balances["watchonly"]["trusted"], to_coins(AMOUNT + AMOUNT + 2 + AMOUNT + 11))
        assert_equal(list(w.getaddressesbylabel("watched")), [self.addrs[0]])
        assert_raises_rpc_error(-3, "Missing required timestamp field for key", w.importmulti,
                                [{"scriptPubKey": {"address": self.addrs[5]}, "timestamp": 0}, {}])
        assert_raises_rpc_error(-4, "Only legacy wallets are supported by this command",
                                create_wallet(node, "d1").importmulti, [])
        assert_equal(w.importmulti([{"desc": with_checksum("tr(%s)" % self.pubs[5].hex()), "timestamp": "now"}],
                                   {"rescan": False}),
                     [{"success": False, "error": {"code": -5, "message": "Bech32m descriptors cannot be imported into legacy wallets"}}])
        # "keypool" on a wallet without private keys puts the key into the key pool (key 6's key hash was
        # never paid, so no payment marks it used).
        watch = create_wallet(node, "keypool", descriptors=False, disable_private_keys=True)
        desc = with_checksum("pkh(%s)" % self.pubs[6].hex())
        assert_equal(watch.importmulti([{"desc": desc, "timestamp": 0, "keypool": True, "watchonly": True}]),
                     [{"success": True}])
        assert_equal(watch.getwalletinfo()["keypoolsize"], 1)

    def importmulti_descriptors(self):
        """Descriptor requests: a range expands its positions only; the halves of a two-path descriptor fill
        the receiving and the change key pools; the range and internal refusals answer per request."""
        node = self.nodes[0]
        account = hd_wallet.ExtKey.from_seed(bytes(range(40, 72))).path([84 | hd_wallet.HARDENED, 1 | hd_wallet.HARDENED])
        tpub = account.xpub("regtest")

        def address(branch, index):
            return hd_wallet.address("bech32", account.derive(branch).derive(index).pub())

        watch = create_wallet(node, "multi_desc", descriptors=False, disable_private_keys=True)
        ranged = with_checksum("wpkh(%s/0/*)" % tpub)
        two_paths = with_checksum("wpkh(%s/<0;1>/*)" % tpub)
        single = with_checksum("wpkh(%s/0/1)" % tpub)
        refusals = [({"desc": ranged}, -8, "Descriptor is ranged, please specify the range"),
                    ({"desc": single, "range": 1}, -8, "Range should not be specified for an un-ranged descriptor"),
                    ({"desc": two_paths, "range": 1, "internal": False}, -5,
                     "Cannot have multipath descriptor while also specifying 'internal'")]
        assert_equal(watch.importmulti([dict(r, timestamp="now", watchonly=True) for r, _, _ in refusals]),
                     [{"success": False, "error": {"code": code, "message": message}} for _, code, message in refusals])
        assert_equal(watch.getwalletinfo()["keypoolsize"], 0)

        # [5, 5]: position 5 alone.
        assert_equal(watch.importmulti([{"desc": ranged, "range": [5, 5], "timestamp": "now", "watchonly": True}]),
                     [{"success": True}])
        assert_equal([watch.getaddressinfo(address(0, i))["iswatchonly"] for i in (4, 5, 6)], [False, True, False])
        # Two paths over 0-2 into the key pools: the first path's keys are handed out as addresses, the
        # second's as change, each in position order.
        assert_equal(watch.importmulti([{"desc": two_paths, "range": 2, "timestamp": "now", "watchonly": True,
                                         "keypool": True}]), [{"success": True}])
        info = watch.getwalletinfo()
        assert_equal((info["keypoolsize"], info["keypoolsize_hd_internal"]), (3, 3))
        assert_equal([watch.getnewaddress("", "bech32") for _ in range(3)], [address(0, i) for i in range(3)])
        assert_equal([watch.getrawchangeaddress("bech32") for _ in range(3)], [address(1, i) for i in range(3)])
        assert all(watch.getaddressinfo(address(1, i))["iswatchonly"] for i in range(3))
        assert not watch.getaddressinfo(address(1, 3))["iswatchonly"]

    def single_imports(self):
        node = self.nodes[0]
        w = create_wallet(node, "single", descriptors=False, blank=True)
        w.importprivkey(self.wifs[0], "priv")
        assert_equal(list(w.getaddressesbylabel("priv")), [self.addrs[0]])
        assert_equal(w.getbalances()["mine"]["trusted"], to_coins(AMOUNT))
        w.importpubkey(self.pubs[1].hex(), "pub")
        assert_equal(w.getbalances()["watchonly"]["trusted"], to_coins(AMOUNT + 1))
        w.importaddress(self.multisig.hex(), "ms", True, True)
        assert_equal(w.getbalances()["watchonly"]["trusted"], to_coins(AMOUNT + 1 + AMOUNT + 10))
        # Python's payments share one transaction, which the wallet already holds: the output to a2 counts
        # without a rescan.
        w.importaddress(self.addrs[2], "a2", False)
        w.rescanblockchain()
        assert_equal(w.getbalances()["watchonly"]["trusted"], to_coins(AMOUNT + 1 + AMOUNT + 10 + AMOUNT + 2))
        assert_raises_rpc_error(-5, "Invalid private key encoding", w.importprivkey, "nokey")
        assert_raises_rpc_error(-11, "Invalid label name", w.importprivkey, self.wifs[3], "*")
        assert_raises_rpc_error(-5, "Cannot use the p2sh flag with an address - use a script instead", w.importaddress,
                                self.addrs[3], "", False, True)
        assert_raises_rpc_error(-5, "Bech32m addresses cannot be imported into legacy wallets", w.importaddress,
                                hd_wallet.address("bech32m", self.pubs[3]))
        assert_raises_rpc_error(-5, "Invalid Vessaro address or script", w.importaddress, "nothing")
        assert_raises_rpc_error(-5, "must be cryptographically valid.", w.importpubkey, "02" + "00" * 32)
        descriptor = create_wallet(node, "d2")
        assert_raises_rpc_error(-4, "Only legacy wallets are supported by this command", descriptor.importprivkey, self.wifs[3])
        assert_raises_rpc_error(-4, "Cannot import address in wallet with private keys enabled. Create wallet with no "
                                    "private keys to watch specific addresses/scripts", descriptor.importaddress, self.addrs[3])
        watch = create_wallet(node, "nokeys", descriptors=False, disable_private_keys=True)
        assert_raises_rpc_error(-4, "Cannot import private keys to a wallet with private keys disabled",
                                watch.importprivkey, self.wifs[3])

    def descriptor_watch(self):
        node = self.nodes[0]
        w = create_wallet(node, "watchdesc", disable_private_keys=True)
        w.importaddress(self.addrs[4], "four")
        w.importaddress(p2sh_script(self.multisig).hex(), "")
        assert_equal(list(w.getaddressesbylabel("four")), [self.addrs[4]])
        assert_equal(w.getbalances()["mine"]["trusted"], to_coins(AMOUNT + 4 + AMOUNT + 10))
        assert_raises_rpc_error(-4, "P2SH import feature disabled for descriptors' wallet. Use 'importdescriptors' to "
                                    "specify inner P2SH function", w.importaddress, self.multisig.hex(), "", False, True)


if __name__ == "__main__":
    WalletImportsTest().main()
