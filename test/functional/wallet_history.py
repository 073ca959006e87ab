#!/usr/bin/env python3
"""The wallet's history, received totals, output locks, abandonment and simulation on a real vessarod.

One scripted history: Python pays the wallet, the wallet sends with comments, pays its own labelled
address, receives a payment that Python replaces, and sends a transaction that leaves the pool when the
node restarts without its pool and without wallet broadcasts, which is then abandoned. Python decodes
every transaction itself and derives the history entries from its own records of the outputs (values,
scripts, which addresses carry which labels): listtransactions must equal that list, gettransaction's
amount, fee and details Python's arithmetic, and the received listings Python's sums. Output locks are
checked across unloadwallet/loadwallet and a restart, against listunspent and a send that needs the
locked coins; simulaterawtransaction against Python's arithmetic over transactions Python builds."""

from decimal import Decimal

from test_framework.messages import COutPoint, CTransaction, CTxIn, CTxOut, hash_from_hex, hash_hex
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (WALLET_NODE_ARGS, Funder, create_wallet, decode_transaction,
                                        script_of_address, to_coins)

COIN = 100_000_000
RBF_SEQUENCE = 0xfffffffd
# The wallet's sends pay the fallback rate: the cached chain has no fee estimates.
NODE_ARGS = [*WALLET_NODE_ARGS, "-fallbackfee=0.0002"]


class WalletHistoryTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.start_node(0, NODE_ARGS)

    def run_test(self):
        node = self.nodes[0]
        self.funder = Funder(node)
        # (txid, vout) -> (value, script) of every output Python made or decoded.
        self.known = {}
        # script -> label of the wallet's labelled addresses (the label may be "").
        self.labels = {}
        # Wallet transactions in the order the wallet recorded them: (txid, decoded tx, abandoned?).
        self.history = []
        self.w = create_wallet(node, "w")
        self.other = create_wallet(node, "other")
        self.foreign = self.other.getnewaddress()

        self.scripted_history()
        self.check_history()
        self.check_gettransaction()
        self.check_received()
        self.output_locks()
        self.simulate()

    # --- helpers ---

    def address(self, label):
        address = self.w.getnewaddress(label)
        self.labels[script_of_address(address)] = label
        return address

    def learn(self, txid, tx):
        for n, out in enumerate(tx.vout):
            self.known[(txid, n)] = (out.nValue, out.scriptPubKey)

    def record(self, txid):
        tx = decode_transaction(self.nodes[0].getrawtransaction(txid))
        assert_equal(tx.txid_hex, txid)
        self.learn(txid, tx)
        self.history.append([txid, tx, False])
        return tx

    def wallet_outpoints(self):
        """The outputs the wallet lists as its own, confirmed or not (to tell change from payments)."""
        return {(u["txid"], u["vout"]) for u in self.w.listunspent(0)}

    def split(self, txid, tx, owned):
        """Python's entries of one transaction, as the builder writes them: sends, then receives."""
        debit = sum(self.known[(hash_hex(txin.prevout.hash), txin.prevout.n)][0] for txin in tx.vin
                    if (hash_hex(txin.prevout.hash), txin.prevout.n) in owned)
        fee = debit - sum(out.nValue for out in tx.vout) if debit > 0 else 0
        sends, receives = [], []
        for n, out in enumerate(tx.vout):
            mine = (txid, n) in owned
            labelled = out.scriptPubKey in self.labels
            change = mine and not labelled
            entry = {"vout": n, "value": out.nValue, "script": out.scriptPubKey}
            if debit > 0 and change:
                continue
            if debit > 0:
                sends.append(dict(entry, category="send", amount=-out.nValue, fee=-fee))
            if mine:
                receives.append(dict(entry, category="receive", amount=out.nValue))
        return sends, receives, fee

    # --- the history ---

    def scripted_history(self):
        node = self.nodes[0]
        self.a1 = self.address("alpha")
        self.a2 = self.address("")
        self.a3 = self.address("self")
        self.a4 = self.address("bumped")
        self.a5 = self.address("alpha")
        self.empty = self.address("empty")
        # Every wallet output, by outpoint, as Python knows it: payments to the wallet's addresses and change.
        self.owned = set()

        p1 = self.funder.pay([(self.a1, 5 * COIN), (self.a2, 3 * COIN), (self.a5, 1 * COIN)])
        self.learn(p1.txid, p1.tx)
        self.history.append([p1.txid, p1.tx, False])
        self.owned |= {(p1.txid, n) for n in range(3)}
        self.funder.confirm()

        self.s1 = self.w.sendtoaddress(self.foreign, Decimal("1.5"), "rent", "landlord")
        self.record(self.s1)
        self.owned |= {o for o in self.wallet_outpoints() if o[0] == self.s1}
        self.funder.confirm()

        self.s2 = self.w.sendtoaddress(self.a3, Decimal("0.7"))
        self.record(self.s2)
        self.owned |= {o for o in self.wallet_outpoints() if o[0] == self.s2}
        self.funder.confirm()

        # An incoming payment that signals replaceability and its replacement, which pays 0.001 less.
        # Built from confirmed coins only: everything the funder paid so far is mined.
        original = self.funder.build([(self.a4, 2 * COIN)])
        for txin in original.vin:
            txin.nSequence = RBF_SEQUENCE
        node.sendrawtransaction(original.serialize().hex())
        replacement = CTransaction(original.vin, [CTxOut(out.nValue, out.scriptPubKey) for out in original.vout])
        replacement.vout[0].nValue -= 100_000
        node.sendrawtransaction(replacement.serialize().hex())
        self.funder._keep_change(replacement, 1, 1)
        self.replaced, self.replacing = original.txid_hex, replacement.txid_hex
        for tx in (original, replacement):
            self.learn(tx.txid_hex, tx)
            self.history.append([tx.txid_hex, tx, False])
        self.owned |= {(self.replacing, 0)}
        self.funder.confirm()

        # A send that leaves the pool: the node restarts without its pool and without wallet broadcasts.
        self.s3 = self.w.sendtoaddress(self.foreign, Decimal("0.25"))
        s3 = self.record(self.s3)
        self.owned |= {o for o in self.wallet_outpoints() if o[0] == self.s3}
        self.restart([*NODE_ARGS, "-persistmempool=0", "-walletbroadcast=0", "-wallet=w", "-wallet=other"])
        assert self.s3 not in node.getrawmempool()
        assert_equal(self.w.gettransaction(self.s3)["in_mempool"], False)
        assert_raises_rpc_error(-5, "Transaction not eligible for abandonment", self.w.abandontransaction, self.s1)
        before = self.w.getbalances()["mine"]["trusted"]
        assert_equal(self.w.abandontransaction(self.s3), None)
        assert_equal(self.w.abandontransaction(self.s3), None)
        self.history[-1][2] = True
        inputs = sum(self.known[(hash_hex(txin.prevout.hash), txin.prevout.n)][0] for txin in s3.vin)
        assert_equal(self.w.getbalances()["mine"]["trusted"], before + to_coins(inputs))
        assert_equal(self.w.gettransaction(self.s3)["trusted"], False)

        # A payment from Python in the pool cannot be abandoned.
        p2 = self.funder.pay([(self.a2, COIN // 2)])
        self.learn(p2.txid, p2.tx)
        self.history.append([p2.txid, p2.tx, False])
        self.owned |= {(p2.txid, 0)}
        self.pooled = p2.txid
        assert_raises_rpc_error(-5, "Transaction not eligible for abandonment", self.w.abandontransaction, p2.txid)
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", self.w.abandontransaction, "11" * 32)
        assert_raises_rpc_error(-8, "txid must be of length 64", self.w.abandontransaction, "11" * 31)

    def restart(self, args):
        self.restart_node(0, args)
        self.w = self.nodes[0].get_wallet_rpc("w")
        self.other = self.nodes[0].get_wallet_rpc("other")

    def expected_entries(self):
        """listtransactions' whole list as Python derives it: oldest transaction first, each transaction's
        entries reversed; the replaced payment, conflicted by a block, has none."""
        out = []
        for txid, tx, abandoned in self.history:
            if txid == self.replaced:
                continue
            sends, receives, _ = self.split(txid, tx, self.owned)
            for e in list(reversed(receives)) + list(reversed(sends)):
                want = {"category": e["category"], "amount": to_coins(e["amount"]), "vout": e["vout"],
                        "abandoned": abandoned, "txid": txid}
                if "fee" in e:
                    want["fee"] = to_coins(e["fee"])
                if e["script"] in self.labels:
                    want["label"] = self.labels[e["script"]]
                out.append(want)
        return out

    def check_history(self):
        keys = ["category", "amount", "vout", "abandoned", "txid", "fee", "label"]
        got = [{k: e[k] for k in keys if k in e} for e in self.w.listtransactions("*", 1000)]
        expected = self.expected_entries()
        assert_equal(got, expected)
        for e in self.w.listtransactions("*", 1000):
            script = e.get("address") and script_of_address(e["address"])
            assert_equal(script, self.known[(e["txid"], e["vout"])][1])
        # Default page: the ten newest; a page cutting into the list; a label's incoming entries only.
        assert_equal([e["txid"] for e in self.w.listtransactions()], [e["txid"] for e in expected[-10:]])
        assert_equal([(e["txid"], e["vout"]) for e in self.w.listtransactions("*", 3, 2)],
                     [(e["txid"], e["vout"]) for e in expected[-5:-2]])
        alpha = [(e["txid"], e["vout"]) for e in expected if e.get("label") == "alpha" and e["category"] == "receive"]
        assert_equal([(e["txid"], e["vout"]) for e in self.w.listtransactions("alpha", 100)], alpha)
        assert_raises_rpc_error(-8, 'Label argument must be a valid label name or "*".', self.w.listtransactions, "")
        assert_raises_rpc_error(-8, "Negative count", self.w.listtransactions, "*", -1)
        assert_raises_rpc_error(-8, "Negative from", self.w.listtransactions, "*", 1, -1)
        # The replaced payment: conflicted by the block of its replacement, one block deep.
        replaced = self.w.gettransaction(self.replaced)
        assert_equal(replaced["confirmations"], -1)
        assert_equal(replaced["walletconflicts"], [self.replacing])

    def check_gettransaction(self):
        owned = self.owned
        for txid, tx, abandoned in self.history:
            sends, receives, fee = self.split(txid, tx, owned)
            debit = sum(self.known[(hash_hex(i.prevout.hash), i.prevout.n)][0] for i in tx.vin
                        if (hash_hex(i.prevout.hash), i.prevout.n) in owned)
            credit = sum(out.nValue for n, out in enumerate(tx.vout) if (txid, n) in owned)
            got = self.w.gettransaction(txid, False, True)
            if txid == self.replaced:
                # Conflicted: its output still counts as credit, but it has no entries.
                credit, sends, receives = tx.vout[0].nValue, [], []
            # The net amount less the (negative) fee: what left the wallet beyond the fee.
            assert_equal(got["amount"], to_coins(credit - debit + fee))
            if debit:
                assert_equal(got["fee"], to_coins(-fee))
            else:
                assert "fee" not in got
            details = [(d["category"], d["amount"], d["vout"], d["abandoned"]) for d in got["details"]]
            assert_equal(details, [(e["category"], to_coins(e["amount"]), e["vout"], abandoned) for e in sends + receives])
            decoded_here = decode_transaction(got["hex"])
            assert_equal(decoded_here.txid_hex, txid)
            decoded = got["decoded"]
            assert_equal(decoded["txid"], txid)
            assert_equal([(v["value"], v["n"]) for v in decoded["vout"]],
                         [(to_coins(out.nValue), n) for n, out in enumerate(tx.vout)])
            assert_equal([(v["txid"], v["vout"]) for v in decoded["vin"]],
                         [(hash_hex(i.prevout.hash), i.prevout.n) for i in tx.vin])
            assert_equal(got["lastprocessedblock"]["hash"], self.nodes[0].getbestblockhash())
        s1 = self.w.gettransaction(self.s1)
        assert_equal((s1["comment"], s1["to"]), ("rent", "landlord"))
        assert "decoded" not in s1
        assert_equal(self.w.gettransaction(self.s2)["amount"], Decimal(0))
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", self.w.gettransaction, "22" * 32)

    def check_received(self):
        # Python's sums per address and per label, at 0 and 1 confirmations (the pool payment only at 0).
        def sums(min_conf):
            per_address = {}
            for txid, tx, abandoned in self.history:
                if txid == self.replaced or (min_conf > 0 and txid in (self.pooled, self.s3)):
                    continue
                for n, out in enumerate(tx.vout):
                    if out.scriptPubKey in self.labels and (txid, n) in self.owned:
                        per_address[out.scriptPubKey] = per_address.get(out.scriptPubKey, 0) + out.nValue
            return per_address

        for min_conf in (0, 1):
            want = sums(min_conf)
            got = {script_of_address(e["address"]): (e["amount"], e["label"])
                   for e in self.w.listreceivedbyaddress(min_conf)}
            assert_equal(got, {s: (to_coins(v), self.labels[s]) for s, v in want.items()})
            per_label = {}
            for script, value in want.items():
                per_label[self.labels[script]] = per_label.get(self.labels[script], 0) + value
            got_labels = [(e["label"], e["amount"]) for e in self.w.listreceivedbylabel(min_conf)]
            assert_equal(got_labels, sorted((label, to_coins(v)) for label, v in per_label.items()))
            for script, value in want.items():
                address = [e["address"] for e in self.w.listreceivedbyaddress(min_conf)
                           if script_of_address(e["address"]) == script][0]
                assert_equal(self.w.getreceivedbyaddress(address, min_conf), to_coins(value))
            for label, value in per_label.items():
                assert_equal(self.w.getreceivedbylabel(label, min_conf), to_coins(value))

        # include_empty lists the labelled address that received nothing; the filter picks one address.
        empty = [e for e in self.w.listreceivedbyaddress(1, True) if e["address"] == self.empty]
        assert_equal(empty, [{"address": self.empty, "amount": Decimal(0), "confirmations": 0, "label": "empty",
                              "txids": []}])
        only = self.w.listreceivedbyaddress(0, False, False, self.a1)
        assert_equal([(e["address"], e["amount"]) for e in only], [(self.a1, Decimal(5))])
        assert_raises_rpc_error(-4, "address_filter parameter was invalid", self.w.listreceivedbyaddress, 0, False,
                                False, "nonsense")
        assert_raises_rpc_error(-4, "Address not found in wallet", self.w.getreceivedbyaddress, self.foreign)
        assert_raises_rpc_error(-4, "Label not found in wallet", self.w.getreceivedbylabel, "nobody")

    # --- output locks ---

    def output_locks(self):
        node = self.nodes[0]
        locks = create_wallet(node, "locks")
        addresses = [locks.getnewaddress() for _ in range(4)]
        payment = self.funder.pay([(a, COIN) for a in addresses])
        self.funder.confirm()
        outpoints = [{"txid": payment.txid, "vout": n} for n in range(4)]
        assert locks.lockunspent(False, outpoints[:2], True)
        assert locks.lockunspent(False, outpoints[2:3])
        # Python's order: the stored txid bytes (the displayed hex reversed), then the output index.
        python_order = sorted(outpoints[:3], key=lambda o: (hash_from_hex(o["txid"]), o["vout"]))
        assert_equal(locks.listlockunspent(), python_order)
        assert_equal([(u["txid"], u["vout"]) for u in locks.listunspent()], [(payment.txid, 3)])
        assert_raises_rpc_error(-6, None, locks.sendtoaddress, self.foreign, Decimal("1.5"))
        assert_raises_rpc_error(-8, "Invalid parameter, output already locked", locks.lockunspent, False,
                                outpoints[2:3])
        assert_raises_rpc_error(-8, "Invalid parameter, expected locked output", locks.lockunspent, True,
                                outpoints[3:4])

        node.unloadwallet("locks")
        node.loadwallet("locks")
        locks = node.get_wallet_rpc("locks")
        assert_equal(locks.listlockunspent(), sorted(outpoints[:2], key=lambda o: (hash_from_hex(o["txid"]), o["vout"])))
        self.restart([*NODE_ARGS, "-wallet=w", "-wallet=other", "-wallet=locks"])
        locks = self.nodes[0].get_wallet_rpc("locks")
        assert_equal(locks.listlockunspent(), sorted(outpoints[:2], key=lambda o: (hash_from_hex(o["txid"]), o["vout"])))
        # An unlock erases the record, so it stays unlocked after a reload.
        assert locks.lockunspent(True, outpoints[:1])
        node = self.nodes[0]
        node.unloadwallet("locks")
        node.loadwallet("locks")
        locks = node.get_wallet_rpc("locks")
        assert_equal(locks.listlockunspent(), outpoints[1:2])
        assert locks.lockunspent(True)
        assert_equal(locks.listlockunspent(), [])
        self.locks = locks
        self.lock_payment = payment

    # --- simulaterawtransaction ---

    def simulate(self):
        locks, payment = self.locks, self.lock_payment
        mine = locks.getnewaddress()
        foreign_script = script_of_address(self.foreign)

        def unsigned(outpoints, outputs):
            tx = CTransaction()
            tx.vin = [CTxIn(COutPoint(hash_from_hex(txid), n)) for txid, n in outpoints]
            tx.vout = [CTxOut(v, s) for v, s in outputs]
            return tx

        first = unsigned([(payment.txid, 0)], [(40_000_000, script_of_address(mine)), (50_000_000, foreign_script)])
        second = unsigned([(first.txid_hex, 0)], [(39_000_000, foreign_script)])
        other_coin = unsigned([(payment.txid, 1)], [(COIN, foreign_script)])
        h = [t.serialize().hex() for t in (first, second, other_coin)]
        # -1 for the coin spent, +0.4 back to the wallet.
        assert_equal(locks.simulaterawtransaction([h[0]]), {"balance_change": to_coins(-COIN + 40_000_000)})
        # The second spends the first's wallet output: that output nets to zero.
        assert_equal(locks.simulaterawtransaction([h[0], h[1]]), {"balance_change": to_coins(-COIN)})
        assert_equal(locks.simulaterawtransaction([h[0], h[1], h[2]]), {"balance_change": to_coins(-2 * COIN)})
        assert_equal(locks.simulaterawtransaction([]), {"balance_change": Decimal(0)})
        assert_raises_rpc_error(-8, "One or more transaction inputs are missing or have been spent already",
                                locks.simulaterawtransaction, [h[1], h[0]])
        assert_raises_rpc_error(-8, "Transaction(s) are spending the same output more than once",
                                locks.simulaterawtransaction, [h[0], h[0]])
        assert_raises_rpc_error(-22, "Transaction hex string decoding failure.", locks.simulaterawtransaction, ["00"])
        assert_raises_rpc_error(-3, None, locks.simulaterawtransaction, [h[0]], {"foo": 1})
        # The other wallet holds none of these coins: nothing but the foreign output is its own.
        assert_equal(self.other.simulaterawtransaction([h[0]]), {"balance_change": to_coins(50_000_000)})


if __name__ == "__main__":
    WalletHistoryTest().main()
