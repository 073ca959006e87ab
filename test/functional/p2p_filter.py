#!/usr/bin/env python3
"""Connection bloom filters with a Python light client on the cached chain: only matching transactions
are announced, the "mempool" answer is filtered too, a filtered block comes back as a merkle block whose
partial merkle tree a verifier written here checks against the header; the limits of "filterload"
(36,000 bytes, 50 functions) and "filteradd" (520 bytes, a loaded filter) and a node that offers no
bloom service."""

import hashlib

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, witness_script_pubkey
from test_framework.cache import CACHE_HEIGHT, block_time
from test_framework.messages import (MSG_FILTERED_BLOCK, MSG_TX, MSG_WTX, CInv, hash_from_hex, msg_filteradd,
                                     msg_filterclear, msg_filterload, msg_getdata, msg_mempool)
from test_framework.models import load
from test_framework.p2p import connect_p2p, p2p_lock, set_node_times
from test_framework.spending import CoinSource, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until

FEE = 20_000
FILTER_BYTES = 1000
FILTER_FUNCS = 10
TWEAK = 0x5eed


def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def make_filter(items):
    """BIP37 filter bits for the items, from the independent model of the bit positions."""
    bloom = load("bloom_model")
    bits = bytearray(FILTER_BYTES)
    for item in items:
        for pos in bloom.connection_bits(FILTER_BYTES, FILTER_FUNCS, TWEAK, item):
            bits[pos // 8] |= 1 << (pos % 8)
    return msg_filterload(bytes(bits), FILTER_FUNCS, TWEAK, 0)


def verify_partial_merkle_tree(count, hashes, flag_bytes):
    """The root and the matched leaves of a BIP37 partial merkle tree (depth-first, flags LSB first)."""
    flags = [(flag_bytes[i // 8] >> (i % 8)) & 1 for i in range(len(flag_bytes) * 8)]
    width = lambda h: (count + (1 << h) - 1) >> h
    height = 0
    while width(height) > 1:
        height += 1
    state = {"bit": 0, "hash": 0}
    matched = []

    def walk(h, pos):
        flag = flags[state["bit"]]
        state["bit"] += 1
        if h == 0 or not flag:
            value = hashes[state["hash"]]
            state["hash"] += 1
            if h == 0 and flag:
                matched.append(value)
            return value
        left = walk(h - 1, pos * 2)
        right = walk(h - 1, pos * 2 + 1) if pos * 2 + 1 < width(h - 1) else left
        return dsha(left + right)

    root = walk(height, 0)
    assert_equal(state["hash"], len(hashes))
    return root, matched


class FilterTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.skip_if_no_node_binary()
        self.mocktime = block_time(CACHE_HEIGHT) + 60
        self.start_node(0, ["-mocktime=%d" % self.mocktime, "-peerbloomfilters=1"])
        self.start_node(1, ["-mocktime=%d" % self.mocktime, "-peerbloomfilters=0", "-whitelist=noban@127.0.0.1"])
        self.node = self.nodes[0]
        self.coins = CoinSource(self.node)

        self.check_filtered_announcements_and_merkle_block()
        self.check_filterload_limits()
        self.check_filteradd_limits()
        self.check_no_bloom_service()

    def bump(self, seconds=2):
        self.mocktime += seconds
        set_node_times(self.nodes, self.mocktime)

    def connect_peer(self, node=None, **kwargs):
        return connect_p2p(node or self.node, **kwargs)

    def announced(self, peer, txhash):
        with p2p_lock:
            return any(inv.hash == txhash and inv.type in (MSG_TX, MSG_WTX)
                       for m in peer.received if m.msgtype == b"inv" for inv in m.inv)

    def check_filtered_announcements_and_merkle_block(self):
        self.log.info("A light client hears only of matching transactions and gets a correct merkle block")
        program = hashlib.sha256(b"light client").digest()
        client = self.connect_peer(relay=False)
        client.send_and_ping(make_filter([program]))
        match = spend([self.coins.coinbase()], FEE, extra_outputs=[(50_000, witness_script_pubkey(0, program))])
        other = spend([self.coins.coinbase()], FEE)
        for tx in (match, other):
            self.node.sendrawtransaction(tx.serialize().hex())

        def step():
            if self.announced(client, match.wtxid) or self.announced(client, match.txid):
                return True
            self.bump()
            client.sync_with_ping()
            return False
        wait_until(step, timeout=120, interval=0.1, what="announcement of the matching transaction")
        assert not self.announced(client, other.wtxid) and not self.announced(client, other.txid)

        # The mempool answer is filtered the same way.
        with p2p_lock:
            client.received.clear()
        client.send_and_ping(msg_mempool())
        wait_until(step, timeout=120, interval=0.1, what="mempool answer")
        assert not self.announced(client, other.wtxid) and not self.announced(client, other.txid)

        block_hash = self.node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        block = self.node.getblock(block_hash, 1)
        assert match.txid_hex in block["tx"] and other.txid_hex in block["tx"]
        client.send_message(msg_getdata([CInv(MSG_FILTERED_BLOCK, hash_from_hex(block_hash))]))
        merkle = client.wait_for("merkleblock")
        assert_equal(merkle.count, len(block["tx"]))
        root, matched = verify_partial_merkle_tree(merkle.count, merkle.hashes, merkle.flags)
        assert_equal(root, merkle.header.hashMerkleRoot)
        assert_equal(matched, [match.txid])
        got = client.wait_for("tx")
        assert_equal(got.tx.txid, match.txid)
        client.send_and_ping(msg_filterclear())
        client.peer_disconnect()

    def expect_disconnect(self, message, log_text, node=None):
        node = node or self.node
        seen = node.debug_log_path.read_text(errors="replace").count(log_text)
        peer = self.connect_peer(node)
        peer.send_message(message)
        peer.wait_for_disconnect()
        wait_until(lambda: node.debug_log_path.read_text(errors="replace").count(log_text) > seen, what=log_text)

    def check_filterload_limits(self):
        self.log.info("filterload: 36,000 bytes and 50 functions are taken, more is misbehaviour")
        peer = self.connect_peer()
        peer.send_and_ping(msg_filterload(b"\xff" * 36_000, 50, 0, 0))
        peer.peer_disconnect()
        self.expect_disconnect(msg_filterload(b"\xff" * 36_001, 50, 0, 0), "too-large bloom filter")
        self.expect_disconnect(msg_filterload(b"\xff" * 100, 51, 0, 0), "too-large bloom filter")

    def check_filteradd_limits(self):
        self.log.info("filteradd: 520 bytes to a loaded filter are taken; 521 bytes or no filter is misbehaviour")
        peer = self.connect_peer()
        peer.send_and_ping(make_filter([b"x"]))
        peer.send_and_ping(msg_filteradd(b"\x01" * 520))
        peer.peer_disconnect()
        self.expect_disconnect(msg_filteradd(b"\x01" * 521), "bad filteradd message")
        # No filter loaded yet.
        self.expect_disconnect(msg_filteradd(b"\x01" * 20), "bad filteradd message")

    def check_no_bloom_service(self):
        self.log.info("A node offering no bloom service drops a peer that loads a filter, even a no-ban one")
        self.expect_disconnect(make_filter([b"x"]), "filterload received despite not offering bloom services",
                               node=self.nodes[1])


if __name__ == "__main__":
    FilterTest().main()
