#!/usr/bin/env python3
"""Watch-only receipts and abandoning a chain of sends on a real vessarod.

Wallets without private keys (a legacy one and a descriptor one) watch Python's own addresses through
importaddress; Python pays them, and the received listings and balances equal Python's sums; the legacy
wallet marks the receipts watch-only ("involvesWatchonly"), also per label. A send and a child spending its
change leave the pool when the node restarts without its pool and without wallet broadcasts: abandoning the
parent abandons the child too, and the parent's inputs count again in getbalances (Python's sum of the
coins it paid the wallet)."""

from decimal import Decimal

from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, to_coins

hd = load("hd_wallet")

NODE_ARGS = [*WALLET_NODE_ARGS, "-fallbackfee=0.0002"]


class WalletWatchonlyAbandonTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.start_node(0, NODE_ARGS)

    def run_test(self):
        self.funder = Funder(self.nodes[0])
        self.watch_only()
        self.abandon_descendants()

    def watch_only(self):
        node = self.nodes[0]
        # Python's keys: two addresses under one label and one under another.
        addresses = [hd.address("bech32", hd.pubkey(0x9900 + i)) for i in range(3)]
        labels = ["watched", "watched", "other"]
        values = [[1_200_000, 300_000], [450_000], [2_000_000]]
        for name, legacy in (("watch_legacy", True), ("watch_descriptor", False)):
            options = {"disable_private_keys": True}
            if legacy:
                options["descriptors"] = False
            wallet = create_wallet(node, name, **options)
            for address, label in zip(addresses, labels):
                wallet.importaddress(address, label, False)

        self.funder.pay([(a, v) for a, vs in zip(addresses, values) for v in vs])
        self.funder.confirm()
        per_address = {a: sum(vs) for a, vs in zip(addresses, values)}
        per_label = {}
        for address, label in zip(addresses, labels):
            per_label[label] = per_label.get(label, 0) + per_address[address]
        total = sum(per_address.values())

        for name, legacy in (("watch_legacy", True), ("watch_descriptor", False)):
            wallet = node.get_wallet_rpc(name)
            got = {e["address"]: (e["amount"], e["label"], e.get("involvesWatchonly", False), len(e["txids"]))
                   for e in wallet.listreceivedbyaddress(1)}
            # One payment: its id is listed once per output it pays the address.
            assert_equal(got, {a: (to_coins(per_address[a]), l, legacy, len(vs))
                               for a, l, vs in zip(addresses, labels, values)})
            got_labels = [(e["label"], e["amount"], e.get("involvesWatchonly", False))
                          for e in wallet.listreceivedbylabel(1)]
            assert_equal(got_labels, sorted((l, to_coins(v), legacy) for l, v in per_label.items()))
            for address in addresses:
                assert_equal(wallet.getreceivedbyaddress(address, 1), to_coins(per_address[address]))
            for label, value in per_label.items():
                assert_equal(wallet.getreceivedbylabel(label, 1), to_coins(value))
            balances = wallet.getbalances()
            if legacy:
                assert_equal(balances["watchonly"]["trusted"], to_coins(total))
                assert_equal(balances["mine"]["trusted"], Decimal(0))
                # Without watch-only outputs the listing leaves them out.
                assert_equal(wallet.listreceivedbyaddress(1, False, False), [])
            else:
                assert_equal(balances["mine"]["trusted"], to_coins(total))
                assert "watchonly" not in balances
            unspent = sorted((u["address"], u["amount"], u["spendable"], u["solvable"]) for u in wallet.listunspent())
            # Only the addresses are known, not their keys: never solvable. The legacy wallet only watches them;
            # the descriptor wallet owns its addr() descriptors outright, without keys.
            assert_equal(unspent, sorted((a, to_coins(v), not legacy, False) for a, vs in zip(addresses, values) for v in vs))

    def abandon_descendants(self):
        node = self.nodes[0]
        wallet = create_wallet(node, "spender")
        funded = [3_000_000, 2_000_000]
        payment = self.funder.pay([(wallet.getnewaddress(), v) for v in funded])
        self.funder.confirm()
        assert_equal(wallet.getbalances()["mine"]["trusted"], to_coins(sum(funded)))
        foreign = hd.address("bech32", hd.pubkey(0x9a9a))

        parent = wallet.sendtoaddress(address=foreign, amount=to_coins(500_000), fee_rate=5)
        decoded = node.decoderawtransaction(wallet.gettransaction(parent)["hex"])
        change = [o for o in decoded["vout"] if o["scriptPubKey"].get("address") != foreign]
        assert_equal(len(change), 1)
        child = wallet.send(outputs=[{foreign: to_coins(100_000)}], fee_rate=5,
                            options={"inputs": [{"txid": parent, "vout": change[0]["n"]}],
                                     "add_inputs": False})["txid"]
        assert_equal(node.decoderawtransaction(wallet.gettransaction(child)["hex"])["vin"][0]["txid"], parent)
        spent = {(vin["txid"], vin["vout"]) for vin in decoded["vin"]}
        paid = {(o.txid, o.vout): o.value for o in payment.outputs}
        assert spent <= set(paid), (spent, paid)

        self.restart_node(0, [*NODE_ARGS, "-persistmempool=0", "-walletbroadcast=0",
                              "-wallet=spender", "-wallet=watch_legacy", "-wallet=watch_descriptor"])
        wallet = node.get_wallet_rpc("spender")
        assert_equal(node.getrawmempool(), [])
        # Both left the pool; abandoning the parent takes the child along.
        before = wallet.getbalances()["mine"]["trusted"]
        assert_equal(before, to_coins(sum(v for k, v in paid.items() if k not in spent)))
        assert_equal(wallet.abandontransaction(parent), None)
        for txid in (parent, child):
            assert_equal(wallet.gettransaction(txid)["details"][0]["abandoned"], True)
            assert_equal(wallet.gettransaction(txid)["trusted"], False)
        abandoned = {e["txid"] for e in wallet.listtransactions("*", 100) if e.get("abandoned")}
        assert_equal(abandoned, {parent, child})
        assert_equal(wallet.getbalances()["mine"]["trusted"], to_coins(sum(funded)))
        assert_equal(sorted((u["txid"], u["vout"]) for u in wallet.listunspent()), sorted(paid))
        # A confirmed transaction cannot be abandoned.
        assert_raises_rpc_error(-5, "Transaction not eligible for abandonment", wallet.abandontransaction,
                                payment.txid)


if __name__ == "__main__":
    WalletWatchonlyAbandonTest().main()
