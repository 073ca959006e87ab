#!/usr/bin/env python3
"""ZMQ subscribers on tcp and ipc endpoints receive every node topic of a running vessarod, each message
three frames (topic, body, little-endian 32-bit counter), decoded here independently of the node:
block bodies hashed with the Python header model, transactions decoded and hashed by the Python
transaction model, sequence bodies (hash, label, mempool sequence) taken apart byte by byte. Covers the
initial download (transactions and "C" but no tip messages), a pool entry, a replacement, a block,
and an invalidateblock/reconsiderblock round."""

import struct

import zmq

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, create_block, create_coinbase, solve
from test_framework.cache import TIME_AFTER_TIP
from test_framework.messages import CBlock, CTransaction, from_bytes, hash_from_hex
from test_framework.spending import CoinSource, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal
from test_framework.zmq_subscriber import Subscriber

DAY = 86400
FEE = 20_000


def tx_messages(tx):
    """hashtx then rawtx of one transaction, as the tcp endpoint publishes them."""
    return [("hashtx", bytes.fromhex(tx.txid_hex)), ("rawtx", tx.serialize())]


def sequence(hash_hex, label, mempool_sequence=None):
    body = bytes.fromhex(hash_hex) + label.encode()
    if mempool_sequence is not None:
        body += struct.pack("<Q", mempool_sequence)
    return ("sequence", body)


class ZmqTopicsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("ZMQ")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.skip_if_no_node_binary()
        node = self.nodes[0]
        self.tcp = "tcp://127.0.0.1:%d" % allocate_port()
        ipc_path = "%s/seq.sock" % self.options.tmpdir
        self.context = zmq.Context()
        try:
            self.sub = Subscriber(self.context, self.tcp)
            self.seq = Subscriber(self.context, "ipc://" + ipc_path)
            # A tip ten days old: the node starts in its initial download.
            node.start(["-mocktime=%d" % (TIME_AFTER_TIP + 10 * DAY), "-zmqpubrawtx=%s" % self.tcp,
                        "-zmqpubhashtx=%s" % self.tcp, "-zmqpubrawblock=%s" % self.tcp,
                        "-zmqpubhashblock=%s" % self.tcp, "-zmqpubsequence=unix:%s" % ipc_path,
                        "-zmqpubsequencehwm=-5"])
            node.wait_for_rpc_connection()
            # Table order, the "unix:" form rewritten, a negative high-water mark shown as the default.
            assert_equal(node.getzmqnotifications(), [
                {"type": "pubhashblock", "address": self.tcp, "hwm": 1000},
                {"type": "pubhashtx", "address": self.tcp, "hwm": 1000},
                {"type": "pubrawblock", "address": self.tcp, "hwm": 1000},
                {"type": "pubrawtx", "address": self.tcp, "hwm": 1000},
                {"type": "pubsequence", "address": "ipc://" + ipc_path, "hwm": 1000},
            ])
            self.sub.wait_handshake()
            self.seq.wait_handshake()
            self.initial_download()
            self.pool_and_replacement()
            self.block_round_trip()
            node.stop()
            self.busy_address()
        finally:
            for s in (getattr(self, "sub", None), getattr(self, "seq", None)):
                if s is not None:
                    s.close()
            self.context.term()

    def initial_download(self):
        node = self.nodes[0]
        assert node.getblockchaininfo()["initialblockdownload"]
        tip = node.getblockheader(node.getbestblockhash())
        height = tip["height"] + 1
        block = create_block(hash_from_hex(tip["hash"]), height, tip["time"] + 600, coinbase=create_coinbase(height))
        solve(block)
        assert_equal(node.submitblock(block.serialize().hex()), None)
        assert_equal(node.getbestblockhash(), block.hash_hex)
        assert node.getblockchaininfo()["initialblockdownload"]
        # The block's transaction and its connection, but no hashblock or rawblock: the next tip message,
        # counted from 0, is for a later block.
        assert_equal(self.sub.receive(2), tx_messages(block.vtx[0]))
        assert_equal(self.seq.receive(1), [sequence(block.hash_hex, "C")])
        self.generate_and_check(1)

    def generate_and_check(self, count):
        """Mines blocks and checks for each: its transactions, its "C", then hashblock and rawblock, the raw
        block hashing in Python to the published hash and the node's tip."""
        node = self.nodes[0]
        hashes = node.generatetoaddress(count, ANYONE_CAN_SPEND_ADDRESS)
        blocks = []
        for block_hash in hashes:
            block = from_bytes(CBlock, bytes.fromhex(node.getblock(block_hash, 0)))
            txs = self.sub.receive(2 * len(block.vtx))
            assert_equal(txs, [m for tx in block.vtx for m in tx_messages(tx)])
            (hb_topic, hb_body), (rb_topic, rb_body) = self.sub.receive(2)
            assert_equal((hb_topic, rb_topic), ("hashblock", "rawblock"))
            decoded = from_bytes(CBlock, rb_body)
            assert_equal(decoded.hash_hex, hb_body.hex())
            assert_equal(hb_body.hex(), block_hash)
            assert_equal([t.txid_hex for t in decoded.vtx], [t.txid_hex for t in block.vtx])
            assert_equal(self.seq.receive(1), [sequence(block_hash, "C")])
            blocks.append(decoded)
        assert_equal(node.getbestblockhash(), hashes[-1])
        assert not node.getblockchaininfo()["initialblockdownload"]
        return blocks

    def pool_and_replacement(self):
        node = self.nodes[0]
        coins = CoinSource(node)
        coin = coins.coinbase()
        first = spend([coin], FEE)
        first.vin[0].nSequence = 0xfffffffd
        before = node.getrawmempool(False, True)["mempool_sequence"]
        node.sendrawtransaction(first.serialize().hex())
        assert_equal(node.getrawmempool(False, True), {"txids": [first.txid_hex], "mempool_sequence": before + 1})
        raw = self.sub.receive(2)
        assert_equal(raw, tx_messages(first))
        # The published bytes decode to the transaction, witness marker included as it spends a witness output.
        decoded = from_bytes(CTransaction, raw[1][1])
        assert_equal(decoded.txid_hex, first.txid_hex)
        assert_equal(raw[1][1][4:6], b"\x00\x01")
        assert_equal(self.seq.receive(1), [sequence(first.txid_hex, "A", before)])

        second = spend([coin], 3 * FEE)
        node.sendrawtransaction(second.serialize().hex())
        assert_equal(node.getrawmempool(False, True), {"txids": [second.txid_hex], "mempool_sequence": before + 3})
        assert_equal(self.sub.receive(2), tx_messages(second))
        assert_equal(self.seq.receive(2), [sequence(first.txid_hex, "R", before + 1),
                                           sequence(second.txid_hex, "A", before + 2)])
        self.pooled = second

    def block_round_trip(self):
        node = self.nodes[0]
        [block] = self.generate_and_check(1)
        assert_equal([t.txid_hex for t in block.vtx[1:]], [self.pooled.txid_hex])
        assert_equal(node.getrawmempool(), [])
        before = node.getrawmempool(False, True)["mempool_sequence"]
        # Disconnection: the block's transactions, then "D"; the spend returns to the pool ("A"); no tip message.
        node.invalidateblock(block.hash_hex)
        assert_equal(node.getrawmempool(), [self.pooled.txid_hex])
        assert_equal(self.sub.receive(2 * len(block.vtx) + 2),
                     [m for tx in block.vtx for m in tx_messages(tx)] + tx_messages(self.pooled))
        assert_equal(self.seq.receive(2), [sequence(block.hash_hex, "D"), sequence(self.pooled.txid_hex, "A", before)])
        # Reconnection: the spend leaves the pool with its block (no "R"), then the block's messages.
        node.reconsiderblock(block.hash_hex)
        assert_equal(node.getbestblockhash(), block.hash_hex)
        assert_equal(self.sub.receive(2 * len(block.vtx)), [m for tx in block.vtx for m in tx_messages(tx)])
        (hb_topic, hb_body), (rb_topic, rb_body) = self.sub.receive(2)
        assert_equal((hb_topic, hb_body.hex(), rb_topic, from_bytes(CBlock, rb_body).hash_hex),
                     ("hashblock", block.hash_hex, "rawblock", block.hash_hex))
        assert_equal(self.seq.receive(1), [sequence(block.hash_hex, "C")])

    def busy_address(self):
        """An address another socket holds: the node starts without notifiers and says why in its log even
        with the zmq debug category off; once the node stops it has released its own addresses."""
        node = self.nodes[0]
        busy, first, second = ("tcp://127.0.0.1:%d" % allocate_port() for _ in range(3))
        holder = self.context.socket(zmq.PUB)
        holder.setsockopt(zmq.LINGER, 0)
        holder.bind(busy)
        try:
            with node.assert_debug_log(["ZMQ notifier pubhashblock at %s could not be set up: " % busy]):
                node.start(["-debugexclude=zmq", "-zmqpubhashblock=%s" % busy, "-zmqpubhashtx=%s" % first])
                node.wait_for_rpc_connection()
            # One failed set-up leaves the node without any notifier.
            assert_equal(node.getzmqnotifications(), [])
            node.stop()
        finally:
            holder.close()
        # Addresses of one type keep the order of the options.
        node.start(["-zmqpubhashtx=%s" % second, "-zmqpubhashtx=%s" % first])
        node.wait_for_rpc_connection()
        assert_equal(node.getzmqnotifications(), [{"type": "pubhashtx", "address": second, "hwm": 1000},
                                                  {"type": "pubhashtx", "address": first, "hwm": 1000}])
        node.stop()
        # The tcp address of the first run is free again.
        again = self.context.socket(zmq.PUB)
        again.setsockopt(zmq.LINGER, 0)
        try:
            again.bind(self.tcp)
        finally:
            again.close()


if __name__ == "__main__":
    ZmqTopicsTest().main()
