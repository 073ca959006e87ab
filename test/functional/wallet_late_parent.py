#!/usr/bin/env python3
"""A parent recorded after its child on a real vessarod. Wallet "cfw" and a twin holding the same private
descriptors over positions 0 to 2000: Python pays 1 VSR to cfw's receiving position 1500 (the parent, beyond
cfw's keys), the twin spends it, paying 0.5 to cfw's position 0 with the change to the shared first change
position (the child, which cfw records as a payment it cannot yet account for). cfw then derives up to
position 1600 and learns of the parent in one of three ways: a rescan of the parent's block, importprunedfunds
of it, or a reorganisation that takes the block away and brings it back (the parent returns through the pool,
no rescan at all). Each time cfw answers for the child as for its own spend (trusted, safe, with the debit
and fee Python computes from the two transactions, its change neither sent nor received) and a reload changes none of its figures; once the child
confirms, the same."""

from decimal import Decimal

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, to_coins

PARENT_INDEX = 1500
PARENT_VALUE = 100_000_000


class WalletLateParentTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-fallbackfee=0.0002"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        self.funder = Funder(node)
        for way in ("rescan", "importprunedfunds", "reorganisation"):
            self.log.info("the parent arrives by %s", way)
            self.late_parent(node, way)

    def late_parent(self, node, way):
        cfw = create_wallet(node, "cfw-" + way)
        twin = create_wallet(node, "twin-" + way, blank=True)
        descriptors = cfw.listdescriptors(True)["descriptors"]
        imported = twin.importdescriptors([{"desc": d["desc"], "timestamp": "now", "range": [0, 2000],
                                            "active": d["active"], "internal": d["internal"]}
                                           for d in descriptors])
        assert all(r["success"] for r in imported), imported
        receive = [d["desc"] for d in descriptors if d["desc"].startswith("wpkh(") and not d["internal"]][0]
        far, first = (node.deriveaddresses(receive, [i, i])[0] for i in (PARENT_INDEX, 0))
        assert_equal(cfw.getnewaddress("", "bech32"), first)

        parent = self.funder.pay([(far, PARENT_VALUE)])
        parent_block = self.funder.confirm()[0]
        parent_height = node.getblock(parent_block)["height"]
        child = twin.sendtoaddress(first, Decimal("0.5"))
        decoded = node.decoderawtransaction(node.getrawtransaction(child))
        assert_equal([(i["txid"], i["vout"]) for i in decoded["vin"]], [(parent.txid, 0)])
        child_value = sum(out["value"] for out in decoded["vout"])
        fee = to_coins(PARENT_VALUE) - child_value
        # The child reaches cfw through the node's notification queue, after the send has answered.
        node.syncwithvalidationinterfacequeue()
        assert_equal(cfw.getbalances()["mine"]["untrusted_pending"], child_value)

        cfw.keypoolrefill(1600)
        if way == "rescan":
            cfw.rescanblockchain(parent_height, parent_height)
        elif way == "importprunedfunds":
            cfw.importprunedfunds(node.getrawtransaction(parent.txid, False, parent_block), node.gettxoutproof([parent.txid], parent_block))
        else:
            node.invalidateblock(parent_block)
            node.reconsiderblock(parent_block)
            assert_equal(node.getbestblockhash(), parent_block)
            # The lower tip made the child's lock time (the tip's height when it was made) too late for
            # the pool, which dropped it; it goes back as the twin's resubmission would send it.
            node.sendrawtransaction(twin.gettransaction(child)["hex"])
            node.syncwithvalidationinterfacequeue()
        assert_equal(cfw.gettransaction(parent.txid)["confirmations"], 1)

        self.check(node, cfw, child, child_value, fee, confirmed=False)
        self.funder.confirm()
        node.syncwithvalidationinterfacequeue()
        self.check(node, cfw, child, child_value, fee, confirmed=True)

    def check(self, node, w, child, child_value, fee, confirmed):
        balances = w.getbalances()["mine"]
        assert_equal((balances["trusted"], balances["untrusted_pending"]), (child_value, Decimal(0)))
        assert_equal(w.getbalance(), child_value)
        assert_equal(w.getwalletinfo()["balance"], child_value)
        coins = [c for c in w.listunspent(0) if c["txid"] == child]
        assert_equal((len(coins), all(c["safe"] for c in coins)), (2, True))
        tx = w.gettransaction(child)
        assert_equal((tx["amount"], tx["fee"]), (Decimal(0), -fee))
        # The change is neither sent nor received; the payment to the wallet's own address is both.
        paid = [("receive", Decimal("0.5")), ("send", Decimal("-0.5"))]
        assert_equal(sorted((d["category"], d["amount"]) for d in tx["details"]), paid)
        assert_equal(sorted((t["category"], t["amount"]) for t in w.listtransactions("*", 100) if t["txid"] == child),
                     paid)
        live = self.figures(w)
        name = w.getwalletinfo()["walletname"]
        node.unloadwallet(name)
        node.loadwallet(name)
        node.syncwithvalidationinterfacequeue()
        assert_equal(self.figures(w), live)
        assert_equal(w.gettransaction(child)["confirmations"], 1 if confirmed else 0)

    @staticmethod
    def figures(w):
        tx_figures = sorted((t["txid"], t["category"], t.get("vout"), t["amount"], t.get("fee"), t["confirmations"])
                            for t in w.listtransactions("*", 100))
        return (w.getbalances()["mine"], w.getbalance("*", 0), w.getbalance("*", 1), tx_figures,
                sorted((c["txid"], c["vout"], c["amount"], c["safe"]) for c in w.listunspent(0)))


if __name__ == "__main__":
    WalletLateParentTest().main()
