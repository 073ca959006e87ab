#!/usr/bin/env python3
"""The ZMQ wallet-transaction topics on a real vessarod with two wallets, with Debian's python3-zmq.

A Python payment entering the pool gives "hashwallettx-mempool" (the txid, bytes reversed) and
"rawwallettx-mempool" (bytes that Python decodes to that txid), its block the "-block" topics; a wallet's
own send likewise; one payment to both wallets gives one message per wallet and notifier. While four
RPC connections send between the wallets and blocks are mined, every notifier's counter runs on without
a gap or a repeat (the "-mempool" and "-block" topics of a notifier share its counter). An abandoned
coinbase whose block is invalidated, recorded abandoned, is published on the "-block" topics. With -disablewallet the topics are listed and nothing
is published on them."""

import threading
from decimal import Decimal

import zmq

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, decode_transaction
from test_framework.zmq_subscriber import Subscriber

COIN = 100_000_000
SENDERS = 4
SENDS_EACH = 5


class WalletZmqTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "ZMQ")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def zmq_args(self, address):
        return ["-zmqpubhashwallettx=%s" % address, "-zmqpubrawwallettx=%s" % address, "-fallbackfee=0.0002"]

    def start_with_subscriber(self, extra):
        address = "tcp://127.0.0.1:%d" % allocate_port()
        sub = Subscriber(self.context, address)
        self.start_node(0, [*WALLET_NODE_ARGS, *self.zmq_args(address), *extra])
        sub.wait_handshake()
        return sub, address

    def by_topic(self, messages):
        out = {}
        for topic, body in messages:
            out.setdefault(topic, []).append(body)
        return out

    def expect_tx(self, sub, suffix, tx_bytes, copies=1):
        """The next messages are `copies` pairs of one transaction's hash and raw messages."""
        txid = decode_transaction(tx_bytes.hex()).txid_hex
        got = self.by_topic(sub.receive(2 * copies))
        assert_equal(got, {"hashwallettx-" + suffix: [bytes.fromhex(txid)] * copies,
                           "rawwallettx-" + suffix: [tx_bytes] * copies})

    def until(self, sub, topic, body):
        """The messages up to and including the first of `topic` with `body`."""
        out = []
        while True:
            message = sub.receive(1)[0]
            out.append(message)
            if message == (topic, body):
                return out

    def run_test(self):
        self.context = zmq.Context()
        try:
            self.with_wallets()
            self.disabled_wallet()
        finally:
            self.context.term()

    def with_wallets(self):
        sub, _ = self.start_with_subscriber([])
        node = self.nodes[0]
        try:
            w1 = create_wallet(node, "w1")
            w2 = create_wallet(node, "w2")
            funder = self.funder = Funder(node)

            payment = funder.pay([(w1.getnewaddress(), 10 * COIN)])
            self.expect_tx(sub, "mempool", payment.tx.serialize())
            funder.confirm()
            self.expect_tx(sub, "block", payment.tx.serialize())

            # One payment to both wallets: one message per wallet on each notifier.
            both = funder.pay([(w1.getnewaddress(), 10 * COIN), (w2.getnewaddress(), 10 * COIN)]
                              + [(w1.getnewaddress(), COIN) for _ in range(8)]
                              + [(w2.getnewaddress(), COIN) for _ in range(8)])
            self.expect_tx(sub, "mempool", both.tx.serialize(), copies=2)
            funder.confirm()
            self.expect_tx(sub, "block", both.tx.serialize(), copies=2)

            # A wallet's own send to a foreign script: the sender's record only. It is recorded when it is
            # committed and again when the pool takes it, each time on the "-mempool" topics.
            txid = w1.sendtoaddress(ANYONE_CAN_SPEND_ADDRESS, Decimal("0.5"))
            raw = bytes.fromhex(node.getrawtransaction(txid))
            funder.confirm()
            got = self.by_topic(self.until(sub, "hashwallettx-block", bytes.fromhex(txid)))
            got["rawwallettx-block"] = [b for _, b in sub.receive(1)]
            pool_messages = len(got["hashwallettx-mempool"])
            assert pool_messages >= 1
            assert_equal(got, {"hashwallettx-mempool": [bytes.fromhex(txid)] * pool_messages,
                               "rawwallettx-mempool": [raw] * pool_messages,
                               "hashwallettx-block": [bytes.fromhex(txid)], "rawwallettx-block": [raw]})

            self.concurrent_sends(sub, funder)
            self.abandoned_coinbase(sub, w1)
        finally:
            sub.close()
        self.stop_node(0)

    def concurrent_sends(self, sub, funder):
        node = self.nodes[0]
        targets = {"w1": node.get_wallet_rpc("w2").getnewaddress(), "w2": node.get_wallet_rpc("w1").getnewaddress()}
        sent, errors = [], []

        def sender(name):
            wallet = node.get_wallet_rpc(name)
            try:
                for _ in range(SENDS_EACH):
                    sent.append(wallet.sendtoaddress(targets[name], Decimal("0.01")))
            except Exception as e:  # reported by the main thread
                errors.append(e)

        threads = [threading.Thread(target=sender, args=("w1" if i % 2 == 0 else "w2",)) for i in range(SENDERS)]
        for t in threads:
            t.start()
        for _ in range(3):
            funder.confirm()
        for t in threads:
            t.join()
        assert_equal(errors, [])
        assert_equal(len(sent), SENDERS * SENDS_EACH)

        # The sends still in the pool are mined; then a last payment alone in its block, whose two "-block"
        # messages come after everything published before.
        funder.confirm()
        assert_equal(node.getrawmempool(), [])
        last = funder.pay([(targets["w1"], COIN)])
        funder.confirm()
        last_messages = {("hashwallettx-block", bytes.fromhex(last.txid)), ("rawwallettx-block", last.tx.serialize())}
        seen = {}
        while last_messages:
            topic, body = sub.receive(1)[0]
            seen.setdefault(topic, set()).add(body)
            last_messages.discard((topic, body))
        # Every send reached both notifiers, from the pool and from its block.
        hashes = seen.get("hashwallettx-mempool", set()) | seen.get("hashwallettx-block", set())
        assert {bytes.fromhex(t) for t in sent} <= hashes
        raws = {decode_transaction(b.hex()).txid_hex for b in seen["rawwallettx-mempool"]}
        assert set(sent) <= raws

    def abandoned_coinbase(self, sub, w1):
        """A wallet's coinbase whose block leaves the chain is recorded abandoned; the signal carries the
        abandon marker (not zero) for it, so it is published on the "-block" topics."""
        node = self.nodes[0]
        block = node.generatetoaddress(1, w1.getnewaddress())[0]
        coinbase = node.getblock(block, 2)["tx"][0]
        raw = bytes.fromhex(coinbase["hex"])
        self.expect_tx(sub, "block", raw)
        node.invalidateblock(block)
        self.expect_tx(sub, "block", raw)
        assert_equal(w1.gettransaction(coinbase["txid"])["details"][0]["abandoned"], True)

    def disabled_wallet(self):
        address = "tcp://127.0.0.1:%d" % allocate_port()
        sub = Subscriber(self.context, address)
        self.start_node(0, [*WALLET_NODE_ARGS, "-disablewallet", *self.zmq_args(address)[:2],
                            "-zmqpubhashblock=%s" % address])
        node = self.nodes[0]
        try:
            sub.wait_handshake()
            assert_equal([n["type"] for n in node.getzmqnotifications()],
                         ["pubhashblock", "pubhashwallettx", "pubrawwallettx"])
            # The same funder: its coins come after the ones spent so far.
            funder = self.funder
            funder.pay([(ANYONE_CAN_SPEND_ADDRESS, COIN)])
            block = funder.confirm()[0]
            # The block's own message arrives; no wallet topic came before it.
            messages = self.until(sub, "hashblock", bytes.fromhex(block))
            assert_equal([t for t, _ in messages if "wallettx" in t], [])
        finally:
            sub.close()


if __name__ == "__main__":
    WalletZmqTest().main()
