#!/usr/bin/env python3
"""Compact blocks between real nodes on loopback. After a first block, the receiving node picks its
peer as a high-bandwidth announcer; a block whose transaction is already in the receiver's pool then
arrives as "cmpctblock" and is rebuilt without any "getblocktxn" (per-type byte counters of
getpeerinfo), while a block holding a transaction the receiver never saw costs one "getblocktxn"
round. A Python peer asks the node for block transactions: positions of a recent block come back as
"blocktxn" (from the newest block, and from disk 10 blocks deep), a block 11 deep comes as a full
"block", and an out-of-range position gets the peer disconnected."""

from test_framework.blocktools import (ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, block_subsidy,
                                       spend_anyone_can_spend)
from test_framework.cache import CACHE_HEIGHT, block_time
from test_framework.messages import COutPoint, hash_from_hex, hash_hex, msg_getblocktxn
from test_framework.p2p import P2PInterface
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, p2p_port, wait_until

MOCK_TIME = block_time(CACHE_HEIGHT) + 600


def counters(node):
    """Per-type bytes received from and sent to the node's only peer."""
    peer = node.getpeerinfo()[0]
    return peer["bytesrecv_per_msg"], peer["bytessent_per_msg"]


class CompactBlocksTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        self.extra_args = [["-mocktime=%d" % MOCK_TIME], ["-mocktime=%d" % MOCK_TIME]]

    def setup_network(self):
        # B connects to A once A listens.
        self.add_nodes(self.num_nodes, self.extra_args)
        self.start_node(0)
        self.start_node(1, self.extra_args[1] + ["-addnode=127.0.0.1:%d" % p2p_port(0)])

    def run_test(self):
        self.skip_if_no_node_binary()
        a, b = self.nodes
        wait_until(lambda: len(b.getpeerinfo()) == 1 and len(a.getpeerinfo()) == 1, what="connection")

        # A first block from A, once B is out of initial download, makes A one of B's
        # high-bandwidth announcers.
        a.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        self.wait_same_tip()
        wait_until(lambda: b.getpeerinfo()[0]["bip152_hb_to"], what="B selects A as high-bandwidth peer")
        wait_until(lambda: a.getpeerinfo()[0]["bip152_hb_from"], what="A learns it was selected")

        self.log.info("a block of pool transactions is rebuilt without a round trip")
        pooled = self.spend(height=1)
        for node in (a, b):
            node.sendrawtransaction(pooled.serialize().hex())
            assert pooled.txid_hex in node.getrawmempool()
        recv_before, sent_before = counters(b)
        tip = a.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        self.wait_same_tip()
        assert pooled.txid_hex in [tx["txid"] for tx in b.getblock(tip, 2)["tx"]]
        recv_after, sent_after = counters(b)
        assert recv_after.get("cmpctblock", 0) > recv_before.get("cmpctblock", 0), "no cmpctblock received"
        assert_equal(sent_after.get("getblocktxn", 0), sent_before.get("getblocktxn", 0))
        assert_equal(recv_after.get("blocktxn", 0), recv_before.get("blocktxn", 0))
        assert_equal(recv_after.get("block", 0), recv_before.get("block", 0))
        assert_equal(b.getrawmempool(), [])

        self.log.info("a transaction B never saw is asked for with getblocktxn")
        unseen = self.spend(height=2)
        recv_before, sent_before = counters(b)
        tip = a.generateblock(ANYONE_CAN_SPEND_ADDRESS, [unseen.serialize().hex()])["hash"]
        self.wait_same_tip()
        recv_after, sent_after = counters(b)
        assert sent_after.get("getblocktxn", 0) > sent_before.get("getblocktxn", 0), "no getblocktxn sent"
        assert recv_after.get("blocktxn", 0) > recv_before.get("blocktxn", 0), "no blocktxn received"
        assert_equal(recv_after.get("block", 0), recv_before.get("block", 0))

        self.log.info("a Python peer asks for block transactions")
        peer = P2PInterface()
        peer.peer_connect("127.0.0.1", p2p_port(0))
        peer.wait_for_verack()
        expected = [(tx["txid"], tx["hash"]) for tx in a.getblock(tip, 2)["tx"]]
        assert_equal(len(expected), 2)
        # The newest block is answered from the recent-block cache.
        self.expect_blocktxn(peer, tip, [0, 1], expected)
        self.expect_blocktxn(peer, tip, [1], expected[1:])

        # Ten blocks deep it is read from disk; eleven deep the whole block comes through getdata.
        a.generatetoaddress(10, ANYONE_CAN_SPEND_ADDRESS)
        self.expect_blocktxn(peer, tip, [0, 1], expected)
        a.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        peer.send_and_ping(msg_getblocktxn(hash_from_hex(tip), [1]))
        block = peer.wait_for("block", lambda m: m.block.hash_hex == tip)
        assert_equal([tx.txid_hex for tx in block.block.vtx], [txid for txid, _ in expected])

        # A position beyond the block is misbehaviour: the peer is disconnected.
        newest = a.getbestblockhash()
        peer.send_message(msg_getblocktxn(hash_from_hex(newest), [5]))
        peer.wait_for_disconnect()
        assert_equal(len(a.getpeerinfo()), 1)

    def spend(self, height):
        """A transaction spending the (mature) coinbase of the block at `height`."""
        coinbase = self.nodes[0].getblock(self.nodes[0].getblockhash(height), 1)["tx"][0]
        return spend_anyone_can_spend([COutPoint(hash_from_hex(coinbase), 0)],
                                      [(block_subsidy(height) - 20000, ANYONE_CAN_SPEND_SPK)])

    def expect_blocktxn(self, peer, block_hash, positions, expected):
        before = peer.message_count.get("blocktxn", 0)
        peer.send_and_ping(msg_getblocktxn(hash_from_hex(block_hash), positions))
        assert_equal(peer.message_count.get("blocktxn", 0), before + 1)
        reply = peer.last_message["blocktxn"]
        assert_equal(hash_hex(reply.blockhash), block_hash)
        assert_equal([(tx.txid_hex, tx.wtxid_hex) for tx in reply.transactions], expected)

    def wait_same_tip(self):
        wait_until(lambda: len({n.getbestblockhash() for n in self.nodes}) == 1, timeout=60, what="same tip")


if __name__ == "__main__":
    CompactBlocksTest().main()
