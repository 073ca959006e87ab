#!/usr/bin/env python3
"""testmempoolaccept and sendrawtransaction on the cached chain, with spends of its mature anyone-can-spend
coinbases built in Python: sizes, fees, fee rates and ids computed here; the fee-rate limit and its early
exit; the positional forms of the reject list; the burn limit; the error mapping of the submission."""

from decimal import Decimal

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, OP_RETURN
from test_framework.messages import COutPoint, CTxOut, hash_from_hex
from test_framework.spending import CoinSource, outputs_of, spend, to_coins
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error

FEE = 20_000
MAX_FEE_RATE = 10_000_000  # qnt/kvB, the default limit


def fee_rate_fee(rate_per_kvb, vsize):
    """CFeeRate's fee for a size: rate x size / 1000 rounded up, at least 1 for a positive rate."""
    fee = -(-rate_per_kvb * vsize // 1000)
    return max(fee, 1) if rate_per_kvb > 0 and vsize > 0 else fee


class MempoolAcceptTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def run_test(self):
        self.node = self.nodes[0]
        self.coins = CoinSource(self.node)
        self.check_single_test()
        self.check_fee_limit_and_early_exit()
        self.check_rejections()
        self.check_argument_errors()
        self.check_send_forms()
        self.check_burn_limit()
        self.check_send_errors()

    def expected_accept(self, tx, fee, includes=None):
        vsize = tx.vsize()
        return {
            "allowed": True,
            "vsize": vsize,
            "fees": {"base": to_coins(fee), "effective-feerate": to_coins(fee * 1000 // vsize),
                     "effective-includes": includes or [tx.wtxid_hex]},
        }

    def check_result(self, got, tx, expected):
        assert_equal(got["txid"], tx.txid_hex)
        assert_equal(got["wtxid"], tx.wtxid_hex)
        assert isinstance(got["usage"], int) and got["usage"] > 192
        rest = {k: v for k, v in got.items() if k not in ("txid", "wtxid", "usage")}
        assert_equal(rest, expected)

    def check_single_test(self):
        tx = spend([self.coins.coinbase()], FEE, outputs=2)
        [result] = self.node.testmempoolaccept([tx.serialize().hex()])
        self.check_result(result, tx, self.expected_accept(tx, FEE))
        assert_equal(list(result.keys())[:3], ["txid", "wtxid", "usage"])
        assert_equal(self.node.getrawmempool(), [])
        # A package of a parent and its child, tested together.
        child = spend(outputs_of(tx), FEE)
        results = self.node.testmempoolaccept([tx.serialize().hex(), child.serialize().hex()])
        self.check_result(results[0], tx, self.expected_accept(tx, FEE))
        self.check_result(results[1], child, self.expected_accept(child, FEE))
        assert_equal(self.node.getrawmempool(), [])
        # The largest package: 24 parents and the child spending them all.
        parents = [spend([self.coins.coinbase()], FEE) for _ in range(24)]
        child = spend([outputs_of(p)[0] for p in parents], 30 * FEE)
        package = parents + [child]
        results = self.node.testmempoolaccept([t.serialize().hex() for t in package])
        assert_equal(len(results), 25)
        for tx, result in zip(package, results):
            self.check_result(result, tx, self.expected_accept(tx, 30 * FEE if tx is child else FEE))
        assert_equal(self.node.getrawmempool(), [])

    def check_fee_limit_and_early_exit(self):
        coin = self.coins.coinbase()
        probe = spend([coin], 0)
        vsize = probe.vsize()
        limit = fee_rate_fee(MAX_FEE_RATE, vsize)
        at_limit = spend([coin], limit)
        assert_equal(at_limit.vsize(), vsize)
        [ok] = self.node.testmempoolaccept([at_limit.serialize().hex()])
        assert_equal(ok["allowed"], True)
        over = spend([coin], limit + 1)
        [refused] = self.node.testmempoolaccept([over.serialize().hex()])
        self.check_result(refused, over, {"allowed": False, "reject-reason": "max-fee-exceeded"})
        for waiver in ("max-fee-exceeded", "absurdly-high-fee"):
            [waived] = self.node.testmempoolaccept([over.serialize().hex()], None, [waiver])
            self.check_result(waived, over, self.expected_accept(over, limit + 1))
        [unlimited] = self.node.testmempoolaccept([over.serialize().hex()], 0)
        assert_equal(unlimited["allowed"], True)
        # The first transaction over the limit ends the evaluation: its child only gets ids and usage.
        child = spend(outputs_of(over), FEE)
        results = self.node.testmempoolaccept([over.serialize().hex(), child.serialize().hex()])
        self.check_result(results[0], over, {"allowed": False, "reject-reason": "max-fee-exceeded"})
        self.check_result(results[1], child, {})
        assert_raises_rpc_error(-8, "Fee rates larger than or equal to 1VSR/kvB are not accepted",
                                self.node.testmempoolaccept, [over.serialize().hex()], 1)
        [limited] = self.node.testmempoolaccept([over.serialize().hex()], Decimal("0.99999999"))
        assert_equal(limited["allowed"], True)

    def check_rejections(self):
        missing = spend_missing = spend([self.coins.coinbase()], FEE)
        missing.vin[0].prevout = COutPoint(bytes(range(32)), 7)
        [result] = self.node.testmempoolaccept([spend_missing.serialize().hex()])
        self.check_result(result, missing, {"allowed": False, "reject-reason": "missing-inputs"})
        # An output below the dust threshold: rejected with its reason and details.
        dusty = spend([self.coins.coinbase()], FEE, extra_outputs=[(1, ANYONE_CAN_SPEND_SPK)])
        [result] = self.node.testmempoolaccept([dusty.serialize().hex()])
        assert_equal(result["allowed"], False)
        assert result["reject-reason"].startswith("dust")
        assert result["reject-details"].startswith(result["reject-reason"])

    def check_argument_errors(self):
        tx = spend([self.coins.coinbase()], FEE)
        hex_tx = tx.serialize().hex()
        for bad in ([], [hex_tx] * 26):
            assert_raises_rpc_error(-8, "Array must contain between 1 and 25 transactions.", self.node.testmempoolaccept, bad)
        assert_raises_rpc_error(-22, "TX decode failed: zz Make sure the tx has at least one input.",
                                self.node.testmempoolaccept, [hex_tx, "zz"])
        assert_raises_rpc_error(-3, None, self.node.testmempoolaccept, [hex_tx], None, [5])
        assert_raises_rpc_error(-3, "Amount out of range", self.node.testmempoolaccept, [hex_tx], -1)

    def check_send_forms(self):
        node = self.node
        tx = spend([self.coins.coinbase()], FEE)
        assert_equal(node.sendrawtransaction(tx.serialize().hex()), tx.txid_hex)
        assert tx.txid_hex in node.getrawmempool()
        # Already in the pool: the txid again.
        assert_equal(node.sendrawtransaction(tx.serialize().hex()), tx.txid_hex)
        # The reject list in position 2, then in position 3 after a fee rate.
        coin = self.coins.coinbase()
        high = spend([coin], fee_rate_fee(MAX_FEE_RATE, spend([coin], 0).vsize()) + 1)
        assert_raises_rpc_error(-25, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)",
                                node.sendrawtransaction, high.serialize().hex())
        assert_raises_rpc_error(-3, "Amount is not a number or string",
                                node.sendrawtransaction, high.serialize().hex(), ["max-fee-exceeded"], 0)
        assert_equal(node.sendrawtransaction(high.serialize().hex(), ["max-fee-exceeded"]), high.txid_hex)
        high2 = spend([self.coins.coinbase()], 2 * FEE * 1000)
        assert_equal(node.sendrawtransaction(high2.serialize().hex(), Decimal("0.1"), ["absurdly-high-fee"]), high2.txid_hex)
        high3 = spend([self.coins.coinbase()], 2 * FEE * 1000)
        assert_raises_rpc_error(-8, "Fee rates larger than or equal to 1VSR/kvB are not accepted",
                                node.sendrawtransaction, high3.serialize().hex(), 1)
        assert_raises_rpc_error(-3, "Amount out of range", node.sendrawtransaction, high3.serialize().hex(), -1)
        assert_equal(node.sendrawtransaction(high3.serialize().hex(), 0), high3.txid_hex)

    def check_burn_limit(self):
        node = self.node
        burn_script = bytes([OP_RETURN, 1, 0x2a])
        zero = spend([self.coins.coinbase()], FEE, extra_outputs=[(0, burn_script)])
        assert_equal(node.sendrawtransaction(zero.serialize().hex()), zero.txid_hex)
        one = spend([self.coins.coinbase()], FEE, extra_outputs=[(1, burn_script)])
        assert_raises_rpc_error(-25, "Unspendable output exceeds maximum configured by user (maxburnamount)",
                                node.sendrawtransaction, one.serialize().hex())
        assert_raises_rpc_error(-25, "Unspendable output exceeds maximum configured by user (maxburnamount)",
                                node.submitpackage, [one.serialize().hex()])
        assert_equal(node.sendrawtransaction(one.serialize().hex(), None, Decimal("0.00000001")), one.txid_hex)

    def check_send_errors(self):
        node = self.node
        for bad in ("", "0", "zz", "00" * 11):
            assert_raises_rpc_error(-22, "TX decode failed. Make sure the tx has at least one input.",
                                    node.sendrawtransaction, bad)
        # Confirm a transaction whose output stays unspent: sending it again is -27.
        tx = spend([self.coins.coinbase()], FEE)
        node.sendrawtransaction(tx.serialize().hex())
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        assert tx.txid_hex not in node.getrawmempool()
        assert_raises_rpc_error(-27, "Transaction outputs already in utxo set", node.sendrawtransaction, tx.serialize().hex())
        # Its input is spent now: a conflicting spend lacks its inputs.
        double = spend([outputs_of(tx)[0]], FEE)
        double.vin[0].prevout = tx.vin[0].prevout
        assert_raises_rpc_error(-25, "bad-txns-inputs-missingorspent", node.sendrawtransaction, double.serialize().hex())
        dusty = spend([self.coins.coinbase()], FEE, extra_outputs=[(1, ANYONE_CAN_SPEND_SPK)])
        assert_raises_rpc_error(-26, "dust", node.sendrawtransaction, dusty.serialize().hex())


if __name__ == "__main__":
    MempoolAcceptTest().main()
