#!/usr/bin/env python3
"""Totals of amounts that a caller gives, on a real vessarod: each wallet command that adds up the amounts
of its outputs to spend them refuses a total above 21,000,000 VSR, also one that a 64-bit sum would wrap
(8785 payments of 20,998,001.2222078 VSR add up to 2^64 + 684 quintars), and the wallet keeps its coins:
sendmany, send, sendall, walletcreatefundedpsbt, bumpfee, the outputs of a raw transaction given to
fundrawtransaction, and a payment that the fee takes past the limit. createrawtransaction and createpsbt
build such outputs as given (each amount in range), and the node refuses the transaction for its total."""

from decimal import Decimal

from test_framework.messages import CTransaction, CTxOut
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, script_of_address

key_io = load("key_io")

COIN = 100_000_000
MAX_MONEY = 21_000_000 * COIN
WALLET_TOTAL = "Total transaction amount out of range"
WRAPPING_COUNT = 8785
WRAPPING_AMOUNT = Decimal("20998001.2222078")


def p2pkh(n):
    """A distinct pay-to-key-hash address of regtest that no wallet owns."""
    return key_io.address("regtest", "pkh", n.to_bytes(20, "big"))


class WalletAmountTotalsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        node = self.nodes[0]
        # The amounts themselves are what Python adds up: the 64-bit sum would wrap to 684 quintars.
        wrapping_total = WRAPPING_COUNT * int(WRAPPING_AMOUNT * COIN)
        assert_equal(wrapping_total, 2**64 + 684)
        assert wrapping_total % 2**64 < MAX_MONEY

        self.funder = funder = Funder(node)
        self.wallet = create_wallet(node, "payer")
        for kind in ("bech32", "legacy"):
            funder.pay_to(self.wallet.getnewaddress("", kind), COIN)
        funder.confirm()
        self.balance = self.wallet.getbalance()
        assert_equal(self.balance, 2)

        wrapping = {p2pkh(i): WRAPPING_AMOUNT for i in range(WRAPPING_COUNT)}
        # Each amount in range; one quintar more than the limit in all (a quintar the wallet refuses as dust
        # before it adds it up), and one coin more.
        just_over = {p2pkh(1): Decimal(21_000_000), p2pkh(2): Decimal("0.00000001")}
        coin_over = {p2pkh(1): Decimal(21_000_000), p2pkh(2): Decimal(1)}
        self.output_lists(node, wrapping, just_over, coin_over)
        self.wallet_sums(node, wrapping)

    def unchanged(self):
        assert_equal(self.wallet.getbalance(), self.balance)
        assert_equal(self.wallet.listlockunspent(), [])
        assert_equal(self.nodes[0].getrawmempool(), [])

    def output_lists(self, node, wrapping, just_over, coin_over):
        as_array = lambda outputs: [{a: v} for a, v in outputs.items()]  # noqa: E731
        for outputs in (wrapping, coin_over):
            self.log.info("Output lists of %d amounts" % len(outputs))
            assert_raises_rpc_error(-6, WALLET_TOTAL, self.wallet.sendmany, "", outputs)
            assert_raises_rpc_error(-4, WALLET_TOTAL, self.wallet.send, as_array(outputs))
            assert_raises_rpc_error(-4, WALLET_TOTAL, self.wallet.walletcreatefundedpsbt, [], as_array(outputs))
            self.unchanged()
        assert_raises_rpc_error(-8, WALLET_TOTAL, self.wallet.sendall, as_array(coin_over) + [p2pkh(3)],
                                None, "unset", 2)
        self.unchanged()
        # At the limit a payment is refused with its fee.
        at_limit = {p2pkh(1): Decimal(20_999_999), p2pkh(2): Decimal(1)}
        assert_raises_rpc_error(-6, WALLET_TOTAL, self.wallet.sendmany, dummy="", amounts=at_limit, fee_rate=2)

        self.log.info("createrawtransaction and createpsbt build outputs past the limit as given")
        for outputs in (wrapping, just_over, coin_over):
            expected = [int(v * COIN) for v in outputs.values()]
            raw = node.createrawtransaction([], outputs)
            assert_equal([int(o["value"] * COIN) for o in node.decoderawtransaction(raw)["vout"]], expected)
            psbt = node.createpsbt([], as_array(outputs))
            assert_equal([int(o["value"] * COIN) for o in node.decodepsbt(psbt)["tx"]["vout"]], expected)
        # Given an input, such a transaction is what a node refuses for its total.
        spender = node.createrawtransaction([{"txid": "11" * 32, "vout": 0}], just_over)
        assert_equal(node.testmempoolaccept([spender])[0]["reject-reason"], "bad-txns-txouttotal-toolarge")

        self.log.info("bumpfee with new outputs")
        txid = self.wallet.sendtoaddress(address=p2pkh(3), amount=Decimal("0.1"), fee_rate=2)
        assert_raises_rpc_error(-8, WALLET_TOTAL, self.wallet.bumpfee, txid,
                                {"outputs": as_array(coin_over), "fee_rate": 3})
        assert_raises_rpc_error(-8, WALLET_TOTAL, self.wallet.psbtbumpfee, txid,
                                {"outputs": as_array(coin_over), "fee_rate": 3})
        assert_equal(node.getrawmempool(), [txid])
        self.funder.confirm()
        self.balance = self.wallet.getbalance()

    def wallet_sums(self, node, wrapping):
        self.log.info("fundrawtransaction of outputs that wrap")
        tx = CTransaction(vout=[CTxOut(int(v * COIN), script_of_address(a)) for a, v in wrapping.items()])
        assert_raises_rpc_error(-4, WALLET_TOTAL, self.wallet.fundrawtransaction, tx.serialize().hex(),
                                {"fee_rate": 2})
        self.log.info("fundrawtransaction of outputs past the limit (none of them dust)")
        tx = CTransaction(vout=[CTxOut(MAX_MONEY, script_of_address(p2pkh(1))), CTxOut(COIN, script_of_address(p2pkh(2)))])
        assert_raises_rpc_error(-4, WALLET_TOTAL, self.wallet.fundrawtransaction, tx.serialize().hex(),
                                {"fee_rate": 2})
        self.unchanged()

        self.log.info("A payment of the whole limit, which the fee would take past it")
        assert_raises_rpc_error(-6, WALLET_TOTAL, self.wallet.sendtoaddress, address=p2pkh(4),
                                amount=21_000_000, fee_rate=2)
        # With the fee taken out of it, the payment is in range and only the funds are short.
        assert_raises_rpc_error(-6, "Insufficient funds", self.wallet.sendtoaddress, address=p2pkh(4),
                                amount=21_000_000, subtractfeefromamount=True, fee_rate=2)
        self.unchanged()


if __name__ == "__main__":
    WalletAmountTotalsTest().main()
