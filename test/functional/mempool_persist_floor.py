#!/usr/bin/env python3
"""A pool file never lifts the relay floor in force: transactions accepted under a lowered -minrelaytxfee are
refused when the node restarts at the default floor, and an imported file of records below the floor (a zero-fee
transaction, a zero-fee version-3 transaction whose anchor nothing spends, one paying 10 quintars for 96 vB, fee
deltas down to -2^63) adds none of them, each refused as the node refuses it on its own."""

import os

from test_framework.cache import TIME_AFTER_TIP
from test_framework.mempool_file import load_summary, pool_file
from test_framework.spending import CoinSource, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import CHAIN_DIR, assert_equal, wait_until

NOW = TIME_AFTER_TIP
ARGS = ["-mocktime=%d" % NOW, "-mempooltruc=enforce"]
# Half a quintar per virtual byte, in VSR per 1,000 vB.
LOW_FLOOR = ["-minrelaytxfee=0.000005"]
# A transaction of one anyone-can-spend witness input and one output is 96 vB; with a zero-value pay-to-anchor
# output beside it, 109 vB. The default floor is one quintar per vB.
ANCHOR = (0, bytes([0x51, 0x02, 0x4E, 0x73]))
# The anchor's dust threshold at the default 3000 per 1,000 vB: (8 + 1 + 4 + 67) * 3000 / 1000 = 240, all of it
# taken from the modified fee as the sub-dust penalty.
LOWEST_DELTA = -(2**63)


class MempoolPersistFloorTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [ARGS + LOW_FLOOR]

    def run_test(self):
        self.node = self.nodes[0]
        self.coins = CoinSource(self.node)
        self.check_raised_floor_restart()
        self.check_imported_records_below_the_floor()

    def check_raised_floor_restart(self):
        node = self.node
        txs = [spend([self.coins.coinbase()], 48) for _ in range(20)]
        assert all(tx.vsize() == 96 for tx in txs)
        for tx in txs:
            node.sendrawtransaction(tx.serialize().hex())
        assert_equal(node.getmempoolinfo()["size"], 20)
        assert_equal(node.savemempool(), {"filename": os.path.join(node.datadir, CHAIN_DIR, "mempool.dat")})
        with node.assert_debug_log([load_summary(0, 20)]):
            self.restart_node(0, ARGS)
            wait_until(lambda: node.getmempoolinfo()["loaded"], what="the pool file loaded")
        assert_equal(node.getrawmempool(), [])
        # The same transactions, offered on their own, meet the floor in force as the file's did.
        result = node.testmempoolaccept([txs[0].serialize().hex()])[0]
        assert_equal((result["allowed"], result["reject-details"]), (False, "min relay fee not met, 48 < 96"))

    def check_imported_records_below_the_floor(self):
        node = self.node
        coin = self.coins.coinbase
        cases = [
            # (transaction, fee delta carried by its record, the node's refusal)
            (spend([coin()], 0), 0, "min relay fee not met, 0 < 96"),
            (spend([coin()], 0, extra_outputs=[ANCHOR], version=3), 0, "min relay fee not met, -240 < 109"),
            (spend([coin()], 10), 0, "min relay fee not met, 10 < 96"),
            (spend([coin()], 50_000), -50_000, "min relay fee not met, 0 < 96"),
            (spend([coin()], 50_000), -49_905, "min relay fee not met, 95 < 96"),
            (spend([coin()], 50_000), LOWEST_DELTA, "min relay fee not met, %d < 96" % (50_000 + LOWEST_DELTA)),
        ]
        paying = spend([coin()], 96)
        records = [(tx, NOW - 60, delta) for tx, delta, _ in cases] + [(paying, NOW - 60, 0)]
        path = os.path.join(node.datadir, "below_floor.dat")
        with open(path, "wb") as f:
            f.write(pool_file(records))
        with node.assert_debug_log([load_summary(1, len(cases))]):
            assert_equal(node.importmempool(path, {"use_current_time": False, "apply_fee_delta_priority": True}), {})
        assert_equal(node.getrawmempool(), [paying.txid_hex])
        # With the deltas the import applied, the node refuses each one on its own for the same floor.
        for tx, _, refusal in cases:
            result = node.testmempoolaccept([tx.serialize().hex()])[0]
            assert_equal((result["allowed"], result.get("reject-reason"), result.get("reject-details")),
                         (False, "min relay fee not met", refusal))


if __name__ == "__main__":
    MempoolPersistFloorTest().main()
