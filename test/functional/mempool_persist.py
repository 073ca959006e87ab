#!/usr/bin/env python3
"""savemempool and importmempool: the pool file written on request is read back by a restarted node and
imported into a second node on the same cached chain, with and without the file's fee deltas and
unbroadcast set; a missing file and a file of another kind are refused; an entry charged the sub-dust
penalty keeps its modified fee over restarts, the penalty never written as a fee delta."""

import os

from test_framework.blocktools import ANYONE_CAN_SPEND_SPK
from test_framework.cache import TIME_AFTER_TIP
from test_framework.spending import CoinSource, outputs_of, spend, to_coins
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import CHAIN_DIR, assert_equal, assert_raises_rpc_error

FEE = 30_000
NOW = TIME_AFTER_TIP
# A 100-quintar output to the anyone-can-spend witness script hash: its dust threshold at the default
# 3000 per kvB is (8 + 1 + 34 + 67) * 3000 / 1000 = 330 (the output and the witness input that
# would spend it), so the sub-dust penalty lowers the modified fee by 330 - 100 = 230.
SMALL_OUTPUT = 100
PENALTY = 230


class MempoolPersistTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        self.extra_args = [["-mocktime=%d" % NOW]] * 2

    def run_test(self):
        node, other = self.nodes
        coins = CoinSource(node)
        parent = spend([coins.coinbase()], FEE, outputs=2)
        child = spend(outputs_of(parent), FEE)
        lone = spend([coins.coinbase()], FEE)
        for tx in (parent, child, lone):
            node.sendrawtransaction(tx.serialize().hex())
        node.prioritisetransaction(lone.txid_hex, None, 1234)
        self.lone_txid = lone.txid_hex
        expected = sorted(tx.txid_hex for tx in (parent, child, lone))
        assert_equal(node.getmempoolinfo()["unbroadcastcount"], 3)

        saved = node.savemempool()
        path = os.path.join(node.datadir, CHAIN_DIR, "mempool.dat")
        assert_equal(saved, {"filename": path})
        assert os.path.isfile(path)

        # Importing into a node that already holds them adds nothing.
        assert_equal(node.importmempool(path), {})
        assert_equal(sorted(node.getrawmempool()), expected)

        # Without options: the transactions, but neither deltas nor the unbroadcast set.
        assert_equal(other.importmempool(path), {})
        assert_equal(sorted(other.getrawmempool()), expected)
        assert_equal(other.getprioritisedtransactions(), {})
        assert_equal(other.getmempoolinfo()["unbroadcastcount"], 0)

        # A fresh start of the second node, then the import with every option.
        self.restart_node(1, ["-mocktime=%d" % NOW, "-persistmempool=0"])
        assert_equal(other.getrawmempool(), [])
        assert_equal(other.importmempool(path, {"use_current_time": False, "apply_fee_delta_priority": True,
                                                "apply_unbroadcast_set": True}), {})
        assert_equal(sorted(other.getrawmempool()), expected)
        delta = other.getprioritisedtransactions()[lone.txid_hex]
        assert_equal((delta["fee_delta"], delta["in_mempool"], delta["modified_fee"]), (1234, True, FEE + 1234))
        assert_equal(other.getmempoolinfo()["unbroadcastcount"], 3)
        assert_equal(other.getmempoolentry(lone.txid_hex)["time"], node.getmempoolentry(lone.txid_hex)["time"])

        assert_raises_rpc_error(-1, "Unable to import mempool file, see debug log for details.",
                                other.importmempool, path + ".missing")
        not_a_pool = os.path.join(other.datadir, "not_a_pool.dat")
        with open(not_a_pool, "wb") as f:
            f.write(b"\xff" * 40)
        assert_raises_rpc_error(-1, "Unable to import mempool file, see debug log for details.",
                                other.importmempool, not_a_pool)

        # The node's own restart loads what it saved.
        self.restart_node(0)
        assert_equal(sorted(node.getrawmempool()), expected)
        assert_equal(node.getmempoolinfo()["loaded"], True)
        assert_equal(node.getprioritisedtransactions()[lone.txid_hex]["fee_delta"], 1234)
        self.check_penalty_is_not_persisted(coins)

    def check_penalty_is_not_persisted(self, coins):
        """The file holds what prioritisation set, not the sub-dust penalty that acceptance charges
        again at every load: the modified fee stays put across restarts."""
        node = self.nodes[0]
        args = ["-mocktime=%d" % NOW, "-acceptnonstdtxn=1"]
        self.restart_node(0, args)
        penalised = spend([coins.coinbase()], FEE, extra_outputs=[(SMALL_OUTPUT, ANYONE_CAN_SPEND_SPK)])
        node.sendrawtransaction(penalised.serialize().hex())
        expected = {"base": to_coins(FEE), "modified": to_coins(FEE - PENALTY)}
        for restart in range(3):
            if restart:
                self.restart_node(0, args)
            fees = node.getmempoolentry(penalised.txid_hex)["fees"]
            assert_equal({k: fees[k] for k in expected}, expected)
            assert penalised.txid_hex not in node.getprioritisedtransactions()
            assert_equal(node.getprioritisedtransactions()[self.lone_txid]["fee_delta"], 1234)


if __name__ == "__main__":
    MempoolPersistTest().main()
