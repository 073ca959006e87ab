#!/usr/bin/env python3
"""The raw block publisher beside wallets replaying the pool, on a real vessarod.

A node publishing "rawblock" has three wallets with transactions in the pool. Two clients mine empty
blocks with generateblock while four others rescan the last two blocks with rescanblockchain, each rescan
replaying the pool to its wallet. Every call returns (a publisher that read a block while holding what
the wallets' notifications wait for, with the main lock held, would stop the node for good), and the
subscriber receives each new tip's block as stored, once."""

import hashlib
import threading

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import CACHE_HEIGHT
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal
from test_framework import util
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet
from test_framework.zmq_subscriber import Subscriber

import zmq

WALLETS = ("wa", "wb", "wc")
MINERS = 2
RESCANNERS = 4
# Calls each client makes: a bound on the work, not on the time.
ROUNDS = 20
# Seconds a call may take before the node counts as hung.
CALL_LIMIT = 30


def block_hash(raw):
    return hashlib.sha256(hashlib.sha256(raw[:80]).digest()).digest()[::-1].hex()


class ZmqRawBlockRescanTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "ZMQ")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        node = self.nodes[0]
        address = "tcp://127.0.0.1:%d" % allocate_port()
        context = zmq.Context()
        sub = Subscriber(context, address)
        try:
            self.start_node(0, [*WALLET_NODE_ARGS, "-zmqpubrawblock=%s" % address, "-rpcthreads=8",
                                "-fallbackfee=0.0002"])
            sub.wait_handshake()
            self.race(node, sub)
        finally:
            sub.close()
            context.term()

    def race(self, node, sub):
        assert_equal(node.getblockchaininfo()["initialblockdownload"], False)
        wallets = {name: create_wallet(node, name) for name in WALLETS}
        addresses = {name: [w.getnewaddress() for _ in range(3)] for name, w in wallets.items()}
        funder = Funder(node)
        for name in WALLETS:
            funder.pay([(a, 50_000_000) for a in addresses[name]])
        published = funder.confirm()
        # Pool transactions of every wallet: its own sends and a payment it has not seen confirmed.
        for name, w in wallets.items():
            for other in WALLETS:
                if other != name:
                    w.sendtoaddress(addresses[other][0], 0.01)
            funder.pay([(addresses[name][1], 1_000_000)])
        assert len(node.getrawmempool()) >= 3 * len(WALLETS)

        lock = threading.Lock()
        failures = []

        def client(path):
            return AuthServiceProxy(node.url() + path, timeout=CALL_LIMIT * util.TIMEOUT_FACTOR)

        def run(work):
            try:
                work()
            except Exception as e:  # a call that timed out or lost its connection
                with lock:
                    failures.append(repr(e))

        def mine():
            rpc = client("")
            for _ in range(ROUNDS):
                mined = rpc.generateblock(ANYONE_CAN_SPEND_ADDRESS, [])["hash"]
                with lock:
                    published.append(mined)

        def rescan(name):
            rpc, node_rpc = client("/wallet/" + name), client("")
            for _ in range(ROUNDS):
                try:
                    rpc.rescanblockchain(node_rpc.getblockcount() - 1)
                except JSONRPCException as e:
                    # Two clients share a wallet: one of them may find the other's rescan running.
                    assert_equal(e.error["code"], -4)

        threads = [threading.Thread(target=run, args=(mine,)) for _ in range(MINERS)]
        threads += [threading.Thread(target=run, args=(lambda i=i: rescan(WALLETS[i % len(WALLETS)]),))
                    for i in range(RESCANNERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert_equal(failures, [])
        # Blocks mined at once on one tip compete: one of them stays out of the chain.
        assert node.getblockcount() >= CACHE_HEIGHT + 1 + ROUNDS

        # Each new tip was published once, as stored, the last one last; the mined blocks left the pool alone.
        tip = node.getbestblockhash()
        received = {}
        while tip not in received:
            [(topic, body)] = sub.receive(1)
            assert_equal(topic, "rawblock")
            hash_hex = block_hash(body)
            assert hash_hex in published, "block %s was not mined here" % hash_hex
            assert hash_hex not in received, "block %s published twice" % hash_hex
            received[hash_hex] = body
        assert len(received) > ROUNDS
        for hash_hex, body in received.items():
            assert_equal(body.hex(), node.getblock(hash_hex, 0))
        assert len(node.getrawmempool()) >= 3 * len(WALLETS)

if __name__ == "__main__":
    ZmqRawBlockRescanTest().main()
