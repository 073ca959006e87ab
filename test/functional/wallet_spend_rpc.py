#!/usr/bin/env python3
"""smoke"""

from decimal import Decimal

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, decode_transaction, to_coins
from test_framework.messages import COIN


class WalletSpendTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(1)
        self.start_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002"])

    def run_test(self):
        node = self.nodes[0]
        w = create_wallet(node, "w")
        funder = Funder(node)
        for i in range(3):
            funder.pay_to(w.getnewaddress(), 5 * COIN)
        funder.confirm()
        dest = create_wallet(node, "d")
        addr = dest.getnewaddress()
        print(w.getbalances())
        print(w.send({addr: 1}))
        print(w.send(outputs={addr: 1}, fee_rate=3, options={"add_to_wallet": False}))
        print(w.walletcreatefundedpsbt([], [{addr: 1}]))
        r = w.fundrawtransaction(node.createrawtransaction([], [{addr: 1}]))
        print(r)
        s = w.signrawtransactionwithwallet(r["hex"])
        print(s)
        p = w.walletcreatefundedpsbt([], [{addr: 1}])
        print(w.walletprocesspsbt(p["psbt"]))
        t = w.send({addr: 1})["txid"]
        print(w.psbtbumpfee(t))
        print(w.bumpfee(t))
        print(w.sendall([addr]))
        print(node.sweepprivkeys({"privkeys": []}) if False else "")


if __name__ == "__main__":
    WalletSpendTest().main()
