#!/usr/bin/env python3
"""The fee estimates and the memory pool survive restarts, crash-safely: after a small fee market the
estimates saved by savefeeestimates and the pool saved by savemempool are read back by a node that was
killed (no shutdown flush) while half-written temporary files of both lay next to them; a clean restart
writes and reads them again with the same answers; a pool file cut inside its last record keeps the
records before it."""

import os

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import CHAIN_DIR, assert_equal, wait_until

NOW = TIME_AFTER_TIP
ARGS = ["-mocktime=%d" % NOW]
FEES = (2_000, 5_000, 10_000, 20_000, 40_000)
MARKET_BLOCKS = 30
TARGETS = (2, 3, 6, 12)


class PersistRestartTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [ARGS]

    def start_loaded(self, node):
        node.start(ARGS)
        node.wait_for_rpc_connection()
        wait_until(lambda: node.getmempoolinfo()["loaded"], what="mempool loaded")

    def estimates(self, node):
        answers = {}
        for target in TARGETS:
            for mode in ("economical", "conservative"):
                answers[(target, mode)] = node.estimatesmartfee(target, mode)
            answers[(target, "raw")] = node.estimaterawfee(target)
        return answers

    def run_test(self):
        node = self.nodes[0]
        chain = node.datadir / CHAIN_DIR
        # One coinbase split into enough outputs for the whole test.
        fund = spend([CoinSource(node).coinbase()], 100_000, outputs=MARKET_BLOCKS * len(FEES) + 2)
        node.sendrawtransaction(fund.serialize().hex())
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        coins = iter(outputs_of(fund))

        # A fee market: every block confirms the transactions of every fee level sent just before it.
        for _ in range(MARKET_BLOCKS):
            for fee in FEES:
                node.sendrawtransaction(spend([next(coins)], fee).serialize().hex())
            node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        assert_equal(node.getrawmempool(), [])
        before = self.estimates(node)
        assert "feerate" in before[(2, "economical")], before[(2, "economical")]
        assert_equal(node.savefeeestimates(), None)

        parent = spend([next(coins)], 30_000, outputs=2)
        child = spend(outputs_of(parent), 30_000)
        lone = spend([next(coins)], 50_000)
        for tx in (parent, child, lone):
            node.sendrawtransaction(tx.serialize().hex())
        node.prioritisetransaction(lone.txid_hex, None, 777)
        pool = sorted(tx.txid_hex for tx in (parent, child, lone))
        node.savemempool()

        # The chain is put on disk first (gettxoutsetinfo flushes it): a kill loses blocks whose index
        # was not yet written, and with them the coins the saved pool spends.
        node.gettxoutsetinfo("none")
        # Writes interrupted by a crash leave only their temporary files behind.
        for name in ("fee_estimates.dat.new", "mempool.dat.new"):
            with open(chain / name, "wb") as f:
                f.write(b"\x01\x02\x03")
        node.kill()
        self.start_loaded(node)
        assert_equal(self.estimates(node), before)
        assert_equal(sorted(node.getrawmempool()), pool)
        assert_equal(node.getprioritisedtransactions()[lone.txid_hex]["fee_delta"], 777)

        # A clean shutdown writes both files again; the next start answers the same.
        node.stop()
        self.start_loaded(node)
        assert_equal(self.estimates(node), before)
        assert_equal(sorted(node.getrawmempool()), pool)

        # The child (more ancestors) is the last record; the file ends with an empty delta map and the
        # unbroadcast set. Cutting into the child's fee delta keeps the two records before it.
        unbroadcast = node.getmempoolinfo()["unbroadcastcount"]
        node.kill()
        pool_file = chain / "mempool.dat"
        trailer = 1 + 1 + 32 * unbroadcast
        os.truncate(pool_file, os.path.getsize(pool_file) - trailer - 4)
        self.start_loaded(node)
        assert_equal(sorted(node.getrawmempool()), sorted([parent.txid_hex, lone.txid_hex]))
        assert_equal(node.getprioritisedtransactions()[lone.txid_hex]["fee_delta"], 777)
        assert_equal(self.estimates(node), before)


if __name__ == "__main__":
    PersistRestartTest().main()
