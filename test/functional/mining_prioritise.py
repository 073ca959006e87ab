#!/usr/bin/env python3
"""prioritisetransaction and getprioritisedtransactions: a fee delta moves a transaction below the block
fee floor into the template, deltas for transactions outside the pool, deltas that cancel, the argument
checks, and the refusal for pooled transactions with dust outputs unless non-standard ones are accepted."""

from test_framework.blocktools import ANYONE_CAN_SPEND_SPK
from test_framework.spending import CoinSource, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error

FEE = 2_000
# 50 qnt/vB: above what FEE pays for a one-input transaction.
BLOCK_MIN_FEE = "0.0005"
TEMPLATE = {"rules": ["segwit"], "blockmaxweight": 3_000_000}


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


if __name__ == "__main__":
    PrioritiseTest().main()
