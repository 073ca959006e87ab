#!/usr/bin/env python3
"""Balances on a real vessarod: Python pays a wallet amounts it chooses, some confirmed at depths it knows
and some waiting in the pool; getbalances "trusted" and "untrusted_pending", getunconfirmedbalance and
getbalance (plain and "*" at minconf 0, 1, 6 and 7) equal Python's sums; a coinbase mined to a wallet
address is "immature" with the subsidy and the fees of its block that Python computes; "lastprocessedblock"
is the tip; a second wallet sees none of it; getbalance refuses the dummy and minconf forms in its
order; with avoid_reuse, Python's payment to an address the wallet has spent from is "used" and its
output "reused"."""

from decimal import Decimal

from test_framework.blocktools import block_subsidy
from test_framework.models import key_io
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (WALLET_NODE_ARGS, Funder, create_wallet, decode_transaction,
                                        script_of_address, to_coins)


class WalletBalancesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-rpcdoccheck"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        wallet = create_wallet(node, "w")
        other = create_wallet(node, "other")
        funder = Funder(node)

        deep = funder.pay([(wallet.getnewaddress(), 11_000_000), (wallet.getnewaddress(), 2_500_000),
                           (wallet.getrawchangeaddress(), 750_000)])
        # Five blocks here and one more below: the first payment has six confirmations, the next one.
        funder.confirm(5)
        shallow = funder.pay([(wallet.getnewaddress(), 40_000_000)])
        funder.confirm()
        pending = funder.pay([(wallet.getnewaddress(), 3_330_000), (wallet.getnewaddress(), 1_000_001)])
        deep_sum = sum(out.value for out in deep.outputs)
        shallow_sum = sum(out.value for out in shallow.outputs)
        pending_sum = sum(out.value for out in pending.outputs)

        self.check(node, wallet, trusted=deep_sum + shallow_sum, pending=pending_sum, immature=0)
        assert_equal(wallet.getunconfirmedbalance(), to_coins(pending_sum))
        assert_equal(wallet.getbalance(), to_coins(deep_sum + shallow_sum))
        for minconf, total in ((0, deep_sum + shallow_sum + pending_sum), (1, deep_sum + shallow_sum),
                               (6, deep_sum), (7, 0)):
            assert_equal(wallet.getbalance("*", minconf), to_coins(total))
        assert_equal(wallet.getbalance("*"), to_coins(deep_sum + shallow_sum))
        assert_equal(wallet.getbalance(dummy="*", minconf=6), to_coins(deep_sum))
        self.check(node, other, trusted=0, pending=0, immature=0)

        # A block mined to the wallet takes the pooled payment; its coinbase pays the subsidy and that fee.
        block_hash = node.generatetoaddress(1, wallet.getnewaddress())[0]
        assert pending.txid in node.getblock(block_hash)["tx"]
        height = node.getblockcount()
        self.check(node, wallet, trusted=deep_sum + shallow_sum + pending_sum, pending=0,
                   immature=block_subsidy(height) + pending.fee)
        assert_equal(wallet.getbalance(), to_coins(deep_sum + shallow_sum + pending_sum))

        assert_raises_rpc_error(-32, "dummy first argument must be excluded or set to \"*\".", wallet.getbalance, "")
        assert_raises_rpc_error(-8, "getbalance minconf option is only currently supported if dummy is set to \"*\"",
                                wallet.getbalance, None, 6)
        assert_raises_rpc_error(-4, "wallet does not have the \"avoid reuse\" feature enabled",
                                wallet.getbalance, None, 6, None, True)
        reuse = create_wallet(node, "reuse", avoid_reuse=True)
        assert_raises_rpc_error(-8, "getbalance avoid_reuse flag is not supported if dummy is set to \"*\"",
                                reuse.getbalance, "*")
        assert_equal(reuse.getbalances()["mine"], {"trusted": 0, "untrusted_pending": 0, "immature": 0, "used": 0})
        self.used_balance(node, funder, reuse)

    def used_balance(self, node, funder, reuse):
        """A payment to an address the wallet has spent from counts as "used", not as trusted."""
        address = reuse.getnewaddress()
        funder.pay_to(address, 20_000_000)
        funder.confirm()
        foreign = key_io.address("regtest", "v", bytes(range(20)), 0)
        txid = reuse.sendtoaddress(address=foreign, amount=Decimal("0.05"), fee_rate=10)
        spend = decode_transaction(node.getrawtransaction(txid))
        funder.confirm()
        [change] = [out.nValue for out in spend.vout if out.scriptPubKey != script_of_address(foreign)]
        again = funder.pay_to(address, 3_000_000)
        funder.confirm()
        self.check(node, reuse, trusted=change, pending=0, immature=0, used=again.value)
        assert_equal(reuse.getbalance(), to_coins(change))
        assert_equal(reuse.getbalance(avoid_reuse=False), to_coins(change + again.value))
        reused = {(u["txid"], u["vout"]): u["reused"] for u in reuse.listunspent()}
        assert_equal(reused[(again.txid, again.vout)], True)
        assert_equal(sorted(reused.values()), [False, True])

    def check(self, node, wallet, trusted, pending, immature, used=None):
        mine = {"trusted": to_coins(trusted), "untrusted_pending": to_coins(pending), "immature": to_coins(immature)}
        if used is not None:
            mine["used"] = to_coins(used)
        assert_equal(wallet.getbalances(), {
            "mine": mine,
            "lastprocessedblock": {"hash": node.getbestblockhash(), "height": node.getblockcount()},
        })


if __name__ == "__main__":
    WalletBalancesTest().main()
