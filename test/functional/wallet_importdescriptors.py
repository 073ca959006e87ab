#!/usr/bin/env python3
"""importdescriptors on a real vessarod over the cached chain. Every key, address and checksum comes from
Python's models (BIP 32 derivation, address encoders, the BIP 380 checksum): descriptors over Python's own
master key with ranges, next_index, "active", "internal", labels, two-path multipath and combo, and each
per-request error. Python's earlier payments to the addresses are found by the rescan (the balance is Python's
sum) and a "now" import made two hours later skips them. The BIP 93 seed vectors serve as codex32 seeds:
descriptors with hardened steps over the BIP's master key import with their private keys and their Python
addresses receive Python's payments. A bad timestamp in a later request fails the call before anything is
imported."""

import pathlib
import sys
from decimal import Decimal

from test_framework.cache import TIME_AFTER_TIP
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, to_coins

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "models"))
import codex32  # noqa: E402
import descriptor_checksum  # noqa: E402
import hd_wallet  # noqa: E402
from hd_wallet import HARDENED  # noqa: E402

# BIP 93's first vector (an unshared seed) and two of the three shares of its "cash" seed.
BIP93_SEED = "ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlw"
BIP93_CASH_SHARES = ["ms13casha320zyxwvutsrqpnmlkjhgfedca2a8d0zehn8a0t",
                     "ms13cashcacdefghjklmnpqrstuvwxyz023949xq35my48dr",
                     "ms13cashd0wsedstcdcts64cd7wvy4m90lm28w4ffupqs7rm"]
AMOUNT = 1_500_000


def with_checksum(body):
    return body + "#" + descriptor_checksum.checksum(body)


def seed_master(text):
    """The BIP 32 master key of a codex32 seed string, by the Python codex32 and BIP 32 models."""
    error, data = codex32.parse(text)
    assert error == "OK", error
    return hd_wallet.ExtKey.from_seed(codex32.seed_of(data))


class ImportDescriptorsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=10"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        node = self.nodes[0]
        self.funder = Funder(node)
        self.master = hd_wallet.ExtKey.from_seed(bytes(range(40, 72)))
        self.xprv = self.master.xprv("regtest")
        self.xpub = self.master.xpub("regtest")
        self.rescan_and_now()
        self.ranges_and_activation()
        self.multipath_labels_combo()
        self.request_errors()
        self.timestamp_pass()
        self.codex32_seeds()
        self.range_bound()

    def range_bound(self):
        """A default range wider than a wallet loads (a key pool above a million positions) is refused."""
        node = self.nodes[0]
        args = [a for a in WALLET_NODE_ARGS if not a.startswith("-mocktime")]
        self.restart_node(0, args + ["-mocktime=%d" % (TIME_AFTER_TIP + 5 * 3600), "-keypool=1000001"])
        w = create_wallet(node, "bound", blank=True)
        desc = with_checksum("wpkh(%s/5/*)" % self.xprv)
        assert_equal(w.importdescriptors([{"desc": desc, "timestamp": "now"}]),
                     [{"success": False, "error": {"code": -8, "message": "Range is too large"},
                       "warnings": ["Range not given, using default keypool range"]}])

    def address(self, key, kind="bech32"):
        return hd_wallet.address(kind, key.pub())

    def rescan_and_now(self):
        node = self.nodes[0]
        account = self.master.derive(0)
        paid = [self.address(account.derive(i)) for i in (0, 2, 5)]
        self.funder.pay([(a, AMOUNT + i) for i, a in enumerate(paid)])
        self.funder.confirm()
        desc = with_checksum("wpkh(%s/0/*)" % self.xprv)

        w = create_wallet(node, "rescan", blank=True)
        result = w.importdescriptors([{"desc": desc, "timestamp": 0, "range": [0, 5]}])
        assert_equal(result, [{"success": True}])
        assert_equal(w.getbalances()["mine"]["trusted"], to_coins(3 * AMOUNT + 3))

        # Two hours and more later, "now" starts the scan after the payment's block.
        node.setmocktime(TIME_AFTER_TIP + 4 * 3600)
        self.funder.confirm(12)
        late = create_wallet(node, "now", blank=True)
        assert_equal(late.importdescriptors([{"desc": desc, "timestamp": "now", "range": 5}]), [{"success": True}])
        assert_equal(late.getbalances()["mine"]["trusted"], Decimal("0"))
        # Without a range the default key pool range (here 10 positions) is imported with a warning.
        result = late.importdescriptors([{"desc": desc, "timestamp": 0}])
        assert_equal(result, [{"success": True, "warnings": ["Range not given, using default keypool range"]}])
        assert_equal(late.getbalances()["mine"]["trusted"], to_coins(3 * AMOUNT + 3))
        assert_equal(late.importdescriptors([]), [])

    def ranges_and_activation(self):
        node = self.nodes[0]
        w = create_wallet(node, "ranges", blank=True)
        receive = with_checksum("pkh(%s/44h/1h/0h/0/*)" % self.xprv)
        change = with_checksum("pkh(%s/44h/1h/0h/1/*)" % self.xprv)
        account = self.master.path([44 | HARDENED, 1 | HARDENED, HARDENED])
        assert_raises_rpc_error(-4, "Error: This wallet has no available keys", w.getnewaddress, "", "legacy")
        result = w.importdescriptors([
            {"desc": receive, "timestamp": "now", "range": 5, "next_index": 6, "active": True},
            {"desc": receive, "timestamp": "now", "range": 5, "next_index": 5, "active": True},
            {"desc": change, "timestamp": "now", "range": [2, 8], "active": True, "internal": True},
        ])
        assert_equal(result[0], {"success": False, "error": {"code": -8, "message": "next_index is out of range"}})
        assert_equal(result[1:], [{"success": True}, {"success": True}])
        assert_equal(w.getnewaddress("", "legacy"), self.address(account.path([0, 5]), "legacy"))
        assert_equal(w.getrawchangeaddress("legacy"), self.address(account.path([1, 2]), "legacy"))
        # The top-up keeps a key pool of 10 after the next index 5, so the stored range is [0,14]. A
        # smaller range of a descriptor the wallet holds is refused; a larger one is taken.
        assert_equal(w.importdescriptors([{"desc": receive, "timestamp": "now", "range": [1, 5]}]),
                     [{"success": False, "error": {"code": -8, "message": "new range must include current range = [0,14]"}}])
        # Importing it again without "active" takes it out of the active slot.
        assert_equal(w.importdescriptors([{"desc": receive, "timestamp": "now", "range": 20}]), [{"success": True}])
        assert_raises_rpc_error(-4, "Error: This wallet has no available keys", w.getnewaddress, "", "legacy")
        # The stored end is exclusive and 32-bit: an inclusive end of 2^31 - 1 has no stored form.
        for rng in ([2147483600, 2147483647], 2147483648):
            assert_equal(w.importdescriptors([{"desc": receive, "timestamp": "now", "range": rng}]),
                         [{"success": False, "error": {"code": -8, "message": "End of range is too high"}}])

    def multipath_labels_combo(self):
        node = self.nodes[0]
        w = create_wallet(node, "multipath", blank=True)
        multi = with_checksum("wpkh(%s/84h/1h/0h/<0;1>/*)" % self.xprv)
        account = self.master.path([84 | HARDENED, 1 | HARDENED, HARDENED])
        error = {"code": -5, "message": "Cannot have multipath descriptor while also specifying 'internal'"}
        assert_equal(w.importdescriptors([{"desc": multi, "timestamp": "now", "internal": False}]),
                     [{"success": False, "error": error}])
        assert_equal(w.importdescriptors([{"desc": multi, "timestamp": "now", "range": 3, "label": "x"}]),
                     [{"success": False, "error": {"code": -8, "message": "Multipath descriptors should not have a label"}}])
        assert_equal(w.importdescriptors([{"desc": multi, "timestamp": "now", "range": 3, "active": True}]),
                     [{"success": True}])
        assert_equal(w.getnewaddress("", "bech32"), self.address(account.path([0, 0])))
        assert_equal(w.getrawchangeaddress("bech32"), self.address(account.path([1, 0])))

        single = self.master.derive(7)
        fixed = with_checksum("wpkh(%s/7)" % self.xprv)
        out = self.funder.pay_to(self.address(single), AMOUNT)
        self.funder.confirm()
        assert_equal(w.importdescriptors([{"desc": fixed, "timestamp": 0, "label": "seven"}]), [{"success": True}])
        assert_equal(list(w.getaddressesbylabel("seven")), [self.address(single)])
        assert_equal([u["txid"] for u in w.listunspent()], [out.txid])

        combo = with_checksum("combo(%s/9/*)" % self.xprv)
        assert_equal(w.importdescriptors([{"desc": combo, "timestamp": "now", "range": 1, "active": True}]),
                     [{"success": False, "error": {"code": -4, "message": "Combo descriptors cannot be set to active"}}])
        assert_equal(w.importdescriptors([{"desc": combo, "timestamp": "now", "range": 1}]), [{"success": True}])

    def request_errors(self):
        node = self.nodes[0]
        w = create_wallet(node, "errors", blank=True)
        watch = create_wallet(node, "watch", disable_private_keys=True)
        ranged = with_checksum("wpkh(%s/1/*)" % self.xprv)
        fixed = with_checksum("wpkh(%s/1/2)" % self.xprv)
        public = with_checksum("wpkh(%s/1/*)" % self.xpub)
        hardened_public = with_checksum("wpkh(%s/1h/*)" % self.xpub)
        cases = [
            ({"timestamp": "now"}, -8, "Descriptor not found."),
            ({"desc": ranged, "timestamp": "now", "range": 2, "label": "*"}, -11, "Invalid label name"),
            ({"desc": "wpkh(%s/1/*)#00000000" % self.xprv, "timestamp": "now"}, -5, None),
            ({"desc": fixed, "timestamp": "now", "range": 2}, -8,
             "Range should not be specified for an un-ranged descriptor"),
            ({"desc": ranged, "timestamp": "now", "range": [3, 1]}, -8,
             "Range specified as [begin,end] must not have begin after end"),
            ({"desc": fixed, "timestamp": "now", "active": True}, -8, "Active descriptors must be ranged"),
            ({"desc": ranged, "timestamp": "now", "range": 2, "label": ""}, -8, "Ranged descriptors should not have a label"),
            ({"desc": fixed, "timestamp": "now", "internal": True, "label": "c"}, -8,
             "Internal addresses should not have a label"),
            ({"desc": public, "timestamp": "now", "range": 2}, -4,
             "Cannot import descriptor without private keys to a wallet with private keys enabled"),
        ]
        results = w.importdescriptors([request for request, _, _ in cases])
        for (request, code, message), result in zip(cases, results):
            assert_equal(result["success"], False)
            assert_equal(result["error"]["code"], code)
            if message is not None:
                assert_equal(result["error"]["message"], message)
        assert results[2]["error"]["message"].startswith("Provided checksum '00000000' does not match computed checksum"), results[2]
        assert_equal(watch.importdescriptors([{"desc": ranged, "timestamp": "now", "range": 1}]),
                     [{"success": False, "error": {"code": -4, "message":
                                                   "Cannot import private keys to a wallet with private keys disabled"}}])
        assert_equal(watch.importdescriptors([{"desc": hardened_public, "timestamp": "now", "range": 1}]),
                     [{"success": False, "error": {"code": -4, "message": "Cannot expand descriptor. Probably because "
                                                   "of hardened derivations without private keys provided"}}])
        assert_equal(watch.importdescriptors([{"desc": public, "timestamp": "now", "range": 1}]), [{"success": True}])
        legacy = create_wallet(node, "legacy", descriptors=False)
        assert_raises_rpc_error(-4, "importdescriptors is not available for non-descriptor wallets",
                                legacy.importdescriptors, [])
        assert_raises_rpc_error(-3, "Missing required timestamp field for key", w.importdescriptors, [[]])
        assert_raises_rpc_error(-3, 'Expected number or "now" timestamp value for key. got type string',
                                w.importdescriptors, [{"desc": ranged, "timestamp": "Now"}])
        assert_raises_rpc_error(-3, 'Expected number or "now" timestamp value for key. got type bool',
                                w.importdescriptors, [{"desc": ranged, "timestamp": True}])
        assert_raises_rpc_error(-3, 'Expected number or "now" timestamp value for key. got type null',
                                w.importdescriptors, [{"desc": ranged, "timestamp": None}])

    def timestamp_pass(self):
        """A bad timestamp in the third request fails the call before the first two are imported."""
        node = self.nodes[0]
        w = create_wallet(node, "tspass", blank=True)
        key = self.master.derive(11)
        self.funder.pay_to(self.address(key), AMOUNT)
        self.funder.confirm()
        fixed = with_checksum("wpkh(%s/11)" % self.xprv)
        other = with_checksum("wpkh(%s/12)" % self.xprv)
        requests = [{"desc": fixed, "timestamp": 0, "label": "a"}, {"desc": other, "timestamp": 0, "label": "b"},
                    {"desc": other, "label": "c"}]
        assert_raises_rpc_error(-3, "Missing required timestamp field for key", w.importdescriptors, requests)
        assert_raises_rpc_error(-11, None, w.getaddressesbylabel, "a")
        assert_equal(w.getbalances()["mine"]["trusted"], Decimal("0"))
        requests[2]["timestamp"] = 0
        assert_equal(w.importdescriptors(requests), [{"success": True}] * 3)
        assert_equal(w.getbalances()["mine"]["trusted"], to_coins(AMOUNT))

    def codex32_seeds(self):
        node = self.nodes[0]
        w = create_wallet(node, "seeds", blank=True)
        test_master = seed_master(BIP93_SEED)
        cash_master = seed_master("ms13cashsllhdmn9m42vcsamx24zrxgs3qqjzqud4m0d6nln")
        test_account = test_master.path([84 | HARDENED, 1 | HARDENED, HARDENED, 0])
        cash_account = cash_master.path([86 | HARDENED, 1 | HARDENED, HARDENED, 0])
        paid = [self.address(test_account.derive(1)), self.address(cash_account.derive(2), "bech32m")]
        self.funder.pay([(paid[0], AMOUNT), (paid[1], AMOUNT + 7)])
        self.funder.confirm()
        test_desc = with_checksum("wpkh(%s/84h/1h/0h/0/*)" % test_master.xpub("regtest"))
        cash_desc = with_checksum("tr(%s/86h/1h/0h/0/*)" % cash_master.xpub("regtest"))

        hardened_error = {"code": -4, "message": "Cannot expand descriptor. Probably because of hardened derivations "
                                                 "without private keys provided"}
        assert_equal(w.importdescriptors([{"desc": test_desc, "timestamp": 0, "range": 3}]),
                     [{"success": False, "error": hardened_error}])
        seeds = [[BIP93_SEED], BIP93_CASH_SHARES[:3]]
        result = w.importdescriptors([{"desc": test_desc, "timestamp": 0, "range": 3, "active": True},
                                      {"desc": cash_desc, "timestamp": 0, "range": 3, "active": True}], seeds)
        assert_equal(result, [{"success": True}, {"success": True}])
        assert_equal(w.getbalances()["mine"]["trusted"], to_coins(2 * AMOUNT + 7))
        # The payments marked their positions used, so addresses are handed out after them.
        assert_equal(w.getnewaddress("", "bech32"), self.address(test_account.derive(2)))
        assert_equal(w.getnewaddress("", "bech32m"), self.address(cash_account.derive(3), "bech32m"))

        assert_raises_rpc_error(-5, "Invalid codex32: single share must be the S share", w.importdescriptors,
                                [], [[BIP93_CASH_SHARES[0]]])
        assert_raises_rpc_error(-5, "Failed to derive codex32 seed: ", w.importdescriptors, [], [[]])
        assert_raises_rpc_error(-5, "Failed to derive codex32 seed: ", w.importdescriptors, [], [BIP93_CASH_SHARES[:2]])
        assert_raises_rpc_error(-5, "codex32 shares must be strings", w.importdescriptors, [], [[1]])
        assert_raises_rpc_error(-5, "Invalid codex32 share: ", w.importdescriptors, [], [[BIP93_SEED[:-1] + "q"]])
        assert_raises_rpc_error(-3, None, w.importdescriptors, [], ["notalist"])


if __name__ == "__main__":
    ImportDescriptorsTest().main()
