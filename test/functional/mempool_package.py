#!/usr/bin/env python3
"""submitpackage on the cached chain with Python-built spends: a zero-fee version-3 parent carried by its child,
the package fee rate and the wtxids it combines, a package replacing a pooled package, a parent already in the
pool, the topology and size refusals, and the per-transaction errors of a failing package; a clean restart brings a
package back from the pool file."""

from decimal import Decimal

from test_framework.spending import Coin, CoinSource, outputs_of, spend, to_coins
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

FEE = 50_000
# The pay-to-anchor output script: witness version 1 with the two-byte program 0x4e73.
ANCHOR_SPK = bytes([0x51, 0x02, 0x4E, 0x73])
# Its dust threshold at the default dust relay rate of 3000 per kvB: the output (8 value bytes, a
# length byte, 4 script bytes) and the witness input that spends it (67 bytes) take 80 bytes,
# 80 * 3000 / 1000 = 240. A zero-value anchor is that far below it: the sub-dust penalty.
ANCHOR_PENALTY = 240


class MempoolPackageTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        # Version-3 transactions under enforced TRUC rules are judged by their package's fee rate.
        self.extra_args = [["-mempooltruc=enforce"]]

    def run_test(self):
        self.node = self.nodes[0]
        self.coins = CoinSource(self.node)
        self.check_child_pays_for_parent()
        self.check_restart_brings_the_package_back()
        self.check_parent_already_in_pool()
        self.check_package_replacement()
        self.check_refusals()
        self.check_failing_package()
        self.check_ephemeral_anchor()
        self.check_zero_fee_parent_without_enforcement()

    def check_child_pays_for_parent(self):
        node = self.node
        parent = spend([self.coins.coinbase()], 0, version=3)
        child = spend(outputs_of(parent), FEE, version=3)
        [alone] = node.testmempoolaccept([parent.serialize().hex()])
        assert_equal(alone["allowed"], False)
        result = node.submitpackage([parent.serialize().hex(), child.serialize().hex()])
        assert_equal(result["package_msg"], "success")
        assert_equal(list(result["tx-results"]), [parent.wtxid_hex, child.wtxid_hex])
        package_rate = to_coins(FEE * 1000 // (parent.vsize() + child.vsize()))
        for tx, fee in ((parent, 0), (child, FEE)):
            entry = result["tx-results"][tx.wtxid_hex]
            assert_equal(entry["txid"], tx.txid_hex)
            assert_equal(entry["vsize"], tx.vsize())
            assert_equal(entry["fees"]["base"], to_coins(fee))
            assert_equal(entry["fees"]["effective-feerate"], package_rate)
            assert_equal(sorted(entry["fees"]["effective-includes"]), sorted([parent.wtxid_hex, child.wtxid_hex]))
        assert_equal(result["replaced-transactions"], [])
        assert_equal(set(node.getrawmempool()), {parent.txid_hex, child.txid_hex})
        # A single transaction needs no topology: it is simply accepted.
        single = spend([self.coins.coinbase()], FEE)
        result = node.submitpackage([single.serialize().hex()])
        assert_equal(result["package_msg"], "success")
        entry = result["tx-results"][single.wtxid_hex]
        assert_equal(entry["fees"]["effective-includes"], [single.wtxid_hex])
        assert_equal(entry["fees"]["effective-feerate"], to_coins(FEE * 1000 // single.vsize()))

    def check_restart_brings_the_package_back(self):
        """The zero-fee parent is in the pool only with the child paying for it: a clean restart brings the pair
        back from the pool file, with their entry times."""
        node = self.node
        held = sorted(node.getrawmempool())
        times = {txid: node.getmempoolentry(txid)["time"] for txid in held}
        with node.assert_debug_log(["Imported mempool transactions from file: %d succeeded, 0 failed" % len(held)]):
            self.restart_node(0, ["-mempooltruc=enforce"])
            wait_until(lambda: node.getmempoolinfo()["loaded"], what="the pool file loaded")
        assert_equal(sorted(node.getrawmempool()), held)
        assert_equal({txid: node.getmempoolentry(txid)["time"] for txid in held}, times)

    def check_parent_already_in_pool(self):
        node = self.node
        parent = spend([self.coins.coinbase()], FEE, outputs=2)
        node.sendrawtransaction(parent.serialize().hex())
        child = spend(outputs_of(parent), FEE)
        result = node.submitpackage([parent.serialize().hex(), child.serialize().hex()])
        assert_equal(result["package_msg"], "success")
        assert_equal(result["tx-results"][parent.wtxid_hex],
                     {"txid": parent.txid_hex, "vsize": parent.vsize(), "fees": {"base": to_coins(FEE)}})
        assert "effective-feerate" in result["tx-results"][child.wtxid_hex]["fees"]

    def check_package_replacement(self):
        node = self.node
        coin = self.coins.coinbase()
        parent = spend([coin], 0, version=3)
        child = spend(outputs_of(parent), FEE, version=3)
        assert_equal(node.submitpackage([parent.serialize().hex(), child.serialize().hex()])["package_msg"], "success")
        # The same coin spent again by a package paying far more: both earlier transactions leave.
        parent2 = spend([coin], 0, outputs=2, version=3)
        child2 = spend(outputs_of(parent2)[:1], 5 * FEE, version=3)
        result = node.submitpackage([parent2.serialize().hex(), child2.serialize().hex()])
        assert_equal(result["package_msg"], "success")
        assert_equal(result["replaced-transactions"], [t.txid_hex for t in sorted((parent, child), key=lambda t: t.txid)])
        pool = node.getrawmempool()
        assert parent.txid_hex not in pool and child.txid_hex not in pool
        assert parent2.txid_hex in pool and child2.txid_hex in pool

    def check_refusals(self):
        node = self.node
        a = spend([self.coins.coinbase()], FEE, outputs=2)
        b = spend([outputs_of(a)[0]], FEE)
        c = spend([outputs_of(a)[1], outputs_of(b)[0]], FEE)
        hexes = [t.serialize().hex() for t in (a, b, c)]
        topology = "package topology disallowed. not child-with-parents or parents depend on each other."
        assert_raises_rpc_error(-25, topology, node.submitpackage, hexes)
        unrelated = spend([self.coins.coinbase()], FEE)
        assert_raises_rpc_error(-25, topology, node.submitpackage, [unrelated.serialize().hex(), hexes[1]])
        for bad in ([], [hexes[0]] * 26):
            assert_raises_rpc_error(-8, "Array must contain between 1 and 25 transactions.", node.submitpackage, bad)
        assert_raises_rpc_error(-22, "TX decode failed: 00 Make sure the tx has at least one input.",
                                node.submitpackage, [hexes[0], "00"])
        assert_raises_rpc_error(-8, "Fee rates larger than or equal to 1VSR/kvB are not accepted",
                                node.submitpackage, [hexes[0]], 1)
        assert a.txid_hex not in node.getrawmempool()

    def check_failing_package(self):
        node = self.node
        parent = spend([self.coins.coinbase()], FEE)
        child = spend(outputs_of(parent), FEE)
        child.vout[0].nValue += 10 * FEE  # spends more than it has
        result = node.submitpackage([parent.serialize().hex(), child.serialize().hex()])
        assert result["package_msg"] != "success"
        child_result = result["tx-results"][child.wtxid_hex]
        assert_equal(child_result["txid"], child.txid_hex)
        assert "error" in child_result and "fees" not in child_result
        parent_result = result["tx-results"][parent.wtxid_hex]
        if "error" not in parent_result:
            assert parent.txid_hex in node.getrawmempool()
        assert child.txid_hex not in node.getrawmempool()
        # The fee-rate limit applies to the package as a whole.
        rich = spend([self.coins.coinbase()], 5 * 10 ** 7)
        result = node.submitpackage([rich.serialize().hex()], Decimal("0.0001"))
        assert "error" in result["tx-results"][rich.wtxid_hex] or result["package_msg"] != "success"
        assert rich.txid_hex not in node.getrawmempool()

    def anchored_parent(self):
        """A zero-fee version-3 transaction with one spendable output and a zero-value anchor."""
        return spend([self.coins.coinbase()], 0, version=3, extra_outputs=[(0, ANCHOR_SPK)])

    def child_of(self, parent, spend_anchor=True):
        coins = outputs_of(parent) + ([Coin(parent.txid_hex, 1, 0)] if spend_anchor else [])
        child = spend(coins, FEE, version=3)
        if spend_anchor:
            child.vin[1].witness = []  # an anchor is spent with an empty witness
        return child

    def check_ephemeral_anchor(self):
        """The sub-dust penalty on the anchor does not make the zero-fee parent look fee-paying to the
        ephemeral-dust check; the dust still has to be spent in the same package."""
        node = self.node
        parent = self.anchored_parent()
        # The anchor left unspent: the package refuses it and names the child.
        lazy = self.child_of(parent, spend_anchor=False)
        result = node.submitpackage([parent.serialize().hex(), lazy.serialize().hex()])
        assert_equal(result["package_msg"], "unspent-dust")
        assert_equal(result["tx-results"][lazy.wtxid_hex]["error"],
                     "missing-ephemeral-spends, tx %s (wtxid=%s) did not spend parent's ephemeral dust"
                     % (lazy.txid_hex, lazy.wtxid_hex))
        assert parent.txid_hex not in node.getrawmempool() and lazy.txid_hex not in node.getrawmempool()

        child = self.child_of(parent)
        result = node.submitpackage([parent.serialize().hex(), child.serialize().hex()])
        assert_equal(result["package_msg"], "success")
        assert_equal(result["tx-results"][parent.wtxid_hex]["fees"]["base"], to_coins(0))
        package_rate = to_coins((FEE - ANCHOR_PENALTY) * 1000 // (parent.vsize() + child.vsize()))
        assert_equal(result["tx-results"][child.wtxid_hex]["fees"]["effective-feerate"], package_rate)
        assert {parent.txid_hex, child.txid_hex} <= set(node.getrawmempool())
        assert_equal(node.getmempoolentry(parent.txid_hex)["fees"]["modified"], to_coins(-ANCHOR_PENALTY))

        # Once the parent is in the pool, another spender that leaves the anchor alone is refused.
        sibling = spend(outputs_of(parent), 2 * FEE, version=3)
        assert_raises_rpc_error(-26, "missing-ephemeral-spends", node.sendrawtransaction, sibling.serialize().hex())

    def check_zero_fee_parent_without_enforcement(self):
        # Under the default TRUC setting the version-3 parent is judged by its own fee.
        self.restart_node(0, [])
        parent = self.anchored_parent()
        [result] = self.node.testmempoolaccept([parent.serialize().hex()])
        assert_equal((result["allowed"], result["reject-reason"]), (False, "min relay fee not met"))


if __name__ == "__main__":
    MempoolPackageTest().main()
