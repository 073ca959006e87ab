#!/usr/bin/env python3
"""listunspent on a real vessarod: the entries equal Python's own list of the coins it paid the wallet
(txid, vout, amount, script, address, label); minconf and maxconf at depths Python knows; the address
filter by destination, an address given twice in two letter cases refused; the maximumCount and
minimumSumAmount stops; include_unsafe false against payments from outside in the pool; "ancestorcount",
"ancestorsize" and "ancestorfees" from Python's arithmetic over a chain of pool transactions, fee deltas
that raise it and that cut it below zero (shown signed) included; every
"desc" and parent descriptor carries a checksum that Python's descriptor model accepts."""

from decimal import Decimal

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_greater_than, assert_raises_rpc_error, run_at_once
from test_framework.wallet_util import (WALLET_NODE_ARGS, Funder, create_wallet, descriptor_checksum_valid,
                                        script_of_address, to_coins)


def entry_of(output, address, label):
    """The fields of listunspent Python knows for an output it paid."""
    return {"txid": output.txid, "vout": output.vout, "amount": to_coins(output.value),
            "scriptPubKey": output.script.hex(), "address": address, "label": label}


def known_fields(entry):
    return {key: entry[key] for key in ("txid", "vout", "amount", "scriptPubKey", "address", "label") if key in entry}


def by_outpoint(entries):
    return sorted(entries, key=lambda e: (e["txid"], e["vout"]))


class WalletListUnspentTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-rpcdoccheck"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        self.wallet = create_wallet(node, "w")
        self.funder = Funder(node)
        assert_equal(self.wallet.listunspent(), [])
        self.listing_and_depths()
        self.filters_and_stops()
        self.unsafe_and_ancestors()

    def listing_and_depths(self):
        wallet = self.wallet
        self.addresses = {}
        for label, kind in (("", "bech32"), ("alpha", "legacy"), ("beta", "p2sh-segwit"), ("gamma", "bech32m")):
            self.addresses[kind] = (wallet.getnewaddress(label, kind), label)
        change = wallet.getrawchangeaddress("bech32")
        payments = [(address, 1_000_000 * (i + 1)) for i, (address, _) in enumerate(self.addresses.values())]
        payments += [(self.addresses["bech32"][0], 777_777), (change, 50_000)]
        first = self.funder.pay(payments)
        self.funder.confirm()
        labels = dict(self.addresses.values())
        self.first = [entry_of(out, address, labels[address]) if address in labels else
                      {k: v for k, v in entry_of(out, address, None).items() if k != "label"}
                      for out, (address, _) in zip(first.outputs, payments)]
        listed = wallet.listunspent()
        assert_equal(by_outpoint(known_fields(e) for e in listed), by_outpoint(self.first))
        for entry in listed:
            assert_equal(script_of_address(entry["address"]).hex(), entry["scriptPubKey"])
            assert_equal((entry["confirmations"], entry["spendable"], entry["solvable"], entry["safe"]),
                         (1, True, True, True))
            assert descriptor_checksum_valid(entry["desc"]), entry["desc"]
            assert_equal(len(entry["parent_descs"]), 1)
            assert descriptor_checksum_valid(entry["parent_descs"][0]), entry["parent_descs"]
            assert "reused" not in entry
        # Outputs grouped by type: legacy first, then p2sh-segwit, bech32, bech32m.
        order = {"76": 0, "a9": 1, "00": 2, "51": 3}
        ranks = [order[e["scriptPubKey"][:2]] for e in listed]
        assert_equal(ranks, sorted(ranks))

        second = self.funder.pay([(self.addresses["legacy"][0], 2_220_000)])
        self.funder.confirm()
        self.second = [entry_of(second.outputs[0], *self.addresses["legacy"])]
        assert_equal([known_fields(e) for e in wallet.listunspent(1, 1)], self.second)
        assert_equal(by_outpoint(known_fields(e) for e in wallet.listunspent(2)), by_outpoint(self.first))
        assert_equal(by_outpoint(known_fields(e) for e in wallet.listunspent(minconf=2, maxconf=2)),
                     by_outpoint(self.first))
        assert_equal(wallet.listunspent(3), [])
        assert_equal(wallet.listunspent(2, 1), [])

    def filters_and_stops(self):
        wallet = self.wallet
        everything = self.first + self.second
        legacy, _ = self.addresses["legacy"]
        bech32, _ = self.addresses["bech32"]
        assert_equal(by_outpoint(known_fields(e) for e in wallet.listunspent(1, 9999999, [legacy, bech32])),
                     by_outpoint(e for e in everything if e["address"] in (legacy, bech32)))
        assert_equal(len(wallet.listunspent(1, 9999999, [])), len(everything))
        # The same destination in two letter cases.
        assert_raises_rpc_error(-8, "Invalid parameter, duplicated address: " + bech32.upper(),
                                wallet.listunspent, 1, 9999999, [bech32, bech32.upper()])
        assert_raises_rpc_error(-5, "Invalid Vessaro address: " + legacy.lower(),
                                wallet.listunspent, 1, 9999999, [legacy.lower()])

        assert_equal(len(wallet.listunspent(query_options={"maximumCount": 2})), 2)
        assert_equal(len(wallet.listunspent(maximumCount=0)), len(everything))
        assert_equal(len(wallet.listunspent(maximumCount=-1)), len(everything))
        target = Decimal("0.05")
        stopped = wallet.listunspent(minimumSumAmount=target)
        amounts = [e["amount"] for e in stopped]
        # The walk stops at the output that reaches the sum, and includes it.
        assert sum(amounts) >= target and sum(amounts[:-1]) < target, amounts
        assert_greater_than(len(everything), len(stopped))
        assert_equal(len(wallet.listunspent(minimumSumAmount=21_000_000)), len(everything))
        big = wallet.listunspent(minimumAmount=Decimal("0.02"), maximumAmount=Decimal("0.03"))
        assert_equal(sorted(e["amount"] for e in big),
                     sorted(e["amount"] for e in everything if Decimal("0.02") <= e["amount"] <= Decimal("0.03")))
        assert_raises_rpc_error(-3, "Amount out of range", wallet.listunspent, minimumAmount=-1)
        assert_raises_rpc_error(-3, "Amount is not a number or string", wallet.listunspent, 1, 9999999, [], True,
                                {"minimumAmount": None})

    def unsafe_and_ancestors(self):
        wallet = self.wallet
        address, label = self.addresses["bech32m"]
        # A chain of three pool transactions, each spending the change of the one before.
        chain, coins = [], None
        for i in range(3):
            payment = self.funder.pay([(address, 600_000 + i)], fee=10_000 + 1_000 * i, coins=coins)
            chain.append(payment)
            coins = [payment.change]
        pooled = wallet.listunspent(0, 0)
        assert_equal(by_outpoint(known_fields(e) for e in pooled),
                     by_outpoint(entry_of(p.outputs[0], address, label) for p in chain))
        for entry in pooled:
            depth = [p.txid for p in chain].index(entry["txid"]) + 1
            ancestors = chain[:depth]
            assert_equal((entry["confirmations"], entry["safe"]), (0, False))
            assert_equal(entry["ancestorcount"], depth)
            assert_equal(entry["ancestorsize"], sum(p.tx.vsize() for p in ancestors))
            assert_equal(entry["ancestorfees"], sum(p.fee for p in ancestors))
        self.fee_deltas(chain)
        # Payments from outside waiting in the pool are not safe to spend.
        assert_equal(wallet.listunspent(0, 9999999, [], False), wallet.listunspent(1))
        assert_equal(len(wallet.listunspent(0)), len(self.first) + len(self.second) + len(chain))
        for entry in wallet.listunspent(1):
            assert "ancestorcount" not in entry

    def fee_deltas(self, chain):
        """"ancestorfees" counts the mining fee deltas: a raise, then a cut below zero, which is shown as
        the signed sum (two clients asking at once read the same)."""
        node, wallet = self.nodes[0], self.wallet
        txids = [p.txid for p in chain]
        deltas = [0, 0, 0]

        def expect():
            expected = {p.txid: sum(q.fee + d for q, d in zip(chain[:depth + 1], deltas))
                        for depth, p in enumerate(chain)}
            clients = [node.get_wallet_rpc("w") for _ in range(2)]
            answers = run_at_once([lambda c=c: {e["txid"]: e["ancestorfees"] for e in c.listunspent(0, 0)}
                                   for c in clients])
            assert_equal(answers, [expected, expected])
            return expected

        deltas[1] = 250_000
        node.prioritisetransaction(txids[1], None, deltas[1])
        raised = expect()
        assert_equal(raised[txids[0]], chain[0].fee)
        assert_equal(raised[txids[1]], chain[0].fee + chain[1].fee + 250_000)
        # Cut by 1 VSR, more than the fees of all three: every total below zero.
        deltas[0] = -100_000_000
        node.prioritisetransaction(txids[0], None, deltas[0])
        cut = expect()
        assert_equal(cut[txids[0]], chain[0].fee - 100_000_000)
        assert all(total < 0 for total in cut.values()), cut
        # The deltas taken back: the plain fees again.
        node.prioritisetransaction(txids[0], None, -deltas[0])
        node.prioritisetransaction(txids[1], None, -deltas[1])
        deltas[:] = [0, 0, 0]
        assert_equal(expect(), {p.txid: sum(q.fee for q in chain[:depth + 1]) for depth, p in enumerate(chain)})


if __name__ == "__main__":
    WalletListUnspentTest().main()
