#!/usr/bin/env python3
"""The pool queries on a tree of transactions built in Python: ancestor and descendant sets in stored-byte
order, entry fields, the fee histogram grouped as a Python model of its rule groups the entries,
gettxspendingprevout, polling listmempooltransactions from the last "mempool_sequence", and a lowered size
limit trimming the pool and raising its minimum fee."""

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.models import load
from test_framework.spending import CoinSource, outputs_of, spend, to_coins
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error

feerate = load("feerate")

FLOORS = [1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 17, 20, 25, 30, 40, 50, 60, 70, 80, 100, 120, 140, 170, 200, 250, 300, 400,
          500, 600, 700, 800, 1000, 1200, 1400, 1700, 2000, 2500, 3000, 4000, 5000, 6000, 7000, 8000, 10000]


class MempoolQueriesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        # A small descendant size limit lets the size limit go down to one megabyte.
        self.extra_args = [["-limitdescendantsize=1"]]

    def run_test(self):
        node = self.nodes[0]
        coins = CoinSource(node)
        start = node.getrawmempool(False, True)["mempool_sequence"]
        # Both forms at once are refused, on an empty pool as on a full one.
        self.check_verbose_with_sequence_refused(node)
        # a -> (b, c) -> d, and e alone.
        a = spend([coins.coinbase()], 2_000, outputs=2)
        b = spend([outputs_of(a)[0]], 30_000)
        c = spend([outputs_of(a)[1]], 1_000)
        d = spend([outputs_of(b)[0], outputs_of(c)[0]], 50_000)
        e = spend([coins.coinbase()], 9_000)
        txs = [a, b, c, d, e]
        fees = {a: 2_000, b: 30_000, c: 1_000, d: 50_000, e: 9_000}
        for tx in txs:
            node.sendrawtransaction(tx.serialize().hex())
        ancestors = {a: [], b: [a], c: [a], d: [a, b, c], e: []}
        descendants = {a: [b, c, d], b: [d], c: [d], d: [], e: []}
        vsize = {tx: tx.vsize() for tx in txs}

        stored = lambda group: [t.txid_hex for t in sorted(group, key=lambda t: t.txid)]
        for tx in txs:
            assert_equal(node.getmempoolancestors(tx.txid_hex), stored(ancestors[tx]))
            assert_equal(node.getmempooldescendants(tx.txid_hex), stored(descendants[tx]))
            verbose = node.getmempoolancestors(tx.txid_hex, True)
            assert_equal(list(verbose), stored(ancestors[tx]))
            entry = node.getmempoolentry(tx.txid_hex)
            assert_equal(entry["vsize"], vsize[tx])
            assert_equal(entry["ancestorcount"], len(ancestors[tx]) + 1)
            assert_equal(entry["descendantsize"], vsize[tx] + sum(vsize[t] for t in descendants[tx]))
            assert_equal(entry["fees"]["ancestor"], to_coins(fees[tx] + sum(fees[t] for t in ancestors[tx])))
            assert_equal(entry["depends"], sorted(t.txid_hex for t in ancestors[tx] if tx in descendants[t] and
                                                  any(i.prevout.hash == t.txid for i in tx.vin)))
            assert_equal(entry["wtxid"], tx.wtxid_hex)
        assert_raises_rpc_error(-5, "Transaction not in mempool", node.getmempoolancestors, "00" * 32)
        # An entry is looked up by its txid only: an unknown one and a pool transaction's witness txid are
        # not found.
        assert a.wtxid_hex != a.txid_hex
        for unknown in ("00" * 32, a.wtxid_hex):
            error = assert_raises_rpc_error(-5, None, node.getmempoolentry, unknown)
            assert_equal(error.message, "Transaction not in mempool")
        self.check_verbose_with_sequence_refused(node)
        # Parents come before children in the pool listing.
        listing = node.getrawmempool()
        assert listing.index(a.txid_hex) < listing.index(b.txid_hex) < listing.index(d.txid_hex)

        # The histogram groups of the default floors, as the model groups the entries.
        model = feerate.histogram_groups({tx: (fees[tx], fees[tx], vsize[tx], ancestors[tx], descendants[tx])
                                          for tx in txs}, FLOORS)
        groups = {str(floor): {"count": count, "sizes": sizes, "fees": group_fees}
                  for floor, (sizes, count, group_fees) in model.items() if count}
        histogram = node.getmempoolinfo(True)["fee_histogram"]
        got = {k: {"count": v["count"], "sizes": v["sizes"], "fees": v["fees"]}
               for k, v in histogram.items() if k != "total_fees" and v["count"]}
        assert_equal(got, groups)
        assert_equal(histogram["total_fees"], sum(g["fees"] for g in groups.values()))
        assert_equal(node.getmempoolinfo([10, 100])["fee_histogram"]["100"]["to_feerate"], 2 ** 63 - 1)
        for bad, text in (([], "Invalid number of parameters"), ([5, 5], "Strictly increasing values are expected"),
                          ([-1], "Non-negative values are expected")):
            assert_raises_rpc_error(-8, text, node.getmempoolinfo, bad)

        # Spenders of outputs.
        assert_equal(node.gettxspendingprevout([{"txid": a.txid_hex, "vout": 0}, {"txid": a.txid_hex, "vout": 5}]),
                     [{"txid": a.txid_hex, "vout": 0, "spendingtxid": b.txid_hex}, {"txid": a.txid_hex, "vout": 5}])
        assert_raises_rpc_error(-8, "Invalid parameter, outputs are missing", node.gettxspendingprevout, [])
        assert_raises_rpc_error(-8, "Invalid parameter, vout cannot be negative", node.gettxspendingprevout,
                                [{"txid": a.txid_hex, "vout": -1}])

        # Polling by sequence: exactly the new entries.
        first = node.listmempooltransactions(start)
        assert_equal(sorted(t["txid"] for t in first["txs"]), sorted(t.txid_hex for t in txs))
        f = spend([outputs_of(e)[0]], 5_000)
        node.sendrawtransaction(f.serialize().hex())
        second = node.listmempooltransactions(first["mempool_sequence"])
        assert_equal([t["txid"] for t in second["txs"]], [f.txid_hex])
        assert_equal(node.listmempooltransactions(second["mempool_sequence"])["txs"], [])
        detailed = node.listmempooltransactions(first["mempool_sequence"], True)["txs"][0]
        assert_equal((detailed["txid"], detailed["hash"], detailed["vsize"]), (f.txid_hex, f.wtxid_hex, f.vsize()))

        self.check_trimming(node, coins)

    def check_verbose_with_sequence_refused(self, node):
        error = assert_raises_rpc_error(-8, None, node.getrawmempool, True, True)
        assert_equal(error.message, "Verbose results cannot contain mempool sequence values.")

    def check_trimming(self, node, coins):
        # Confirmed outputs to spend: one transaction fanning a coinbase out, mined directly.
        fan = spend([coins.coinbase()], 100_000, outputs=1_200)
        node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [fan.serialize().hex()])
        for n, coin in enumerate(outputs_of(fan)):
            node.sendrawtransaction(spend([coin], 200 + 10 * n).serialize().hex())
        info = node.getmempoolinfo()
        assert info["usage"] > 1_000_000, info["usage"]
        assert_equal(info["mempoolminfee"], info["minrelaytxfee"])
        assert_raises_rpc_error(-8, "MaxMempool size 0 is too small", node.maxmempool, 0)
        assert_equal(node.maxmempool(1), None)
        info = node.getmempoolinfo()
        assert_equal(info["maxmempool"], 1_000_000)
        assert info["usage"] <= 1_000_000
        assert info["mempoolminfee"] > info["minrelaytxfee"]


if __name__ == "__main__":
    MempoolQueriesTest().main()
