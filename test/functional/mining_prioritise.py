#!/usr/bin/env python3
"""prioritisetransaction and getprioritisedtransactions: a fee delta moves a transaction below the block
fee floor into the template, deltas for transactions outside the pool, deltas that cancel, the argument
checks, and the refusal for pooled transactions with dust outputs unless non-standard ones are accepted.
A parent prioritised to either end of the 64-bit range: its child keeps its own fee in the template, and the
fee histogram (over RPC and REST) groups each transaction by its exact rates. Three generations prioritised to
both ends of the range, in either order: the grandchild's ancestor fees are the exact sum of what the three
pay, and the template and the mined block take them."""

import http.client
from json import loads

from test_framework import util
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK
from test_framework.models import load
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, run_at_once

feerate = load("feerate")

FEE = 2_000
# 50 qnt/vB: above what FEE pays for a one-input transaction.
BLOCK_MIN_FEE = "0.0005"
TEMPLATE = {"rules": ["segwit"], "blockmaxweight": 3_000_000}
INT64_MIN = -2 ** 63
INT64_MAX = 2 ** 63 - 1
FLOORS = [1, 10, 100]


class PrioritiseTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        self.extra_args = [["-blockmintxfee=%s" % BLOCK_MIN_FEE, "-blockprioritysize=0"], ["-acceptnonstdtxn=1"]]

    def run_test(self):
        node, nonstd = self.nodes
        coins = CoinSource(node)
        tx = spend([coins.coinbase()], FEE)
        node.sendrawtransaction(tx.serialize().hex())
        assert_equal(node.getblocktemplate(TEMPLATE)["transactions"], [])
        assert_equal(node.prioritisetransaction(tx.txid_hex, None, 100_000), True)
        [entry] = node.getblocktemplate(TEMPLATE)["transactions"]
        assert_equal((entry["txid"], entry["fee"]), (tx.txid_hex, FEE))
        assert_equal(node.getmempoolentry(tx.txid_hex)["fees"]["modified"] * 10 ** 8, FEE + 100_000)

        absent = "ab" * 32
        node.prioritisetransaction(absent, 1.5, -500)
        assert_equal(node.getprioritisedtransactions(), {
            tx.txid_hex: {"fee_delta": 100_000, "in_mempool": True, "modified_fee": FEE + 100_000, "priority_delta": 0},
            absent: {"fee_delta": -500, "in_mempool": False, "priority_delta": 1.5},
        })
        # Deltas that cancel out are forgotten.
        node.prioritisetransaction(absent, -1.5, 500)
        assert absent not in node.getprioritisedtransactions()

        assert_raises_rpc_error(-1, "JSON integer out of range", node.prioritisetransaction, tx.txid_hex, 0, 1.5)
        assert_raises_rpc_error(-3, None, node.prioritisetransaction, tx.txid_hex, "x", 0)
        assert_raises_rpc_error(-8, "txid must be of length 64", node.prioritisetransaction, "ab", 0, 0)

        # A dust output: only a node that takes non-standard transactions lets it be prioritised.
        dusty = spend([coins.coinbase()], FEE, extra_outputs=[(1, ANYONE_CAN_SPEND_SPK)])
        # Waive each dust rule in turn until the standard node takes it.
        waived = []
        for _ in range(5):
            [result] = node.testmempoolaccept([dusty.serialize().hex()], 0, waived)
            if result["allowed"]:
                break
            waived.append(result["reject-reason"])
        node.sendrawtransaction(dusty.serialize().hex(), 0, 0, waived)
        assert_raises_rpc_error(-8, "Priority is not supported for transactions with dust outputs.",
                                node.prioritisetransaction, dusty.txid_hex, 0, 0)
        assert dusty.txid_hex not in node.getprioritisedtransactions()
        nonstd.sendrawtransaction(dusty.serialize().hex())
        assert_equal(nonstd.prioritisetransaction(dusty.txid_hex, 0, 10), True)
        assert_equal(nonstd.getprioritisedtransactions()[dusty.txid_hex]["fee_delta"], 10)

        self.check_ends_of_the_range(coins)
        self.check_own_fees_in_totals(coins)

    def check_ends_of_the_range(self, coins):
        # A pool of only the three transactions below, and the REST interface.
        self.restart_node(0, self.extra_args[0] + ["-persistmempool=0", "-rest"])
        node = self.nodes[0]
        parent = spend([coins.coinbase()], 1_000)
        child = spend(outputs_of(parent), 20_000)
        unrelated = spend([coins.coinbase()], 10_000)
        for tx in (parent, child, unrelated):
            node.sendrawtransaction(tx.serialize().hex())
        # Both at least the block floor of 50 qnt/vB on their own.
        assert 20_000 >= 50 * child.vsize() and 10_000 >= 50 * unrelated.vsize()

        def expect(parent_modified, template):
            got = node.getblocktemplate(TEMPLATE)["transactions"]
            assert_equal([(e["txid"], e["fee"]) for e in got], [(tx.txid_hex, fee) for tx, fee in template])
            model = feerate.histogram_groups({
                "parent": (1_000, parent_modified, parent.vsize(), [], ["child"]),
                "child": (20_000, 20_000, child.vsize(), ["parent"], []),
                "unrelated": (10_000, 10_000, unrelated.vsize(), [], []),
            }, FLOORS)
            histogram = node.getmempoolinfo(FLOORS)["fee_histogram"]
            for floor in FLOORS:
                group = histogram[str(floor)]
                assert_equal([group["sizes"], group["count"], group["fees"]], model[floor])
            assert_equal(histogram["total_fees"], sum(g[2] for g in model.values()))
            # Two clients asking at once get the same figures.
            clients = [node.get_rpc_proxy() for _ in range(2)]
            answers = run_at_once([lambda c=c: (c.getblocktemplate(TEMPLATE)["transactions"],
                                                c.getmempoolinfo(FLOORS)["fee_histogram"]) for c in clients])
            assert_equal(answers, [(got, histogram)] * 2)
            conn = http.client.HTTPConnection("127.0.0.1", util.rpc_port(0), timeout=30)
            try:
                conn.request("GET", "/rest/mempool/info/with_fee_histogram.json")
                reply = conn.getresponse()
                assert_equal(reply.status, 200)
                rest = loads(reply.read().decode())
            finally:
                conn.close()
            assert_equal(rest["fee_histogram"], node.getmempoolinfo(True)["fee_histogram"])

        # The top: the parent's package pays past the range, the child is still taken for its own 20,000.
        node.prioritisetransaction(parent.txid_hex, None, INT64_MAX)
        expect(INT64_MAX, [(parent, 1_000), (child, 20_000), (unrelated, 10_000)])
        # The bottom (the stored delta is exact, shown clamped): neither the parent nor its child is taken.
        node.prioritisetransaction(parent.txid_hex, None, INT64_MIN)
        node.prioritisetransaction(parent.txid_hex, None, INT64_MIN)
        assert_equal(node.getprioritisedtransactions()[parent.txid_hex]["fee_delta"], INT64_MIN)
        expect(1_000 + INT64_MAX + 2 * INT64_MIN, [(unrelated, 10_000)])

    def check_own_fees_in_totals(self, coins):
        # The default block floor of 1 qnt/vB, which the three generations together pay.
        self.restart_node(0, ["-blockprioritysize=0", "-persistmempool=0"])
        node = self.nodes[0]
        deltas = {"P": INT64_MIN, "G": INT64_MAX, "C": -21_000}
        for order in ("PGC", "CGP"):
            p = spend([coins.coinbase()], 1_000)
            c = spend(outputs_of(p), 20_000)
            g = spend(outputs_of(c), 3_000)
            u = spend([coins.coinbase()], 5_000)
            txs = {"P": p, "C": c, "G": g}
            for tx in (p, c, g, u):
                node.sendrawtransaction(tx.serialize().hex())
            for name in order:
                node.prioritisetransaction(txs[name].txid_hex, None, deltas[name])
            # 1,000 + 20,000 + 3,000 - 2^63 + (2^63 - 1) - 21,000.
            assert_equal(node.getmempoolentry(g.txid_hex)["fees"]["ancestor"] * 10 ** 8, 2_999)
            assert_equal(node.getmempoolentry(p.txid_hex)["fees"]["descendant"] * 10 ** 8, 2_999)
            wanted = {tx.txid_hex for tx in (p, c, g, u)}
            assert_equal({e["txid"] for e in node.getblocktemplate(TEMPLATE)["transactions"]}, wanted)
            [block_hash] = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
            assert_equal(set(node.getblock(block_hash)["tx"][1:]), wanted)
            assert_equal(node.getrawmempool(), [])


if __name__ == "__main__":
    PrioritiseTest().main()
